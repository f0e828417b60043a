#pragma once

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace voxlet::app {

// The process's routes: one value, chosen from one probe reading and what the
// run learned, held here and replaced whole, so that every consumer and
// every reading answers from the same value. Made by the composition root
// (or a tool) and handed down. It starts from the session's local facts; the
// bus questions are read off the calling thread, and read again when the
// desktop changes (a portal, kglobalaccel or the shell appears on or leaves
// the bus) or when a route found missing is needed (readAgain). Any thread.
class SessionRoutesState : public std::enable_shared_from_this<SessionRoutesState> {
public:
    using Listener = std::function<void(const SessionRoutes&)>;
    // A whole reading, local facts and bus questions (blocking):
    // SessionProbeReader::read in the program, a stand-in in tests.
    using Reader = std::function<SessionProbe()>;

    // The live state: the local facts read now (milliseconds), the bus
    // questions started on the I/O executor.
    static std::shared_ptr<SessionRoutesState> live();
    // A state of the given reading, read again by `reader` when asked
    // (`readAgain`); with none, the reading is taken as complete.
    static std::shared_ptr<SessionRoutesState> make(SessionProbe local, Reader reader = {});

    std::shared_ptr<const SessionRoutes> current() const;
    // The value once its bus part was read (blocking, at most `bound`; never
    // on the GUI thread); the value as it is after the bound.
    std::shared_ptr<const SessionRoutes> read(std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    // How many readings have replaced the value (0 before the first bus read).
    std::uint64_t generation() const;

    // Reads the session's bus part again (off the calling thread); one
    // reading at a time, one more queued when asked meanwhile.
    void readAgain();
    // A fact of this run changed: the routes are chosen again from the same
    // probe with it.
    void learn(const std::function<void(SessionFacts&)>& change);
    // Replaces the value by one chosen from `probe` with the current facts.
    void replaceProbe(SessionProbe probe);

    // Runs after each replacement with the new value, on the thread that
    // replaced it (a consumer posts to its own thread). Listeners live as
    // long as the state.
    void subscribe(Listener listener);

private:
    SessionRoutesState(SessionProbe local, Reader reader);
    void replace(std::shared_ptr<const SessionRoutes> next, bool busRead);
    void startBusReading();

    Reader reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable busReadChanged_;
    std::shared_ptr<const SessionRoutes> value_;
    std::uint64_t generation_ = 0;
    bool reading_ = false;
    bool readQueued_ = false;
    std::vector<Listener> listeners_;
    std::mutex notifying_; // listeners see replacements in order
};

} // namespace voxlet::app
