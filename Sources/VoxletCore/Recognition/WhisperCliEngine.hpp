#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/ShellCommandProviding.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"
#include "VoxletCore/Models/WhisperPrewarmer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// The recognition engine that runs the whisper program: the model file and
// the recording go in as arguments (an argument vector, no shell), the
// program's standard output comes back as the transcript. Cancelling the
// awaiting task stops the program (the shell provider terminates it).
class VOXLET_CORE_EXPORT WhisperCliEngine final : public WhisperTranscribing {
public:
    using BinaryPathProvider = std::function<std::optional<std::filesystem::path>()>;
    // The Whisper size a warm-up primes, asked when it starts.
    using ModelProvider = std::function<std::string()>;

    // A run's model and settings come with the run; a warm-up asks
    // `prewarmModel` which size to prime (none: no warm-up).
    WhisperCliEngine(std::shared_ptr<ShellCommandProviding> shellProvider, BinaryPathProvider binaryPathProvider = {},
                     std::shared_ptr<WhisperPrewarmer> whisperPrewarmer = nullptr, ModelProvider prewarmModel = {});

    std::string engineID() const override { return "whisper-cli"; }

    // Always fails with TranscriptionError::engineError: a Whisper run needs
    // the model settings.
    concurrency::Task<std::string> transcribe(TranscriptionRequest request) override;
    // Runs the program on the request with the settings' model and returns
    // its standard output exactly as written. Fails with modelNotFound (a
    // name outside the catalogue), binaryMissing, processFailed (a non-zero
    // status or a death by signal, with its standard error), or the shell
    // provider's error: CancellationError as it is, a launch failure as a
    // SystemCallError with the system's code and text.
    concurrency::Task<std::string> transcribe(WhisperTranscriptionConfig config) override;
    concurrency::Task<void> stop() override;
    // Asks the pre-warmer, if any, to warm the provided model up, with the
    // pre-warmer's own settings.
    concurrency::Task<void> prewarm() override;
    // ("auto", "Auto-Detect"), then English, then every language of
    // whisper.cpp's table by English name.
    std::vector<TranscriptionLanguage> getAvailableLanguages() const override;

    // The physical performance cores when known, else the active processors
    // but one (at least 1); read anew at every call.
    static std::int32_t getRecommendedThreadCount();
    static std::int32_t recommendedThreadCount(std::optional<std::int32_t> performanceCores, int activeProcessors);
    // The program a run uses: the override, else the provider's, else the
    // installation's.
    std::filesystem::path programLocation(const WhisperTranscriptionSettings& settings) const;

private:
    std::shared_ptr<ShellCommandProviding> shellProvider_;
    BinaryPathProvider binaryPathProvider_;
    std::shared_ptr<WhisperPrewarmer> whisperPrewarmer_;
    ModelProvider prewarmModel_;
};

} // namespace voxlet
