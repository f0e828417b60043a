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
    // Written in pieces, so a report needs no memory of its own.
    std::fputs("Concurrency fault: ", stderr);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputs("\n", stderr);
}

void reportThrown(std::string_view thrower) {
    // Called from the catch handlers of the runtime's threads: the report
    // itself must not throw (out of memory would end the process there).
    try {
        try {
            throw;
        } catch (const std::exception& error) {
            reportFault(std::string(thrower) + " threw: " + error.what());
        } catch (...) {
            reportFault(std::string(thrower) + " threw");
        }
    } catch (...) {
        std::fputs("Concurrency fault: a job threw, and reporting it failed too\n", stderr);
    }
}

} // namespace voxlet::concurrency
