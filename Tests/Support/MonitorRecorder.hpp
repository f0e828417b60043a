#pragma once

#include "PulseServer.hpp"
#include "TestProcess.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::test {

// Records the private server's null-sink monitor (48 kHz mono 16-bit) into
// `file` from construction until loudSamples(), which counts the samples
// louder than a whisper: how much of a sound was heard.
class MonitorRecorder {
public:
    explicit MonitorRecorder(std::filesystem::path file) : file_(std::move(file)) {
        // A low-latency reader keeps the null sink rendering in 20 ms blocks
        // (it renders in 2 s blocks while nobody asks for less).
        process_ = std::make_unique<TestProcess>(std::vector<std::string>{
            "parec", "--latency-msec=20", "--raw", "--format=s16le", "--channels=1", "--rate=48000",
            "--device=" + std::string(PulseServer::sinkMonitorName), file_.string()});
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    }

    // Waits `tail` for the end of what plays, stops recording and counts.
    std::size_t loudSamples(std::chrono::milliseconds tail = std::chrono::milliseconds(600)) {
        std::this_thread::sleep_for(tail);
        process_->stop();
        std::ifstream in(file_, std::ios::binary);
        std::size_t loud = 0;
        std::int16_t sample = 0;
        while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) loud += std::abs(sample) > 1500;
        return loud;
    }

private:
    std::filesystem::path file_;
    std::unique_ptr<TestProcess> process_;
};

} // namespace voxlet::test
