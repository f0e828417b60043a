/*
 * Sends pause, resume, speed and voice changes into a reading under way, and a few of them outside
 * one, then checks the effect on the player, the synthesiser's calls and the now-playing updates.
 * A control is applied at a chosen point of the reading, reached by waiting for a chunk or a
 * synthesis call and moving playback on. Most tests then let the reading run to its end, to show
 * that the change neither stalls it nor loses a chunk.
 */
#include "SpeakingFixture.hpp"

#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <limits>

namespace voxlet::test {
namespace {

using State = AudioNowPlayingHandling::PlaybackState;

const char* const fourParagraphs = "One.\n\nTwo;\n\nThree,\n\nFour.";

TEST_F(SpeakingTest, PauseTwiceThenResumeOncePlaysOn) {
    auto reading = speak(fourParagraphs);
    untilFirstChunkScheduled();
    play(100ms);
    engine->pausePlayback();
    engine->pausePlayback();
    main->runUntilIdle();
    // The second pause adds no update. The state stays speaking during a pause, which is held as a
    // separate flag.
    EXPECT_EQ(nowPlaying.count(State::paused), 1);
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    EXPECT_TRUE(inside(*engine).isPlaybackPaused());
    const auto heard = player->heard.size();
    // The whole reading lasts about one second (80 + 965 samples at 1000 a second), so 5 s would
    // finish it if the pause leaked.
    play(5s, 100ms);
    EXPECT_EQ(player->heard.size(), heard); // silent while paused
    engine->resumePlayback();
    engine->resumePlayback();
    play(3s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_EQ(player->heard.size(), 5u);
    // playing at the start, once more after the resume
    EXPECT_EQ(nowPlaying.count(State::playing), 2);
}

TEST_F(SpeakingTest, APauseBeforeTheFirstChunkIsKept) {
    synth->delay = 50ms;
    auto reading = speak("Hello.");
    main->runUntilIdle();
    // Makes sure the pause below falls inside the reading; outside one it would have no effect.
    ASSERT_EQ(engine->state(), AudioEngineState::speaking);
    engine->pausePlayback();
    runUntil([&] { return synth->calls.size() == 1; });
    play(100ms);
    // The preroll and the chunk are both queued although paused: a pause holds back the player,
    // not synthesis or scheduling.
    ASSERT_EQ(player->scheduled.size(), 2u);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(inside(*engine).isPlaybackPaused());
    engine->resumePlayback();
    play(1s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(SpeakingTest, ControlsOutsideAReadingAreHarmless) {
    engine->pausePlayback();
    engine->resumePlayback();
    engine->setSpeakVoice(std::string("T2"));
    main->runUntilIdle();
    EXPECT_TRUE(nowPlaying.updates.empty());
    EXPECT_EQ(inside(*engine).reader().activeSpeakVoiceID(), "M1");
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    // Unlike the voice, a speed set outside a reading is stored, but the live rate stays at 1.0.
    engine->setPlaySpeed(1.5);
    EXPECT_EQ(inside(*engine).reader().activeSpeakPlaySpeed(), 1.5);
    EXPECT_EQ(inside(*engine).playbackTimePitch().rate, 1.0f);
}

TEST_F(SpeakingTest, SpeedsAreClampedAndTakeEffectLive) {
    auto reading = speak(fourParagraphs);
    untilFirstChunkScheduled();
    struct Case {
        double requested;
        double stored;
    } cases[] = {{3.0, 2.0}, {0.1, 0.5}, {std::numeric_limits<double>::infinity(), 1.05},
                 {std::numeric_limits<double>::quiet_NaN(), 1.05}, {1.5, 1.5}};
    for (const auto& c : cases) {
        engine->setPlaySpeed(c.requested);
        EXPECT_EQ(inside(*engine).reader().activeSpeakPlaySpeed(), c.stored) << c.requested;
        EXPECT_FLOAT_EQ(inside(*engine).playbackTimePitch().rate,
                        TTSSpeakingPolicy::livePlaybackRate(static_cast<float>(c.stored), 1.05f));
    }
    // At 1.5 the 200-sample chunks play in 200 / (1000 x 1.5 / 1.05) s.
    player->retime();
    play(3s);
    runUntil([&] { return reading.isDone(); });
    const auto last = player->heard.size() - 1;
    const auto gap = std::chrono::duration<double>(player->heard[last].endedAt - player->heard[last - 1].endedAt);
    // The last buffer has 200 samples and a 15-sample pause. At 1.5 it lasts about 0.150 s,
    // against 0.215 s at the unchanged rate, well outside the tolerance.
    EXPECT_NEAR(gap.count(), 215.0 / (1000.0 * 1.5 / 1.05), 0.011);
    // The synthesis speed of the reading stayed as it began.
    for (const auto& call : synth->calls) EXPECT_FLOAT_EQ(call.speed, 1.05f);
}

TEST_F(SpeakingTest, AVoiceChangeIsHeardFromTheNextSynthesis) {
    synth->delay = 50ms;
    auto reading = speak(fourParagraphs);
    // Chunk 0 synthesised with T1, its prefetch of chunk 1 under way.
    runUntil([&] { return synth->calls.size() == 1; });
    play(60ms);
    ASSERT_EQ(synth->calls.size(), 2u);
    // The blanks around the name are trimmed before the voice is looked up.
    engine->setSpeakVoice(std::string(" T2 "));
    EXPECT_EQ(inside(*engine).reader().activeSpeakVoiceID(), "T2");
    main->runUntilIdle();
    // The prefetch of chunk 1 starts again with T2.
    ASSERT_EQ(synth->calls.size(), 3u);
    EXPECT_EQ(synth->calls[2].text, "Two;");
    EXPECT_EQ(synth->calls[2].voiceMark, 2.0f);
    // The same voice again changes nothing.
    engine->setSpeakVoice(std::string("T2"));
    main->runUntilIdle();
    EXPECT_EQ(synth->calls.size(), 3u);
    play(3s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(synth->calls[0].voiceMark, 1.0f);
    // Starts at 2 because call 1 is the dropped prefetch of "Two;", still made with T1. Five
    // buffers heard below show that its samples were not played as well.
    for (std::size_t i = 2; i < synth->calls.size(); ++i) EXPECT_EQ(synth->calls[i].voiceMark, 2.0f) << i;
    EXPECT_EQ(player->heard.size(), 5u);
}

TEST_F(SpeakingTest, AVoiceThatCannotBeLoadedKeepsTheOldOne) {
    auto reading = speak(fourParagraphs);
    untilFirstChunkScheduled();
    // A path, an unknown name and a name with an inner blank are all refused, and the loaded voice
    // stays in place for the chunks to come.
    for (const char* id : {"../T2", "Nobody", "T 2"}) {
        engine->setSpeakVoice(std::string(id));
        EXPECT_EQ(inside(*engine).reader().activeSpeakVoiceID(), "T1") << id;
        ASSERT_TRUE(inside(*engine).reader().activeSpeakVoice());
    }
    // A blank name does not clear the voice or fall back to a default.
    engine->setSpeakVoice(std::string("  "));
    EXPECT_EQ(inside(*engine).reader().activeSpeakVoiceID(), "T1");
    play(3s);
    runUntil([&] { return reading.isDone(); });
    for (const auto& call : synth->calls) EXPECT_EQ(call.voiceMark, 1.0f);
}

} // namespace
} // namespace voxlet::test
