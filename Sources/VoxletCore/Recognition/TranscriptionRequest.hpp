#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace voxlet {

// What an engine is asked to recognise; filled by the stop-and-transcribe
// journey from the recording and the settings of the moment.
struct TranscriptionRequest {
    // The path of the audio file (16 kHz mono 32-bit float WAV for Listen).
    std::filesystem::path recordingURL;
    // The transcription language setting as stored: "auto" or a language code.
    std::string languageCode;
    // The root under which the folder "models" lies.
    std::filesystem::path modelsDir;
    // Length of the recording in seconds; 0 when measuring it failed.
    double audioDuration = 0;
    // The engine setting: "parakeet" or "whisper".
    std::string selectedTranscriptionEngine;
    bool enableDebugLogging = false;

    friend bool operator==(const TranscriptionRequest&, const TranscriptionRequest&) = default;
};

// The Whisper model settings that a Whisper run needs beside the request.
struct WhisperTranscriptionSettings {
    // A Whisper catalogue name such as "large-v3-turbo".
    std::string modelName;
    // Another whisper program to run instead of the bundled one.
    std::optional<std::filesystem::path> binaryPathOverride;
    bool enableCoreML = false;

    friend bool operator==(const WhisperTranscriptionSettings&, const WhisperTranscriptionSettings&) = default;
};

struct WhisperTranscriptionConfig {
    TranscriptionRequest request;
    WhisperTranscriptionSettings settings;

    friend bool operator==(const WhisperTranscriptionConfig&, const WhisperTranscriptionConfig&) = default;
};

} // namespace voxlet
