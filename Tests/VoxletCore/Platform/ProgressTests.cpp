#include "VoxletCore/Platform/ByteCountFormatter.hpp"
#include "VoxletCore/Platform/Progress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace voxlet {
namespace {

TEST(ProgressTests, ObserversHearEveryChangeOnTheChangingThreadButNotWhenTheyAttach) {
    auto progress = Progress::make(200);
    std::vector<double> fractions;
    std::thread::id seenOn;
    auto observation = progress->observeFractionCompleted([&](const Progress& changed) {
        fractions.push_back(changed.fractionCompleted());
        seenOn = std::this_thread::get_id();
    });
    EXPECT_TRUE(fractions.empty()) << "no call at attachment";
    std::thread worker([&] {
        progress->addCompletedUnitCount(50);
        progress->addCompletedUnitCount(-10);
        progress->setCompletedUnitCount(200);
    });
    const auto workerID = worker.get_id();
    worker.join();
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.2, 1.0}));
    EXPECT_EQ(seenOn, workerID);
    observation->invalidate();
    progress->addCompletedUnitCount(1);
    EXPECT_EQ(fractions.size(), 3u) << "an invalidated observation hears nothing";
}

TEST(ProgressTests, CountsAddUpFromManyThreadsAndAZeroTotalIsNoFraction) {
    auto progress = Progress::make(0);
    EXPECT_EQ(progress->fractionCompleted(), 0.0);
    std::atomic<int> calls{0};
    auto observation = progress->observeFractionCompleted([&](const Progress&) { ++calls; });
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) progress->addCompletedUnitCount(1);
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(progress->completedUnitCount(), 8000);
    EXPECT_EQ(calls.load(), 8000);
    progress->setTotalUnitCount(16000);
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 0.5);
    EXPECT_FALSE(progress->isCancelled());
    progress->cancel();
    EXPECT_TRUE(progress->isCancelled());
}

TEST(ProgressTests, AnObservationOutlivingItsProgressIsHarmless) {
    auto progress = Progress::make(10);
    auto observation = progress->observeFractionCompleted([](const Progress&) {});
    progress.reset();
    observation->invalidate();
    observation.reset();
}

TEST(ByteCountFormatterTests, FileStyleInKilobytesMegabytesAndGigabytes) {
    const ByteCountFormatter formatter;
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},          {1, "1 KB"},          {999, "1 KB"},
        {1499, "1 KB"},          {1500, "2 KB"},       {292046, "292 KB"},
        {999499, "999 KB"},      {999500, "1 MB"},     {1000000, "1 MB"},
        {1500000, "1.5 MB"},     {670619706, "670.6 MB"}, {999960000, "1 GB"},
        {1073741824, "1.07 GB"}, {3250000000, "3.25 GB"}, {7000000000, "7 GB"},
        {-2000, "-2 KB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(formatter.string(bytes), text) << bytes;
    }
}

TEST(ByteCountFormatterTests, LimitedToMegabytesAndGigabytesSmallCountsStayInMegabytes) {
    const ByteCountFormatter formatter(ByteCountFormatter::Units::megabytesAndUp);
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero MB"},         {1, "0 MB"},         {49999, "0 MB"},          {50000, "0.1 MB"},
        {292046, "0.3 MB"},     {1500000, "1.5 MB"}, {670619706, "670.6 MB"}, {999960000, "1 GB"},
        {1624555275, "1.62 GB"}, {-2000000, "-2 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(formatter.string(bytes), text) << bytes;
    }
}

} // namespace
} // namespace voxlet
