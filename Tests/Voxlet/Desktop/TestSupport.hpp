#pragma once

#include "../Logic/Lifecycle/ClientTestSupport.hpp"

#include "Support/TestEnvironment.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TestClock.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {

// What the desktop services log, read back from the process's logger: made,
// it points the logger at a fresh folder with every level on; each question
// reads the lines written so far as "LEVEL message".
class CapturedLog {
public:
    CapturedLog() : folder_(voxlet::test::freshFolder("log")) {
        VLog::updateDirectory(folder_);
        VLog::shared()->setDefaults([] { return true; });
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> read() const {
        VLog::shared()->flush();
        std::ifstream file(folder_ / "app.log");
        std::vector<std::string> entries;
        for (std::string line; std::getline(file, line);) {
            // "[time] [APP] [LEVEL] message"; a line without the stamp goes on
            // the message before it.
            const auto tag = line.find("] [APP] [");
            const auto level = tag == std::string::npos ? std::string::npos : line.find("] ", tag + 9);
            if (line.rfind("[", 0) != 0 || level == std::string::npos) {
                if (!entries.empty()) entries.back() += "\n" + line;
                continue;
            }
            entries.push_back(line.substr(tag + 9, level - tag - 9) + " " + line.substr(level + 2));
        }
        return entries;
    }
    bool contains(const std::string& entry) const {
        const auto entries = read();
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    std::size_t count(const std::string& prefix) const {
        const auto entries = read();
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const std::string& entry) {
            return entry.rfind(prefix, 0) == 0;
        }));
    }

    // `*lines`: every entry so far, for a failure message.
    struct Lines {
        const CapturedLog* log;
        std::vector<std::string> operator*() const { return log->read(); }
    };
    const Lines lines{this};

private:
    std::filesystem::path folder_;
};

// Drives a spawned task on the manual main actor: runs what is ready
// (waiting for the trace collector's jobs on the background pool) and moves
// the clock by `step` whenever the task sleeps on it, at most `maximumSteps`
// times. The number of steps taken.
template <class Handle>
int driveToEnd(concurrency::ManualExecutor& main, concurrency::TestClock& clock, const Handle& handle,
               std::chrono::milliseconds step = std::chrono::milliseconds(50), int maximumSteps = 1000,
               const std::function<void(int)>& beforeStep = {}) {
    int steps = 0;
    for (;;) {
        main.runUntil([&] { return handle.isDone() || clock.sleeperCount() > 0; });
        if (handle.isDone() || steps == maximumSteps) return steps;
        if (beforeStep) beforeStep(steps + 1);
        clock.advance(step);
        ++steps;
    }
}

} // namespace voxlet::app::test
