#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace voxlet {

class PulseAudioContext;
class PulsePlaybackStream;

// The one player of the system's sounds (chimes, alerts): reads a bundled
// sound file and plays it on the default sink, outside any recording graph.
// play() returns at once; the file is read and played on the I/O executor.
class VOXLET_CORE_EXPORT SystemSoundPlayer {
public:
    static SystemSoundPlayer& shared();

    SystemSoundPlayer();
    ~SystemSoundPlayer();
    SystemSoundPlayer(const SystemSoundPlayer&) = delete;
    SystemSoundPlayer& operator=(const SystemSoundPlayer&) = delete;

    void play(const std::filesystem::path& file);
    // Plays on the calling thread and returns once the sound is queued;
    // false when it cannot be played.
    bool playNow(const std::filesystem::path& file);
    // Sounds queued and not yet played out.
    std::size_t playingCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace voxlet
