#include "PulseServer.hpp"

#include "Polling.hpp"
#include "TestProcess.hpp"

#include <cerrno>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace voxlet::test {

namespace {

using namespace std::chrono_literals;

// The script prints one line of shell assignments, quoted with printf %q.
std::string valueOf(const std::string& line, const std::string& name) {
    std::istringstream words(line);
    std::string word;
    const auto prefix = name + "=";
    while (words >> word) {
        if (word.compare(0, prefix.size(), prefix) != 0) continue;
        std::string value;
        for (std::size_t i = prefix.size(); i < word.size(); ++i) {
            if (word[i] == '\\' && i + 1 < word.size()) ++i;
            value += word[i];
        }
        return value;
    }
    return {};
}

// Waits for a process to end: reaps it when it is our child (it is, as the
// server is re-parented to this subreaper when the start script exits), else
// watches it stop running.
bool waitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
    return pollUntil(timeout, [pid] {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD && !processRuns(pid));
    });
}

} // namespace

PulseServer::PulseServer(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (folder_.empty()) folder_ = freshFolder("pulse");
    // The script leaves the server running in the background and exits; as
    // the subreaper, this process inherits the server and can reap it.
    becomeSubreaper();
    const auto script = (sourceDir() / "scripts" / "pulse-server.sh").string();
    starter_ = std::make_unique<TestProcess>(std::vector<std::string>{"bash", script, "start", folder_.string()});
    const auto status = starter_->wait(30s);
    if (!status || *status != ExitStatus::exited(0)) {
        throw std::runtime_error("PulseServer: the server did not start (" +
                                 (status ? status->describe() : std::string("time-out")) + "): " +
                                 starter_->errorOutput());
    }
    const auto line = starter_->output();
    address_ = valueOf(line, "PULSE_SERVER");
    const auto pid = valueOf(line, "VOXLET_PULSE_PID");
    if (address_.empty() || pid.empty()) {
        throw std::runtime_error("PulseServer: unexpected output of pulse-server.sh: " + line);
    }
    pid_ = std::stoi(pid);
    serverVariable_ = std::make_unique<ScopedEnvironmentVariable>("PULSE_SERVER", address_);
}

PulseServer::~PulseServer() {
    stopServer();
    serverVariable_.reset();
}

void PulseServer::stopServer() {
    if (pid_ <= 0) return;
    // Signalled directly rather than through "pulse-server.sh stop": this
    // process is the server's parent and reaps it at once.
    ::kill(pid_, SIGTERM);
    if (!waitForEnd(pid_, 5s)) {
        ::kill(pid_, SIGKILL);
        waitForEnd(pid_, 5s);
    }
    pid_ = -1;
    starter_.reset();
}

void PulseServer::useWhatIsPlayedAsMicrophone() {
    using namespace std::chrono_literals;
    const auto sources = runProcess({"pactl", "list", "short", "sources"}, 10s).output;
    if (sources.find(playedSourceName) == std::string::npos) {
        runProcess({"pactl", "load-module", "module-remap-source", std::string("master=") + sinkMonitorName,
                    std::string("source_name=") + playedSourceName},
                   10s);
    }
    runProcess({"pactl", "set-default-source", playedSourceName}, 10s);
}

} // namespace voxlet::test
