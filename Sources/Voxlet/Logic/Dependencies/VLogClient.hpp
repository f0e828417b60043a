#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include <functional>
#include <string_view>

namespace voxlet::app {

// The logging client of every application feature.
struct VLogClient {
    std::function<void(std::string_view message, VLogLevel level, VLogCategory category)> log;

    // Passes each line to the process-wide logger.
    static VLogClient live();
    // The key's live value: needs nothing of the object graph.
    static VLogClient liveValue() { return live(); }
    // Under tests every line is dropped.
    static auto operations() { return std::make_tuple(operation<&VLogClient::log>("log")); }

    void operator()(std::string_view message, VLogLevel level, VLogCategory category = VLogCategory::app) const {
        if (log) log(message, level, category);
    }
    void debug(std::string_view message) const { (*this)(message, VLogLevel::debug); }
    void info(std::string_view message) const { (*this)(message, VLogLevel::info); }
    void warning(std::string_view message) const { (*this)(message, VLogLevel::warning); }
    void error(std::string_view message) const { (*this)(message, VLogLevel::error); }
};

} // namespace voxlet::app
