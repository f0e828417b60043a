#pragma once

#include "VoxletCore/Foundation/TranscriptionRecord.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include "VoxletCore/Foundation/LogFiles.hpp" // the foundation tests' file readers

#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/BlockingWait.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace voxlet::test {

// Runs an operation of an actor to its end from this thread.
template <class T>
T await(concurrency::Task<T> task) {
    return concurrency::blockingWait(std::move(task));
}

inline TranscriptionRecord::Instant instantAt(int secondsAfter2025, int millis = 0) {
    using namespace std::chrono;
    return TranscriptionRecord::Instant(sys_days{year{2025} / January / 1} + seconds{secondsAfter2025} +
                                        milliseconds{millis});
}

inline TranscriptionRecord makeRecord(std::string raw, std::optional<std::string> processed, int secondsAfter2025,
                                      std::optional<TranscriptionMetadata> metadata = std::nullopt) {
    return TranscriptionRecord(UUID::random(), std::move(raw), std::move(processed), instantAt(secondsAfter2025),
                               std::move(metadata));
}

// Points the process's logger at a fresh folder with every level on, and
// reads back what it wrote.
class CapturedLog {
public:
    explicit CapturedLog(std::filesystem::path folder) : folder_(std::move(folder)) {
        VLog::updateDirectory(folder_);
        VLog::shared()->setDefaults([] { return true; });
    }
    std::string app() const {
        VLog::shared()->flush();
        return readText(folder_ / "app.log");
    }

private:
    std::filesystem::path folder_;
};

} // namespace voxlet::test
