#include "VoxletCore/Models/detail/CoreMLAssets.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include <sstream>

namespace voxlet::detail {

using namespace concurrency;

namespace {

// Whether an archive entry's name stays inside the folder it is unpacked
// into: relative, without a ".." segment, without a NUL or a backslash.
bool isContainedEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

} // namespace

Task<void> CoreMLAssets::extractCoreMLAsset(std::filesystem::path zipURL) {
    auto alive = store_.retain();
    vlog(VLogLevel::info, "{}", "ModelManager: Starting Core ML asset extraction from " + zipURL.filename().string() + "...");
    const auto active = std::filesystem::path(zipURL).replace_extension();
    const auto staging = zipURL.parent_path() / (std::string(Constants::Models::coreMLStagingPrefix) +
                                                 UUID::random().uuidString());
    const auto extracted = staging / active.filename();
    auto removeStaging = [this, staging] {
        try {
            if (store_.fileManager().fileExists(staging.string())) store_.fileManager().removeItem(staging);
        } catch (const std::exception&) {
        }
    };
    std::exception_ptr failure;
    try {
        if (store_.validation.isEncoderFolderPresent(active)) {
            co_await store_.fileSystem.removeItem(zipURL);
        } else {
            FileSystemActor::Decision clear =
                [active](FileManagerProviding& files) -> std::optional<IsolatedFileMutation> {
                if (files.fileExists(active.string())) return IsolatedFileMutation::remove();
                return std::nullopt;
            };
            co_await store_.fileSystem.mutate(active, clear);
            store_.fileManager().createDirectory(staging, true);

            // The archive's names are checked before anything is unpacked:
            // none may leave the staging folder.
            std::vector<std::string> listArguments{"-Z1", zipURL.string()};
            const std::filesystem::path unzipTool("/usr/bin/unzip");
            const auto listing =
                co_await store_.shellProvider().run(unzipTool, std::move(listArguments), *store_.clock);
            if (!listing.isSuccess()) {
                throw ModelError::unzipFailure("Unzip failed for " + zipURL.filename().string() + " (status: " +
                                               std::to_string(listing.terminationStatus) + "): " + listing.error);
            }
            std::istringstream names(listing.output);
            for (std::string name; std::getline(names, name);) {
                if (!isContainedEntryName(name)) {
                    throw ModelError::unzipFailure("Archive entry outside the encoder folder: " + name);
                }
            }
            co_await unzip(zipURL, staging);
            checkCancellation();

            // A link among the unpacked files could point anywhere: none
            // is promoted. The walk keeps its own list, not the stack.
            std::vector<std::filesystem::path> pending{staging};
            while (!pending.empty()) {
                const auto folder = pending.back();
                pending.pop_back();
                for (const auto& item : store_.fileManager().contentsOfDirectory(folder)) {
                    const auto type = store_.fileManager().attributesOfItem(item.string()).type;
                    if (type == FileType::directory) {
                        pending.push_back(item);
                    } else if (type != FileType::regular) {
                        throw ModelError::unzipFailure("Archive entry is not a plain file: " +
                                                       item.lexically_relative(staging).string());
                    }
                }
            }

            FileSystemActor::Decision promote =
                [this, extracted, active](FileManagerProviding&) -> std::optional<IsolatedFileMutation> {
                if (store_.validation.isEncoderFolderPresent(extracted)) {
                    return IsolatedFileMutation::move(active, true);
                }
                return std::nullopt;
            };
            const bool moved = co_await store_.fileSystem.mutate(extracted, promote);
            if (!moved) {
                throw ModelError::unzipFailure("Archive did not contain " + active.filename().string());
            }
            bool removed = false;
            std::exception_ptr checkFailure;
            try {
                FileSystemActor::Decision check =
                    [this, active](FileManagerProviding& files) -> std::optional<IsolatedFileMutation> {
                    if (store_.validation.isEncoderFolderPresent(active)) return std::nullopt;
                    if (files.fileExists(active.string())) return IsolatedFileMutation::remove();
                    return std::nullopt;
                };
                removed = co_await store_.fileSystem.mutate(active, check);
            } catch (const ModelError&) {
                throw;
            } catch (...) {
                checkFailure = std::current_exception();
            }
            if (removed || checkFailure) {
                throw ModelError::unzipFailure("Promoted Core ML directory is invalid");
            }
            vlog(VLogLevel::info, "{}", "ModelManager: Extraction complete. Removing zip file " + zipURL.filename().string() +
                                 "...");
            co_await store_.fileSystem.removeItem(zipURL);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    removeStaging();
    if (failure) std::rethrow_exception(failure);
}

Task<std::pair<std::optional<ManifestItem>, bool>> CoreMLAssets::manageCoreMLAsset(WhisperModel model) {
    if (!store_.coreMLAvailable()) {
        co_return std::make_pair(std::optional<ManifestItem>(), true);
    }
    auto alive = store_.retain();
    const auto archive = replacingAll(model.filename, ".bin", "-encoder.mlmodelc.zip");
    const auto active = store_.modelsDir / std::filesystem::path(archive).replace_extension();
    const std::filesystem::path disabled = active.string() + ".disabled";
    if (!store_.settings.enableCoreML()) {
        try {
            co_await store_.fileSystem.toggleFile(active, disabled);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        co_return std::make_pair(std::optional<ManifestItem>(), true);
    }
    co_await store_.catalogue.tryFetchManifestIfNeeded();
    auto entry = store_.catalogue.manifestEntry(archive);
    if (entry) entry->path = archive; // written where the catalogue looks, whatever the manifest's letter case
    try {
        co_await store_.fileSystem.toggleFile(disabled, active);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    co_return std::make_pair(entry, store_.validation.isEncoderFolderPresent(active));
}

Task<void> CoreMLAssets::setCoreMLPathEnabled(bool enabled, std::string modelID) {
    if (!store_.coreMLAvailable()) co_return;
    auto alive = store_.retain();
    std::optional<WhisperModel> model;
    for (const auto& candidate : store_.published.availableWhisperModels.get()) {
        if (candidate.name == modelID) {
            model = candidate;
            break;
        }
    }
    if (!model) co_return;
    const auto archive = replacingAll(model->filename, ".bin", "-encoder.mlmodelc.zip");
    const auto active = store_.modelsDir / std::filesystem::path(archive).replace_extension();
    const std::filesystem::path disabled = active.string() + ".disabled";
    std::exception_ptr failure;
    try {
        if (enabled) {
            co_await store_.fileSystem.toggleFile(disabled, active);
        } else {
            co_await store_.fileSystem.toggleFile(active, disabled);
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        vlog(VLogLevel::error, "{}", "ModelManager: Failed to set CoreML path enabled=" +
                              std::string(enabled ? "true" : "false") + " for " + modelID + ": " +
                              errorDescription(failure));
    }
}

void CoreMLAssets::handleCoreMLToggle(bool enabled) {
    if (ModelManagerPrivate::isMockingModels() || !store_.coreMLAvailable()) return;
    if (toggleTask_) toggleTask_.cancel();
    auto body = [weak = store_.owner(), this, enabled]() -> Task<void> {
        auto alive = weak.lock();
        if (!alive) co_return;
        std::string modelID = store_.settings.selectedWhisperModel();
        co_await setCoreMLPathEnabled(enabled, std::move(modelID));
        co_await store_.validation.refreshDownloadedModels();
        if (enabled) {
            std::optional<VTraceContext> noContext;
            co_await store_.downloads.ensureRequiredModelsReady(false, std::move(noContext));
        }
        if (!isCancelled()) store_.prewarmWhisperIfSelected();
    };
    toggleTask_ = spawn(MainActor::executor(), body);
}

void CoreMLAssets::handleSelectedWhisperModelChange() {
    if (ModelManagerPrivate::isMockingModels() || !store_.coreMLAvailable()) return;
    if (toggleTask_) toggleTask_.cancel();
    auto body = [weak = store_.owner(), this]() -> Task<void> {
        auto alive = weak.lock();
        if (!alive) co_return;
        const bool enabled = store_.settings.enableCoreML();
        std::string modelID = store_.settings.selectedWhisperModel();
        co_await setCoreMLPathEnabled(enabled, std::move(modelID));
        if (!isCancelled()) store_.prewarmWhisperIfSelected();
    };
    toggleTask_ = spawn(MainActor::executor(), body);
}

void CoreMLAssets::cancelToggle() {
    if (toggleTask_) toggleTask_.cancel();
}

void CoreMLAssets::endToggle() {
    if (toggleTask_) {
        toggleTask_.cancel();
        toggleTask_ = Handle();
    }
}

Task<void> CoreMLAssets::unzip(std::filesystem::path file, std::filesystem::path destination) {
    auto alive = store_.retain();
    const auto name = file.filename().string();
    vlog(VLogLevel::info, "{}", "ModelManager: Unzipping " + name + " to " + destination.string() + "...");
    std::vector<std::string> arguments{"-q", "-o", file.string(), "-d", destination.string()};
    const std::filesystem::path unzipTool("/usr/bin/unzip");
    const auto result = co_await store_.shellProvider().run(unzipTool, std::move(arguments), *store_.clock);
    if (result.terminationStatus == 0 && !result.terminationSignal) {
        vlog(VLogLevel::info, "{}", "ModelManager: Successfully unzipped " + name);
        co_return;
    }
    const std::string message = "Unzip failed for " + name + " (status: " +
                                std::to_string(result.terminationStatus) + "): " + result.error;
    vlog(VLogLevel::error, "{}", "ModelManager: " + message);
    throw ModelError::unzipFailure(message);
}

} // namespace voxlet::detail
