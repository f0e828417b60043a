#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

// The program as a media player of the desktop (MPRIS 2 on the session bus,
// "org.mpris.MediaPlayer2.voxlet"): what is being read as the track, and
// the pause and play/pause keys. Play cannot be asked for. On the Qt main
// thread (the main actor).
class MediaPlayerService {
public:
    enum class PlaybackStatus { playing, paused, stopped };

    static constexpr const char* serviceName = "org.mpris.MediaPlayer2.voxlet";
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

    // The process's one player. It is on the bus while a reading plays or is
    // paused and leaves it when the reading stops.
    static MediaPlayerService& shared();

    MediaPlayerService();
    ~MediaPlayerService();
    MediaPlayerService(const MediaPlayerService&) = delete;
    MediaPlayerService& operator=(const MediaPlayerService&) = delete;

    // Registers the name and the object once; false (with a warning) when
    // there is no session bus or the name is taken.
    bool publish();
    bool isPublished() const;
    // Gives the name and the object up; a later publish() takes them again.
    void withdraw();

    // With a title, the track becomes that title by the program's artist;
    // without one it stays. The status is set in both cases; listeners are
    // told what changed. Playing or paused publishes the player, stopped
    // withdraws it.
    void setNowPlaying(const std::optional<std::string>& title, PlaybackStatus status);

    // The speaking rate the overlay shows (1.25 for "1.25×"), read as Rate;
    // listeners are told when it changes. MinimumRate and MaximumRate are the
    // overlay's bounds.
    void setRate(double rate);

    // Called once per Pause or PlayPause request, each added handler in turn.
    void addPauseHandler(std::function<void()> handler);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace voxlet::app
