#pragma once

// The insides of the sound-server connection, shared by the context and its
// streams: the main-loop lock, the errors of the server, and the context's
// state behind PulseAudioContext.

#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <map>
#include <string>

namespace voxlet {

namespace pulse_detail {

// Holds the main-loop lock (a recursive one) for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// The time-out of one wait, set by a timer of the main loop (deadlinePassed).
struct Deadline {
    pa_threaded_mainloop* loop = nullptr;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);

// The server's own words for the last failure of `context`, as the error its
// code stands for (`fallback` for the codes that name nothing more).
PulseAudioError errorFor(pa_context* context, PulseAudioError::Code fallback, const std::string& what);

// A new property list holding `properties`; the caller frees it.
pa_proplist* makeProplist(const std::map<std::string, std::string>& properties);

} // namespace pulse_detail

struct PulseAudioContext::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::chrono::milliseconds timeout{2000};
    bool wasReady = false;
    bool dead = false; // failed or terminated
    bool subscribed = false;
    EventHandler handler;
    std::string defaultSource;
    std::string defaultSink;

    ~Impl();

    void requireWaitableThread() const;

    // Called with the lock held: waits until `ready` holds, the connection
    // dies or the time-out passes. True when `ready` holds.
    template <typename Ready>
    bool waitUntil(Ready&& ready) {
        pulse_detail::Deadline deadline{loop, false};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        struct timeval when {};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
        pa_time_event* event = api->time_new(api, &when, pulse_detail::deadlinePassed, &deadline);
        while (!ready() && !deadline.passed && !dead) pa_threaded_mainloop_wait(loop);
        api->time_free(event);
        return ready();
    }

    // Called with the lock held: waits for an operation whose callback sets `done`.
    void finish(pa_operation* operation, const bool& done, const std::string& what);

    void report(PulseServerEvent event) {
        if (handler) handler(event);
    }

    static void stateChanged(pa_context* context, void* userdata);

    static void serverInfoForEvent(pa_context*, const pa_server_info* info, void* userdata);

    static void subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* userdata);
};

} // namespace voxlet
