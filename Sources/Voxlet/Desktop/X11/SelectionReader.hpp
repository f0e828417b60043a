#pragma once

#include "Concurrency/SerialExecutor.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace voxlet::app {

// Reads one target of an X11 selection straight from its owner, on an X
// connection of its own, so the transfer of a large item (an INCR transfer
// of many pieces) never waits on the GUI thread: Qt's own read blocks that
// thread until the last piece is in. The connection and its requestor
// window are made on first use and made again after a failure; reads are
// one at a time (a lock), on executor() or in place.
class SelectionReader {
public:
    // To DISPLAY's display, or the one named.
    explicit SelectionReader(std::string displayName = {});
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // The bytes the owner of `selection` ("CLIPBOARD", "PRIMARY") gives for
    // `target`, handed to `piece` as they arrive. False when there is no
    // owner, it refuses the conversion, no piece or an empty value came, or
    // it stops answering for `timeout` (between two pieces).
    bool read(const std::string& selection, const std::string& target,
              const std::function<void(const std::uint8_t*, std::size_t)>& piece,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    concurrency::Executor& executor() { return executor_; }

    struct State;

private:
    static bool readLocked(State& state, const std::string& selection, const std::string& target,
                           const std::function<void(const std::uint8_t*, std::size_t)>& piece,
                           std::chrono::milliseconds timeout, bool& timedOut);

    std::shared_ptr<State> state_;
    // Destroyed first: a running read ends before its connection closes.
    concurrency::SerialExecutor executor_;
};

} // namespace voxlet::app
