#include "VoxletCore/Models/ModelManager.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <sstream>

namespace voxlet {

using namespace concurrency;
using voxlet::detail::replacingAll;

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

Task<void> ModelManager::extractCoreMLAsset(std::filesystem::path zipURL) {
    auto self = shared_from_this();
    VLog::shared()->info("ModelManager: Starting Core ML asset extraction from " + zipURL.filename().string() + "...");
    const auto active = std::filesystem::path(zipURL).replace_extension();
    const auto staging = zipURL.parent_path() / (std::string(Constants::Models::coreMLStagingPrefix) +
                                                 UUID::random().uuidString());
    const auto extracted = staging / active.filename();
    auto removeStaging = [this, staging] {
        try {
            if (fileManager().fileExists(staging.string())) fileManager().removeItem(staging);
        } catch (const std::exception&) {
        }
    };
    std::exception_ptr failure;
    try {
        if (isEncoderFolderPresent(active)) {
            co_await fileSystem_->removeItem(zipURL);
        } else {
            FileSystemActor::Decision clear = [active](FileManagerProviding& files) -> std::optional<IsolatedFileMutation> {
                if (files.fileExists(active.string())) return IsolatedFileMutation::remove();
                return std::nullopt;
            };
            co_await fileSystem_->mutate(active, clear);
            fileManager().createDirectory(staging, true);

            // The archive's names are checked before anything is unpacked:
            // none may leave the staging folder.
            std::vector<std::string> listArguments{"-Z1", zipURL.string()};
            const std::filesystem::path unzipTool("/usr/bin/unzip");
            const auto listing = co_await shellProvider_->run(unzipTool, std::move(listArguments), *clock_);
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
                for (const auto& item : fileManager().contentsOfDirectory(folder)) {
                    const auto type = fileManager().attributesOfItem(item.string()).type;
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
                if (isEncoderFolderPresent(extracted)) return IsolatedFileMutation::move(active, true);
                return std::nullopt;
            };
            const bool moved = co_await fileSystem_->mutate(extracted, promote);
            if (!moved) {
                throw ModelError::unzipFailure("Archive did not contain " + active.filename().string());
            }
            bool removed = false;
            std::exception_ptr checkFailure;
            try {
                FileSystemActor::Decision check =
                    [this, active](FileManagerProviding& files) -> std::optional<IsolatedFileMutation> {
                    if (isEncoderFolderPresent(active)) return std::nullopt;
                    if (files.fileExists(active.string())) return IsolatedFileMutation::remove();
                    return std::nullopt;
                };
                removed = co_await fileSystem_->mutate(active, check);
            } catch (const ModelError&) {
                throw;
            } catch (...) {
                checkFailure = std::current_exception();
            }
            if (removed || checkFailure) {
                throw ModelError::unzipFailure("Promoted Core ML directory is invalid");
            }
            VLog::shared()->info("ModelManager: Extraction complete. Removing zip file " + zipURL.filename().string() +
                                 "...");
            co_await fileSystem_->removeItem(zipURL);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    removeStaging();
    if (failure) std::rethrow_exception(failure);
}

Task<std::pair<std::optional<ManifestItem>, bool>> ModelManager::manageCoreMLAsset(WhisperModel model) {
    if (!coreMLAvailable()) {
        co_return std::make_pair(std::optional<ManifestItem>(), true);
    }
    auto self = shared_from_this();
    const auto archive = replacingAll(model.filename, ".bin", "-encoder.mlmodelc.zip");
    const auto active = modelsDir_ / std::filesystem::path(archive).replace_extension();
    const std::filesystem::path disabled = active.string() + ".disabled";
    if (!config_->enableCoreML.get()) {
        try {
            co_await fileSystem_->toggleFile(active, disabled);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        co_return std::make_pair(std::optional<ManifestItem>(), true);
    }
    co_await tryFetchManifestIfNeeded();
    auto entry = manifestEntry(archive);
    if (entry) entry->path = archive; // written where the catalogue looks, whatever the manifest's letter case
    try {
        co_await fileSystem_->toggleFile(disabled, active);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    co_return std::make_pair(entry, isEncoderFolderPresent(active));
}

void ModelManager::ensureDirectories() {
    const std::filesystem::path folders[] = {
        modelsDir_,
        modelsDir_ / "models/supertonic/voice_styles",
        modelsDir_ / "models/supertonic/onnx",
        modelsDir_ / "models/parakeet",
        modelsDir_ / "models/whisper",
    };
    for (const auto& folder : folders) {
        try {
            fileManager().createDirectory(folder, true);
        } catch (const std::exception&) {
        }
    }
}

Task<void> ModelManager::setCoreMLPathEnabled(bool enabled, std::string modelID) {
    if (!coreMLAvailable()) co_return;
    auto self = shared_from_this();
    std::optional<WhisperModel> model;
    for (const auto& candidate : availableWhisperModels_.get()) {
        if (candidate.name == modelID) {
            model = candidate;
            break;
        }
    }
    if (!model) co_return;
    const auto active =
        modelsDir_ / std::filesystem::path(replacingAll(model->filename, ".bin", "-encoder.mlmodelc.zip")).replace_extension();
    const std::filesystem::path disabled = active.string() + ".disabled";
    std::exception_ptr failure;
    try {
        if (enabled) {
            co_await fileSystem_->toggleFile(disabled, active);
        } else {
            co_await fileSystem_->toggleFile(active, disabled);
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        VLog::shared()->error("ModelManager: Failed to set CoreML path enabled=" +
                              std::string(enabled ? "true" : "false") + " for " + modelID + ": " +
                              errorDescription(failure));
    }
}

void ModelManager::handleCoreMLToggle(bool enabled) {
    if (Constants::App::isMockingModels() || !coreMLAvailable()) return;
    if (toggleTask_) toggleTask_.cancel();
    std::weak_ptr<ModelManager> weak = weak_from_this();
    auto body = [weak, enabled]() -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        std::string modelID = self->config_->selectedWhisperModel.get();
        co_await self->setCoreMLPathEnabled(enabled, std::move(modelID));
        co_await self->refreshDownloadedModels();
        if (enabled) {
            std::optional<VTraceContext> noContext;
            co_await self->ensureRequiredModelsReady(false, std::move(noContext));
        }
        if (!isCancelled()) self->prewarmWhisperIfSelected();
    };
    toggleTask_ = spawn(MainActor::executor(), body);
}

void ModelManager::handleSelectedWhisperModelChange() {
    if (Constants::App::isMockingModels() || !coreMLAvailable()) return;
    if (toggleTask_) toggleTask_.cancel();
    std::weak_ptr<ModelManager> weak = weak_from_this();
    auto body = [weak]() -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        const bool enabled = self->config_->enableCoreML.get();
        std::string modelID = self->config_->selectedWhisperModel.get();
        co_await self->setCoreMLPathEnabled(enabled, std::move(modelID));
        if (!isCancelled()) self->prewarmWhisperIfSelected();
    };
    toggleTask_ = spawn(MainActor::executor(), body);
}

} // namespace voxlet
