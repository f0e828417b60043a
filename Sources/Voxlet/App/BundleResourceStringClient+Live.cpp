#include "Voxlet/Logic/About/BundleResourceStringClient.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

// A resource text is small; anything larger is not one of ours.
constexpr std::int64_t maximumResourceBytes = 16 * 1024 * 1024;

concurrency::Task<BundleResourceStringClient::Result> loadResource(VLogClient vlog, std::filesystem::path resources,
                                                                   std::string name, std::string extension) {
    const std::string displayName = extension.empty() ? name : name + "." + extension;
    co_await concurrency::switchTo(concurrency::ioExecutor());
    const auto folder = resources.empty() ? MainBundle::resourceDirectory() : resources;
    const auto path = folder / displayName;
    std::error_code error;
    // A name with a folder part is no resource of the bundle.
    if (name.find('/') != std::string::npos || extension.find('/') != std::string::npos ||
        !std::filesystem::is_regular_file(path, error)) {
        vlog.error("BundleResourceStringClient: File " + displayName + " not found in resource bundle");
        co_return BundleResourceStringClient::Result{std::nullopt, "File " + displayName + " not found in App Bundle."};
    }
    try {
        const auto bytes = liveFileManager().contentsOfFile(path, maximumResourceBytes);
        co_return BundleResourceStringClient::Result{std::string(bytes.begin(), bytes.end()), std::nullopt};
    } catch (const std::exception& failure) {
        vlog.error("BundleResourceStringClient: Failed to read " + displayName + ": " + failure.what());
        co_return BundleResourceStringClient::Result{std::nullopt, "Could not read " + displayName};
    }
}

} // namespace

BundleResourceStringClient BundleResourceStringClient::live(VLogClient vlog, std::filesystem::path resources) {
    return BundleResourceStringClient{[vlog, resources](std::string name, std::string extension) {
        return loadResource(vlog, resources, std::move(name), std::move(extension));
    }};
}

} // namespace voxlet::app
