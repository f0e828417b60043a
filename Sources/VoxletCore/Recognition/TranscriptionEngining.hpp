#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Recognition/TranscriptionRequest.hpp"

#include <string>
#include <vector>

namespace voxlet {

// One language an engine offers: its code and its display name.
struct TranscriptionLanguage {
    std::string code;
    std::string name;

    friend bool operator==(const TranscriptionLanguage&, const TranscriptionLanguage&) = default;
};

// The one interface behind which speech recognition runs. The audio engine
// holds one implementation at a time and replaces it when the engine setting
// changes.
class VOXLET_CORE_EXPORT TranscriptionEngining {
public:
    virtual ~TranscriptionEngining() = default;

    // Stable identity of the implementation ("parakeet-onnx", "whisper-cli");
    // a finished run's metadata is derived from it.
    virtual std::string engineID() const = 0;
    // Recognises the recording at `request.recordingURL`; returns the text.
    virtual concurrency::Task<std::string> transcribe(TranscriptionRequest request) = 0;
    // Abandons work in progress.
    virtual concurrency::Task<void> stop() = 0;
    // Prepares the engine so that the first transcription starts sooner. Never fails.
    virtual concurrency::Task<void> prewarm() = 0;
    // The languages this engine offers.
    virtual std::vector<TranscriptionLanguage> getAvailableLanguages() const = 0;
};

// An engine that also takes the Whisper model settings with the request; a
// Whisper run calls this form whenever the installed engine implements it.
class VOXLET_CORE_EXPORT WhisperTranscribing : public TranscriptionEngining {
public:
    using TranscriptionEngining::transcribe;
    virtual concurrency::Task<std::string> transcribe(WhisperTranscriptionConfig config) = 0;
};

} // namespace voxlet
