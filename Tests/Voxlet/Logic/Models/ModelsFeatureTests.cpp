#include "ScriptedModelClient.hpp"

#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Models/CoreMLAvailabilityKey.hpp"
#include "Voxlet/Logic/Models/ModelsFeature.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;
using Feature = ModelsFeature;
using State = Feature::State;
using V = Feature::View;
using I = Feature::Internal;
using Store = TestStore<State, Feature::Action>;
using Installation = ModelInstallationState;
using States = std::map<std::string, Installation>;

Feature::Action view(V::Action action) { return Feature::view(std::move(action)); }
Feature::Action internal(I::Action action) { return Feature::internal(std::move(action)); }
Feature::Action pick(const char* id) { return view(V::SelectWhisperModel{*WhisperModel::model(id)}); }

// Every size of the catalogue not installed, but for the ones given.
States statesWith(States given) {
    States all;
    for (const auto& model : WhisperModel::allModels()) all[model.name] = Installation::notInstalled;
    for (auto& [name, state] : given) all[name] = state;
    return all;
}

std::vector<Feature::LanguageInfo> infos(const std::vector<TranscriptionLanguage>& languages) {
    std::vector<Feature::LanguageInfo> out;
    for (const auto& l : languages) out.push_back({l.code, l.name});
    return out;
}

// The page after it appeared: the catalogue filled, Parakeet checked.
State shownState(const char* engine = "parakeet", bool parakeetOnDisk = true) {
    State state;
    state.selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted(engine);
    state.selectedWhisperModel = "large-v3-turbo";
    state.availableWhisperModels = WhisperModel::allModels();
    state.installationStates = statesWith({});
    state.parakeetStatusLoaded = true;
    state.parakeetDownloaded = parakeetOnDisk;
    return state;
}

class ModelsFeatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = MainActor::installManual();
        config = SettingsClient::testConfig();
    }

    std::unique_ptr<Store> makeStore(State initial, bool coreMLAvailable = false) {
        config->selectedTranscriptionEngine = initial.selectedTranscriptionEngine;
        config->selectedWhisperModel = initial.selectedWhisperModel;
        config->selectedTranscriptionLanguage = initial.selectedTranscriptionLanguage;
        config->enableCoreML = initial.enableCoreML;
        auto client = scripted.client();
        auto kept = config;
        return std::make_unique<Store>(std::move(initial), Feature::body(),
                                       [client, kept, coreMLAvailable](DependencyValues& values) {
                                           values.set<ModelManagerClient>(client);
                                           values.set<SettingsClient>(SettingsClient::live(kept));
                                           values.set<CoreMLAvailabilityKey>([coreMLAvailable] { return coreMLAvailable; });
                                       });
    }

    // What follows a Whisper choice that took effect: a fresh installation
    // pass and the Whisper languages.
    void receivePassAndLanguages(Store& store, States states) {
        store.receive(internal(I::RefreshInstallationStates{}));
        store.receive(internal(I::RefreshLanguages{}));
        store.receive(internal(I::InstallationStatesRefreshed{states}), [&](State& s) { s.installationStates = states; });
        receiveLanguages(store);
    }
    void receiveLanguages(Store& store) {
        const auto languages = scripted.script->whisperLanguages;
        store.receive(internal(I::LanguagesUpdated{infos(languages)}), [&](State& s) { s.languages = languages; });
    }
    void receivePass(Store& store, States states) {
        store.receive(internal(I::InstallationStatesRefreshed{states}), [&](State& s) { s.installationStates = states; });
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<Config> config;
    ScriptedModelClient scripted;
};

// ---- The page's own state --------------------------------------------------

TEST_F(ModelsFeatureTest, EmptyDefaultsGiveTheDocumentedStartingState) {
    auto defaults = SettingsStore::open(voxlet::test::freshFolder("defaults") / "settings.json");
    const State state = State::from(SettingsTable::read(*defaults, /*underTests=*/true));
    State expected;
    expected.selectedWhisperModel = "tiny"; // under tests
    EXPECT_EQ(state, expected);
    EXPECT_EQ(state.selectedTranscriptionEngine, TranscriptionEngineType::parakeet);
    EXPECT_FALSE(state.enableCoreML);
    EXPECT_EQ(state.selectedTranscriptionLanguage, "auto");
    EXPECT_TRUE(state.enableWhisperPrewarming);
    EXPECT_EQ(state.modelState, ModelState::initializing());
    EXPECT_EQ(state.targetingGeneration, 0u);

    defaults->set("enableWhisperPrewarming", SettingsStore::Value(false));
    defaults->set("enableCoreML", SettingsStore::Value(true));
    defaults->set("selectedTranscriptionEngine", SettingsStore::Value(std::string("whisper")));
    defaults->set("selectedWhisperModel", SettingsStore::Value(std::string("not-a-size")));
    const State stored = State::from(SettingsTable::read(*defaults, /*underTests=*/true));
    EXPECT_FALSE(stored.enableWhisperPrewarming);
    EXPECT_TRUE(stored.enableCoreML);
    EXPECT_EQ(stored.selectedTranscriptionEngine, TranscriptionEngineType::whisper);
    EXPECT_EQ(stored.selectedWhisperModel, "not-a-size"); // taken as stored
}

TEST_F(ModelsFeatureTest, BindingTheEngineToWhisperAsksForLanguagesAndToParakeetForNothing) {
    auto store = makeStore(shownState("parakeet"));
    store->send(BindingAction<State>::set("selectedTranscriptionEngine", &State::selectedTranscriptionEngine,
                                          TranscriptionEngineType(TranscriptionEngineType::whisper)),
                [](State& s) { s.selectedTranscriptionEngine = TranscriptionEngineType::whisper; });
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::whisper);
    store->receive(internal(I::RefreshLanguages{}));
    receiveLanguages(*store);
    store->send(BindingAction<State>::set("selectedTranscriptionEngine", &State::selectedTranscriptionEngine,
                                          TranscriptionEngineType(TranscriptionEngineType::parakeet)),
                [](State& s) { s.selectedTranscriptionEngine = TranscriptionEngineType::parakeet; });
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::parakeet);
    store->send(BindingAction<State>::set("enableWhisperPrewarming", &State::enableWhisperPrewarming, false),
                [](State& s) { s.enableWhisperPrewarming = false; });
    EXPECT_FALSE(config->enableWhisperPrewarming.get());
    store->finish();
}

TEST_F(ModelsFeatureTest, TheCoreMLSwitchChangesInstalledSizesOnlyWhereCoreMLRuns) {
    scripted.script->artifacts["tiny"] = {true, false};
    scripted.script->artifacts["base"] = {true, true};
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available ? "Core ML available" : "no Core ML");
        State initial = shownState();
        initial.installationStates = statesWith({{"tiny", Installation::installedMetal}, {"base", Installation::installedMetal}});
        auto store = makeStore(initial, available);
        store->send(BindingAction<State>::set("enableCoreML", &State::enableCoreML, true),
                    [](State& s) { s.enableCoreML = true; });
        EXPECT_TRUE(config->enableCoreML.get());
        store->receive(internal(I::RefreshInstallationStates{}));
        // Without Core ML a stored switch must not ask for an encoder no
        // pick could fetch or use.
        const States on = available ? statesWith({{"tiny", Installation::updateAvailable},
                                                  {"base", Installation::installedNeural}})
                                    : statesWith({{"tiny", Installation::installedMetal},
                                                  {"base", Installation::installedMetal}});
        if (available) {
            receivePass(*store, on);
        } else {
            store->receive(internal(I::InstallationStatesRefreshed{on}));
        }
        store->send(BindingAction<State>::set("enableCoreML", &State::enableCoreML, false),
                    [](State& s) { s.enableCoreML = false; });
        store->receive(internal(I::RefreshInstallationStates{}));
        const States off = statesWith({{"tiny", Installation::installedMetal}, {"base", Installation::installedMetal}});
        if (available) {
            receivePass(*store, off);
        } else {
            store->receive(internal(I::InstallationStatesRefreshed{off}));
        }
        store->finish();
    }
}

TEST_F(ModelsFeatureTest, TheLanguageFallsBackToAutoThenEnglishThenTheFirstOffered) {
    struct Case {
        std::vector<TranscriptionLanguage> offered;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"auto", "Auto-Detect"}, {"fr", "French"}}, "auto"},
        {{{"fr", "French"}, {"en", "English"}}, "en"},
        {{{"fr", "French"}, {"it", "Italian"}}, "fr"},
        {{{"de", "German"}}, "de"},
        {{}, "de"}, // nothing offered: the setting stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        State initial = shownState("whisper");
        initial.selectedTranscriptionLanguage = "de";
        auto store = makeStore(initial);
        store->send(internal(I::LanguagesUpdated{infos(c.offered)}), [&](State& s) {
            s.languages = c.offered;
            s.selectedTranscriptionLanguage = c.expected;
        });
        EXPECT_EQ(config->selectedTranscriptionLanguage.get(), c.expected);
        store->finish();
    }
    // Under Parakeet a list is dropped and the setting left alone.
    State parakeet = shownState("parakeet");
    parakeet.selectedTranscriptionLanguage = "de";
    auto store = makeStore(parakeet);
    store->send(internal(I::LanguagesUpdated{infos({{"fr", "French"}})}));
    EXPECT_EQ(config->selectedTranscriptionLanguage.get(), "de");
    store->send(internal(I::RefreshLanguages{}));
    EXPECT_TRUE(scripted.takeCalls().empty());
    store->finish();
}

TEST_F(ModelsFeatureTest, TheStoreStateDrivesDownloadingAndTheParakeetCheckComesBeforeThePass) {
    State initial = shownState();
    initial.downloadingModelID = "small";
    scripted.script->parakeetOnDisk = true;
    auto store = makeStore(initial);
    store->send(internal(I::ModelStateChanged{ModelState::downloading(0.3)}), [](State& s) {
        s.modelState = ModelState::downloading(0.3);
        s.isDownloading = true;
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    // "small" is the size being fetched: reported without asking the client.
    receivePass(*store, statesWith({{"small", Installation::downloading}}));
    auto calls = scripted.takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "artifacts small"), 0);
    EXPECT_EQ(calls.size(), 6u);

    store->send(internal(I::ModelStateChanged{ModelState::ready()}), [](State& s) {
        s.modelState = ModelState::ready();
        s.isDownloading = false;
        s.downloadingModelID.reset();
    });
    store->receive(internal(I::ParakeetStatusChanged{true}));
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}),
                   [](State& s) { s.installationStates = statesWith({}); });
    calls = scripted.takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "isParakeetDownloaded");
    store->finish();
}

// A 1 GiB download publishes hundreds of fractions a second; each one
// restarting the pass kept the main thread busy. The pass runs as the store
// starts downloading and once it stops, never for a fraction.
TEST_F(ModelsFeatureTest, ADownloadsFractionsStartNoInstallationPassUntilItEnds) {
    scripted.script->parakeetOnDisk = true;
    auto store = makeStore(shownState());
    store->send(internal(I::ModelStateChanged{ModelState::downloading(0.1)}), [](State& s) {
        s.modelState = ModelState::downloading(0.1);
        s.isDownloading = true;
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
    scripted.takeCalls();
    for (const double fraction : {0.1001, 0.25, 0.5, 0.999, 1.0}) {
        store->send(internal(I::ModelStateChanged{ModelState::downloading(fraction)}),
                    [&](State& s) { s.modelState = ModelState::downloading(fraction); });
    }
    main->runUntilIdle();
    EXPECT_TRUE(scripted.takeCalls().empty()) << "a fraction asked the client";
    // Finished or failed, the pass runs again; a download after it starts one.
    for (const auto& ended : {ModelState::ready(), ModelState::error(ModelError::networkError("down"))}) {
        store->send(internal(I::ModelStateChanged{ended}), [&](State& s) {
            s.modelState = ended;
            s.isDownloading = false;
        });
        store->receive(internal(I::ParakeetStatusChanged{true}));
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        store->send(internal(I::ModelStateChanged{ModelState::downloading(0.5)}), [](State& s) {
            s.modelState = ModelState::downloading(0.5);
            s.isDownloading = true;
        });
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
    }
    store->finish();
}

// Of the store's fractions only a new whole percent reaches the page (it
// shows no finer), and every state that is no download comes through.
TEST_F(ModelsFeatureTest, ADownloadsFractionsReachThePageOncePerPercent) {
    scripted.script->parakeetOnDisk = true;
    auto store = makeStore(State{});
    store->send(view(V::OnAppear{}));
    store->receive(internal(I::PrepareTransientModelsUIState{}),
                   [](State& s) { s.availableWhisperModels = WhisperModel::allModels(); });
    store->receive(internal(I::StartSettingsObservation{}));
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::RefreshLanguages{}));
    store->receive(internal(I::ParakeetStatusChanged{true}), [](State& s) {
        s.parakeetDownloaded = true;
        s.parakeetStatusLoaded = true;
    });
    receivePass(*store, statesWith({}));
    ASSERT_EQ(scripted.script->statusFeeds.size(), 1u);
    auto& feed = scripted.script->statusFeeds[0];
    for (const double fraction : {0.1, 0.1001, 0.104, 0.0951}) feed.yield(ModelState::downloading(fraction));
    main->runUntilIdle();
    store->receive(internal(I::ModelStateChanged{ModelState::downloading(0.1)}), [](State& s) {
        s.modelState = ModelState::downloading(0.1);
        s.isDownloading = true;
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    receivePass(*store, statesWith({}));
    feed.yield(ModelState::downloading(0.111));
    feed.yield(ModelState::downloading(0.114));
    feed.yield(ModelState::ready());
    main->runUntilIdle();
    store->receive(internal(I::ModelStateChanged{ModelState::downloading(0.111)}),
                   [](State& s) { s.modelState = ModelState::downloading(0.111); });
    store->receive(internal(I::ModelStateChanged{ModelState::ready()}), [](State& s) {
        s.modelState = ModelState::ready();
        s.isDownloading = false;
    });
    store->receive(internal(I::ParakeetStatusChanged{true}));
    store->receive(internal(I::RefreshInstallationStates{}));
    receivePass(*store, statesWith({}));
    // A new download: its first fraction counts though it is the percent sent last.
    feed.yield(ModelState::downloading(0.111));
    main->runUntilIdle();
    store->receive(internal(I::ModelStateChanged{ModelState::downloading(0.111)}), [](State& s) {
        s.modelState = ModelState::downloading(0.111);
        s.isDownloading = true;
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    receivePass(*store, statesWith({}));
    store->send(view(V::OnDisappear{}));
    store->finish();
}

// A pick while the store is already downloading (another size, the setup's
// files) gets no new start of a download to mark its row: it asks itself.
TEST_F(ModelsFeatureTest, APickWhileTheStoreDownloadsMarksItsRowAtOnce) {
    scripted.script->ensureTakes = 5s;
    State initial = shownState("parakeet");
    initial.isDownloading = true;
    initial.modelState = ModelState::downloading(0.2);
    auto store = makeStore(initial);
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    receivePass(*store, statesWith({{"tiny", Installation::downloading}}));
    store->send(internal(I::ModelStateChanged{ModelState::downloading(0.3)}),
                [](State& s) { s.modelState = ModelState::downloading(0.3); });
    store->send(view(V::CancelSelectionDownload{}), [](State& s) {
        s.targetingGeneration = 2;
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
        s.isDownloading = false;
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    receivePass(*store, statesWith({}));
    store->finish();
}

TEST_F(ModelsFeatureTest, TwoAppearancesInARowLeaveOneObservationOfEachStreamStartedAfresh) {
    State initial;
    scripted.script->parakeetOnDisk = true;
    auto store = makeStore(initial);
    for (int round = 0; round < 2; ++round) {
        store->send(view(V::OnAppear{}));
        store->receive(internal(I::PrepareTransientModelsUIState{}),
                       [](State& s) { s.availableWhisperModels = WhisperModel::allModels(); });
        store->receive(internal(I::StartSettingsObservation{}));
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::RefreshLanguages{}));
        if (round == 0) {
            store->receive(internal(I::ParakeetStatusChanged{true}), [](State& s) {
                s.parakeetDownloaded = true;
                s.parakeetStatusLoaded = true;
            });
        } else {
            store->receive(internal(I::ParakeetStatusChanged{true}));
        }
        if (round == 0) {
            receivePass(*store, statesWith({}));
        } else {
            store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        }
    }
    ASSERT_EQ(scripted.script->statusFeeds.size(), 2u);
    ASSERT_EQ(scripted.script->progressFeeds.size(), 2u);
    // The first pair was replaced: what it yields is dropped.
    scripted.script->statusFeeds[0].yield(ModelState::ready());
    scripted.script->progressFeeds[0].yield(DownloadProgressUpdate{0.5, "1 MB", "1 MB/s"});
    main->runUntilIdle();
    scripted.script->statusFeeds[1].yield(ModelState::error(ModelError::networkError("down")));
    scripted.script->progressFeeds[1].yield(DownloadProgressUpdate{0.25, "2 MB", "1 MB/s"});
    main->runUntilIdle();
    store->receive(internal(I::ModelStateChanged{ModelState::error(ModelError::networkError("down"))}),
                   [](State& s) { s.modelState = ModelState::error(ModelError::networkError("down")); });
    store->receive(internal(I::DownloadProgressUpdated{{0.25, "2 MB", "1 MB/s"}}),
                   [](State& s) { s.downloadUpdate = DownloadProgressUpdate{0.25, "2 MB", "1 MB/s"}; });
    store->receive(internal(I::ParakeetStatusChanged{true}));
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
    store->send(view(V::OnDisappear{}));
    scripted.script->statusFeeds[1].yield(ModelState::ready());
    main->runUntilIdle();
    store->finish();
}

// ---- Picks and their work -------------------------------------------------

TEST_F(ModelsFeatureTest, ASizeNotOnDiskIsDownloadedBeforeItBecomesTheSetting) {
    scripted.script->ensureTakes = 5s;
    auto store = makeStore(shownState("parakeet"));
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::parakeet);
    scripted.clock->advance(5s);
    store->receive(internal(I::SelectionDownloadFinished{1}), [](State& s) {
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
        s.selectedWhisperModel = "tiny";
        s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    });
    EXPECT_EQ(config->selectedWhisperModel.get(), "tiny");
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::whisper);
    receivePassAndLanguages(*store, statesWith({{"tiny", Installation::installedMetal}}));
    const auto calls = scripted.takeCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"ensure tiny", "refreshDownloadedModels", "artifacts tiny"}));
    store->finish();
}

TEST_F(ModelsFeatureTest, AnInstalledSizeIsVerifiedFirstAndDownloadedOnlyWhenItsFileIsGone) {
    State initial = shownState("parakeet");
    initial.installationStates = statesWith({{"base", Installation::installedMetal}, {"small", Installation::installedMetal}});
    scripted.script->artifacts["base"] = {true, false};
    auto store = makeStore(initial);
    store->send(pick("base"), [](State& s) { s.targetingGeneration = 1; });
    store->receive(internal(I::ActivateWhisperSelection{"base", 1}), [](State& s) {
        s.selectedWhisperModel = "base";
        s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    });
    store->receive(internal(I::RefreshLanguages{}));
    receiveLanguages(*store);
    EXPECT_EQ(config->selectedWhisperModel.get(), "base");

    // "small" reads installed, but its file went away meanwhile.
    store->send(pick("small"), [](State& s) { s.targetingGeneration = 2; });
    store->receive(internal(I::WhisperSelectionMissing{*WhisperModel::model("small"), 2}), [](State& s) {
        s.targetingGeneration = 3;
        s.pendingSelection = TranscriptionSelection::whisper("small");
        s.downloadingModelID = "small";
    });
    store->receive(internal(I::SelectionDownloadFinished{3}), [](State& s) {
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
        s.selectedWhisperModel = "small";
    });
    receivePassAndLanguages(*store, statesWith({{"base", Installation::installedMetal},
                                                {"small", Installation::installedMetal}}));
    store->finish();
}

TEST_F(ModelsFeatureTest, PickingTheCurrentSizeAgainStartsWorkOnlyWhenItsFilesAreMissing) {
    for (const auto state : {Installation::installedNeural, Installation::installedMetal, Installation::downloading}) {
        State initial = shownState("whisper");
        initial.installationStates = statesWith({{"large-v3-turbo", state}});
        auto store = makeStore(initial);
        store->send(view(V::SelectWhisperModel{*WhisperModel::model("large-v3-turbo")}));
        store->finish();
    }
    State initial = shownState("whisper");
    scripted.script->ensureError = ModelError::networkError("offline");
    auto store = makeStore(initial);
    store->send(pick("large-v3-turbo"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("large-v3-turbo");
        s.downloadingModelID = "large-v3-turbo";
    });
    store->receive(internal(I::SelectionDownloadFailed{1, ModelError::networkError("offline")}), [](State& s) {
        s.downloadError = ModelError::networkError("offline");
        s.downloadingModelID.reset();
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
    store->finish();
}

TEST_F(ModelsFeatureTest, PickingASecondSizeCancelsTheFirstAndTheFirstsLateFinishChangesNothing) {
    scripted.script->ensureTakes = 10s;
    auto store = makeStore(shownState("parakeet"));
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    store->send(pick("base"), [](State& s) {
        s.targetingGeneration = 2;
        s.pendingSelection = TranscriptionSelection::whisper("base");
        s.downloadingModelID = "base";
    });
    EXPECT_EQ(scripted.takeCalls(), (std::vector<std::string>{"ensure tiny", "ensure tiny cancelled", "ensure base"}));
    store->send(internal(I::SelectionDownloadFinished{1}));
    store->send(internal(I::SelectionDownloadFailed{1, ModelError::networkError("late")}));
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::parakeet);
    scripted.clock->advance(10s);
    store->receive(internal(I::SelectionDownloadFinished{2}), [](State& s) {
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
        s.selectedWhisperModel = "base";
        s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    });
    receivePassAndLanguages(*store, statesWith({{"base", Installation::installedMetal}}));
    EXPECT_EQ(scripted.script->artifacts.count("tiny"), 0u); // the first never landed
    store->finish();
}

TEST_F(ModelsFeatureTest, CancellingADownloadStopsTheClientCallAndWritesNothing) {
    scripted.script->ensureTakes = 10s;
    auto store = makeStore(shownState("parakeet"));
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    store->send(view(V::CancelSelectionDownload{}), [](State& s) {
        s.targetingGeneration = 2;
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
    const auto calls = scripted.takeCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              (std::vector<std::string>{"ensure tiny", "ensure tiny cancelled"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancelDownloads"), 0);
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::parakeet);
    EXPECT_EQ(config->selectedWhisperModel.get(), "large-v3-turbo");
    // Nothing pending: a further cancel changes nothing, not even the generation.
    store->send(view(V::CancelSelectionDownload{}));
    store->finish();
}

TEST_F(ModelsFeatureTest, TheGenerationWrapsAroundAtItsLargestValue) {
    State initial = shownState("parakeet");
    initial.targetingGeneration = std::numeric_limits<std::uint64_t>::max();
    auto store = makeStore(initial);
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 0;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    store->receive(internal(I::SelectionDownloadFinished{0}), [](State& s) {
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
        s.selectedWhisperModel = "tiny";
        s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    });
    receivePassAndLanguages(*store, statesWith({{"tiny", Installation::installedMetal}}));
    store->finish();
}

TEST_F(ModelsFeatureTest, ParakeetOnDiskUnderWhisperSwitchesAtOnceAndCancelsRunningWork) {
    scripted.script->ensureTakes = 10s;
    State initial = shownState("whisper", /*parakeetOnDisk*/ true);
    auto store = makeStore(initial);
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    store->send(view(V::SelectParakeet{}), [](State& s) {
        s.targetingGeneration = 2;
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
        s.selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
    });
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::parakeet);
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
    const auto calls = scripted.takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ensure parakeet"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ensure tiny cancelled"), 1);
    store->finish();
}

TEST_F(ModelsFeatureTest, ParakeetUnderParakeetAbandonsAPendingWhisperChoiceAndWritesNothing) {
    scripted.script->ensureTakes = 10s;
    auto store = makeStore(shownState("parakeet"));
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    store->send(view(V::SelectParakeet{}), [](State& s) {
        s.targetingGeneration = 2;
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
    });
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::parakeet);
    // Already the engine and on disk: nothing more to do.
    store->send(view(V::SelectParakeet{}));
    store->finish();
}

TEST_F(ModelsFeatureTest, MissingParakeetFilesDownloadOnceUnderParakeetAndAnewUnderWhisper) {
    scripted.script->ensureTakes = 10s;
    auto parakeet = [] {
        return [](State& s, std::uint64_t generation) {
            s.targetingGeneration = generation;
            s.pendingSelection = TranscriptionSelection::parakeet();
            s.downloadingModelID = "parakeet-v3";
            s.downloadError.reset();
        };
    }();
    {
        auto store = makeStore(shownState("parakeet", /*parakeetOnDisk*/ false));
        store->send(view(V::SelectParakeet{}), [&](State& s) { parakeet(s, 1); });
        store->send(view(V::SelectParakeet{})); // under way: not again
        scripted.script->ensureError = ModelError::networkError("offline");
        scripted.clock->advance(10s);
        store->receive(internal(I::SelectionDownloadFailed{1, ModelError::networkError("offline")}), [](State& s) {
            s.downloadError = ModelError::networkError("offline");
            s.downloadingModelID.reset();
        });
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        store->send(view(V::SelectParakeet{}), [&](State& s) { parakeet(s, 2); });
        EXPECT_EQ(std::count(scripted.script->calls.begin(), scripted.script->calls.end(), "ensure parakeet"), 2);
        store->send(view(V::CancelSelectionDownload{}), [](State& s) {
            s.targetingGeneration = 3;
            s.pendingSelection.reset();
            s.downloadingModelID.reset();
        });
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        store->finish();
    }
    scripted.takeCalls();
    scripted.script->ensureError.reset();
    {
        auto store = makeStore(shownState("whisper", /*parakeetOnDisk*/ false));
        store->send(view(V::SelectParakeet{}), [&](State& s) { parakeet(s, 1); });
        store->send(view(V::SelectParakeet{}), [&](State& s) { parakeet(s, 2); });
        EXPECT_EQ(std::count(scripted.script->calls.begin(), scripted.script->calls.end(), "ensure parakeet cancelled"), 1);
        scripted.clock->advance(10s);
        store->receive(internal(I::SelectionDownloadFinished{2}), [](State& s) {
            s.pendingSelection.reset();
            s.downloadingModelID.reset();
            s.selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
        });
        EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::parakeet);
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::ParakeetStatusChanged{true}), [](State& s) { s.parakeetDownloaded = true; });
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        store->finish();
    }
}

TEST_F(ModelsFeatureTest, ASizeWithoutItsEncoderIsWrittenAtOnceAndItsEncoderFetchedAfter) {
    State initial = shownState("parakeet");
    initial.enableCoreML = true;
    initial.installationStates = statesWith({{"small", Installation::updateAvailable}});
    scripted.script->artifacts["small"] = {true, false};
    scripted.script->ensureTakes = 10s;
    auto store = makeStore(initial, /*coreMLAvailable*/ true);
    store->send(pick("small"), [](State& s) {
        s.selectedWhisperModel = "small";
        s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("small");
        s.downloadingModelID = "small";
    });
    EXPECT_EQ(config->selectedWhisperModel.get(), "small");
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::whisper);
    store->receive(internal(I::RefreshLanguages{}));
    receiveLanguages(*store);
    // A failure now leaves the written settings as they are.
    scripted.script->ensureError = ModelError::integrityFailure("ggml-small-encoder.mlmodelc.zip");
    scripted.clock->advance(10s);
    store->receive(internal(I::SelectionDownloadFailed{1, *scripted.script->ensureError}), [&](State& s) {
        s.downloadError = *scripted.script->ensureError;
        s.downloadingModelID.reset();
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{initial.installationStates}));
    EXPECT_EQ(config->selectedWhisperModel.get(), "small");
    store->finish();
}

TEST_F(ModelsFeatureTest, TheFlowsOwnFailuresCarryTheirTwoTexts) {
    // A pending size the catalogue does not know fails without a client call.
    State unknown = shownState("parakeet");
    unknown.pendingSelection = TranscriptionSelection::whisper("huge-v9");
    unknown.downloadError = ModelError::networkError("before");
    const auto notInCatalog = ModelError::unknown(std::string(Feature::notInCatalogText));
    EXPECT_EQ(notInCatalog.description(), "An unknown error occurred: The selected Whisper model is not in the catalog.");
    {
        auto store = makeStore(unknown);
        store->send(view(V::RetrySelectionDownload{}), [](State& s) {
            s.targetingGeneration = 1;
            s.downloadError.reset();
            s.downloadingModelID = "huge-v9";
        });
        store->receive(internal(I::SelectionDownloadFailed{1, notInCatalog}), [&](State& s) {
            s.downloadError = notInCatalog;
            s.downloadingModelID.reset();
        });
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        const auto calls = scripted.takeCalls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("ensure"); }), 0);
        // Dismissing clears the failure without a new generation.
        store->send(view(V::DismissSelectionError{}), [](State& s) {
            s.downloadError.reset();
            s.pendingSelection.reset();
        });
        store->send(view(V::RetrySelectionDownload{})); // nothing pending
        store->send(internal(I::SelectionDownloadFinished{1}));
        store->finish();
    }
    // The store returned, yet a Parakeet file is still missing.
    scripted.script->ensureLeavesFilesMissing = true;
    const auto stillMissing = ModelError::unknown(std::string(Feature::stillMissingText));
    EXPECT_EQ(stillMissing.description(), "An unknown error occurred: The model files are still missing after the download.");
    {
        auto store = makeStore(shownState("whisper", false));
        store->send(view(V::SelectParakeet{}), [](State& s) {
            s.targetingGeneration = 1;
            s.pendingSelection = TranscriptionSelection::parakeet();
            s.downloadingModelID = "parakeet-v3";
        });
        store->receive(internal(I::SelectionDownloadFailed{1, stillMissing}), [&](State& s) {
            s.downloadError = stillMissing;
            s.downloadingModelID.reset();
        });
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        // A retry starts the same choice again under a new generation.
        scripted.script->ensureLeavesFilesMissing = false;
        store->send(view(V::RetrySelectionDownload{}), [](State& s) {
            s.targetingGeneration = 2;
            s.downloadError.reset();
            s.downloadingModelID = "parakeet-v3";
        });
        store->receive(internal(I::SelectionDownloadFinished{2}), [](State& s) {
            s.pendingSelection.reset();
            s.downloadingModelID.reset();
            s.selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
        });
        store->receive(internal(I::RefreshInstallationStates{}));
        store->receive(internal(I::ParakeetStatusChanged{true}), [](State& s) { s.parakeetDownloaded = true; });
        store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
        store->finish();
    }
}

TEST_F(ModelsFeatureTest, AnErrorThatIsNoModelErrorArrivesAsANetworkError) {
    scripted.script->ensureThrowsOther = "The connection was reset.";
    auto store = makeStore(shownState("parakeet"));
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    const auto expected = ModelError::networkError("The connection was reset.");
    store->receive(internal(I::SelectionDownloadFailed{1, expected}), [&](State& s) {
        s.downloadError = expected;
        s.downloadingModelID.reset();
    });
    store->receive(internal(I::RefreshInstallationStates{}));
    store->receive(internal(I::InstallationStatesRefreshed{statesWith({})}));
    store->finish();
}

TEST_F(ModelsFeatureTest, ADownloadStillRunningWhenThePageLeavesWritesTheSettingsWhenItEnds) {
    scripted.script->ensureTakes = 10s;
    auto store = makeStore(shownState("parakeet"));
    store->send(pick("tiny"), [](State& s) {
        s.targetingGeneration = 1;
        s.pendingSelection = TranscriptionSelection::whisper("tiny");
        s.downloadingModelID = "tiny";
    });
    store->send(view(V::OnDisappear{}));
    scripted.clock->advance(10s);
    store->receive(internal(I::SelectionDownloadFinished{1}), [](State& s) {
        s.pendingSelection.reset();
        s.downloadingModelID.reset();
        s.selectedWhisperModel = "tiny";
        s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    });
    EXPECT_EQ(config->selectedTranscriptionEngine.get(), TranscriptionEngineType::whisper);
    receivePassAndLanguages(*store, statesWith({{"tiny", Installation::installedMetal}}));
    store->finish();
}

} // namespace
} // namespace voxlet::app::test
