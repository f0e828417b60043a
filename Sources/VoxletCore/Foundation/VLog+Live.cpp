// The logger's bindings to the live process: the debug switch read from the
// standard settings store, and the store's warnings routed to the logger.
#include "VoxletCore/Foundation/VLog.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/LogSink.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

namespace voxlet {

namespace {

VLogLevel levelOf(LogSinkLevel level) {
    switch (level) {
    case LogSinkLevel::debug: return VLogLevel::debug;
    case LogSinkLevel::info: return VLogLevel::info;
    case LogSinkLevel::warning: return VLogLevel::warning;
    case LogSinkLevel::error: return VLogLevel::error;
    }
    return VLogLevel::error;
}

} // namespace

VLog::DebugFlagReader VLog::standardDebugFlagReader() {
    // The store is read again only when it has changed since this thread
    // last looked, so a disabled line costs one atomic read.
    return [] {
        thread_local std::uint64_t seenGeneration = ~std::uint64_t{0};
        thread_local bool enabled = false;
        const SettingsStore& store = SettingsStore::standard();
        const std::uint64_t generation = store.generation();
        if (generation != seenGeneration) {
            enabled = store.boolean(Constants::UserDefaults::enableDebugLogging);
            seenGeneration = generation;
        }
        return enabled;
    };
}

void VLog::installPlatformLogSink() {
    SettingsStore::setLogSink(
        [](LogSinkLevel level, std::string_view text) { VLog::shared()->log(text, levelOf(level)); });
}

} // namespace voxlet
