#pragma once

#include "PulseServer.hpp"
#include "TestProcess.hpp"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace voxlet::test {

// Records what the private server's null sink plays, from its monitor, as
// 32-bit float frames at the sink's own rate (48 kHz, two channels), so
// nothing is resampled on the way. Asking for 20 ms of latency also keeps the
// null sink rendering in short blocks (it renders in blocks of the lowest
// latency asked for, 2 s when nobody asks, and a new request waits out the
// block under way), so the recorder is started and settled first.
class MonitorRecorder {
public:
    static constexpr std::uint32_t sampleRate = 48000;
    static constexpr std::uint32_t channels = 2;

    explicit MonitorRecorder(std::filesystem::path file) : file_(std::move(file)) {
        process_ = std::make_unique<TestProcess>(std::vector<std::string>{
            "parec", "--raw", "--format=float32le", "--rate=" + std::to_string(sampleRate),
            "--channels=" + std::to_string(channels), "--latency-msec=20",
            "--device=" + std::string(PulseServer::sinkMonitorName), file_.string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    }

    // The frames recorded so far.
    std::size_t framesSoFar() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(file_, error);
        return error ? 0 : static_cast<std::size_t>(size / (sizeof(float) * channels));
    }

    // Ends the recording; the first channel of everything recorded.
    std::vector<float> stop() {
        process_->signal(SIGINT);
        if (!process_->wait(std::chrono::seconds(5))) process_->stop();
        std::ifstream in(file_, std::ios::binary);
        std::vector<float> interleaved;
        float frame[channels];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) interleaved.push_back(frame[0]);
        return interleaved;
    }

    // Waits `tail` for the end of what plays, stops recording and counts the
    // samples louder than `threshold` (by default a whisper): how much of a
    // sound was heard. The null sink's silence is exact zeros, so a soft sound
    // can be counted with a threshold far below the default.
    std::size_t loudSamples(std::chrono::milliseconds tail = std::chrono::milliseconds(600),
                            float threshold = 1500.0f / 32768.0f) {
        std::this_thread::sleep_for(tail);
        std::size_t loud = 0;
        for (const float sample : stop()) loud += std::fabs(sample) > threshold;
        return loud;
    }

private:
    std::filesystem::path file_;
    std::unique_ptr<TestProcess> process_;
};

// The stretches [begin, end) where the samples stay within `tolerance` of `value`.
inline std::vector<std::pair<std::size_t, std::size_t>> runsOf(const std::vector<float>& samples, float value,
                                                               float tolerance = 1e-3f) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (std::fabs(samples[i] - value) >= tolerance) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < samples.size() && std::fabs(samples[i] - value) < tolerance) ++i;
        runs.emplace_back(begin, i);
    }
    return runs;
}

// The first and one past the last sample louder than `threshold`; (0, 0) for silence.
inline std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& samples, float threshold = 0.05f) {
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            if (first == samples.size()) first = i;
            last = i + 1;
        }
    }
    return first < last ? std::pair{first, last} : std::pair<std::size_t, std::size_t>{0, 0};
}

// Rising zero crossings per second over [from, to).
inline double crossingFrequency(const std::vector<float>& samples, std::size_t from, std::size_t to, double rate) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings * rate / static_cast<double>(to - from);
}

} // namespace voxlet::test
