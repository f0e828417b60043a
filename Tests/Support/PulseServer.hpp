#pragma once

#include "TestProcess.hpp"
#include "TestEnvironment.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace voxlet::test {

// A private PulseAudio server for one test (scripts/pulse-server.sh): a null
// sink and a null source, anonymous access over a socket in its own folder.
// While it lives, PULSE_SERVER points this process (and the children it
// starts) at it. The destructor stops the server and reaps it; every wait is
// bounded. Start it before the test starts threads (it sets the environment).
class PulseServer {
public:
    static constexpr const char* sinkName = "nullsink";            // 48 kHz
    static constexpr const char* sourceName = "nullsrc";           // 16 kHz mono
    static constexpr const char* sinkMonitorName = "nullsink.monitor"; // hears what is played
    // A source of its own over the sink's monitor: what the program takes for
    // a microphone that hears what is played (a monitor is never taken).
    static constexpr const char* playedSourceName = "nullsink.played";

    // Makes playedSourceName (loaded once) the default source of the server
    // PULSE_SERVER names.
    static void useWhatIsPlayedAsMicrophone();

    // Starts the server in `folder` (a fresh folder below the test root when empty).
    explicit PulseServer(std::filesystem::path folder = {});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:<folder>/native", the value of PULSE_SERVER.
    const std::string& serverAddress() const { return address_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    void stopServer();

    std::filesystem::path folder_;
    std::string address_;
    pid_t pid_ = -1;
    // The start script's process group still holds the server; kept so that
    // anything left in it is killed last.
    std::unique_ptr<TestProcess> starter_;
    std::unique_ptr<ScopedEnvironmentVariable> serverVariable_;
};

} // namespace voxlet::test
