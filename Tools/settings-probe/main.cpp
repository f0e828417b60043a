// Usage: voxlet-settings-probe SETTINGS-FILE [launch arguments...]
// Prints, one "name=value" a line, the test-run detection and the folders and
// defaults that depend on it, as a settings object on SETTINGS-FILE sees them.
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SETTINGS-FILE [arguments...]\n", argv[0]);
        return 2;
    }
    auto store = voxlet::SettingsStore::open(argv[1]);
    auto config =
        voxlet::Config::make(store, std::nullopt, /*isMockMode=*/true, voxlet::Constants::App::isRunningTests());
    const auto line = [](const char* name, const std::string& value) { std::printf("%s=%s\n", name, value.c_str()); };
    line("isRunningTests", voxlet::Constants::App::isRunningTests() ? "true" : "false");
    line("isUITest", voxlet::Constants::App::isUITest() ? "true" : "false");
    line("appSupportDir", config->appSupportDir().string());
    line("modelsDir", config->modelsDir().string());
    line("temporaryDirectory", config->temporaryDirectory().string());
    line("selectedWhisperModel", config->selectedWhisperModel.get());
    return store->synchronize() ? 0 : 1;
}
