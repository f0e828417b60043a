#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Recognition/TranscriptionRequest.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {

class Config;

// What one recording runs with.
struct RecordingParameters {
    // The start chime plays, and writing waits for it.
    bool enableSoundFeedback = false;
};

// What one transcription runs with, after a recording or of a kept one.
struct TranscriptionParameters {
    // The transcription language as stored: "auto" or a language code.
    std::string languageCode;
    // The root under which the folder "models" lies.
    std::filesystem::path modelsDir;
    // The engine setting (the request names it by its raw text).
    TranscriptionEngineType engine = TranscriptionEngineType::parakeet;
    // The recording is copied into the log folder and named in the metadata.
    bool enableDebugLogging = false;
    // The stop chime plays before the run.
    bool enableSoundFeedback = false;
    WhisperTranscriptionSettings whisper;

    // What the engine is asked for the recording at `recording`, of
    // `audioDuration` seconds.
    TranscriptionRequest request(std::filesystem::path recording, double audioDuration) const;
};

// What one reading runs with.
struct SpeakParameters {
    // The voice read with, unless the caller hands one in.
    std::string voiceID;
    // The synthesiser's language code.
    std::string language;
    // The requested speed (clamped when the reading splits it).
    double playSpeed = 1;
    TextNormalizer::NormalizeOptions normalization;
    std::int64_t diffusionSteps = 0;
    // Now Playing hears of the reading, and other audio is ducked.
    bool isInterruptionEnabled = false;
    // The reading's audio is kept in the log folder.
    bool enableDebugLogging = false;
};

// The voice session's one reader of the settings. Each journey (a
// recording, a transcription, a reading) takes its parameters from here
// once, when it starts, and hands them down to the part that runs it: a
// setting changed meanwhile counts from the next journey on. The folders
// are places, not choices: they are read afresh at every call.
class VOXLET_CORE_EXPORT SessionSettings {
public:
    explicit SessionSettings(std::shared_ptr<Config> config);

    // ---- Each journey's parameters, filled from the settings of the moment
    RecordingParameters recording() const;
    // With the whisper program at `whisperBinaryPathOverride`, when given.
    TranscriptionParameters transcription(std::optional<std::filesystem::path> whisperBinaryPathOverride) const;
    SpeakParameters speaking() const;

    // ---- Read afresh
    // Where the recording lies ("recording.wav") and the runs' leftovers.
    std::filesystem::path temporaryFolder() const;
    // The root under which the folder "models" lies.
    std::filesystem::path modelsFolder() const;
    // Whether the session's stop tells Now Playing that nothing plays.
    bool isInterruptionEnabled() const;
    // The Whisper size a warm-up outside any run primes.
    std::string whisperModel() const;

    Config& config() const noexcept { return *config_; }

private:
    std::shared_ptr<Config> config_;
};

} // namespace voxlet
