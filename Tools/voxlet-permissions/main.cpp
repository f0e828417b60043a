// voxlet-permissions [--open mic|accessibility]
//   prints the two readings the program makes and why:
//     microphone: authorized (the sound server accepts a capture stream)
//     accessibility: untrusted (XTEST missing)
//     accessibility bus: not running (selections are copied: PRIMARY, then Ctrl+C)
//   then the session probe's lines and the route each need takes:
//     session: Wayland (GNOME)
//     posted keys: RemoteDesktop portal, asks once per start
//   --open prints what the pane's "Open Settings" would start on this
//   desktop (a settings program or the guide's address), starting nothing.
// Exit status 0, or 2 for a usage error.
#include "ToolHelp.hpp"

#include "Voxlet/Desktop/Routes/SessionProbeReader.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/SettingsLauncher.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"

#include "VoxletCore/Audio/MicrophoneAccess.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace voxlet;
using namespace voxlet::app;

constexpr const char* usageText = "usage: voxlet-permissions [--open mic|accessibility]\n";

constexpr const char* helpText =
    "Prints the two readings Voxlet makes, with why: the microphone (whether the sound server\n"
    "accepts a capture stream) and accessibility (whether posted keys and hot keys have a road on\n"
    "this session), whether the accessibility bus runs, then the session Voxlet finds and the road\n"
    "each need takes there.\n"
    "\n"
    "  --open mic|accessibility   prints what that page's \"Open Settings\" would start on this\n"
    "                             desktop (a settings program or the guide's address); starts nothing\n"
    "  --help, --version          this text, or the version\n"
    "\n"
    "Exit status: 0, or 2 for a bad command line.\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

const char* microphoneLine(MicrophonePermissionStatus status) {
    switch (status) {
    case MicrophonePermissionStatus::authorized: return "authorized (the sound server accepts a capture stream)";
    case MicrophonePermissionStatus::restricted:
    case MicrophonePermissionStatus::denied: return "denied (the sound server refuses access)";
    case MicrophonePermissionStatus::noMicrophone:
        return "none found (the sound server has no source but monitors of its outputs)";
    case MicrophonePermissionStatus::notDetermined: return "notDetermined (no sound server, or no answer in time)";
    }
    return "notDetermined";
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string help = std::string(usageText) + helpText;
    if (const auto status = voxlet::tools::answerHelpOrVersion(argc, argv, "voxlet-permissions", help.c_str())) return *status;
    std::optional<PermissionGuidance::SettingsPane> open;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) {
            const std::string pane = argv[++i];
            if (pane == "mic" || pane == "microphone") {
                open = PermissionGuidance::SettingsPane::microphone;
            } else if (pane == "accessibility") {
                open = PermissionGuidance::SettingsPane::accessibility;
            } else {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (open) {
        const auto target = SettingsLauncher::target(*open);
        if (!target.arguments.empty()) {
            std::printf("would start: %s\n", joined(target.arguments).c_str());
        } else if (!target.url.empty()) {
            std::printf("would open: %s\n", target.url.c_str());
        } else {
            std::printf("would say: %s\n", std::string(PermissionGuidance::Microphone::noSoundSettingsTitle).c_str());
        }
        return 0;
    }

    // The session bus is asked through Qt's D-Bus module.
    QCoreApplication application(argc, argv);
    std::printf("microphone: %s\n", microphoneLine(probeMicrophoneAccess(PermissionClient::probeBound)));
    // The reading the program makes, through the same reader and table.
    const auto routes = SessionRoutesState::live()->read();
    const auto missing = routes->missing();
    if (!missing.empty()) {
        std::printf("accessibility: untrusted (%s)\n", missing.c_str());
    } else if (routes->wayland()) {
        std::printf("accessibility: trusted (posted keys and hot keys have a route)\n");
    } else {
        std::printf("accessibility: trusted (X11 session with XTEST)\n");
    }
    if (SessionProbeReader::accessibilityBusAvailable(PermissionClient::probeBound)) {
        std::printf("accessibility bus: running (selections are read through it first)\n");
    } else {
        std::printf("accessibility bus: not running (selections are copied: PRIMARY, then Ctrl+C)\n");
    }
    for (const auto& line : routes->lines()) std::printf("%s\n", line.c_str());
    return 0;
}
