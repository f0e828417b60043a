#include "VoxletCore/Synthesis/TTSSpeakingPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voxlet {
namespace {

TEST(TTSSpeakingPolicy, LivePlaybackRateClampsTheRequestAndFloorsTheSynthesisSpeed) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float requested, synthesis, rate;
    };
    for (const auto& c : {Case{1.5f, 1.0f, 1.5f}, Case{1.05f, 1.05f, 1.0f}, Case{3.0f, 1.0f, 2.0f},
                          Case{0.1f, 1.0f, 0.5f}, Case{nan, 1.0f, 1.05f}, Case{inf, 1.0f, 1.05f},
                          Case{-inf, 1.0f, 1.05f}, Case{1.0f, 0.0f, 100.0f}, Case{1.0f, -2.0f, 100.0f},
                          Case{2.0f, 2.0f, 1.0f}}) {
        EXPECT_FLOAT_EQ(TTSSpeakingPolicy::livePlaybackRate(c.requested, c.synthesis), c.rate)
            << c.requested << " / " << c.synthesis;
    }
}

} // namespace
} // namespace voxlet
