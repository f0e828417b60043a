#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::app {

// Whether a folder may be deleted as the program's own data folder. The
// removal deletes everything below it, so only a folder that cannot be
// anything else passes.
namespace MaintenanceSupportPathValidation {

enum class RejectionReason { sharedTestAssets, suspiciousPath };

// What the folder is checked against: the base it must lie strictly inside
// (the canonical data home; none refuses every folder) and the user's home.
struct Bounds {
    std::optional<std::filesystem::path> base;
    std::optional<std::filesystem::path> home;
};

// None when deletion is allowed. Refused: a path containing
// "assets/voxlet-models"; a path that is itself a link; a canonical path that
// is "/", the home folder or not strictly inside the canonical base; a last
// component other than `supportFolderName` (letter case counts).
std::optional<RejectionReason> rejectionReason(const std::filesystem::path& appSupportPath,
                                               std::string_view supportFolderName, const Bounds& bounds);

// The bounds of this process: outside a test run, $XDG_DATA_HOME (else
// ~/.local/share) and $HOME. In a test run the data home counts only when it
// lies inside the run's own folder (VOXLET_TEST_ROOT), so a test can never
// reach a real user's data.
Bounds processBounds(bool isRunningTests);

// "Cleanup aborted: appSupportDir points to shared test assets: <path>" or
// "Cleanup aborted: appSupportDir path looks suspicious: <path>".
std::string logMessage(RejectionReason reason, const std::string& appSupportPath);

} // namespace MaintenanceSupportPathValidation

} // namespace voxlet::app
