#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace voxlet::app {

// What a command handed over at start waits for before it is acted on: a
// command that started the program (a desktop's shortcut, a desktop action,
// the session bus's start) is the program's first request, and acted on
// earlier it would meet models the program has not yet looked for (read as
// missing) and routes not yet chosen (a consent dialog asked for a command
// that is then refused). Each need is completed once, by whoever reads it;
// the jobs held run in their order once the last one is. Main actor
// throughout.
class LaunchReadiness {
public:
    enum class Need {
        settings, // the settings file read into the settings object
        models,   // the models' state read from disk and known to the session
        routes,   // the session's routes read and chosen
    };
    static constexpr std::size_t needCount = 3;

    // Completing a need again does nothing.
    void complete(Need need);
    // The routes' completion, for whoever holds the routes value: the same
    // as complete(Need::routes).
    void routesRead() { complete(Need::routes); }

    bool isComplete(Need need) const { return complete_[static_cast<std::size_t>(need)]; }
    bool isReady() const;
    // Runs `job` at once when every need is complete, else when the last one
    // completes (jobs in the order given).
    void whenReady(std::function<void()> job);
    // The needs still open, in their order ("models, routes"); empty once
    // ready.
    std::string waitingFor() const;

private:
    std::array<bool, needCount> complete_{};
    std::vector<std::function<void()>> held_;
};

const char* describe(LaunchReadiness::Need need);

} // namespace voxlet::app
