#include "Concurrency/Fault.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace voxlet::concurrency {

namespace {

std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

FaultHandler& installedHandler() {
    static FaultHandler handler;
    return handler;
}

} // namespace

FaultHandler setFaultHandler(FaultHandler handler) {
    std::lock_guard lock(handlerMutex());
    return std::exchange(installedHandler(), std::move(handler));
}

void reportFault(std::string_view message) {
    FaultHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = installedHandler();
    }
    if (handler) {
        handler(message);
        return;
    }
    std::string line = "Concurrency fault: " + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

void reportThrown(std::string_view thrower) {
    try {
        throw;
    } catch (const std::exception& error) {
        reportFault(std::string(thrower) + " threw: " + error.what());
    } catch (...) {
        reportFault(std::string(thrower) + " threw");
    }
}

} // namespace voxlet::concurrency
