/*
 * Drives the reducer of VoicesFeature through a test store and checks the actions it sends, the
 * state it keeps and the calls it makes on its clients. The fixture gives each test a settings
 * file, a Config over it and a fake model manager, and makeStore hands the last two to the reducer
 * as dependencies. An action goes in through send, follow-up actions are taken with receive, and
 * catalogue lists pass from a feed through the manual main executor before they can be received.
 * Tests of persistence also read the file itself and build a new initial state from the same
 * Config.
 */
#include "Voxlet/Logic/Voices/VoicesFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using concurrency::AsyncStream;
using concurrency::MainActor;
using Feature = VoicesFeature;
using Store = TestStore<Feature::State, Feature::Action>;
using View = Feature::View;
using Internal = Feature::Internal;
using Delegate = Feature::Delegate;

// These three must equal the reducer's own sample sentences letter for letter, since the tests
// compare whole PreviewSpeakRequested actions. The cases expect English for "en", "na" and a voice
// without a persona, German for "de" and Korean for "ko".
const std::string english = "Hello, this is a sample of my voice.";
const std::string german = "Hallo, das ist eine Probe meiner Stimme.";
const std::string korean = "안녕하세요. 제 목소리 샘플입니다.";

// A state with these settings, read from no store.
Feature::State fixture(std::string voice, std::string language) {
    Feature::State state;
    state.selectedVoiceID = std::move(voice);
    state.selectedTTSLanguage = std::move(language);
    return state;
}

// Keeps the order of the ids. The expected lists are built here too and compared as vectors, so a
// catalogue that arrived in another order would not match.
std::vector<VoiceInfo> voices(std::initializer_list<const char*> ids) {
    std::vector<VoiceInfo> list;
    for (const char* id : ids) list.emplace_back(id);
    return list;
}

// These helpers build the actions a test expects or sends, so that a change to the shape of an
// action is made in one place.
Feature::Action speak(std::string text, std::string voiceID) {
    return Feature::delegate(Delegate::PreviewSpeakRequested{std::move(text), std::move(voiceID)});
}
Feature::Action stop() { return Feature::delegate(Delegate::PreviewStopRequested{}); }
Feature::Action updated(std::vector<VoiceInfo> list) { return Feature::internal(Internal::VoicesUpdated{std::move(list)}); }
Feature::Action subscribe() { return Feature::view(View::MenuSubscribeToVoiceCatalog{}); }

// A coroutine that finishes without waiting on anything. It serves as the result of the fake's
// calls whose work is only to be recorded.
concurrency::Task<void> done() { co_return; }

// A model store client that keeps what the reducer asks of it; each call of
// voices() makes a new stream the test feeds.
struct FakeModelManager {
    // The record sits behind a shared pointer because the closures in client() are copied into the
    // store's dependencies. The copies and the test's own FakeModelManager then all see one set of
    // calls.
    struct Calls {
        std::vector<AsyncStream<std::vector<VoiceInfo>>::Continuation> feeds;
        std::vector<std::pair<std::string, std::optional<std::string>>> filters;
        std::vector<std::string> ensured;
    };
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

    ModelManagerClient client() const {
        // Starts from the test value of the client and replaces three members; whatever is not
        // assigned below keeps its test behaviour.
        auto c = testValue<ModelManagerClient>();
        auto kept = calls;
        c.voices = [kept] {
            auto [stream, continuation] = AsyncStream<std::vector<VoiceInfo>>::makeStream();
            // The continuation is kept before the stream is handed over, so the test can feed the
            // stream after subscribing. Feeds stand in the order of the subscriptions: feeds[0]
            // belongs to the first, feeds[1] to the second.
            kept->feeds.push_back(continuation);
            return std::move(stream);
        };
        // Recorded when called; the task is done at once.
        c.filterVoices = [kept](std::string query, std::optional<std::string> language) {
            kept->filters.emplace_back(std::move(query), std::move(language));
            return done();
        };
        c.ensureModelParams = [kept](VoiceInfo voice) {
            // Keeps the name alone, which for a voice built from an id is compared with that id:
            // tapping "F3" leaves "F3" here.
            kept->ensured.push_back(voice.name);
            return done();
        };
        return c;
    }
};

// A file that cannot be opened is not reported here: the result holds no JSON object, so
// storedText gives nullopt for it.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> storedText(const fs::path& file, const std::string& key) {
    // With exceptions off, broken text parses to a discarded value, which is not an object, and so
    // falls into the nullopt branch below.
    const auto parsed = nlohmann::json::parse(readText(file), nullptr, /*allow_exceptions=*/false);
    // The order matters: contains and at are reached only for an object, and is_string only for a
    // key that exists. A stored number or null counts as no text.
    if (!parsed.is_object() || !parsed.contains(key) || !parsed.at(key).is_string()) return std::nullopt;
    return parsed.at(key).get<std::string>();
}

class VoicesFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before stores exist, so that what a stream yields waits until the test runs
        // this executor. That lets a test choose the moment a list arrives.
        main = MainActor::installManual();
        file = voxlet::test::freshFolder("voices") / "settings.json";
        settings = SettingsStore::open(file);
        // Config is built over the same SettingsStore the fixture keeps, so a test can write
        // through the one and read through the other.
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }

    std::unique_ptr<Store> makeStore(Feature::State initial) {
        auto client = models.client();
        // The closure takes copies of the client and of the Config pointer and does not refer to
        // the fixture.
        auto kept = config;
        return std::make_unique<Store>(std::move(initial), reducer(Feature{}), [client, kept](DependencyValues& values) {
            values.set<ModelManagerClient>(client);
            values.set<SettingsClient>(SettingsClient::live(kept));
        });
    }

    // The state as the settings state's initialiser makes it, over this
    // test's Config.
    Feature::State stateFromSettings() {
        config->resetToDefaults(); // the settings as a start loads them from the store
        DependencyValues values(DependencyContext::test);
        values.set<SettingsClient>(SettingsClient::live(config));
        // Makes the values current while initial() looks up its settings client. It is declared
        // after them and so is destroyed first, before the values it refers to.
        DependencyValues::Scope scope(values);
        return Feature::State::initial();
    }

    // Declared first and so destroyed last: it is still in place while the Config, the settings
    // and the executor below are torn down.
    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    fs::path file;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
    // One record for the whole test: a second store made in the same test adds its calls to the
    // same lists.
    FakeModelManager models;
};

// ---- The preview toggle

struct PreviewCase {
    const char* name;
    std::optional<std::string> previewVoiceID;
    bool isPreviewPlaying;
    std::string language;
    std::string tapped;
    std::optional<Feature::Action> expected; // for a tap; none: nothing sent
};

// A stop needs both halves: something is playing and its id is the tapped one. With "F2" playing
// and "M1" tapped the reducer asks for M1's sample and sends no separate stop.
TEST_F(VoicesFeatureTest, APreviewTapStopsOnlyTheVoiceThatPlaysAndOtherwiseAsksForTheSampleOfTheLanguage) {
    const std::vector<PreviewCase> cases = {
        {"nothing plays", std::nullopt, false, "en", "M1", speak(english, "M1")},
        {"this voice plays", "M1", true, "en", "M1", stop()},
        {"this voice was reported but stopped", "M1", false, "en", "M1", speak(english, "M1")},
        {"another voice plays", "F2", true, "en", "M1", speak(english, "M1")},
        {"playing without a voice", std::nullopt, true, "en", "M1", speak(english, "M1")},
        {"the sentence follows the preferred language, not the voice", std::nullopt, false, "de", "F1",
         speak(german, "F1")},
        {"Korean", "F1", true, "ko", "M4", speak(korean, "M4")},
        {"language-agnostic speaks the English sentence", std::nullopt, false, "na", "F3", speak(english, "F3")},
        {"a voice without a persona", std::nullopt, false, "en", "custom-7", speak(english, "custom-7")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The selected voice is "M1" in each case, while "F1", "M4" and others are tapped. The
        // expected request names the tapped voice, so a preview does not depend on the selection.
        auto initial = fixture("M1", c.language);
        initial.previewVoiceID = c.previewVoiceID;
        initial.isPreviewPlaying = c.isPreviewPlaying;
        auto store = makeStore(initial);
        // The mirror is not touched by the tap: only the session's report moves it.
        store->send(Feature::view(View::PreviewTapped{VoiceInfo(c.tapped)}));
        // Compares the whole action, both sentence and voice id. Each row must therefore hold an
        // expected action.
        store->receive(*c.expected);
        store->finish();
    }
}

struct DisappearCase {
    const char* name;
    std::optional<std::string> previewVoiceID;
    bool isPreviewPlaying;
    bool stops;
};

// Here the playing flag decides alone. With no voice reported but the flag set, leaving still
// stops; with "F2" reported and the flag clear, it does not.
TEST_F(VoicesFeatureTest, LeavingThePageStopsASampleThatPlaysAndOnlyThen) {
    const std::vector<DisappearCase> cases = {
        {"a sample plays", "F2", true, true},
        {"playing, no voice reported", std::nullopt, true, true},
        {"nothing plays", std::nullopt, false, false},
        {"a finished sample", "F2", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto initial = fixture("M1", "en");
        initial.previewVoiceID = c.previewVoiceID;
        initial.isPreviewPlaying = c.isPreviewPlaying;
        auto store = makeStore(initial);
        // Appearing comes first, as it does for a real page. No action is received between the
        // two, so appearing by itself must not ask for anything.
        store->send(Feature::view(View::OnAppear{}));
        store->send(Feature::view(View::OnDisappear{}));
        if (c.stops) store->receive(stop());
        store->finish();
    }
}

TEST_F(VoicesFeatureTest, TheMirrorFollowsTheSessionsReportsAndATapAfterThemDecidesByThem) {
    auto store = makeStore(fixture("M1", "en"));
    // The report is sent by hand in place of the session. The closure states how the state must
    // look afterwards.
    store->send(Feature::internal(Internal::SessionPreviewStateChanged{"F4", true}), [](auto& s) {
        s.previewVoiceID = "F4";
        s.isPreviewPlaying = true;
    });
    // The same tap on "F4" is sent twice in this test. Here it must stop the sample; after the
    // report of silence it must start one, and only the mirrored state differs.
    store->send(Feature::view(View::PreviewTapped{VoiceInfo("F4")}));
    store->receive(stop());
    // The session ends the sample and says so.
    store->send(Feature::internal(Internal::SessionPreviewStateChanged{std::nullopt, false}), [](auto& s) {
        s.previewVoiceID = std::nullopt;
        s.isPreviewPlaying = false;
    });
    store->send(Feature::view(View::PreviewTapped{VoiceInfo("F4")}));
    store->receive(speak(english, "F4"));
    // Delegate actions change nothing here.
    store->send(stop());
    store->finish();
}

// ---- Selection and language, persisted

TEST_F(VoicesFeatureTest, ASelectedVoiceIsWrittenToTheSettingsFileAsGivenAndItsStyleIsFetched) {
    auto store = makeStore(stateFromSettings());
    store->send(Feature::view(View::SelectTapped{VoiceInfo("F3")}), [](auto& s) { s.selectedVoiceID = "F3"; });
    // An id the catalogue does not know is kept as it is.
    store->send(Feature::view(View::SelectTapped{VoiceInfo("Narrator_2")}),
                [](auto& s) { s.selectedVoiceID = "Narrator_2"; });
    store->finish();
    // Both taps ask for the parameters, in the order of the taps, the unknown id included.
    EXPECT_EQ(models.calls->ensured, (std::vector<std::string>{"F3", "Narrator_2"}));
    EXPECT_EQ(config->selectedVoiceID.get(), "Narrator_2");
    // The file is read directly below, past the store, so pending writes must have reached it
    // first.
    ASSERT_TRUE(settings->synchronize());
    EXPECT_EQ(storedText(file, "selectedVoiceID"), "Narrator_2");
    // What the next start reads back.
    EXPECT_EQ(stateFromSettings().selectedVoiceID, "Narrator_2");
}

struct LanguageCase {
    const char* name;
    std::string picked;
    std::string kept;
};

TEST_F(VoicesFeatureTest, APickedLanguageIsNormalisedStoredAndReadBack) {
    const std::vector<LanguageCase> cases = {
        {"a supported code", "de", "de"},
        {"capitals and blanks", "  KO\n", "ko"},
        {"unsupported", "xx", "en"},
        {"language-agnostic", "na", "na"},
        {"empty", "", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts every case from a code that none of them ends with. Were it "en", the two
        // fallback cases would leave the state unchanged and prove nothing.
        config->selectedTTSLanguage.set("fr");
        auto store = makeStore(stateFromSettings());
        // The state must already hold the cleaned code: "  KO\n" loses its blanks and capitals and
        // becomes "ko", while "xx" and the empty text fall back to "en". The same value is then
        // looked for in Config and in the file.
        store->send(Feature::bindSelectedTTSLanguage(c.picked), [&](auto& s) { s.selectedTTSLanguage = c.kept; });
        store->finish();
        EXPECT_EQ(config->selectedTTSLanguage.get(), c.kept);
        ASSERT_TRUE(settings->synchronize());
        EXPECT_EQ(storedText(file, "selectedTTSLanguage"), c.kept);
        EXPECT_TRUE(models.calls->filters.empty()) << "the language does not narrow the catalogue";
    }
}

struct StoredCase {
    const char* name;
    std::optional<std::string> voice;
    std::optional<std::string> language;
    std::string expectedVoice;
    std::string expectedLanguage;
};

// The two settings are treated differently on purpose of the cases: " es\n" is read as "es", yet
// the voice "  someone " keeps its blanks and "m2" its small letter.
TEST_F(VoicesFeatureTest, TheInitialStateReadsTheStoredVoiceAsItIsAndNormalisesTheStoredLanguage) {
    const std::vector<StoredCase> cases = {
        {"nothing stored", std::nullopt, std::nullopt, "M1", "en"},
        {"a stored pair", "F5", "ja", "F5", "ja"},
        {"capitals", "m2", "DE", "m2", "de"},
        {"blanks and a new line", "F1", " es\n", "F1", "es"},
        {"unsupported", "F1", "tlh", "F1", "en"},
        {"an unknown voice stays", "  someone ", "en", "  someone ", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight into the store, as another program version may have.
        if (c.voice) {
            settings->set("selectedVoiceID", SettingsStore::Value(*c.voice));
        } else {
            // The rows share one settings store, so a value left by an earlier row has to be
            // removed or it would be read as this row's.
            settings->remove("selectedVoiceID");
        }
        if (c.language) {
            settings->set("selectedTTSLanguage", SettingsStore::Value(*c.language));
        } else {
            settings->remove("selectedTTSLanguage");
        }
        const auto state = stateFromSettings();
        EXPECT_EQ(state.selectedVoiceID, c.expectedVoice);
        EXPECT_EQ(state.selectedTTSLanguage, c.expectedLanguage);
        // The remaining fields have no stored counterpart in these cases and start empty whatever
        // the settings hold.
        EXPECT_EQ(state.searchQuery, "");
        EXPECT_EQ(state.previewVoiceID, std::nullopt);
        EXPECT_FALSE(state.isPreviewPlaying);
        EXPECT_TRUE(state.voices.empty());
    }
}

// ---- The catalogue and the search

TEST_F(VoicesFeatureTest, TheCatalogueFillsFromTheModelManagersStreamAndKeepsItsLastListWhenItEnds) {
    auto store = makeStore(fixture("M1", "en"));
    store->send(subscribe());
    // Subscribing must have asked for a stream at once. The check also guards the index on the
    // next line.
    ASSERT_EQ(models.calls->feeds.size(), 1u);
    models.calls->feeds[0].yield(voices({"F1", "F2", "M1"}));
    // The yielded list is only queued; running the executor lets the subscription turn it into the
    // VoicesUpdated action received below.
    main->runUntilIdle();
    store->receive(updated(voices({"F1", "F2", "M1"})), [](auto& s) { s.voices = voices({"F1", "F2", "M1"}); });
    models.calls->feeds[0].yield(voices({"M1"}));
    // Finished before the executor runs again, so the list yielded just before must still be
    // delivered. The end of the stream brings no action of its own and does not empty the list.
    models.calls->feeds[0].finish();
    main->runUntilIdle();
    store->receive(updated(voices({"M1"})), [](auto& s) { s.voices = voices({"M1"}); });
    store->finish();
}

TEST_F(VoicesFeatureTest, ASecondSubscriptionReplacesTheFirst) {
    auto store = makeStore(fixture("M1", "en"));
    store->send(subscribe());
    store->send(subscribe());
    ASSERT_EQ(models.calls->feeds.size(), 2u);
    // The first subscription was cancelled: its lists never arrive.
    models.calls->feeds[0].yield(voices({"F1"}));
    // Both feeds have yielded before the executor runs. If the first subscription were still
    // alive, its "F1" would arrive as an extra action.
    models.calls->feeds[1].yield(voices({"M2", "M3"}));
    main->runUntilIdle();
    store->receive(updated(voices({"M2", "M3"})), [](auto& s) { s.voices = voices({"M2", "M3"}); });
    // Tried once more after the second list has landed, to show that the old feed stays cut off
    // later too.
    models.calls->feeds[0].yield(voices({"F5"}));
    models.calls->feeds[1].finish();
    main->runUntilIdle();
    store->finish();
    EXPECT_EQ(store->state().voices, voices({"M2", "M3"}));
}

TEST_F(VoicesFeatureTest, TypingAsksTheModelManagerToFilterWithoutALanguageAndNeverFiltersHere) {
    auto store = makeStore(fixture("M1", "en"));
    store->send(subscribe());
    models.calls->feeds[0].yield(voices({"F1", "M1"}));
    main->runUntilIdle();
    store->receive(updated(voices({"F1", "M1"})), [](auto& s) { s.voices = voices({"F1", "M1"}); });
    // The closure changes the query and nothing else, so the voices must stay as they were until a
    // new list comes through the stream.
    store->send(Feature::bindSearchQuery("ma"), [](auto& s) { s.searchQuery = "ma"; });
    store->send(Feature::bindSearchQuery("  "), [](auto& s) { s.searchQuery = "  "; });
    ASSERT_EQ(models.calls->filters.size(), 2u);
    EXPECT_EQ(models.calls->filters[0], (std::pair<std::string, std::optional<std::string>>{"ma", std::nullopt}));
    // Blanks go to the model manager as typed, neither trimmed nor treated as an empty query.
    EXPECT_EQ(models.calls->filters[1], (std::pair<std::string, std::optional<std::string>>{"  ", std::nullopt}));
    // The narrowed list arrives through the subscription.
    models.calls->feeds[0].yield(voices({"M1"}));
    main->runUntilIdle();
    store->receive(updated(voices({"M1"})), [](auto& s) { s.voices = voices({"M1"}); });
    // Ends the stream, and with it the subscription, so that no effect is left running when the
    // store finishes.
    models.calls->feeds[0].finish();
    store->finish();
}

TEST(VoicesFeatureDescriptions, AFailingTestShowsTheVoicesByTheirIds) {
    auto state = fixture("M1", "en");
    state.voices = voices({"F1"});
    const auto text = describe(state);
    // Looks for fragments and not the full text, so other fields may be added to the description
    // without breaking this.
    EXPECT_NE(text.find("VoiceInfo(\"F1\")"), std::string::npos) << text;
    EXPECT_NE(text.find("selectedTTSLanguage: \"en\""), std::string::npos) << text;
}

} // namespace
} // namespace voxlet::app::test
