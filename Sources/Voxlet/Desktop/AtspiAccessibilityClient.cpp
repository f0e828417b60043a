#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

namespace voxlet::app {

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const void> hold(AtspiAccessible* accessible) {
    return std::shared_ptr<const void>(accessible, [](const void* object) {
        g_object_unref(const_cast<void*>(object));
    });
}

AtspiAccessible* accessibleOf(const AccessibilityElement& element) {
    return static_cast<AtspiAccessible*>(const_cast<void*>(element.native.get()));
}

// Drops a GError and tells whether there was one.
bool failed(GError*& error) {
    if (!error) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states) return false;
    const bool result = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return result;
}

std::optional<std::int32_t> processOf(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const guint process = atspi_accessible_get_process_id(accessible, &error);
    if (failed(error)) return std::nullopt;
    return static_cast<std::int32_t>(process);
}

// Whether an accessibility bus can be had: its address in the environment,
// or the session bus's org.a11y.Bus answering GetAddress (starting it from
// its service file when it is not running). libatspi ends the process when
// it finds no bus, so it is asked only after this said yes.
bool accessibilityBusExists(std::chrono::milliseconds timeout) {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return true;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!session) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(session, FALSE);
    bool found = false;
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    if (call) {
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(session, call, static_cast<int>(timeout.count()), &error);
        dbus_message_unref(call);
        if (reply) {
            const char* address = nullptr;
            found = dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && address &&
                    *address;
            dbus_message_unref(reply);
        }
    }
    if (dbus_error_is_set(&error)) {
        vlog(VLogLevel::debug, "{}", std::string("AT-SPI: No accessibility bus: ") + (error.message ? error.message : ""));
        dbus_error_free(&error);
    }
    dbus_connection_close(session);
    dbus_connection_unref(session);
    return found;
}

class FrontApplication final : public RunningApplicationProviding {
public:
    explicit FrontApplication(std::int32_t pid) : pid_(pid) {}
    std::int32_t processIdentifier() const override { return pid_; }

private:
    std::int32_t pid_;
};

constexpr const char* focusEvents[] = {"object:state-changed:focused", "focus:"};

// atspi_init sets the bus up on GLib's default context, which the GUI
// thread's event loop runs, and atspi_set_main_context then moves it to a
// context of its own. Were the GUI thread serving the bus meanwhile (a
// message read, a watch toggled, a wakeup), the move would free what it is
// using: a crash, on a busy machine where this thread is preempted in the
// middle of the move. So both run where the default context is owned: here
// when no thread runs it (holding it meanwhile), else on its owner, the GUI
// thread, between two of its events; the bus is never served by two threads
// at once. Answers atspi_init's answer, or none when the owner did not run
// it within `timeout` (then it never does).
std::optional<int> initialiseOnDefaultContextOwner(GMainContext* context, std::chrono::milliseconds timeout) {
    struct Handoff {
        GMainContext* context = nullptr;
        std::mutex mutex;
        std::condition_variable done;
        std::optional<int> result;
        bool givenUp = false;
    };
    auto handoff = std::make_shared<Handoff>();
    handoff->context = context;
    const auto run = [](gpointer data) -> gboolean {
        auto& job = **static_cast<std::shared_ptr<Handoff>*>(data);
        // Held while libatspi runs: a caller that gave up waits for it.
        std::lock_guard lock(job.mutex);
        if (job.givenUp) return G_SOURCE_REMOVE;
        const int result = atspi_init();
        if (result <= 1) {
            atspi_set_timeout(static_cast<gint>(AtspiAccessibilityClient::callTimeout.count()),
                              static_cast<gint>(AtspiAccessibilityClient::connectTimeout.count()));
            atspi_set_main_context(job.context);
        }
        job.result = result;
        job.done.notify_all();
        return G_SOURCE_REMOVE;
    };
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, new std::shared_ptr<Handoff>(handoff),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Handoff>*>(data); });
    std::unique_lock lock(handoff->mutex);
    if (!handoff->done.wait_for(lock, timeout, [&] { return handoff->result.has_value(); })) handoff->givenUp = true;
    return handoff->result;
}

} // namespace

// What lives on the executor: the connection, its main context, the focus
// listener and the element the focus events last named. Touched only there.
struct AtspiAccessibilityClient::State {
    enum class Connection { unknown, connected, unavailable };
    Connection connection = Connection::unknown;
    GMainContext* context = nullptr;
    AtspiEventListener* listener = nullptr;
    AtspiAccessible* focused = nullptr;
    // Set by the destructor (from another thread): the event pump stops.
    std::atomic<bool> stopping{false};
    // Set once the first connection attempt has ended, either way.
    std::atomic<bool> attempted{false};
    // Whether the last probe of the bus had an answer.
    std::atomic<bool> answered{false};

    ~State() {
        if (focused) g_object_unref(focused);
        if (listener) g_object_unref(listener);
        if (context) g_main_context_unref(context);
    }

    bool connect() {
        const bool connected = tryConnect();
        attempted = true;
        return connected;
    }

    bool tryConnect() {
        if (connection == Connection::connected) return true;
        // Asked again at each use: the bus may have been started since.
        if (!accessibilityBusExists(connectTimeout)) {
            connection = Connection::unavailable;
            return false;
        }
        if (!context) context = g_main_context_new();
        const auto initialised = initialiseOnDefaultContextOwner(context, connectTimeout);
        if (!initialised || *initialised > 1) {
            connection = Connection::unavailable;
            return false;
        }
        listener = atspi_event_listener_new(&State::onFocusEvent, this, nullptr);
        for (const char* type : focusEvents) {
            GError* error = nullptr;
            atspi_event_listener_register(listener, type, &error);
            if (failed(error)) vlog(VLogLevel::debug, "{}", std::string("AT-SPI: Focus events unavailable: ") + type);
        }
        connection = Connection::connected;
        return true;
    }

    // Delivers what the bus has sent (the focus events among it); answers
    // how many dispatches ran.
    int serveEvents() {
        if (!context) return 0;
        int delivered = 0;
        while (delivered < 256 && g_main_context_iteration(context, FALSE)) ++delivered;
        return delivered;
    }

    // Delivers everything the bus has sent, up to `deadline`: a window that
    // has just appeared may have queued thousands of events while the pump
    // slept, its focus among the last of them.
    void serveAllEvents(std::chrono::steady_clock::time_point deadline) {
        if (!context) return;
        while (g_main_context_iteration(context, FALSE)) {
            if (std::chrono::steady_clock::now() >= deadline) return;
        }
    }

    static void onFocusEvent(AtspiEvent* event, void* data) {
        auto* state = static_cast<State*>(data);
        if (event->source) {
            const bool gained = std::string_view(event->type).rfind("focus:", 0) == 0 || event->detail1 != 0;
            if (gained) {
                if (state->focused) g_object_unref(state->focused);
                state->focused = static_cast<AtspiAccessible*>(g_object_ref(event->source));
            } else if (state->focused == event->source) {
                g_object_unref(state->focused);
                state->focused = nullptr;
            }
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // The element the focus events last named, when it belongs to the
    // process and still has the focus.
    AtspiAccessible* trackedFocus(std::int32_t pid) {
        serveAllEvents(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (!focused) return nullptr;
        const auto process = processOf(focused);
        if (!process || *process != pid || !hasState(focused, ATSPI_STATE_FOCUSED)) return nullptr;
        return static_cast<AtspiAccessible*>(g_object_ref(focused));
    }
};

// A job on the executor waited for from another thread, at most callTimeout.
template <class T>
std::optional<T> AtspiAccessibilityClient::onExecutor(std::function<T()> work) {
    // The first connection may have to wait for the accessibility bus to
    // start; it has a bound of its own.
    const auto bound = state_->attempted ? std::chrono::milliseconds(callTimeout) : connectTimeout;
    if (executor_.isCurrent()) return work();
    struct Handoff {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto handoff = std::make_shared<Handoff>();
    executor_.post([handoff, work = std::move(work)] {
        T value = work();
        std::lock_guard lock(handoff->mutex);
        handoff->value.emplace(std::move(value));
        handoff->done.notify_all();
    });
    std::unique_lock lock(handoff->mutex);
    handoff->done.wait_for(lock, bound, [&] { return handoff->value.has_value(); });
    return std::move(handoff->value);
}

AtspiAccessibilityClient::AtspiAccessibilityClient(std::function<bool()> canPostKeys,
                                                   std::function<std::optional<std::int32_t>()> frontmostPID)
    : canPostKeys_(std::move(canPostKeys)),
      frontmostPID_(std::move(frontmostPID)),
      state_(std::make_shared<State>()),
      executor_(concurrency::ioExecutor(), "com.voxlet.atspi") {}

AtspiAccessibilityClient::~AtspiAccessibilityClient() {
    state_->stopping = true;
    // The listener goes on the executor, before the state it points to.
    auto stop = [state = state_] {
        if (!state->listener) return;
        for (const char* type : focusEvents) {
            GError* error = nullptr;
            atspi_event_listener_deregister(state->listener, type, &error);
            failed(error);
        }
    };
    if (executor_.isCurrent()) {
        stop();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable signal;
        bool finished = false;
    };
    auto done = std::make_shared<Done>();
    executor_.post([done, stop] {
        stop();
        std::lock_guard lock(done->mutex);
        done->finished = true;
        done->signal.notify_all();
    });
    std::unique_lock lock(done->mutex);
    done->signal.wait_for(lock, connectTimeout, [&] { return done->finished; });
}

void AtspiAccessibilityClient::start() {
    executor_.post([this, state = state_] {
        if (state->stopping || !state->connect()) return;
        // The events are served as they come, between the reads.
        struct Pump {
            AtspiAccessibilityClient* client;
            std::shared_ptr<State> state;
            std::chrono::milliseconds interval = eventInterval;
            void operator()() const {
                if (state->stopping) return;
                Pump next = *this;
                next.interval = nextEventInterval(interval, state->serveEvents());
                client->executor_.postAfter(next.interval, next);
            }
        };
        Pump{this, state}();
    });
}

bool AtspiAccessibilityClient::isBusReachable() {
    auto probe = [state = state_] {
        bool answered = false;
        if (state->connect()) {
            if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
                GError* error = nullptr;
                atspi_accessible_get_child_count(desktop, &error);
                g_object_unref(desktop);
                answered = !failed(error);
            }
        }
        state->answered = answered;
        return answered;
    };
    // Once the bus has answered, the answer of the last probe is given at
    // once and a new probe runs behind it, so asking costs the main thread
    // no round trip; until then the caller waits for the probe (bounded).
    if (state_->answered && !executor_.isCurrent()) {
        executor_.post([probe] { probe(); });
        return true;
    }
    return onExecutor<bool>(probe).value_or(false);
}

// The trust rule is DesktopTrust's (what posting keys needs); the bus is
// only the first way to a selection, so it is not asked here.
bool AtspiAccessibilityClient::isProcessTrusted() { return !canPostKeys_ || canPostKeys_(); }

std::shared_ptr<RunningApplicationProviding> AtspiAccessibilityClient::getFrontmostApplication() {
    const auto pid = frontmostPID_ ? frontmostPID_() : std::nullopt;
    if (!pid) return nullptr;
    return std::make_shared<FrontApplication>(*pid);
}

AccessibilityElement AtspiAccessibilityClient::createApplicationElement(std::int32_t pid) {
    auto element = onExecutor<AccessibilityElement>([state = state_, pid] {
        AccessibilityElement element{pid, nullptr};
        if (!state->connect()) return element;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return element;
        GError* error = nullptr;
        const gint count = atspi_accessible_get_child_count(desktop, &error);
        if (failed(error)) {
            g_object_unref(desktop);
            return element;
        }
        for (gint i = 0; i < count && !element.native; ++i) {
            AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
            if (failed(error) || !application) continue;
            if (processOf(application) == pid) {
                element.native = hold(application);
            } else {
                g_object_unref(application);
            }
        }
        g_object_unref(desktop);
        return element;
    });
    return element.value_or(AccessibilityElement{pid, nullptr});
}

namespace {

// The process of the application one of whose top-level windows is active,
// over the desktop's applications and their direct children only.
std::optional<std::int32_t> activeApplicationProcess() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    GError* error = nullptr;
    std::optional<std::int32_t> found;
    const gint applications = atspi_accessible_get_child_count(desktop, &error);
    for (gint i = 0; !failed(error) && i < applications && !found; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (failed(error) || !application) continue;
        const gint windows = atspi_accessible_get_child_count(application, &error);
        for (gint j = 0; !failed(error) && j < windows && !found; ++j) {
            AtspiAccessible* window = atspi_accessible_get_child_at_index(application, j, &error);
            if (failed(error) || !window) continue;
            if (hasState(window, ATSPI_STATE_ACTIVE)) found = processOf(application);
            g_object_unref(window);
        }
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}

} // namespace

std::optional<std::int32_t> AtspiAccessibilityClient::focusedProcess() {
    auto result = onExecutor<std::optional<std::int32_t>>([state = state_]() -> std::optional<std::int32_t> {
        if (state->connection == State::Connection::unavailable && !state->connect()) return std::nullopt;
        state->serveAllEvents(Clock::now() + std::chrono::milliseconds(100));
        if (state->focused && hasState(state->focused, ATSPI_STATE_FOCUSED)) {
            if (const auto process = processOf(state->focused)) return static_cast<std::int32_t>(*process);
        }
        // No focus event since the connection: the application whose
        // top-level window is the active one.
        return activeApplicationProcess();
    });
    return result.value_or(std::nullopt);
}

AccessibilityAttributeResult AtspiAccessibilityClient::copyAttributeValue(const AccessibilityElement& element,
                                                                         std::string_view attribute) {
    const std::string name(attribute);
    auto result = onExecutor<AccessibilityAttributeResult>([state = state_, element,
                                                            name]() -> AccessibilityAttributeResult {
        if (state->connection == State::Connection::unavailable && !state->connect()) {
            return {AccessibilityStatus::serviceUnavailable, std::nullopt};
        }
        AtspiAccessible* accessible = accessibleOf(element);
        if (!accessible) return {AccessibilityStatus::invalidElement, std::nullopt};
        GError* error = nullptr;

        if (name == "AXFocusedUIElement") {
            if (AtspiAccessible* tracked = state->trackedFocus(element.processIdentifier)) {
                return {AccessibilityStatus::success, AccessibilityElement{element.processIdentifier, hold(tracked)}};
            }
            // Breadth first over the shown part of the tree, with a bound on
            // the elements visited and on the time (a hostile or huge tree
            // costs at most that).
            const auto deadline = Clock::now() + callTimeout;
            std::deque<AtspiAccessible*> pending{static_cast<AtspiAccessible*>(g_object_ref(accessible))};
            std::optional<AccessibilityValue> found;
            int visited = 0;
            while (!pending.empty() && !found && visited < maximumVisitedElements && Clock::now() < deadline) {
                AtspiAccessible* current = pending.front();
                pending.pop_front();
                ++visited;
                if (current != accessible && hasState(current, ATSPI_STATE_FOCUSED)) {
                    found = AccessibilityElement{element.processIdentifier, hold(current)};
                    break;
                }
                if (current == accessible || hasState(current, ATSPI_STATE_SHOWING)) {
                    const gint count = atspi_accessible_get_child_count(current, &error);
                    if (!failed(error)) {
                        for (gint i = 0; i < count; ++i) {
                            AtspiAccessible* child = atspi_accessible_get_child_at_index(current, i, &error);
                            if (!failed(error) && child) pending.push_back(child);
                        }
                    }
                }
                g_object_unref(current);
            }
            for (auto* left : pending) g_object_unref(left);
            if (!found) return {AccessibilityStatus::noValue, std::nullopt};
            return {AccessibilityStatus::success, std::move(found)};
        }

        if (name == "AXSelectedText") {
            AtspiText* text = atspi_accessible_get_text_iface(accessible);
            if (!text) return {AccessibilityStatus::attributeUnsupported, std::nullopt};
            std::string selected;
            const gint selections = atspi_text_get_n_selections(text, &error);
            bool ok = !failed(error);
            for (gint i = 0; ok && i < selections; ++i) {
                AtspiRange* range = atspi_text_get_selection(text, i, &error);
                if (failed(error) || !range) {
                    ok = false;
                    break;
                }
                gchar* part = atspi_text_get_text(text, range->start_offset, range->end_offset, &error);
                g_free(range);
                if (failed(error)) {
                    ok = false;
                    break;
                }
                if (part) {
                    if (!selected.empty()) selected += "\n";
                    selected += part;
                    g_free(part);
                }
            }
            g_object_unref(text);
            if (!ok) return {AccessibilityStatus::cannotComplete, std::nullopt};
            return {AccessibilityStatus::success, AccessibilityValue(std::move(selected))};
        }

        return {AccessibilityStatus::attributeUnsupported, std::nullopt};
    });
    if (!result) return {AccessibilityStatus::cannotComplete, std::nullopt};
    return std::move(*result);
}

} // namespace voxlet::app
