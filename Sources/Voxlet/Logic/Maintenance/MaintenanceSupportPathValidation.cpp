#include "Voxlet/Logic/Maintenance/MaintenanceSupportPathValidation.hpp"

#include <cstdlib>
#include <system_error>

namespace voxlet::app::MaintenanceSupportPathValidation {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonicalPath(const fs::path& path) {
    if (path.empty() || !path.is_absolute()) return std::nullopt;
    std::error_code error;
    auto result = fs::weakly_canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

std::optional<fs::path> environmentFolder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

// Strictly below `base`, compared component by component.
bool isStrictlyInside(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty()) continue; // a trailing separator
        if (p == path.end() || *p != *b) return false;
    }
    for (; p != path.end(); ++p) {
        if (!p->empty()) return true;
    }
    return false;
}

} // namespace

std::optional<RejectionReason> rejectionReason(const fs::path& appSupportPath, std::string_view supportFolderName,
                                               const Bounds& bounds) {
    if (appSupportPath.string().find("assets/voxlet-models") != std::string::npos) {
        return RejectionReason::sharedTestAssets;
    }
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(appSupportPath, error))) return RejectionReason::suspiciousPath;
    const auto path = canonicalPath(appSupportPath);
    const auto base = bounds.base ? canonicalPath(*bounds.base) : std::nullopt;
    if (!path || !base || *path == path->root_path()) return RejectionReason::suspiciousPath;
    if (bounds.home) {
        const auto home = canonicalPath(*bounds.home);
        if (!home || *path == *home) return RejectionReason::suspiciousPath;
    }
    if (!isStrictlyInside(*path, *base)) return RejectionReason::suspiciousPath;
    if (path->filename() != fs::path(supportFolderName)) return RejectionReason::suspiciousPath;
    return std::nullopt;
}

Bounds processBounds(bool isRunningTests) {
    Bounds bounds;
    bounds.home = environmentFolder("HOME");
    auto dataHome = environmentFolder("XDG_DATA_HOME");
    if (!dataHome && bounds.home) dataHome = *bounds.home / ".local" / "share";
    if (isRunningTests) {
        const auto root = environmentFolder("VOXLET_TEST_ROOT");
        const auto canonicalRoot = root ? canonicalPath(*root) : std::nullopt;
        const auto canonicalData = dataHome ? canonicalPath(*dataHome) : std::nullopt;
        if (!canonicalRoot || !canonicalData || !isStrictlyInside(*canonicalData, *canonicalRoot)) return bounds;
    }
    bounds.base = dataHome;
    return bounds;
}

std::string logMessage(RejectionReason reason, const std::string& appSupportPath) {
    switch (reason) {
    case RejectionReason::sharedTestAssets:
        return "Cleanup aborted: appSupportDir points to shared test assets: " + appSupportPath;
    case RejectionReason::suspiciousPath:
        break;
    }
    return "Cleanup aborted: appSupportDir path looks suspicious: " + appSupportPath;
}

} // namespace voxlet::app::MaintenanceSupportPathValidation
