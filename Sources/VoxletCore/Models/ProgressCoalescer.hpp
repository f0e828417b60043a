#pragma once

#include "VoxletCore/Export.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace voxlet {

// Stands between a download's progress, which changes from the transfer's
// thread up to hundreds of times a second, and the main actor, which only
// has to show it: at most one hand-over is pending at a time and it takes
// the newest values, and a new one is asked for at most once per
// `minimumInterval`. The last values of a transfer (every unit done) are
// always handed over, so what the main actor ends with is the final figure.
class VOXLET_CORE_EXPORT ProgressCoalescer final {
public:
    struct Values {
        double fraction = 0;
        std::int64_t completed = 0;
        std::int64_t total = 0;
        friend bool operator==(const Values&, const Values&) = default;
    };
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // About 30 hand-overs a second: smooth to the eye, a trifle for the main actor.
    static constexpr std::chrono::milliseconds defaultInterval{33};

    // `now` stands in for the steady clock in tests.
    explicit ProgressCoalescer(std::chrono::milliseconds minimumInterval = defaultInterval, Now now = {});

    // Records the newest values; true when the caller is to post a
    // hand-over now (none is pending, and either the interval has passed
    // since the last one or these are the final values). Any thread.
    bool offer(const Values& values);
    // Called by the posted hand-over: the newest values, and from now on a
    // later offer may post again. Any thread.
    Values take();

private:
    const std::chrono::milliseconds minimumInterval_;
    const Now now_;
    std::mutex mutex_;
    Values latest_;
    bool handOverPending_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastPosted_;
};

} // namespace voxlet
