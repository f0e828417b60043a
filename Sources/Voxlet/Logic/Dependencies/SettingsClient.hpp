#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "VoxletCore/Foundation/SettingsTable.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace voxlet {
class Config;
}

namespace voxlet::app {

// The settings as the features see and write them: the values of every
// setting at once, their changes, and the pages' writes. Live it wraps the
// composition root's Config (App/SettingsClient+Live.cpp); every operation
// is called on the main actor. Its own dependency key.
struct SettingsClient {
    // Every setting as it is now.
    std::function<SettingsSnapshot()> snapshot;
    // A new stream per call: the settings now, then the settings after every
    // assignment of one of them (a corrected assignment is seen twice, as
    // assigned and as corrected, as Config announces it); never finished by
    // the live value.
    std::function<concurrency::AsyncStream<SettingsSnapshot>()> changes;
    // Assigns each setting the change names whose value differs from the one
    // held (isSameSettingValue: an equal value writes nothing and notifies
    // nobody), in the table's order, and hands back those settings as
    // Config then holds them, as its correction left them (a play speed of
    // 3 comes back as 2); the others stay unnamed.
    std::function<SettingsChange(const SettingsChange& change)> write;
    // The root of the models tree, as Config resolves it now.
    std::function<std::filesystem::path()> modelsDirectory;

    static SettingsClient live(std::shared_ptr<Config> config);
    // Under tests each container has its own: the live client over
    // testConfig().
    static SettingsClient testValue();
    // A fresh Config of a test run in mock mode, over a private suite
    // "voxlet.tests.config.<UUID>", so no test sees another's settings.
    static std::shared_ptr<Config> testConfig();

    static auto operations() {
        using C = SettingsClient;
        return std::make_tuple(operation<&C::snapshot>("snapshot"), operation<&C::changes>("changes"),
                               operation<&C::write>("write"), operation<&C::modelsDirectory>("modelsDirectory"));
    }
};

} // namespace voxlet::app
