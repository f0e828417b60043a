#include "Voxlet/Desktop/Wayland/DataControlClipboard.hpp"

#include "Voxlet/Desktop/Wayland/EventThread.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/DataControlProtocol.hpp"

#include "Voxlet/Desktop/SelectionOffer.hpp"

#include "Concurrency/SerialExecutor.hpp"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace voxlet::app {

namespace {

constexpr std::size_t selectionCount = 2;

std::size_t slot(WaylandSelection selection) { return selection == WaylandSelection::clipboard ? 0 : 1; }

struct Announced {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
};

struct Globals {
    wlr::DataControlManager* manager = nullptr;
    const wlr::DataControlTables* tables = &wlr::wlrDataControl;
    wl_seat* seat = nullptr;
    Announced wlr;
    Announced ext;

    // The common protocol where the compositor offers it, else wlroots'.
    void bindManager(wl_registry* registry) {
        const auto& [announced, chosen] = ext.name ? std::pair{ext, &wlr::extDataControl} : std::pair{wlr, &wlr::wlrDataControl};
        if (!announced.name) return;
        tables = chosen;
        manager = static_cast<wlr::DataControlManager*>(
            wl_registry_bind(registry, announced.name, tables->manager, std::min(announced.version, tables->version)));
    }
};

void noteGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    const std::string_view offered(interface);
    if (offered == wlr::dataControlManagerInterface.name && !globals.wlr.name) {
        globals.wlr = {name, version};
    } else if (offered == wlr::extDataControlManagerInterface.name && !globals.ext.name) {
        globals.ext = {name, version};
    } else if (offered == wl_seat_interface.name && !globals.seat) {
        // The first seat: a desktop session has one.
        globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void forgetGlobal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {noteGlobal, forgetGlobal};

} // namespace

// Everything below `mutex` is shared with callers; the Wayland objects are
// touched only by the connection's thread (and by connect() before it runs).
struct DataControlClipboard::Connection {
    wl_display* display = nullptr;
    Globals globals;
    wlr::DataControlDevice* device = nullptr;
    // The types of each offer as they are announced, until it becomes a
    // selection or is replaced.
    std::map<wlr::DataControlOffer*, std::vector<std::string>> announced;
    std::array<wlr::DataControlOffer*, selectionCount> offers{};
    bool finished = false;
    // Our own sources, each with the item it serves, until cancelled; the
    // one each selection holds now.
    std::map<wlr::DataControlSource*, std::shared_ptr<SelectionOffer>> sources;
    std::array<wlr::DataControlSource*, selectionCount> current{};
    // Requests waiting for the compositor to have handled what came before
    // them (answered false when the connection ends first).
    std::map<wl_callback*, std::function<void(bool)>> syncs;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::array<std::optional<std::vector<std::string>>, selectionCount> types;
    std::array<std::int64_t, selectionCount> changes{};
    std::deque<std::function<void(bool alive)>> tasks;
    bool stopping = false;
    bool stopped = false;
    // What each selection offers while it is ours.
    std::array<std::shared_ptr<SelectionOffer>, selectionCount> owned;
    // Transfers of our items to other programs, queued or under way
    // (counted apart: a transfer may end after the connection).
    struct Transfers {
        std::mutex mutex;
        std::condition_variable ended;
        int count = 0;
    };
    std::shared_ptr<Transfers> transfers = std::make_shared<Transfers>();

    int wake = -1;
    std::thread thread;
    // Writes our items' bytes to the programs that ask (one at a time, each
    // with a stall limit), so a slow reader never holds up the connection.
    concurrency::SerialExecutor writer{std::string("com.voxlet.data-control.writer")};

    ~Connection() {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            poke();
            thread.join();
        }
        for (auto& [callback, _] : syncs) wl_callback_destroy(callback);
        for (auto& [offer, _] : announced) wlr::destroy(offer);
        for (auto& [source, _] : sources) wlr::destroy(source);
        if (device) wlr::destroy(device);
        if (globals.manager) wlr::destroy(globals.manager);
        if (globals.seat) wl_seat_destroy(globals.seat);
        if (display) wl_display_disconnect(display);
        if (wake >= 0) ::close(wake);
    }

    void poke() const { app::poke(wake); }

    // Runs `task` on the connection's thread; `alive` is false once the
    // connection has ended (then the task runs at once, in place).
    void post(std::function<void(bool alive)> task) {
        {
            std::lock_guard lock(mutex);
            if (!stopped) {
                tasks.push_back(std::move(task));
                poke();
                return;
            }
        }
        task(false);
    }

    void select(std::size_t index, wlr::DataControlOffer* offer) {
        offers[index] = offer;
        // An offer neither selection holds any more is done with.
        for (auto it = announced.begin(); it != announced.end();) {
            if (it->first == offers[0] || it->first == offers[1]) {
                ++it;
                continue;
            }
            wlr::destroy(it->first);
            it = announced.erase(it);
        }
        std::optional<std::vector<std::string>> offered;
        if (offer) offered = announced[offer];
        {
            std::lock_guard lock(mutex);
            types[index] = std::move(offered);
            ++changes[index];
        }
        changed.notify_all();
    }

    void serve(wlr::DataControlSource* source, const char* mimeType, int fd);
    void cancel(wlr::DataControlSource* source);
    // Calls `done` once the compositor has handled every request so far
    // (the selection events they caused among them).
    void sync(std::function<void(bool)> done);
    bool speaksPrimary() const {
        return wl_proxy_get_version(reinterpret_cast<wl_proxy*>(device)) >= globals.tables->primarySince;
    }

    void runTasks() {
        std::deque<std::function<void(bool)>> due;
        {
            std::lock_guard lock(mutex);
            due.swap(tasks);
        }
        for (auto& task : due) task(true);
    }

    void loop();
};

namespace {

using Connection = DataControlClipboard::Connection;

void offerType(void* data, wlr::DataControlOffer* offer, const char* mimeType) {
    static_cast<Connection*>(data)->announced[offer].emplace_back(mimeType);
}

const wlr::DataControlOfferListener offerListener = {offerType};

void newOffer(void* data, wlr::DataControlDevice*, wlr::DataControlOffer* offer) {
    static_cast<Connection*>(data)->announced[offer];
    wlr::addListener(offer, &offerListener, data);
}

void clipboardSelection(void* data, wlr::DataControlDevice*, wlr::DataControlOffer* offer) {
    static_cast<Connection*>(data)->select(slot(WaylandSelection::clipboard), offer);
}

void primarySelection(void* data, wlr::DataControlDevice*, wlr::DataControlOffer* offer) {
    static_cast<Connection*>(data)->select(slot(WaylandSelection::primary), offer);
}

void deviceFinished(void* data, wlr::DataControlDevice*) {
    // The device is no longer valid (the seat went away): nothing more is
    // reported, and reads find no owner.
    auto& connection = *static_cast<Connection*>(data);
    connection.finished = true;
    connection.select(slot(WaylandSelection::clipboard), nullptr);
    connection.select(slot(WaylandSelection::primary), nullptr);
}

void sourceSend(void* data, wlr::DataControlSource* source, const char* mimeType, std::int32_t fd) {
    static_cast<Connection*>(data)->serve(source, mimeType, fd);
}

void sourceCancelled(void* data, wlr::DataControlSource* source) {
    static_cast<Connection*>(data)->cancel(source);
}

const wlr::DataControlSourceListener sourceListener = {sourceSend, sourceCancelled};

// Writes all of `bytes` to the pipe, waiting at most `timeout` for room each
// time; false when the reader goes away or stalls. A reader that closes
// early must not end the process: SIGPIPE is held back on this thread and
// dropped.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size, std::chrono::milliseconds timeout) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool written = true;
    while (size > 0) {
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        const auto count = ready > 0 ? ::write(fd, bytes, size) : -1;
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) {
            written = false;
            break;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    const timespec now{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

const wlr::DataControlDeviceListener deviceListener = {newOffer, clipboardSelection, deviceFinished,
                                                       primarySelection};

} // namespace

void DataControlClipboard::Connection::loop() {
    dispatchUntil(display, wake, [this] {
        runTasks();
        std::lock_guard lock(mutex);
        return !stopping;
    });
    std::deque<std::function<void(bool)>> left;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        left.swap(tasks);
        types = {};
        owned = {};
        for (auto& count : changes) ++count;
    }
    changed.notify_all();
    for (auto& task : left) task(false);
    for (auto& [callback, done] : syncs) {
        wl_callback_destroy(callback);
        done(false);
    }
    syncs.clear();
}

void DataControlClipboard::Connection::cancel(wlr::DataControlSource* source) {
    // Another program took the selection (or ours replaced it): this item
    // is no longer offered.
    {
        std::lock_guard lock(mutex);
        for (std::size_t index = 0; index < selectionCount; ++index) {
            if (current[index] != source) continue;
            current[index] = nullptr;
            owned[index].reset();
        }
    }
    sources.erase(source);
    wlr::destroy(source);
}

namespace {

void syncDone(void* data, wl_callback* callback, std::uint32_t) {
    auto& connection = *static_cast<Connection*>(data);
    const auto found = connection.syncs.find(callback);
    if (found == connection.syncs.end()) return;
    auto done = std::move(found->second);
    connection.syncs.erase(found);
    wl_callback_destroy(callback);
    done(true);
}

const wl_callback_listener syncListener = {syncDone};

} // namespace

void DataControlClipboard::Connection::sync(std::function<void(bool)> done) {
    auto* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &syncListener, this);
    syncs.emplace(callback, std::move(done));
}

void DataControlClipboard::Connection::serve(wlr::DataControlSource* source, const char* mimeType, int fd) {
    // The pipe's end is ours from here: closed when written, or unrun.
    std::shared_ptr<int> end(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    const auto found = sources.find(source);
    if (found == sources.end()) return;
    auto item = found->second;
    const std::string type(mimeType);
    // A program asked for the data: what a paste's proof waits for.
    item->requests()->note();
    {
        std::lock_guard lock(transfers->mutex);
        ++transfers->count;
    }
    // A type kept in a file is mapped here, on the writer's thread, and
    // written from the mapping as it lies.
    writer.post([transfers = transfers, item, type, end] {
        if (const auto view = item->view(type)) writeAll(*end, view->bytes, view->size, std::chrono::milliseconds(5000));
        {
            std::lock_guard lock(transfers->mutex);
            --transfers->count;
        }
        transfers->ended.notify_all();
    });
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

DataControlClipboard::~DataControlClipboard() = default;

std::unique_ptr<DataControlClipboard> DataControlClipboard::connect(const std::string& display) {
    auto connection = std::make_unique<Connection>();
    connection->display = wl_display_connect(display.empty() ? nullptr : display.c_str());
    if (!connection->display) return nullptr;
    wl_registry* registry = wl_display_get_registry(connection->display);
    wl_registry_add_listener(registry, &registryListener, &connection->globals);
    const bool answered = wl_display_roundtrip(connection->display) >= 0;
    if (answered) connection->globals.bindManager(registry);
    wl_registry_destroy(registry);
    if (!answered || !connection->globals.manager || !connection->globals.seat) return nullptr;
    connection->device =
        wlr::getDataDevice(connection->globals.manager, connection->globals.seat, *connection->globals.tables);
    wlr::addListener(connection->device, &deviceListener, connection.get());
    // The device reports the current selections at once.
    if (wl_display_roundtrip(connection->display) < 0) return nullptr;
    connection->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wake < 0) return nullptr;
    connection->thread = std::thread([raw = connection.get()] { raw->loop(); });
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(connection)));
}

bool DataControlClipboard::followsPrimary() const noexcept { return connection_->speaksPrimary(); }

std::string DataControlClipboard::protocol() const { return connection_->globals.tables->manager->name; }

std::optional<std::vector<std::string>> DataControlClipboard::types(WaylandSelection selection) const {
    std::lock_guard lock(connection_->mutex);
    return connection_->types[slot(selection)];
}

std::int64_t DataControlClipboard::changeCount(WaylandSelection selection) const {
    std::lock_guard lock(connection_->mutex);
    return connection_->changes[slot(selection)];
}

std::int64_t DataControlClipboard::waitForChange(WaylandSelection selection, std::int64_t seen,
                                                 std::chrono::milliseconds timeout) const {
    std::unique_lock lock(connection_->mutex);
    const auto index = slot(selection);
    connection_->changed.wait_for(lock, timeout, [&] { return connection_->changes[index] != seen; });
    return connection_->changes[index];
}

namespace {

// Reads the pipe's end until the writer closes it; false when nothing came
// or it stalls for `timeout`.
bool drain(int fd, const std::function<void(const std::uint8_t*, std::size_t)>& piece,
           std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    bool any = false;
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const auto count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) return false;
        if (count == 0) return any;
        any = true;
        piece(buffer.data(), static_cast<std::size_t>(count));
    }
}

} // namespace

bool DataControlClipboard::read(WaylandSelection selection, const std::string& type,
                                const std::function<void(const std::uint8_t*, std::size_t)>& piece,
                                std::chrono::milliseconds timeout) {
    // The request goes out on the connection's thread (the offer lives
    // there); the bytes are read here, so a read of our own selection (its
    // source answers on that thread) cannot wait on itself.
    std::promise<int> opened;
    auto ready = opened.get_future();
    auto* connection = connection_.get();
    connection->post([connection, index = slot(selection), &type, &opened](bool alive) {
        auto* offer = alive ? connection->offers[index] : nullptr;
        const auto found = offer ? connection->announced.find(offer) : connection->announced.end();
        if (!offer || found == connection->announced.end() ||
            std::find(found->second.begin(), found->second.end(), type) == found->second.end()) {
            opened.set_value(-1);
            return;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            opened.set_value(-1);
            return;
        }
        wlr::receive(offer, type.c_str(), ends[1]);
        wl_display_flush(connection->display);
        ::close(ends[1]);
        opened.set_value(ends[0]);
    });
    const int fd = ready.get();
    if (fd < 0) return false;
    const bool read = drain(fd, piece, timeout);
    ::close(fd);
    return read;
}

bool DataControlClipboard::offer(WaylandSelection selection, Item item) {
    PasteboardItemWriter writer;
    writer.data = std::move(item);
    return offer(selection, std::make_shared<SelectionOffer>(std::move(writer)));
}

namespace {

// Waits for the connection's answer; false when it ends without one.
bool answer(std::future<bool> done) {
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready && done.get();
}

} // namespace

bool DataControlClipboard::offer(WaylandSelection selection, std::shared_ptr<SelectionOffer> item) {
    auto made = std::make_shared<std::promise<bool>>();
    auto done = made->get_future();
    auto* connection = connection_.get();
    connection->post([connection, selection, item = std::move(item), made](bool alive) {
        const bool primary = selection == WaylandSelection::primary;
        if (!alive || connection->finished || (primary && !connection->speaksPrimary())) {
            made->set_value(false);
            return;
        }
        auto* source = wlr::createDataSource(connection->globals.manager, *connection->globals.tables);
        wlr::addListener(source, &sourceListener, connection);
        for (const auto& type : item->types()) wlr::offer(source, type.c_str());
        connection->sources.emplace(source, item);
        primary ? wlr::setPrimarySelection(connection->device, source) : wlr::setSelection(connection->device, source);
        {
            std::lock_guard lock(connection->mutex);
            connection->current[slot(selection)] = source;
            connection->owned[slot(selection)] = item;
        }
        // Answered once the selection's change has come back to us, so the
        // change count already holds it.
        connection->sync([made](bool synced) { made->set_value(synced); });
    });
    return answer(std::move(done));
}

bool DataControlClipboard::clear(WaylandSelection selection) {
    auto made = std::make_shared<std::promise<bool>>();
    auto done = made->get_future();
    auto* connection = connection_.get();
    connection->post([connection, selection, made](bool alive) {
        const bool primary = selection == WaylandSelection::primary;
        if (!alive || connection->finished || (primary && !connection->speaksPrimary())) {
            made->set_value(false);
            return;
        }
        primary ? wlr::setPrimarySelection(connection->device, nullptr) : wlr::setSelection(connection->device, nullptr);
        {
            std::lock_guard lock(connection->mutex);
            connection->owned[slot(selection)].reset();
        }
        connection->sync([made](bool synced) { made->set_value(synced); });
    });
    return answer(std::move(done));
}

std::shared_ptr<SelectionOffer> DataControlClipboard::ownOffer(WaylandSelection selection) const {
    std::lock_guard lock(connection_->mutex);
    return connection_->owned[slot(selection)];
}

int DataControlClipboard::transfersUnderWay() const {
    std::lock_guard lock(connection_->transfers->mutex);
    return connection_->transfers->count;
}

bool DataControlClipboard::finishTransfers(std::chrono::milliseconds timeout) {
    auto& transfers = *connection_->transfers;
    std::unique_lock lock(transfers.mutex);
    return transfers.ended.wait_for(lock, timeout, [&transfers] { return transfers.count == 0; });
}

} // namespace voxlet::app
