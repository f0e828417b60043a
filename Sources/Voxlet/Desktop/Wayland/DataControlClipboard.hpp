#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::app {

class SelectionOffer;

enum class WaylandSelection { clipboard, primary };

// The clipboard and the primary selection of a Wayland compositor that
// offers data-control (ext_data_control_manager_v1 where offered, else
// zwlr_data_control_manager_v1), on a connection and a
// thread of its own: the thread follows every change of either selection
// as it happens (no focused surface is needed), and a read of one type
// streams the owner's bytes to its caller without ever waiting on that
// thread or on the GUI thread.
class DataControlClipboard {
public:
    // To `display` (a socket name or path, as WAYLAND_DISPLAY holds it; empty
    // for WAYLAND_DISPLAY itself); none when the compositor cannot be reached
    // or offers neither data-control nor a seat. Answers once the current
    // selections are known.
    static std::unique_ptr<DataControlClipboard> connect(const std::string& display = {});
    ~DataControlClipboard();
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // Whether the compositor reports the primary selection (wlr: version 2).
    bool followsPrimary() const noexcept;
    // The manager's interface name.
    std::string protocol() const;
    // The types the selection's owner offers, in its order; none when the
    // selection has no owner.
    std::optional<std::vector<std::string>> types(WaylandSelection selection) const;
    // Grows with every change of the selection, ours or another program's.
    std::int64_t changeCount(WaylandSelection selection) const;
    // Waits up to `timeout` for a change past `seen` (for callers that
    // follow a selection); the count then.
    std::int64_t waitForChange(WaylandSelection selection, std::int64_t seen, std::chrono::milliseconds timeout) const;

    // The owner's bytes of `type`, handed to `piece` as they arrive (from the
    // calling thread). False when the selection has no owner or no such
    // type, nothing came, or the owner stops sending for `timeout` (between
    // two pieces).
    bool read(WaylandSelection selection, const std::string& type,
              const std::function<void(const std::uint8_t*, std::size_t)>& piece,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Makes the selection ours with every type of `item`, in its order; the
    // bytes are written to each program that asks, off the connection's
    // thread, until another program takes the selection. False when the
    // connection has ended or the compositor does not set that selection.
    // Answers once the compositor has made the change (the change count
    // holds it then).
    using Item = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
    bool offer(WaylandSelection selection, Item item);
    // The same for an item whose types may be kept in files (each asked of
    // it on the writer's thread, mapped, when a program first asks).
    bool offer(WaylandSelection selection, std::shared_ptr<SelectionOffer> item);
    // Empties the selection (whoever owned it); answers once it is done.
    bool clear(WaylandSelection selection);
    // What the selection offers while it is ours; none once another
    // program took it.
    std::shared_ptr<SelectionOffer> ownOffer(WaylandSelection selection) const;
    // Waits up to `timeout` for the transfers to other programs that are
    // queued or under way to end; whether they did.
    bool finishTransfers(std::chrono::milliseconds timeout);
    // How many such transfers there are now.
    int transfersUnderWay() const;

    struct Connection;

private:
    explicit DataControlClipboard(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

} // namespace voxlet::app
