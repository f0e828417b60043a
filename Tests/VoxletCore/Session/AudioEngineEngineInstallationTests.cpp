/*
 * Checks which transcription engine the audio object builds from its settings, when it builds one,
 * and when an installed engine is replaced. The tests change the stored setting or the
 * configuration, run a selection on the main actor, then look at the installed engine and the
 * creation count. An engine chosen explicitly takes precedence over the setting. The count is what
 * tells a kept engine from a rebuilt one.
 */
#include "AudioEngineRecognitionFixture.hpp"

#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

namespace voxlet {
namespace {

using test::AudioEngineRecognitionTest;
using test::ScriptedTranscriptionEngine;

class AudioEngineInstallationTest : public AudioEngineRecognitionTest {
protected:
    // The application builds its audio object without an engine.
    void SetUp() override {
        // The base set-up runs first, so the engine assigned after it is the one the tests use.
        AudioEngineRecognitionTest::SetUp();
        engine = std::make_unique<AudioEngine>(devices, nullptr, system, player, nullptr, nullptr, config, clock,
                                               AudioNowPlayingHandling::noop(), nullptr);
    }

    // Runs an asynchronous call to its end from a plain test body. The main actor's work is pumped
    // by runUntil, so the result may only be fetched once the task is done; waiting on it directly
    // would leave nobody to run it.
    void run(std::function<concurrency::Task<void>()> body) {
        auto handle = spawn(concurrency::MainActor::executor(), std::move(body));
        runUntil([&] { return handle.isDone(); });
        handle.get();
    }
    // Takes the path that follows the setting. Calling it again is how the tests show whether a
    // change of setting causes a rebuild.
    void selectConfigured() {
        run([this] { return inside(*engine).selectConfiguredTranscriptionEngine(std::nullopt); });
    }
    // Takes the explicit path. The shared pointer is captured by value, so the engine stays alive
    // while the selection runs.
    void select(std::shared_ptr<TranscriptionEngining> chosen) {
        run([this, chosen] { return inside(*engine).selectTranscriptionEngine(chosen); });
    }
};

// Every reading of the setting agrees: only "whisper" is Whisper, so an
// unexpected stored text builds the engine its label names.
TEST_F(AudioEngineInstallationTest, TheSettingPicksTheEngineAsItsLabelReadsIt) {
    // Matching is exact: a capital letter, a trailing space or an empty text makes the setting
    // read as Parakeet.
    const std::vector<std::pair<std::string, TranscriptionEngineType>> cases{
        {"whisper", TranscriptionEngineType::whisper},   {"parakeet", TranscriptionEngineType::parakeet},
        {"Parakeet", TranscriptionEngineType::parakeet}, {"", TranscriptionEngineType::parakeet},
        {"Whisper", TranscriptionEngineType::parakeet},  {"whisper ", TranscriptionEngineType::parakeet},
    };
    std::int64_t count = 0;
    for (const auto& [setting, type] : cases) {
        SCOPED_TRACE(setting);
        // The raw text is stored and then loaded through the settings table. Assigning the type
        // directly would skip the reading of odd texts that this test is about.
        config->defaults().set("selectedTranscriptionEngine", SettingsStore::Value(setting)); // as stored
        config->selectedTranscriptionEngine = SettingsTable::selectedTranscriptionEngine.loaded(config->defaults());
        auto built = inside(*engine).createTranscriptionEngine(std::nullopt);
        // Each direct call builds a new engine, even when the type is the same as in the row
        // before, so the count goes from 1 to 6.
        EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), ++count);
        EXPECT_EQ(TranscriptionEngineType::fromPersisted(setting), type);
        if (type == TranscriptionEngineType::whisper) {
            EXPECT_TRUE(std::dynamic_pointer_cast<WhisperCliEngine>(built));
            EXPECT_EQ(built->engineID(), "whisper-cli");
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetOnnxEngine>(built));
            EXPECT_EQ(built->engineID(), "parakeet-onnx");
        }
    }
}

TEST_F(AudioEngineInstallationTest, AnEngineIsBuiltOnceAndRebuiltOnlyWhenTheTypeChanges) {
    // Construction alone installs nothing, and without an engine the language list is empty.
    EXPECT_FALSE(inside(*engine).transcriptionEngine());
    EXPECT_TRUE(inside(*engine).getAvailableLanguages().empty());
    config->selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    selectConfigured();
    auto whisper = inside(*engine).transcriptionEngine();
    EXPECT_TRUE(std::dynamic_pointer_cast<WhisperCliEngine>(whisper));
    selectConfigured();
    // Comparing the pointers proves that the very same object was kept, not an equal replacement.
    EXPECT_EQ(inside(*engine).transcriptionEngine(), whisper);
    EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), 1);
    config->selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
    selectConfigured();
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetOnnxEngine>(inside(*engine).transcriptionEngine()));
    EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), 2);
    // "Parakeet" reads as the same type: nothing is rebuilt.
    config->defaults().set("selectedTranscriptionEngine", SettingsStore::Value(std::string("Parakeet"))); // as stored
    config->selectedTranscriptionEngine = SettingsTable::selectedTranscriptionEngine.loaded(config->defaults());
    selectConfigured();
    EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), 2);
}

TEST_F(AudioEngineInstallationTest, AnExplicitEngineSurvivesSettingChangesAndIsStoppedOnlyWhenReplaced) {
    auto chosen = std::make_shared<ScriptedTranscriptionEngine>();
    select(chosen);
    // The setting changes type on every pass, which would rebuild an engine that came from the
    // setting. The explicit one must stay, and the creation count must remain 0.
    for (const char* setting : {"whisper", "parakeet", "whisper"}) {
        config->defaults().set("selectedTranscriptionEngine", SettingsStore::Value(std::string(setting))); // as stored
        config->selectedTranscriptionEngine = SettingsTable::selectedTranscriptionEngine.loaded(config->defaults());
        selectConfigured();
        EXPECT_EQ(inside(*engine).transcriptionEngine(), chosen);
    }
    EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), 0);
    select(chosen);
    EXPECT_EQ(chosen->stops, 0) << "the same engine again is not stopped";
    EXPECT_EQ(inside(*engine).getAvailableLanguages(), (std::vector<TranscriptionLanguage>{{"en", "English"}}));
    auto next = std::make_shared<ScriptedTranscriptionEngine>();
    select(next);
    // Only the replaced engine is stopped, and just once. Selecting the same object again above
    // left its count at 0.
    EXPECT_EQ(chosen->stops, 1);
    EXPECT_EQ(inside(*engine).transcriptionEngine(), next);
}

TEST_F(AudioEngineInstallationTest, TheFirstListenBuildsTheConfiguredEngine) {
    config->selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
    // With no transcribe action set, the listen has to go through an engine, and none has been
    // installed yet.
    inside(*engine).setTranscribeAction(nullptr);
    record();
    test::ListenCalls listen;
    stopAndTranscribe(listen);
    // Waits for the listen to report back, whatever the outcome; the transcript itself is not
    // examined. What matters is that exactly one engine was built on the way.
    runUntil([&] { return listen.calls.size() == 1; });
    EXPECT_EQ(inside(*engine).transcriptionEngineCreationCount(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<ParakeetOnnxEngine>(inside(*engine).transcriptionEngine()));
    EXPECT_EQ(listen.calls.size(), 1u);
}

} // namespace
} // namespace voxlet
