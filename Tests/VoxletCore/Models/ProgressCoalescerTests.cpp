#include "VoxletCore/Models/ProgressCoalescer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using Values = ProgressCoalescer::Values;

Values step(std::int64_t completed, std::int64_t total) {
    return {static_cast<double>(completed) / static_cast<double>(total), completed, total};
}

// A burst of offers, `tick` apart on the coalescer's clock, with the posted
// hand-over run by the "main actor" after `lag` further offers; returns what
// the main actor received.
std::vector<Values> deliver(int offers, std::chrono::microseconds tick, int lag) {
    auto now = std::chrono::steady_clock::time_point{};
    ProgressCoalescer coalescer(ProgressCoalescer::defaultInterval, [&] { return now; });
    std::vector<Values> received;
    int pendingFor = -1; // offers since a hand-over was posted; -1: none posted
    for (int i = 1; i <= offers; ++i) {
        if (coalescer.offer(step(i, offers))) pendingFor = 0;
        if (pendingFor >= 0 && pendingFor++ >= lag) {
            received.push_back(coalescer.take());
            pendingFor = -1;
        }
        now += tick;
    }
    if (pendingFor >= 0) received.push_back(coalescer.take());
    return received;
}

TEST(ProgressCoalescerTests, ABurstReachesTheMainActorAsABoundedNumberOfHandOversEndingWithTheLastValue) {
    struct Case {
        const char* name;
        int offers;
        std::chrono::microseconds tick;
        int lag;
        std::size_t most;
    };
    const Case cases[] = {
        // 10 000 changes at once: the first and the last.
        {"instant burst, main actor at once", 10'000, 0us, 0, 2},
        {"instant burst, main actor late", 10'000, 0us, 500, 2},
        // 10 000 changes over 10 s: about 30 a second, never more.
        {"1 ms apart", 10'000, 1000us, 0, 10 * 31 + 2},
        {"1 ms apart, main actor late", 10'000, 1000us, 40, 10 * 31 + 2},
        // Slower than the interval: every change goes through.
        {"50 ms apart", 200, 50'000us, 0, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto received = deliver(c.offers, c.tick, c.lag);
        ASSERT_FALSE(received.empty());
        EXPECT_LE(received.size(), c.most);
        EXPECT_EQ(received.back(), step(c.offers, c.offers));
        for (std::size_t i = 1; i < received.size(); ++i) {
            EXPECT_LT(received[i - 1].completed, received[i].completed) << "hand-overs arrive in order";
        }
    }
    EXPECT_EQ(deliver(200, 50'000us, 0).size(), 200u);
}

TEST(ProgressCoalescerTests, OnlyOneHandOverIsPendingAndItTakesTheNewestValues) {
    auto now = std::chrono::steady_clock::time_point{};
    ProgressCoalescer coalescer(33ms, [&] { return now; });
    EXPECT_TRUE(coalescer.offer(step(1, 10)));
    now += 1s;
    EXPECT_FALSE(coalescer.offer(step(2, 10))) << "one is pending already";
    EXPECT_FALSE(coalescer.offer(step(10, 10))) << "even the final values ride on the pending one";
    EXPECT_EQ(coalescer.take(), step(10, 10));
    // Within the interval only the final values ask for a hand-over.
    EXPECT_TRUE(coalescer.offer(step(3, 10)));
    EXPECT_EQ(coalescer.take(), step(3, 10));
    now += 10ms;
    EXPECT_FALSE(coalescer.offer(step(4, 10)));
    EXPECT_TRUE(coalescer.offer(step(10, 10)));
    EXPECT_EQ(coalescer.take(), step(10, 10));
    // A total of nothing never counts as finished on its count alone.
    now += 10ms;
    EXPECT_FALSE(coalescer.offer({0.5, 0, 0}));
    now += 33ms;
    EXPECT_TRUE(coalescer.offer({0.5, 0, 0}));
}

} // namespace
} // namespace voxlet
