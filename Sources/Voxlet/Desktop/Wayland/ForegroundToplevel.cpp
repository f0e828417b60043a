/*
 * Keeps track of the activated window from the compositor's toplevel events. connect() binds the
 * manager and makes the first round trips on the caller's thread, then hands the connection to a
 * thread running dispatchUntil. The listener callbacks collect app id and activation per handle,
 * and settle() turns them into one published `front`, which callers copy under the mutex. On
 * destruction that thread is stopped and joined before any Wayland object is let go.
 */
#include "Voxlet/Desktop/Wayland/ForegroundToplevel.hpp"

#include "Voxlet/Desktop/Wayland/EventThread.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/ForeignToplevelProtocol.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

namespace voxlet::app {

namespace {

struct Window {
    // Given out by toplevel() from 1 upward, and not reused when a window closes.
    std::uint32_t number = 0;
    std::string appId;
    bool activated = false;
};

} // namespace

// The windows are touched only by the connection's thread (and by connect()
// before it runs); `front` is shared with callers under `mutex`.
struct ForegroundToplevel::Connection {
    wl_display* display = nullptr;
    wlr::ForeignToplevelManager* manager = nullptr;
    std::map<wlr::ForeignToplevelHandle*, Window> windows;
    std::uint32_t numbered = 0;
    int wake = -1;
    std::thread thread;

    mutable std::mutex mutex;
    std::optional<Front> front;
    // Guarded by `mutex`: set by the destructor, read by the thread before every wait.
    bool stopping = false;

    ~Connection() {
        // Not joinable when connect() gave up before starting the thread; the steps below then
        // release only what was made.
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            // Comes after the flag is set. The eventfd keeps its count, so a poke that lands just
            // before the thread starts to wait still ends that wait.
            poke(wake);
            thread.join();
        }
        // Safe without the lock only because the thread has been joined. The proxies go before the
        // display they belong to.
        for (auto& [handle, _] : windows) wlr::destroy(handle);
        if (manager) {
            // The manager has no destructor request: it is stopped, then
            // let go with the connection.
            wlr::stop(manager);
            wl_display_flush(display);
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        }
        if (display) wl_display_disconnect(display);
        if (wake >= 0) ::close(wake);
    }

    // A window's state is whole at its `done`: the front is read again then.
    void settle() {
        std::optional<Front> activated;
        // Works on a local value so the lock covers only the swap. A window without an app id is
        // passed over, and if several are activated the last in the map's order is kept. With
        // none, `front` becomes empty.
        for (const auto& [handle, window] : windows) {
            if (window.activated && !window.appId.empty()) activated = Front{window.number, window.appId};
        }
        std::lock_guard lock(mutex);
        front = std::move(activated);
    }
};

namespace {

using Connection = ForegroundToplevel::Connection;

void noteGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& connection = *static_cast<Connection*>(data);
    if (std::string_view(interface) == wlr::foreignToplevelManagerInterface.name && !connection.manager) {
        // Binds the lower of the two versions: asking for more than the compositor announces is a
        // protocol error, and more than this side knows could bring events the listener has no
        // entry for.
        connection.manager = static_cast<wlr::ForeignToplevelManager*>(
            wl_registry_bind(registry, name, &wlr::foreignToplevelManagerInterface,
                             std::min(version, wlr::foreignToplevelManagerVersion)));
    }
}

// Does nothing but must exist: libwayland aborts on an event whose listener entry is null. The
// other empty callbacks here stand for the same reason.
void forgetGlobal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {noteGlobal, forgetGlobal};

void title(void*, wlr::ForeignToplevelHandle*, const char*) {}
void appId(void* data, wlr::ForeignToplevelHandle* handle, const char* id) {
    static_cast<Connection*>(data)->windows[handle].appId = id;
}
void output(void*, wlr::ForeignToplevelHandle*, wl_output*) {}
// Each event carries the full set of states, so a list without `activated` switches it off. The
// size is in bytes: 8 bytes hold two values, and an empty array searches nothing and gives false.
void state(void* data, wlr::ForeignToplevelHandle* handle, wl_array* states) {
    // An array of 32-bit state values.
    const auto count = states->size / sizeof(std::uint32_t);
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    static_cast<Connection*>(data)->windows[handle].activated =
        std::find(values, values + count, static_cast<std::uint32_t>(wlr::ToplevelState::activated)) !=
        values + count;
}
void done(void* data, wlr::ForeignToplevelHandle*) { static_cast<Connection*>(data)->settle(); }
void closed(void* data, wlr::ForeignToplevelHandle* handle) {
    auto& connection = *static_cast<Connection*>(data);
    // Removed before settle(), so a closed window that was in front is no longer reported.
    connection.windows.erase(handle);
    wlr::destroy(handle);
    connection.settle();
}
void parent(void*, wlr::ForeignToplevelHandle*, wlr::ForeignToplevelHandle*) {}

// Entries go by the order of the protocol's events; `output` stands twice, for entering and for
// leaving an output.
const wlr::ForeignToplevelHandleListener handleListener = {title, appId, output, output, state, done, closed, parent};

void toplevel(void* data, wlr::ForeignToplevelManager*, wlr::ForeignToplevelHandle* handle) {
    auto& connection = *static_cast<Connection*>(data);
    // Counts before it assigns, so the first window is 1 and 0 is never given out.
    connection.windows[handle].number = ++connection.numbered;
    // The listener is added inside this callback, before any event of the new handle can be
    // dispatched; added later, the first app id or state could be lost.
    wlr::addListener(handle, &handleListener, data);
}
void finished(void*, wlr::ForeignToplevelManager*) {}

const wlr::ForeignToplevelManagerListener managerListener = {toplevel, finished};

} // namespace

ForegroundToplevel::ForegroundToplevel(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

ForegroundToplevel::~ForegroundToplevel() = default;

std::unique_ptr<ForegroundToplevel> ForegroundToplevel::connect(const std::string& display) {
    auto connection = std::make_unique<Connection>();
    connection->display = wl_display_connect(display.empty() ? nullptr : display.c_str());
    // From here on an early return destroys the Connection, which disconnects and frees what
    // exists so far.
    if (!connection->display) return nullptr;
    wl_registry* registry = wl_display_get_registry(connection->display);
    wl_registry_add_listener(registry, &registryListener, connection.get());
    const bool answered = wl_display_roundtrip(connection->display) >= 0;
    wl_registry_destroy(registry);
    if (!answered || !connection->manager) return nullptr;
    wlr::addListener(connection->manager, &managerListener, connection.get());
    // The first round trip brings the windows, the second their app ids
    // and states.
    if (wl_display_roundtrip(connection->display) < 0 || wl_display_roundtrip(connection->display) < 0) return nullptr;
    // Non-blocking, so draining it can never hold up the event thread.
    connection->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wake < 0) return nullptr;
    // A raw pointer is enough, since the Connection's destructor joins the thread. After this line
    // `windows` belongs to that thread alone.
    connection->thread = std::thread([raw = connection.get()] {
        dispatchUntil(raw->display, raw->wake, [raw] {
            std::lock_guard lock(raw->mutex);
            return !raw->stopping;
        });
    });
    return std::unique_ptr<ForegroundToplevel>(new ForegroundToplevel(std::move(connection)));
}

std::optional<ForegroundToplevel::Front> ForegroundToplevel::front() const {
    std::lock_guard lock(connection_->mutex);
    return connection_->front;
}

TargetApplication toplevelTarget(const ForegroundToplevel::Front& front) {
    TargetApplication target;
    // Window 3 becomes pid -3. As numbers start at 1, the result is never 0.
    target.pid = -static_cast<std::int32_t>(front.window);
    target.name = front.appId;
    target.windowClass = front.appId;
    return target;
}

} // namespace voxlet::app
