/*
 * Exercises the path of captured audio from the tap to the writer, without a sound server. The
 * gate notes the first buffer and wakes whoever waits for it, and keeps a write failure until it
 * is collected. The handoff copies tap buffers into a fixed set of slots, which the consumer
 * claims in order and has to release before they can be filled again. The session puts both
 * together and stops admitting buffers once it is finished. Waits run on a manual main-actor
 * executor, so a waiting task advances just when a test pumps it.
 */
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureHandoff.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace voxlet {
namespace {

using concurrency::MainActor;
using concurrency::spawn;

// Global because fakeUptime is a plain function with nothing to capture. A test sets it before
// beginSession, which takes the starting time from it.
std::uint64_t fakeUptimeNs = 0;
std::uint64_t fakeUptime() { return fakeUptimeNs; }

// ---- The gate

TEST(RecordingCaptureGate, TheFirstBufferIsNotedOnceWithItsDelay) {
    RecordingCaptureGate gate(fakeUptime);
    fakeUptimeNs = 1'000'000'000;
    gate.beginSession();
    // 37.9 ms is reported as 37: the delay is cut to whole milliseconds, not rounded.
    fakeUptimeNs += 37'900'000;
    const auto first = gate.noteTapBuffer(4800);
    const auto second = gate.noteTapBuffer(100);
    EXPECT_TRUE(first.isFirst);
    EXPECT_EQ(first.delayMilliseconds, 37);
    EXPECT_FALSE(second.isFirst);
    EXPECT_FALSE(second.delayMilliseconds);
    // Still the 4800 of the first buffer; the later one of 100 frames does not overwrite it.
    EXPECT_EQ(gate.firstBufferFrameLength(), 4800);
}

TEST(RecordingCaptureGate, AGateWithoutASessionReportsAFirstBufferWithoutDelay) {
    RecordingCaptureGate gate;
    // Being first does not depend on a session, but without a start time there is nothing to
    // measure a delay from.
    EXPECT_TRUE(gate.noteTapBuffer(10).isFirst);
    EXPECT_FALSE(gate.firstBufferDelayMilliseconds());
}

TEST(RecordingCaptureGate, OnlyTheFirstFailureSurvivesUntilTaken) {
    RecordingCaptureGate gate;
    gate.noteWriteFailure("first");
    gate.noteWriteFailure("second");
    EXPECT_EQ(gate.takeWriteFailureMessage(), "first");
    // Taking the message clears it, which is also what lets the next failure be noted.
    EXPECT_FALSE(gate.takeWriteFailureMessage());
    gate.noteWriteFailure("third");
    EXPECT_EQ(gate.takeWriteFailureMessage(), "third");
}

TEST(RecordingCaptureGate, WaitReturnsAtOnceAfterAnyOfItsThreeSignals) {
    auto main = MainActor::installManual();
    const std::vector<std::function<void(RecordingCaptureGate&)>> signals = {
        [](RecordingCaptureGate& g) { g.noteTapBuffer(1); },
        [](RecordingCaptureGate& g) { g.finishSession(); },
        [](RecordingCaptureGate& g) { g.signalWaitTimeout(); },
    };
    for (const auto& signal : signals) {
        // Covers both orders: a signal given before the wait must be remembered, and one given
        // afterwards must wake the suspended task.
        for (const bool before : {true, false}) {
            RecordingCaptureGate gate;
            gate.beginSession();
            if (before) signal(gate);
            auto wait = [&gate] { return gate.waitForFirstBuffer(); };
            auto handle = spawn(MainActor::executor(), wait);
            main->runUntilIdle();
            if (!before) {
                // Proves that the task is really suspended, so that its end below is due to the
                // signal.
                EXPECT_FALSE(handle.isDone());
                signal(gate);
                main->runUntilIdle();
            }
            EXPECT_TRUE(handle.isDone());
        }
    }
}

TEST(RecordingCaptureGate, ASignalFromAnotherThreadIsNeverMissed) {
    auto main = MainActor::installManual();
    // The thread may signal before, during or after the moment the task starts to wait. Many
    // rounds make it likelier that the narrow gap in between is hit.
    for (int round = 0; round < 200; ++round) {
        RecordingCaptureGate gate;
        gate.beginSession();
        auto wait = [&gate] { return gate.waitForFirstBuffer(); };
        auto handle = spawn(MainActor::executor(), wait);
        std::thread tap([&] { gate.noteTapBuffer(1); });
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, std::chrono::seconds(5)));
        tap.join();
    }
}

TEST(RecordingCaptureGate, BeginningASessionReleasesEarlierWaiters) {
    auto main = MainActor::installManual();
    RecordingCaptureGate gate;
    auto wait = [&gate] { return gate.waitForFirstBuffer(); };
    auto handle = spawn(MainActor::executor(), wait);
    main->runUntilIdle();
    // A new session must not leave tasks from before it waiting for a buffer that may never come.
    gate.beginSession();
    main->runUntilIdle();
    EXPECT_TRUE(handle.isDone());
}

// ---- The slots

AudioBufferView view(const std::vector<float>& data, AudioFormat format) {
    // Borrows the vector's memory, so the vector has to outlive the view. The length must be a
    // whole number of frames, since a remainder is dropped by the division.
    return {format, static_cast<std::uint32_t>(data.size() / format.channelCount), data.data()};
}

TEST(RecordingCaptureHandoff, ReadySlotsAreClaimedInArrivalOrder) {
    const AudioFormat mono{16000, 1};
    auto handoff = RecordingCaptureHandoff::make(mono, 4, 10);
    std::vector<float> a(3, 1.0f), b(3, 2.0f), c(3, 3.0f);
    ASSERT_TRUE(handoff->tryEnqueue(view(a, mono), true));
    ASSERT_TRUE(handoff->tryEnqueue(view(b, mono), false));
    auto first = handoff->claimReadySlot();
    ASSERT_TRUE(first);
    handoff->release(first->index); // slot 0 is free again: c takes it
    ASSERT_TRUE(handoff->tryEnqueue(view(c, mono), true));
    auto second = handoff->claimReadySlot();
    ASSERT_TRUE(second);
    // c sits in slot 0 and b in slot 1, so a search by slot index would wrongly return c first.
    EXPECT_EQ(handoff->buffer(second->index).channel(0)[0], 2.0f) << "b came before c";
    // The write permission given on enqueueing travels with its buffer.
    EXPECT_FALSE(second->writeAllowed);
    handoff->release(second->index);
    auto third = handoff->claimReadySlot();
    EXPECT_EQ(handoff->buffer(third->index).channel(0)[0], 3.0f);
}

TEST(RecordingCaptureHandoff, EveryBufferThatFindsNoSlotIsCounted) {
    const AudioFormat stereo{48000, 2};
    auto handoff = RecordingCaptureHandoff::make(stereo, 2, 100);
    std::vector<float> ok(2 * 50), tooLong(2 * 101), empty;
    EXPECT_TRUE(handoff->tryEnqueue(view(ok, stereo), true));
    EXPECT_TRUE(handoff->tryEnqueue(view(ok, stereo), true));
    EXPECT_FALSE(handoff->tryEnqueue(view(ok, stereo), true)); // full
    EXPECT_FALSE(handoff->tryEnqueue(view(tooLong, stereo), true));
    // An empty buffer is refused and counted as a chunk, but adds no frames.
    EXPECT_FALSE(handoff->tryEnqueue(AudioBufferView{stereo, 0, ok.data()}, true));
    EXPECT_EQ(handoff->droppedChunks(), 3);
    // The full case adds 50 frames, the overlong one 101 and the empty one 0, so three chunks make
    // 151 frames.
    EXPECT_EQ(handoff->droppedFrames(), 50 + 101);
}

TEST(RecordingCaptureHandoff, StereoFramesAreSplitIntoChannels) {
    const AudioFormat stereo{48000, 2};
    auto handoff = RecordingCaptureHandoff::make(stereo, 1, 4);
    // Three interleaved frames, left positive and right negative, so swapped or mixed channels
    // would show in the sign.
    std::vector<float> frames{1, -1, 2, -2, 3, -3};
    ASSERT_TRUE(handoff->tryEnqueue(view(frames, stereo), true));
    auto& buffer = handoff->buffer(handoff->claimReadySlot()->index);
    EXPECT_EQ(buffer.frameLength(), 3u);
    EXPECT_EQ(buffer.channel(0)[2], 3.0f);
    EXPECT_EQ(buffer.channel(1)[2], -3.0f);
}

TEST(RecordingCaptureHandoff, ImpossibleSizesAndFailedAllocationsGiveNoHandoff) {
    EXPECT_FALSE(RecordingCaptureHandoff::make({16000, 1}, 0, 10));
    EXPECT_FALSE(RecordingCaptureHandoff::make({16000, 1}, 4, 0));
    int made = 0;
    auto failThird = [&](AudioFormat f, std::uint32_t n) {
        // The third of four slot buffers fails to allocate. The result must be no handoff at all,
        // not one with fewer slots.
        return ++made == 3 ? std::unique_ptr<AudioPCMBuffer>() : AudioPCMBuffer::make(f, n);
    };
    EXPECT_FALSE(RecordingCaptureHandoff::make({16000, 1}, 4, 10, failThird));
}

TEST(RecordingCaptureHandoff, OneProducerAndOneConsumerLoseNothingAndKeepOrder) {
    const AudioFormat mono{16000, 1};
    // 20000 buffers pass through 32 slots, so each slot is reused many times while both threads
    // are at work.
    auto handoff = RecordingCaptureHandoff::make(mono, 32, 8);
    constexpr int total = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<float> one(1);
        for (int i = 0; i < total; ++i) {
            one[0] = static_cast<float>(i);
            // Full slots are expected here, and the producer tries again. Refused attempts count
            // as drops, so the drop counters say nothing in this test.
            while (!handoff->tryEnqueue(view(one, mono), true)) {
                std::this_thread::yield();
            }
        }
        done = true;
    });
    int expected = 0;
    while (expected < total) {
        if (auto claim = handoff->claimReadySlot()) {
            // Whole numbers up to 20000 are exact in a float, so an exact comparison finds a lost,
            // repeated or swapped buffer.
            ASSERT_EQ(handoff->buffer(claim->index).channel(0)[0], static_cast<float>(expected));
            handoff->release(claim->index);
            ++expected;
        }
    }
    producer.join();
    EXPECT_TRUE(done);
}

TEST(RecordingCaptureSession, SizesFollowTheTapRate) {
    // A tap buffer holds 150 ms (48000 * 0.15 = 7200) and a slot 400 ms (48000 * 0.4 = 19200).
    EXPECT_EQ(RecordingCaptureSession::tapBufferSize(48000), 7200u);
    EXPECT_EQ(RecordingCaptureSession::slotCapacity(48000), 19200u);
    EXPECT_EQ(RecordingCaptureSession::convertedCapacity(16000, 48000), 6401u);
    // 400 ms at 44.1 kHz are 17640 frames, which become 6400 at 16 kHz; one frame is added as room
    // for rounding.
    EXPECT_EQ(RecordingCaptureSession::convertedCapacity(16000, 44100), 6401u);
    EXPECT_EQ(RecordingCaptureSession::tapBufferSize(0), 1u);
    // A zero or NaN rate still gives a size of 1, so no buffer is asked for with zero capacity.
    EXPECT_EQ(RecordingCaptureSession::slotCapacity(std::nan("")), 1u);
}

TEST(RecordingCaptureSession, AfterFinishNothingIsAdmitted) {
    RecordingCaptureSession::Parts parts;
    parts.handoff = RecordingCaptureHandoff::make({16000, 1}, 4, 100);
    parts.captureGate = std::make_shared<RecordingCaptureGate>();
    auto session = std::make_shared<RecordingCaptureSession>(std::move(parts));
    session->start();
    std::vector<float> frames(10);
    EXPECT_TRUE(session->tryIngest(view(frames, {16000, 1})));
    // Closes the admission, so a tap callback that arrives late is turned away before it reaches
    // the slots.
    session->finish();
    EXPECT_FALSE(session->tryIngest(view(frames, {16000, 1})));
    EXPECT_EQ(session->droppedChunks(), 0) << "a closed admission drops nothing into the counts";
}

} // namespace
} // namespace voxlet
