#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Session/AudioEngineState.hpp"

#include <filesystem>

namespace voxlet {

// What one part of the voice session asks of the whole: the operations
// that reach across the recorder, the transcriber and the reader. The
// session implements it; a part's tests hand in a fake.
class VOXLET_CORE_EXPORT AudioEngineSessionControl {
public:
    virtual ~AudioEngineSessionControl() = default;
    // Publishes the state (and lets the recorder drop its marker).
    virtual void setState(AudioEngineState state) = 0;
    // The whole session's stop.
    virtual void stop() = 0;
    virtual void teardownEngine() = 0;
    virtual void setDuckingEnabled(bool enabled, bool forceInputNode) = 0;
    // The reader's: silences and resets speech playback.
    virtual void stopPlayback() = 0;
    // The recorder's: removes the tap and closes the recording.
    virtual void stopCapture(bool invalidateStartup) = 0;
    virtual std::filesystem::path recordingURL() const = 0;
};

} // namespace voxlet
