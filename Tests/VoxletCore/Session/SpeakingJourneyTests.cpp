#include "SpeakingFixture.hpp"
#include "VoxletCore/Synthesis/SynthesisModelFolder.hpp"

#include "Concurrency/BlockingWait.hpp"
#include "Concurrency/Fault.hpp"
#include "VoxletCore/Foundation/LogFiles.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Onnx/OnnxEnvironment.hpp"
#include "VoxletCore/Session/detail/SpeakJourneySpans.hpp"
#include "VoxletCore/Synthesis/TextToSpeech.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>

namespace voxlet::test {
namespace {

using State = AudioNowPlayingHandling::PlaybackState;

const char* const fourParagraphs = "One.\n\nTwo;\n\nThree,\n\nFour.";

TEST_F(SpeakingTest, EveryChunkPlaysInOrderWithItsPauseAndFades) {
    auto reading = speak(fourParagraphs);
    untilFirstChunkScheduled();
    play(5s);
    runUntil([&] { return reading.isDone(); });

    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    // Each chunk synthesised once, with the reading's settings.
    ASSERT_EQ(synth->texts(), (std::vector<std::string>{"One.", "Two;", "Three,", "Four."}));
    for (const auto& call : synth->calls) {
        EXPECT_EQ(call.totalStep, 8);
        EXPECT_FLOAT_EQ(call.speed, 1.05f);
        EXPECT_FLOAT_EQ(call.silenceDuration, 0.3f);
        EXPECT_EQ(call.lang, "en");
        EXPECT_EQ(call.voiceMark, 1.0f);
    }
    // A separate 80 ms preroll, then the chunks: 3 ms fades at 1000 Hz and
    // the pause that the previous chunk's last mark asks for.
    const std::vector<std::vector<float>> expected = {
        std::vector<float>(80, 0.0f), shapedOnes(200, 3, 0), shapedOnes(200, 3, 100), shapedOnes(200, 3, 50),
        shapedOnes(200, 3, 15)};
    ASSERT_EQ(player->heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(player->heard[i].samples, expected[i]) << i;
    // Played back to back: each chunk ends its own length after the one before.
    for (std::size_t i = 2; i < expected.size(); ++i) {
        const auto gap = player->heard[i].endedAt - player->heard[i - 1].endedAt;
        EXPECT_NEAR(std::chrono::duration<double>(gap).count(), expected[i].size() / 1000.0, 0.011) << i;
    }
    // The title is the prepared chunks' words, one space between them.
    EXPECT_EQ(nowPlaying.updates.front(), std::make_pair(std::optional<std::string>("One. Two; Three, Four."), State::playing));
    EXPECT_EQ(nowPlaying.updates.back().second, State::stopped);
}

TEST_F(SpeakingTest, TheNextChunkIsSynthesisedWhileThePreviousPlays) {
    synth->delay = 50ms;
    auto reading = speak(fourParagraphs);
    runUntil([&] { return synth->calls.size() == 1; });
    const auto start = synth->calls[0].startedAt;
    play(60ms);
    // Chunk 1 is being synthesised while chunk 0 (200 ms) plays.
    ASSERT_EQ(synth->calls.size(), 2u);
    EXPECT_EQ(synth->calls[1].text, "Two;");
    EXPECT_TRUE(player->heard.size() <= 1u); // at most the preroll
    play(60ms);
    // Its samples are queued right behind chunk 0 before chunk 0 ends.
    EXPECT_EQ(player->scheduled.size(), 3u);
    EXPECT_EQ(player->scheduled[2], shapedOnes(200, 3, 100));
    EXPECT_EQ(player->heard.size(), 1u);
    play(3s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(synth->calls.size(), 4u);
    // No chunk was synthesised twice, and nothing waited on synthesis after the first.
    EXPECT_LT(player->heard.back().endedAt - start, 50ms + 80ms + 4 * 200ms + 165ms + 20ms);
}

TEST_F(SpeakingTest, TheLanguageIsCleanedAndSizesTheChunks) {
    const std::string longText(400, 'a');
    struct Case {
        std::optional<std::string> language;
        std::string expected;
        std::size_t longest;
    } cases[] = {{std::string("KO\n"), "ko", 120}, {std::string("zh"), "en", 300}, {std::nullopt, "de", 300}};
    config->selectedTTSLanguage = std::string("de");
    for (const auto& c : cases) {
        synth->calls.clear();
        auto reading = speak(longText, c.language);
        runUntil([&] { return !synth->calls.empty(); });
        EXPECT_EQ(synth->calls[0].lang, c.expected);
        EXPECT_EQ(inside(*engine).reader().chunkQueue().size(), (longText.size() + c.longest - 1) / c.longest) << c.expected;
        engine->stop();
        runUntil([&] { return reading.isDone(); });
    }
}

// The desktop's player widget shows the words the reading speaks first:
// the prepared text without its markup, cut after a whole word.
TEST_F(SpeakingTest, TheNowPlayingTitleIsTheFirstWordsOfThePreparedText) {
    const struct Case {
        const char* name;
        std::string text;
        std::string title;
    } cases[] = {
        {"Markdown", "# Meeting notes\n\nThe **quarterly review** went well, and every team met the goals it set.",
         "Meeting notes. The quarterly review went well, and"},
        {"a cut inside a word goes back to the word before",
         "Seven words here make a sentence longer than seventy characters.",
         "Seven words here make a sentence longer than"},
        {"one word longer than a title", std::string(60, 'x'), std::string(50, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nowPlaying.updates.clear();
        synth->calls.clear();
        auto reading = speak(c.text);
        runUntil([&] { return !synth->calls.empty(); });
        // The reading before may still report its stop first.
        const auto playing = std::find_if(nowPlaying.updates.begin(), nowPlaying.updates.end(),
                                          [](const auto& update) { return update.second == State::playing; });
        ASSERT_NE(playing, nowPlaying.updates.end());
        EXPECT_EQ(playing->first, c.title);
        engine->stop();
        runUntil([&] { return reading.isDone(); });
    }
}

TEST_F(SpeakingTest, BlankTextEndsAtOnceAndIdle) {
    VTraceContext context{"blank-trace"};
    auto body = [this, context] { return engine->speak(" \n\t ", std::nullopt, context); };
    auto reading = spawn(concurrency::MainActor::executor(), body);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_TRUE(synth->calls.empty());
    const auto spans = spansOf("blank-trace");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].name, "Speak");
    EXPECT_EQ(spans[0].status, VTraceSpan::SpanStatus::success);
}

TEST_F(SpeakingTest, SpeakIsRefusedWhileTranscribing) {
    inside(*engine).setState(AudioEngineState::transcribing);
    auto reading = speak("Hello.");
    main->runUntilIdle();
    EXPECT_TRUE(reading.isDone());
    EXPECT_EQ(engine->state(), AudioEngineState::transcribing);
    EXPECT_EQ(inside(*engine).speakGeneration(), 0u);
    inside(*engine).setState(AudioEngineState::idle);
}

TEST_F(SpeakingTest, ANewSpeakSupersedesTheRunningOneAndBothReturn) {
    synth->delay = 100ms;
    auto first = speak(fourParagraphs);
    runUntil([&] { return synth->calls.size() == 1; });
    auto second = speak("Second reading.");
    runUntil([&] { return first.isDone(); });
    EXPECT_FALSE(second.isDone());
    runUntil([&] { return synth->calls.size() == 2; });
    play(2s);
    runUntil([&] { return second.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    // The first reading's late chunk was dropped: only the second one was heard.
    std::vector<std::vector<float>> chunks;
    for (const auto& heard : player->heard) {
        if (heard.samples.size() > 80) chunks.push_back(heard.samples);
    }
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(synth->calls.back().text, "Second reading.");
}

TEST_F(SpeakingTest, StopMidChunkEndsTheReadingIdle) {
    VTraceContext context{"stop-trace"};
    auto body = [this, context] { return engine->speak(fourParagraphs, std::nullopt, context); };
    auto reading = spawn(concurrency::MainActor::executor(), body);
    started.push_back(reading);
    untilFirstChunkScheduled();
    play(150ms);
    engine->stop();
    runUntil([&] { return reading.isDone(); });
    const auto scheduled = player->scheduled.size();
    play(2s);
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_EQ(player->scheduled.size(), scheduled);
    EXPECT_EQ(player->queued(), 0u);
    EXPECT_EQ(nowPlaying.updates.back().second, State::stopped);
    // Every span the reading opened is ended, none left active.
    const auto spans = spansOf("stop-trace");
    ASSERT_FALSE(spans.empty());
    for (const auto& span : spans) EXPECT_NE(span.status, VTraceSpan::SpanStatus::active) << span.name;
}

TEST_F(SpeakingTest, CancellingTheCallerStopsTheReading) {
    synth->delay = 100ms;
    auto reading = speak(fourParagraphs);
    runUntil([&] { return synth->calls.size() == 1; });
    reading.cancel();
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(SpeakingTest, AMissingVoiceFailsWithVoiceStyleMissing) {
    config->selectedVoiceID = std::string("Nobody");
    auto reading = speak("Hello.");
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Voice style missing"));
    EXPECT_TRUE(synth->calls.empty());
}

TEST_F(SpeakingTest, AnUnreadableVoiceIsLoggedAsAWarningAndFailsTheReading) {
    const auto folder = config->modelsDir() / "models/supertonic/voice_styles";
    std::ofstream(folder / "Broken.json") << "{ not a voice";
    config->selectedVoiceID = std::string("Broken");
    auto reading = speak("Hello.");
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Voice style missing"));
    const auto log = VLog::shared()->logDirectory() / "app.log";
    EXPECT_TRUE(eventually([&] {
        return readText(log).find("[WARNING] AudioEngine: Failed to load voice Broken: ") != std::string::npos;
    }));
}

TEST_F(SpeakingTest, MissingModelsFailTheEngineSetUp) {
    makeEngine(nullptr);
    auto reading = speak("Hello.");
    runUntil([&] { return reading.isDone(); });
    const auto folder = config->modelsDir() / "models/supertonic/onnx";
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Engine init failed: Models not found at " + folder.string()));
}

TEST_F(SpeakingTest, FailuresEndInFailedWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<std::vector<float>(const std::string&)> respond;
        std::string message;
    } cases[] = {
        {"empty", [](const std::string&) { return std::vector<float>{}; }, "Speech synthesis returned no audio"},
        {"throws",
         [](const std::string&) -> std::vector<float> { throw Error("TTS", 7, "Vocoder output size mismatch"); },
         "Speech synthesis failed: Vocoder output size mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        synth->respond = c.respond;
        const auto before = system->count("voiceProcessing(off,output)");
        const auto stopped = nowPlaying.count(State::stopped);
        auto reading = speak(fourParagraphs);
        runUntil([&] { return reading.isDone(); });
        main->runUntilIdle();
        EXPECT_EQ(engine->state(), AudioEngineState::makeFailed(c.message));
        // The reading's ducking and Now Playing end with it.
        EXPECT_EQ(system->count("voiceProcessing(off,output)"), before + 1);
        EXPECT_EQ(nowPlaying.count(State::stopped), stopped + 1);
        EXPECT_FALSE(inside(*engine).isVPIOEnabled());
    }
}

TEST_F(SpeakingTest, AFinishedReadingSwitchesDuckingOff) {
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    EXPECT_EQ(inside(*engine).voiceProcessingMode(), VoiceProcessingMode::output);
    play(1s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_FALSE(inside(*engine).isVPIOEnabled());
    EXPECT_EQ(system->count("voiceProcessing(off,output)"), 1);
    EXPECT_EQ(nowPlaying.count(State::stopped), 1);
}

TEST_F(SpeakingTest, AReadingWhoseStateIsTakenAwayStillReturns) {
    synth->delay = 100ms;
    VTraceContext context{"abandoned-trace"};
    auto body = [this, context] { return engine->speak(fourParagraphs, std::nullopt, context); };
    auto reading = spawn(concurrency::MainActor::executor(), body);
    started.push_back(reading);
    runUntil([&] { return synth->calls.size() == 1; });
    const auto generation = inside(*engine).speakGeneration();
    // Something else takes the engine while chunk 0 is synthesised.
    inside(*engine).setState(AudioEngineState::makeFailed("Hardware lost during playback"));
    play(200ms);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(inside(*engine).speakGeneration(), generation + 1);
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during playback"));
    const auto spans = spansOf("abandoned-trace");
    bool sawSpeak = false;
    for (const auto& span : spans) {
        EXPECT_NE(span.status, VTraceSpan::SpanStatus::active) << span.name;
        if (span.name == "Speak") {
            sawSpeak = true;
            EXPECT_EQ(span.status, VTraceSpan::SpanStatus::error);
        }
    }
    EXPECT_TRUE(sawSpeak);
}

TEST_F(SpeakingTest, AReadingWhoseStateIsTakenAwayWhileItsCompletionIsLostStillReturns) {
    player->losesCompletions = true;
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    inside(*engine).setState(AudioEngineState::idle);
    play(3s, 100ms);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(SpeakingTest, ACompletionThatNeverComesEndsTheReadingAsALostDevice) {
    player->losesCompletions = true;
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    // Preroll and chunk are due after 280 ms; the margin is 2 s.
    play(2200ms);
    EXPECT_FALSE(reading.isDone());
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    play(200ms);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during playback"));
}

// The due times count from the first frame the sink plays: one that takes
// five seconds to start (more than the margin) plays the reading to its end.
TEST_F(SpeakingTest, ASinkSlowToStartNeverEndsAHealthyReading) {
    player->startsAfter = 5s;
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    play(5s);
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    EXPECT_TRUE(player->heard.empty());
    play(1s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_FALSE(player->heard.empty());
}

TEST_F(SpeakingTest, AReadingWhoseSinkNeverStartsEndsAtTheStartBoundAsALostDevice) {
    player->neverStarts = true;
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    play(AudioEngineTesting::playbackStartBound - 100ms);
    EXPECT_FALSE(reading.isDone());
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    play(200ms);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during playback"));
}

// Time paused before the first frame is not time waited for it.
TEST_F(SpeakingTest, APauseBeforeTheSinkStartsDoesNotCountTowardsTheStartBound) {
    player->neverStarts = true;
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    play(5s);
    engine->pausePlayback();
    play(30s, 100ms);
    engine->resumePlayback();
    play(4900ms);
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    play(200ms);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during playback"));
}

TEST_F(SpeakingTest, APausedReadingIsNeverTakenForALostDevice) {
    player->losesCompletions = true;
    auto reading = speak("Hello.");
    untilFirstChunkScheduled();
    play(100ms);
    engine->pausePlayback();
    play(30s, 100ms);
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    engine->resumePlayback();
    // 180 ms of audio were still due, then the margin.
    play(2100ms);
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    play(200ms);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during playback"));
}

// The whole journey on the real synthesiser over the tiny generated models:
// the fixture's waveform is Int(d x sr) samples, each the step count.
TEST_F(SpeakingTest, TheRealSynthesiserOnTheTinyModelsIsHeardSampleForSample) {
    test::tinySynthesisModels(config->modelsDir());
    makeEngine(nullptr);
    engine->prewarmTTS();
    const std::string text = "Hello world.";
    auto reading = speak(text);
    runUntil([&] { return player->scheduled.size() >= 2 || reading.isDone(); });
    ASSERT_TRUE(inside(*engine).tts());
    play(3s);
    runUntil([&] { return reading.isDone(); });
    EXPECT_EQ(engine->state(), AudioEngineState::idle);

    auto* real = dynamic_cast<TextToSpeech*>(inside(*engine).tts().get());
    ASSERT_NE(real, nullptr);
    const auto chunks = chunkText(TextNormalizer::normalize(text), 300);
    ASSERT_EQ(chunks.size(), 1u);
    const auto tokens = real->textProcessor().call({chunks[0]}, {"en"}).textIds[0].size();
    const float duration = static_cast<float>(tokens) * 0.05f / 1.05f;
    const auto count = static_cast<std::size_t>(static_cast<std::int64_t>(duration * 8000.0f));
    ASSERT_EQ(player->heard.size(), 2u);
    EXPECT_EQ(player->heard[0].samples, std::vector<float>(640, 0.0f)); // 80 ms at 8 kHz
    const auto& samples = player->heard[1].samples;
    ASSERT_EQ(samples.size(), count);
    // Every one of the 8 steps ran; the 3 ms fades (24 samples) scale the ends.
    for (std::size_t i = 24; i + 24 < count; ++i) ASSERT_EQ(samples[i], 8.0f) << i;
    EXPECT_EQ(samples.front(), 0.0f);
}

TEST_F(SpeakingTest, AnEngineDestroyedMidReadingReleasesItsCaller) {
    std::vector<std::string> faults;
    auto previous = concurrency::setFaultHandler([&](std::string_view fault) { faults.emplace_back(fault); });
    synth->delay = 100ms;
    auto reading = speak(fourParagraphs);
    runUntil([&] { return synth->calls.size() == 1; });
    engine.reset();
    player->unit = nullptr; // the unit went with the engine
    play(1s);
    runUntil([&] { return reading.isDone(); });
    drain();
    concurrency::setFaultHandler(previous);
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// A player that reports every buffer played the moment it is scheduled,
// from inside the engine's call, and notes how deep the stack was then.
class InstantPlayerNode final : public AudioPlayerNodeProtocol {
public:
    std::size_t buffers = 0;
    std::uintptr_t shallowest = UINTPTR_MAX;
    std::uintptr_t deepest = 0;

    bool isPlaying() const override { return playing_; }
    void play() override { playing_ = true; }
    void pause() override { playing_ = false; }
    void stop() override { playing_ = false; }
    void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer>, Completion completion) override {
        const auto depth = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        shallowest = std::min(shallowest, depth);
        deepest = std::max(deepest, depth);
        ++buffers;
        if (completion) completion();
    }

private:
    bool playing_ = false;
};

// Each chunk's successor starts from the player's completion in a job of its
// own, so a reading of hundreds of chunks whose completions come at once
// ends without the stack growing chunk by chunk.
TEST_F(SpeakingTest, AReadingOfHundredsOfChunksEndsWithBoundedStack) {
    constexpr std::size_t chunkCount = 400;
    std::string text;
    for (std::size_t i = 0; i < chunkCount; ++i) text += (i ? "\n\n" : "") + std::string("Chunk.");
    auto instant = std::make_shared<InstantPlayerNode>();
    engine = std::make_unique<AudioEngine>(devices, synth, system, instant, nullptr, nullptr, config, clock,
                                           nowPlaying.handling(), nullptr);
    auto reading = speak(text);
    ASSERT_TRUE(main->runUntil([&] { return reading.isDone(); }, std::chrono::seconds(60)));
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
    EXPECT_EQ(synth->calls.size(), chunkCount);
    EXPECT_EQ(instant->buffers, chunkCount + 1) << "the preroll and every chunk";
    // Recursion through the completions would take a few kilobytes a chunk.
    EXPECT_LT(instant->deepest - instant->shallowest, 64u * 1024u);
}

TEST_F(SpeakingTest, ConcurrentSetUpsBothSeeTheLoadFailure) {
    makeEngine(nullptr);
    // No models: every caller gets the load's failure, and a later call
    // tries again.
    auto setUp = [this]() -> concurrency::Task<void> { co_await inside(*engine).setupEngineIfNeededAsync(); };
    for (int round = 0; round < 2; ++round) {
        auto a = spawn(concurrency::MainActor::executor(), setUp);
        auto b = spawn(concurrency::MainActor::executor(), setUp);
        runUntil([&] { return a.isDone() && b.isDone(); });
        for (auto* handle : {&a, &b}) {
            try {
                handle->get();
                ADD_FAILURE() << "no error";
            } catch (const Error& failure) {
                EXPECT_EQ(failure.domain(), "AudioEngine");
                EXPECT_EQ(failure.code(), 2);
            }
        }
        EXPECT_FALSE(inside(*engine).tts());
    }
}

// A reading's spans end on the trace collector after the reading has gone;
// the main actor it ran on may be replaced by then (each test installs its
// own), and the ending must not come back to it.
TEST(SpeakJourneySpansTest, SpansEndedAfterTheMainActorIsReplacedReachTheCollector) {
    auto& collector = VTraceCollector::shared();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    concurrency::blockingWait(collector.registerTraceCallback([&entered, released](const VTrace&) {
        entered.set_value();
        released.wait();
    }));
    auto reading = concurrency::MainActor::installManual();
    endSpansLater({VTraceSpan("Speak", "trace-replaced-main-actor")}, {VTraceSpan::SpanStatus::success});
    reading->runUntilIdle();
    // The collector holds the ending while the reading's main actor goes.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    concurrency::MainActor::installManual();
    reading.reset();
    release.set_value();

    concurrency::blockingWait(collector.registerTraceCallback(nullptr));
    const auto spans = concurrency::blockingWait(collector.getSpans("trace-replaced-main-actor"));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].name, "Speak");
}

} // namespace
} // namespace voxlet::test
