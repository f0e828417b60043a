#include "Support/PulseServer.hpp"

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using voxlet::test::PulseServer;

namespace {

// A libpulse client on its own main loop, iterated by the test with bounded
// waits, so a server that never answers fails the test instead of hanging it.
class PulseClient {
public:
    PulseClient() {
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "voxlet-smoke");
        // No server address: libpulse takes PULSE_SERVER, as the core will.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        iterateUntil(10s, [&] {
            const auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
    }
    ~PulseClient() {
        for (auto* stream : streams_) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
    std::string error() const { return pa_strerror(pa_context_errno(context_)); }

    bool iterateUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (pa_mainloop_prepare(loop_, 20000) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0) {
                return false;
            }
        }
        return true;
    }

    // The sample rate of a sink or source, or 0 when the server has none by that name.
    std::uint32_t sinkRate(const char* name) { return rateOf<pa_sink_info>(pa_context_get_sink_info_by_name, name); }
    std::uint32_t sourceRate(const char* name) {
        return rateOf<pa_source_info>(pa_context_get_source_info_by_name, name);
    }

    // Opens a stream and waits until it is ready (nullptr when it failed).
    pa_stream* open(bool playback, const char* device, pa_sample_spec spec) {
        pa_stream* stream = pa_stream_new(context_, playback ? "smoke playback" : "smoke capture", &spec, nullptr);
        streams_.push_back(stream);
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes); // server defaults
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
        const int rc = playback ? pa_stream_connect_playback(stream, device, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr)
                                : pa_stream_connect_record(stream, device, &attributes, PA_STREAM_ADJUST_LATENCY);
        if (rc < 0) return nullptr;
        iterateUntil(10s, [&] {
            const auto state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        return pa_stream_get_state(stream) == PA_STREAM_READY ? stream : nullptr;
    }

private:
    template <typename Info>
    using InfoCallback = void (*)(pa_context*, const Info*, int, void*);

    template <typename Info>
    std::uint32_t rateOf(pa_operation* (*query)(pa_context*, const char*, InfoCallback<Info>, void*), const char* name) {
        struct Result {
            std::uint32_t rate = 0;
            bool done = false;
        } result;
        InfoCallback<Info> callback = [](pa_context*, const Info* info, int eol, void* user) {
            auto* r = static_cast<Result*>(user);
            if (info) r->rate = info->sample_spec.rate;
            if (eol) r->done = true;
        };
        pa_operation* operation = query(context_, name, callback, &result);
        // Cancelled on a time-out, so no late answer writes into this frame.
        if (!iterateUntil(10s, [&] { return result.done; })) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return result.rate;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::vector<pa_stream*> streams_;
};

// Appends what a capture stream has delivered.
void readCaptured(pa_stream* stream, std::vector<float>& out) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            out.insert(out.end(), samples, samples + bytes / sizeof(float));
        } else {
            out.insert(out.end(), bytes / sizeof(float), 0.0f); // a hole in the stream
        }
        pa_stream_drop(stream);
    }
}

} // namespace

TEST(PulseAudio, privateServerOffersTheNullDevicesAndBothKindsOfStream) {
    PulseServer server;
    PulseClient client;
    ASSERT_TRUE(client.ready()) << client.error();
    EXPECT_EQ(client.sinkRate(PulseServer::sinkName), 48000u);
    EXPECT_EQ(client.sourceRate(PulseServer::sourceName), 16000u);

    const pa_sample_spec playbackSpec{PA_SAMPLE_FLOAT32LE, 22050, 1};
    pa_stream* playback = client.open(true, PulseServer::sinkName, playbackSpec);
    ASSERT_NE(playback, nullptr) << client.error();
    EXPECT_STREQ(pa_stream_get_device_name(playback), PulseServer::sinkName);

    // The recording format of the core: 16 kHz mono.
    const pa_sample_spec captureSpec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    pa_stream* capture = client.open(false, PulseServer::sourceName, captureSpec);
    ASSERT_NE(capture, nullptr) << client.error();
    EXPECT_STREQ(pa_stream_get_device_name(capture), PulseServer::sourceName);

    // The null source delivers silence at its own pace.
    std::vector<float> captured;
    EXPECT_TRUE(client.iterateUntil(10s, [&] {
        readCaptured(capture, captured);
        return captured.size() >= 1600; // 0.1 s
    }));
}

// The sink's monitor is the tests' microphone: what is played must be heard there.
TEST(PulseAudio, whatIsPlayedOnTheNullSinkIsHeardOnItsMonitor) {
    PulseServer server;
    PulseClient client;
    ASSERT_TRUE(client.ready()) << client.error();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    pa_stream* capture = client.open(false, PulseServer::sinkMonitorName, spec);
    ASSERT_NE(capture, nullptr) << client.error();
    pa_stream* playback = client.open(true, PulseServer::sinkName, spec);
    ASSERT_NE(playback, nullptr) << client.error();

    std::size_t played = 0;
    std::vector<float> captured;
    float loudest = 0;
    const bool heard = client.iterateUntil(15s, [&] {
        auto writable = pa_stream_writable_size(playback) / sizeof(float);
        std::vector<float> block(writable);
        for (auto& sample : block) {
            sample = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(played++) / 16000.0));
        }
        if (!block.empty()) {
            pa_stream_write(playback, block.data(), block.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        }
        readCaptured(capture, captured);
        for (float sample : captured) loudest = std::max(loudest, std::fabs(sample));
        captured.clear();
        return loudest > 0.25f;
    });
    EXPECT_TRUE(heard) << "loudest sample on the monitor: " << loudest;
}
