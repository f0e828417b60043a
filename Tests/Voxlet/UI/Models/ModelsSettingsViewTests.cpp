// First: the store fixture names gtest's `testing` before the fault recorder
// declares a namespace of that name inside ours.
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Models/ModelStoreFixture.hpp"
#include "VoxletCore/Models/PublisherHost.hpp"
#include "VoxletCore/Models/PublisherModelSource.hpp"

#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Models/ModelsFeature.hpp"
#include "Voxlet/UI/Models/ModelRowButton.hpp"
#include "Voxlet/UI/Models/ModelsSettingsView.hpp"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using State = ModelsFeature::State;
using Installation = ModelInstallationState;

// Qt keeps referring to argc and argv for as long as the application lives, so both are static.
// The instance check lets every fixture call this, and the application is left undeleted at exit.
void application() {
    static int argc = 1;
    static char name[] = "ModelsSettingsViewTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// The visible widget of that name (a replaced layout lingers until Qt deletes it).
template <class W>
W* visible(QWidget& root, const QString& name) {
    // Visibility is asked relative to the root, so a child counts as visible even while the page
    // itself has not been shown. Null is a normal answer here: the tests use it to assert that a
    // part of the page is absent.
    for (W* widget : root.findChildren<W*>(name)) {
        if (widget->isVisibleTo(&root)) return widget;
    }
    return nullptr;
}

// The reducer ignores the action and returns no effect, so the state stays exactly as passed in.
// What changes after a click in these tests is therefore the view's own doing.
ModelsSettingsView::ModelsStore inertStore(State state) {
    return ModelsSettingsView::ModelsStore(
        std::move(state), [](State&, const ModelsFeature::Action&) { return Effect<ModelsFeature::Action>::none(); });
}

// Parakeet counts as checked and on disk, while the installation states and the languages are left
// at their defaults. A test that needs an installed Whisper size has to add it.
State catalogueState(const char* engine) {
    State state;
    state.selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted(engine);
    state.availableWhisperModels = WhisperModel::allModels();
    state.parakeetStatusLoaded = true;
    state.parakeetDownloaded = true;
    return state;
}

// ---- The page over a store that holds still --------------------------------

class ModelsSettingsViewTest : public ::testing::Test {
protected:
    // Qt aborts when a widget is built without an application, so that comes before anything a
    // test body does.
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
    }
    std::shared_ptr<concurrency::ManualExecutor> main;
};

// The order enter medium, enter large, leave medium is the point of this test. A page that cleared
// its hover on whatever leave arrived would show no hover after the third event, although the
// pointer is on large.
TEST_F(ModelsSettingsViewTest, ALateExitOfOneRowLeavesTheHoverOnTheNextRow) {
    ModelsSettingsView view(inertStore(catalogueState("parakeet")));
    view.resize(600, 900);
    view.show();
    auto* medium = visible<ModelRowButton>(view, "model_row_whisper_medium");
    auto* large = visible<ModelRowButton>(view, "model_row_whisper_large-v2");
    ASSERT_TRUE(medium && large);
    // The events are made by hand and delivered with sendEvent, which returns after the handler
    // has run. The hovered row can therefore be read on the next line, without an event loop or a
    // real pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(medium, &enter);
    EXPECT_EQ(view.hoveredRowID(), QString("model_row_whisper_medium"));
    QCoreApplication::sendEvent(large, &enter);
    QCoreApplication::sendEvent(medium, &leave); // arrives after the next row's entry
    EXPECT_EQ(view.hoveredRowID(), QString("model_row_whisper_large-v2"));
    QCoreApplication::sendEvent(large, &leave);
    // The hovered row is an optional. It empties when the row that leaves is the one it names.
    EXPECT_FALSE(view.hoveredRowID());
}

// Both motion settings must reach the same end, the list open and its button reading "Expanded".
// They differ in whether the height is still animating straight after the click.
TEST_F(ModelsSettingsViewTest, MoreSizesEasesOpenUnlessMotionIsReduced) {
    for (const bool reduced : {false, true}) {
        ModelsSettingsView view(inertStore(catalogueState("parakeet")));
        view.setReduceMotion(reduced);
        view.resize(600, 1200);
        view.show();
        // Lets the events queued by show() pass first, so that the animation checked below belongs
        // to the click.
        QCoreApplication::processEvents();
        EXPECT_FALSE(visible<ModelRowButton>(view, "model_row_whisper_tiny"));
        auto* more = visible<ModelRowButton>(view, "settings_models_more_sizes");
        ASSERT_TRUE(more);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Value), "Collapsed");
        more->click();
        EXPECT_TRUE(view.showsMoreSizes());
        EXPECT_EQ(view.isAnimatingHeight(), !reduced) << (reduced ? "reduced" : "full motion");
        // The button is looked up afresh because opening can rebuild the layout. The earlier
        // pointer may then belong to a replaced widget that Qt has yet to delete.
        auto* reopened = visible<ModelRowButton>(view, "settings_models_more_sizes");
        ASSERT_TRUE(reopened);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(reopened)->text(QAccessible::Value), "Expanded");
        // Tiny counts as visible as soon as the list opens, even in the pass where the height is
        // still easing.
        EXPECT_TRUE(visible<ModelRowButton>(view, "model_row_whisper_tiny"));
    }
}

TEST_F(ModelsSettingsViewTest, RowsAnswerAssistiveTechnologyWithTheirLabelValueAndHint) {
    State state = catalogueState("whisper");
    state.selectedWhisperModel = "large-v3-turbo";
    // The state says Metal, yet the label expected below says CPU: the page words the installation
    // for the computer it runs on, not after the state's name.
    state.installationStates["large-v3-turbo"] = Installation::installedMetal;
    ModelsSettingsView view(inertStore(state));
    view.show();
    auto* active = visible<ModelRowButton>(view, "model_row_whisper_large-v3-turbo");
    // Parakeet is on disk but not the engine in use, so its hint offers the switch, where the
    // active row's hint says it is in use already.
    auto* parakeet = visible<ModelRowButton>(view, "model_row_parakeet");
    ASSERT_TRUE(active && parakeet);
    auto* a = QAccessible::queryAccessibleInterface(active);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(),
              "Large v3 Turbo. High accuracy with faster transcription.. Installed \u00B7 CPU.");
    EXPECT_EQ(a->text(QAccessible::Value), "Active");
    EXPECT_EQ(a->text(QAccessible::Description), "Currently in use");
    EXPECT_TRUE(a->state().selected);
    auto* p = QAccessible::queryAccessibleInterface(parakeet);
    EXPECT_EQ(p->text(QAccessible::Value), "Not active");
    EXPECT_EQ(p->text(QAccessible::Description), "Switches to this model");
    EXPECT_FALSE(p->state().selected);
}

// Three pages in separate blocks, each destroyed before the next is built: Whisper without Core
// ML, Parakeet, and Whisper with Core ML. The same object names stand for different kinds of
// widget among them, which is why the lookups ask for different types.
TEST_F(ModelsSettingsViewTest, TheWhisperSettingsShowCPUHereAndTheLanguageListOrItsBusyIndicator) {
    State state = catalogueState("whisper");
    {
        ModelsSettingsView view(inertStore(state));
        view.show();
        auto* acceleration = visible<QLabel>(view, "settings_models_acceleration");
        ASSERT_TRUE(acceleration);
        EXPECT_EQ(acceleration->text(), "CPU");
        bool caption = false;
        // The caption is searched by its text among all the labels; one match is enough to turn
        // the flag true and later labels can't turn it back.
        for (auto* label : view.findChildren<QLabel*>()) caption |= label->text() == "Whisper runs on the CPU of this computer.";
        EXPECT_TRUE(caption);
        // No languages yet: a busy indicator, no picker.
        EXPECT_TRUE(visible<QProgressBar>(view, "settings_models_language_loading"));
        EXPECT_FALSE(visible<QWidget>(view, "settings_models_language"));
    }
    {
        State parakeet = catalogueState("parakeet");
        ModelsSettingsView view(inertStore(parakeet));
        view.show();
        // With Parakeet the language is a plain label with a fixed text, though the state holds no
        // languages here either. The busy indicator belongs to Whisper.
        auto* language = visible<QLabel>(view, "settings_models_language");
        ASSERT_TRUE(language);
        EXPECT_EQ(language->text(), "Automatic");
    }
    {
        // Where Core ML runs, the switch between the two accelerations.
        state.enableCoreML = true;
        // The second argument is asked whether Core ML runs. The first block leaves it at its
        // default and gets the fixed "CPU" label; answering true here brings the picker.
        ModelsSettingsView view(inertStore(state), [] { return true; });
        view.show();
        // Under the name that was a label in the first block there is now a container of buttons,
        // so it is looked up as a plain QWidget and its options are read from its children.
        auto* picker = visible<QWidget>(view, "settings_models_acceleration");
        ASSERT_TRUE(picker);
        QStringList options;
        for (auto* option : picker->findChildren<QPushButton*>()) options << option->text();
        EXPECT_EQ(options, (QStringList{"Metal", "Neural Engine"}));
    }
}

// ---- The page over a real model store and the loopback host ---------------

class ModelsPageJourney : public voxlet::test::ModelStoreTest {
protected:
    // The base fixture comes first because the host used below belongs to it. Tiny is added to the
    // host after the stack was copied to disk, so a test starts with Tiny offered for download but
    // not installed.
    void SetUp() override {
        application();
        ModelStoreTest::SetUp();
        hostStack();
        copyStackToDisk();
        host->addFile("models/whisper/ggml-tiny.bin", 400000, 7);
    }
    void TearDown() override {
        // The page's store holds the client, which holds the model store.
        view.reset();
        // This function holds its own copy of the page's store. Resetting the view alone would
        // leave the client, and through it the model store, alive into the base teardown.
        storeState = nullptr;
        // The condition is never true, so this runs the main actor for the full 200 ms and lets
        // work already queued finish before the fixture is taken down.
        main->runUntil([] { return false; }, 200ms);
        ModelStoreTest::TearDown();
    }

    // Tiny is the configured Whisper size from the start, whichever engine is asked for. The
    // engine is thus the setting that tells whether a pick of Tiny took effect. The settings are
    // written before start() and before the state is read, so the model store and the page begin
    // from the same choice.
    void open(const char* engine) {
        config->selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted(engine);
        config->selectedWhisperModel = std::string("tiny");
        start();
        State initial = State::from(SettingsTable::read(config->defaults(), /*underTests=*/true));
        auto client = ModelManagerClient::live(manager);
        auto kept = config;
        // This is the feature's real reducer, with the model manager and the settings wired to the
        // fixture's own manager and configuration. Clicks therefore reach the loopback host and
        // the settings file.
        ModelsSettingsView::ModelsStore store(std::move(initial), ModelsFeature::body(),
                                              [client, kept](DependencyValues& values) {
                                                  values.set<ModelManagerClient>(client);
                                                  values.set<SettingsClient>(SettingsClient::live(kept));
                                              });
        // Copies of a store share one state: what a click in the view changes is seen through this
        // function too.
        storeState = [store] { return store.state(); };
        view = std::make_unique<ModelsSettingsView>(store);
        view->setReduceMotion(true);
        view->resize(600, 1200);
        view->show();
        // Tiny sits among the sizes hidden at first. Without this, row() would answer null for it
        // in the tests that click it.
        view->setShowMoreSizes(true);
        // Both statuses load asynchronously, and clicking earlier would act on a page that doesn't
        // yet know what is installed. A failed ASSERT leaves this helper but not the test that
        // called it.
        ASSERT_TRUE(until([&] { return storeState().parakeetStatusLoaded && !storeState().installationStates.empty(); }));
    }

    // Runs the main actor and Qt while the store's clock moves a second at a
    // time (its waits between attempts pass).
    bool until(const std::function<bool()>& done, int seconds = 60) {
        // One asked second is ten turns of up to 50 ms, and the clock advances after the tenth.
        // The default of 60 thus gives 600 turns, about 30 seconds of real waiting at most in the
        // main actor, while the store's clock moves 60 seconds.
        for (int i = 0; i < seconds * 10; ++i) {
            if (main->runUntil(done, 50ms)) return true;
            QCoreApplication::processEvents();
            if (i % 10 == 9) clock->advance(1s);
        }
        // Asks once more, because the last turn's Qt events or clock step may have met the
        // condition after it was last checked.
        return done();
    }

    // Synchronizes before reading, so that the tests compare what is written in the file and not
    // what the configuration holds in memory.
    nlohmann::json settingsFile() {
        config->defaults().synchronize();
        return nlohmann::json::parse(voxlet::test::readText(config->defaults().file()));
    }

    // Looks the row up on every call, since the page may replace its rows when the state changes.
    // A pointer kept across until() could be out of date.
    ModelRowButton* row(const char* name) { return visible<ModelRowButton>(*view, name); }

    std::function<State()> storeState;
    std::unique_ptr<ModelsSettingsView> view;
};

TEST_F(ModelsPageJourney, DownloadOnTinyShowsItsProgressThenMakesItActive) {
    open("parakeet");
    ASSERT_TRUE(row("model_row_whisper_tiny"));
    EXPECT_EQ(row("model_row_whisper_tiny")->content().trailing, QString("Download"));
    row("model_row_whisper_tiny")->click();
    // Checked before the main actor runs again: the progress has to appear with the click itself,
    // not with the first bytes.
    EXPECT_TRUE(visible<QWidget>(*view, "settings_models_download_progress"));
    // The row is tested for null as well, because the condition can be asked at a moment when the
    // page shows no such row.
    ASSERT_TRUE(until([&] { return row("model_row_whisper_tiny") && row("model_row_whisper_tiny")->content().active; }));
    EXPECT_FALSE(visible<QWidget>(*view, "settings_models_download_progress"));
    const auto file = settingsFile();
    EXPECT_EQ(file.value("selectedTranscriptionEngine", ""), "whisper");
    EXPECT_EQ(file.value("selectedWhisperModel", ""), "tiny");
}

TEST_F(ModelsPageJourney, ThePageNamesTheSourceInForce) {
    open("parakeet");
    auto* source = visible<QLabel>(*view, "settings_models_source");
    ASSERT_TRUE(source);
    // The address is taken from the host and not written out, since it is known only once the host
    // runs.
    EXPECT_EQ(source->text().toStdString(), "Models come from the model host at " + host->baseURL() + ".");
}

TEST_F(ModelsPageJourney, AnUnreadableListingOfAModelNotNeededIsAWarningOnThePage) {
    voxlet::test::PublisherHost publishers;
    auto published = stackPaths();
    published.push_back("models/whisper/ggml-tiny.bin");
    publishers.publishCatalogue(host->root(), published);
    // Only the listing of this one repository answers with an error; the models the setup needs
    // come from elsewhere and stay reachable.
    publishers.setFaults({{{"path", "listing/ggerganov/whisper.cpp"}, {"status", 500}}});
    usePublishers(publishers.hubURL());
    // The setup's sync needs neither Whisper nor its listing: it ends ready.
    start();
    run([m = manager]() -> concurrency::Task<void> { co_await m->ensureRequiredModelsReady(false); });
    ASSERT_TRUE(manager->state().isReady());
    // open() starts the store itself, so the one used for the setup is stopped first. The warning
    // is thus shown by a page over a freshly started store.
    stopStore();

    open("parakeet");
    auto* warning = visible<QLabel>(*view, "settings_models_source_warning");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->text().toStdString(),
              "\u26A0 The models of ggerganov/whisper.cpp can't be fetched now: Network error: Couldn't read "
              "ggerganov/whisper.cpp's file listing at " + publishers.hubURL() +
                  "api/models/ggerganov/whisper.cpp/tree/c0ffee01?recursive=true: HTTP 500");
}

TEST_F(ModelsPageJourney, AWhisperSizeFromItsPublisherWhoseSHA256DiffersShowsInTheErrorRowAndIsNotUsed) {
    voxlet::test::PublisherHost publishers;
    auto published = stackPaths();
    published.push_back("models/whisper/ggml-tiny.bin");
    publishers.publishCatalogue(host->root(), published);
    // The listing announces a digest that the file's bytes don't have. The transfer itself
    // succeeds, and the failure arises in the comparison afterwards.
    publishers.setFaults({{{"path", "ggerganov/whisper.cpp/ggml-tiny.bin"}, {"listedDigest", std::string(64, '0')}}});
    usePublishers(publishers.hubURL());
    open("parakeet");
    EXPECT_EQ(visible<QLabel>(*view, "settings_models_source")->text().toStdString(),
              "Models come from the models' publishers at 127.0.0.1.");
    row("model_row_whisper_tiny")->click();
    ASSERT_TRUE(until([&] { return visible<QWidget>(*view, "settings_models_download_error") != nullptr; }));
    EXPECT_EQ(visible<QLabel>(*view, "settings_models_download_error_message")->text().toStdString(),
              "Integrity check failed for models/whisper/ggml-tiny.bin: its SHA-256 differs from the listed one, so "
              "the download was removed.");
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/whisper/ggml-tiny.bin"));
    // A failed pick must leave the choice alone: the file still names the engine that open() set.
    EXPECT_EQ(settingsFile().value("selectedTranscriptionEngine", ""), "parakeet");
}

TEST_F(ModelsPageJourney, ACutTransferShowsTheFailureAndTryAgainRecovers) {
    // The fault stays in force until it is cleared, so a repeated attempt is cut as well. The
    // error appears once the store gives up, and until() moves the clock through the waits before
    // that.
    host->setFaults({{{"path", "models/whisper/ggml-tiny.bin"}, {"cutAfter", 1000}}});
    open("parakeet");
    row("model_row_whisper_tiny")->click();
    ASSERT_TRUE(until([&] { return visible<QWidget>(*view, "settings_models_download_error") != nullptr; }));
    auto* title = visible<QLabel>(*view, "settings_models_download_error_title");
    ASSERT_TRUE(title);
    // Compares the end of the title only, leaving room for a mark in front of it.
    EXPECT_TRUE(title->text().endsWith("Couldn't download Tiny")) << title->text().toStdString();
    auto* message = visible<QLabel>(*view, "settings_models_download_error_message");
    ASSERT_TRUE(message && storeState().downloadError);
    // The page must show the store's own description word for word, so the expected text is read
    // from the state instead of being repeated here.
    EXPECT_EQ(message->text().toStdString(), storeState().downloadError->description());
    EXPECT_EQ(settingsFile().value("selectedTranscriptionEngine", ""), "parakeet");

    host->clearFaults();
    visible<QPushButton>(*view, "settings_models_try_again")->click();
    ASSERT_TRUE(until([&] { return row("model_row_whisper_tiny") && row("model_row_whisper_tiny")->content().active; }));
    EXPECT_EQ(settingsFile().value("selectedWhisperModel", ""), "tiny");
}

TEST_F(ModelsPageJourney, CancellingATrickledTransferKeepsTheOldEngineAndStopsTheTransfer) {
    // In chunks of 2048 bytes a file of 400000 takes 196 of them with a pause between, which
    // leaves time to cancel while the transfer is under way.
    host->setFaults({{{"path", "models/whisper/ggml-tiny.bin"}, {"trickle", {{"chunk", 2048}, {"interval", 0.05}}}}});
    open("parakeet");
    row("model_row_whisper_tiny")->click();
    // Both bounds are strict: at 0 nothing would have arrived yet, and at 1 there would be no
    // transfer left to cancel.
    ASSERT_TRUE(until([&] { return manager->downloadProgress() > 0.0 && manager->downloadProgress() < 1.0; }));
    visible<QPushButton>(*view, "settings_models_cancel_download")->click();
    // Five seconds instead of the default sixty, which is 50 turns: the cancel has to take hold
    // soon.
    ASSERT_TRUE(until([&] { return !manager->isDownloading(); }, 5));
    EXPECT_FALSE(visible<QWidget>(*view, "settings_models_download_progress"));
    EXPECT_EQ(settingsFile().value("selectedTranscriptionEngine", ""), "parakeet");
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/whisper/ggml-tiny.bin"));
    // Nothing more is fetched once it stopped.
    const auto asked = host->requests("models/whisper/ggml-tiny.bin").size();
    main->runUntil([] { return false; }, 500ms);
    EXPECT_EQ(host->requests("models/whisper/ggml-tiny.bin").size(), asked);
}

TEST_F(ModelsPageJourney, ParakeetOnDiskBecomesTheEngineAtOnceWithoutAskingTheHost) {
    std::filesystem::create_directories((modelsDir / "models/whisper").string());
    // Whisper is the engine at first here, so its model is put on disk before the store starts.
    // Otherwise the store could need it from the host, and the request count below would no longer
    // speak for Parakeet alone.
    std::filesystem::copy_file(host->root() / "models/whisper/ggml-tiny.bin", modelsDir / "models/whisper/ggml-tiny.bin");
    open("whisper");
    const auto asked = host->requests().size();
    ASSERT_TRUE(row("model_row_parakeet"));
    row("model_row_parakeet")->click();
    // Read right after the click, without running the main actor: the switch doesn't wait for
    // asynchronous work.
    EXPECT_EQ(storeState().selectedTranscriptionEngine, TranscriptionEngineType::parakeet);
    EXPECT_EQ(settingsFile().value("selectedTranscriptionEngine", ""), "parakeet");
    // Gives a request that starts late 300 ms to show up in the count.
    main->runUntil([] { return false; }, 300ms);
    EXPECT_EQ(host->requests().size(), asked);
    EXPECT_TRUE(row("model_row_parakeet")->content().active);
}

TEST_F(ModelsPageJourney, AVoiceStyleFailureLandingAsTinyArrivesDoesNotFailThePick) {
    open("parakeet");
    // Another caller's failed voice-style fetch lands on the store's state
    // the moment Tiny's transfer ends, before the pick's call reads it back.
    // (A real fetch queues behind the transfer and fails only later, so the
    // moment is forced here.)
    auto began = std::make_shared<bool>(false);
    auto stale = parts().published.isDownloading.subscribe([this, began](const bool& downloading) {
        if (downloading) *began = true;
        if (downloading || !*began) return;
        parts().published.state = ModelState::error(ModelError::invalidVoiceStyle("T2"));
    });
    row("model_row_whisper_tiny")->click();
    // Ends either way: the row active, or the pick failed.
    ASSERT_TRUE(until([&] {
        return storeState().downloadError ||
               (row("model_row_whisper_tiny") && row("model_row_whisper_tiny")->content().active);
    }));
    // Shows that the handler saw a transfer. Without it the test could pass with the error never
    // having been put in the way.
    EXPECT_TRUE(*began);
    EXPECT_FALSE(storeState().downloadError);
    EXPECT_FALSE(visible<QWidget>(*view, "settings_models_download_error"));
    const auto file = settingsFile();
    EXPECT_EQ(file.value("selectedTranscriptionEngine", ""), "whisper");
    EXPECT_EQ(file.value("selectedWhisperModel", ""), "tiny");
}

} // namespace
} // namespace voxlet::app::test
