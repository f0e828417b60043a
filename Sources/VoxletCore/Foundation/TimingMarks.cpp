/*
 * Appends named time stamps to a file chosen by an environment variable. The first `mark` or
 * `enabled` call creates the shared sink, which reads the variable once; without an open file, a
 * mark returns before reading the clock.
 */
#include "VoxletCore/Foundation/TimingMarks.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace voxlet {

namespace {

struct Sink {
    std::FILE* file = nullptr;
    std::mutex mutex;

    Sink() {
        const char* path = std::getenv("VOXLET_TIMING_MARKS");
        if (path != nullptr && *path != '\0') file = std::fopen(path, "a");
    }
};

// Never destroyed: a mark may come from a thread that outlives the statics.
Sink& sink() {
    static auto* instance = new Sink();
    return *instance;
}

void write(std::string_view name, const std::int64_t* value) {
    auto& out = sink();
    if (out.file == nullptr) return;
    // Taken before the lock, so waiting for another thread does not shift the time; lines may
    // therefore land slightly out of time order.
    const auto at = TimingMarks::now();
    std::lock_guard lock(out.mutex);
    if (value != nullptr) {
        std::fprintf(out.file, "%.*s %lld %lld\n", static_cast<int>(name.size()), name.data(),
                     static_cast<long long>(at), static_cast<long long>(*value));
    } else {
        std::fprintf(out.file, "%.*s %lld\n", static_cast<int>(name.size()), name.data(), static_cast<long long>(at));
    }
    std::fflush(out.file);
}

} // namespace

bool TimingMarks::enabled() { return sink().file != nullptr; }

void TimingMarks::mark(std::string_view name) { write(name, nullptr); }

void TimingMarks::mark(std::string_view name, std::int64_t value) { write(name, &value); }

std::int64_t TimingMarks::now() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    // 2 s and 5,000,999 ns give 2,005,000: the division drops the part below a microsecond.
    return static_cast<std::int64_t>(at.tv_sec) * 1000000 + at.tv_nsec / 1000;
}

} // namespace voxlet
