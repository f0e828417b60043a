#include "Voxlet/Logic/Dependencies/ConfigKey.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include <string>

namespace voxlet::app {

ConfigKey::Value ConfigKey::liveValue() {
    return Config::shared();
}

ConfigKey::Value ConfigKey::testValue() {
    const std::string suite = "voxlet.tests.config." + UUID::random().uuidString();
    return Config::make(SettingsStore::suite(suite), suite, /*isMockMode*/ true);
}

} // namespace voxlet::app
