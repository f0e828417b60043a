// The shell's parts that need neither a desktop nor the object graph: the
// tray menu's model and view, the delegate's streams, the intent, and the
// composition root's small decisions.
#include "Voxlet/App/AppCompositionRoot.hpp"
#include "Voxlet/App/AppDelegate.hpp"
#include "Voxlet/App/LaunchReadiness.hpp"
#include "Voxlet/App/ProcessTextIntent.hpp"
#include "Voxlet/App/ShutdownWatchdog.hpp"
#include "Voxlet/App/VoxletApp.hpp"
#include "Voxlet/App/VoxletAppEntryPoint.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Session/AppSessionClient.hpp"
#include "Voxlet/UI/App/TrayMenu.hpp"
#include "Voxlet/UI/App/TrayMenuModel.hpp"

#include "../Logic/Lifecycle/ClientTestSupport.hpp"

#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"
#include "VoxletCore/Audio/FakeAudioSystem.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;

// ---- The menu model

struct CommandRow {
    std::string title;
    bool enabled;
};

// One row of the table below: the engine state and whether the models are ready, then the expected
// title and state of the two buttons that change their wording. Transcribe Again keeps its title,
// so a flag is enough for it.
struct MenuCase {
    AudioEngineState engine;
    bool modelsReady;
    CommandRow read, listen;
    bool transcribeAgainEnabled;
};

// Looks through the top level alone, not through submenus. The result refers into the given
// vector, so callers must keep that vector in a named variable; passing the temporary returned by
// trayMenuEntries would leave the reference dangling.
const TrayMenuEntry& entry(const std::vector<TrayMenuEntry>& entries, const std::string& identifier) {
    for (const auto& candidate : entries) {
        if (candidate.identifier == identifier) return candidate;
    }
    // ADD_FAILURE records the failure and goes on, so something must still be returned. The static
    // entry outlives the call, and the caller's further checks run against its default values.
    static const TrayMenuEntry none;
    ADD_FAILURE() << "no entry " << identifier;
    return none;
}

TEST(TrayMenuModel, commandsFollowTheEngineStatusAndTheModels) {
    const auto failed = AudioEngineState::makeFailed("The microphone went away");
    // The rows pair each engine state with ready and missing models. A button that stops running
    // work stays enabled without models, so work under way can be ended, while a button that
    // starts work needs them. Just one kind of work runs at a time: while recording, Read
    // Selection is off, and while speaking, Listen is off. A failed engine behaves like an idle
    // one, so the user can try again.
    const std::vector<MenuCase> cases{
        {AudioEngineState::idle, true, {"Read Selection", true}, {"Listen", true}, true},
        {AudioEngineState::idle, false, {"Read Selection", false}, {"Listen", false}, false},
        {AudioEngineState::recording, true, {"Read Selection", false}, {"Stop Listening", true}, false},
        {AudioEngineState::recording, false, {"Read Selection", false}, {"Stop Listening", true}, false},
        {AudioEngineState::transcribing, true, {"Read Selection", false}, {"Stop Transcribing", true}, false},
        {AudioEngineState::transcribing, false, {"Read Selection", false}, {"Stop Transcribing", true}, false},
        {AudioEngineState::speaking, true, {"Stop Reading", true}, {"Listen", false}, false},
        {AudioEngineState::speaking, false, {"Stop Reading", true}, {"Listen", false}, false},
        {failed, true, {"Read Selection", true}, {"Listen", true}, true},
        {failed, false, {"Read Selection", false}, {"Listen", false}, false},
    };
    for (const auto& c : cases) {
        // Names the row in failure messages, as the checks below are the same for all ten.
        SCOPED_TRACE(c.engine.description() + (c.modelsReady ? ", models ready" : ", models missing"));
        TrayMenuInputs inputs{c.engine, c.modelsReady ? ModelState::ready() : ModelState::missing({"models/parakeet"}),
                              std::nullopt, std::nullopt};
        const auto entries = trayMenuEntries(inputs);
        const auto& read = entry(entries, "menu_read_button");
        const auto& listen = entry(entries, "menu_listen_button");
        const auto& again = entry(entries, "menu_recompute_last_button");
        EXPECT_EQ(read.title, c.read.title);
        EXPECT_EQ(read.enabled, c.read.enabled);
        EXPECT_EQ(listen.title, c.listen.title);
        EXPECT_EQ(listen.enabled, c.listen.enabled);
        EXPECT_EQ(again.title, "Transcribe Again");
        EXPECT_EQ(again.enabled, c.transcribeAgainEnabled);
        EXPECT_TRUE(entry(entries, "menu_quit_button").enabled);
        // The status line shows only while the models are not ready.
        const bool hasStatusLine = entries.size() > 1 && entries[1].kind == TrayMenuEntry::Kind::statusLine;
        EXPECT_EQ(hasStatusLine, !c.modelsReady);
    }
}

TEST(TrayMenuModel, entriesInTheirOrderWithTheirCommands) {
    const auto entries = trayMenuEntries(TrayMenuInputs{AudioEngineState::idle, ModelState::ready(), {}, {}});
    std::vector<std::pair<TrayMenuEntry::Kind, std::string>> shape;
    // Texts and dividers have no identifier, so their title stands in: "Voxlet" for the heading
    // and an empty string for a divider. One list then describes the whole top level, and a moved,
    // missing or extra entry changes it.
    for (const auto& e : entries) shape.emplace_back(e.kind, e.identifier.empty() ? e.title : e.identifier);
    using K = TrayMenuEntry::Kind;
    const std::vector<std::pair<TrayMenuEntry::Kind, std::string>> expected{
        {K::text, "Voxlet"},
        {K::divider, ""},
        {K::button, "menu_read_button"},
        {K::button, "menu_listen_button"},
        {K::button, "menu_recompute_last_button"},
        {K::divider, ""},
        {K::submenu, "menu_voices"},
        {K::divider, ""},
        {K::button, "menu_history_button"},
        {K::divider, ""},
        {K::button, "menu_about_button"},
        {K::button, "menu_settings_button"},
        {K::divider, ""},
        {K::button, "menu_quit_button"},
    };
    EXPECT_EQ(shape, expected);
    // The heading is plain text and must not look like something to choose.
    EXPECT_FALSE(entries[0].enabled);
    const std::vector<std::pair<std::string, std::string>> titles{
        {"menu_history_button", "History..."}, {"menu_about_button", "About"}, {"menu_settings_button", "Settings..."}};
    for (const auto& [identifier, title] : titles) {
        EXPECT_EQ(entry(entries, identifier).title, title);
        EXPECT_TRUE(entry(entries, identifier).enabled);
    }
    EXPECT_EQ(entry(entries, "menu_history_button").command, TrayMenuCommand::history);
    EXPECT_EQ(entry(entries, "menu_about_button").command, TrayMenuCommand::about);
    EXPECT_EQ(entry(entries, "menu_settings_button").command, TrayMenuCommand::settings);
}

TEST(TrayMenuModel, theVoicesSubmenuMarksTheChosenVoiceAndNamesThePersonas) {
    TrayMenuInputs inputs{AudioEngineState::idle, ModelState::ready(), {}, {}};
    // The first two ids have personas, Clara and Julian; the third has none. Choosing M1, which is
    // not the first, shows that the check mark follows the selected id and not the position.
    inputs.voices = {VoiceInfo("F1"), VoiceInfo("M1"), VoiceInfo("Z9")};
    inputs.selectedVoiceID = "M1";
    const auto entries = trayMenuEntries(inputs);
    const auto& voices = entry(entries, "menu_voices");
    EXPECT_EQ(voices.title, "Voices");
    std::vector<std::tuple<TrayMenuEntry::Kind, std::string, std::string>> shape;
    for (const auto& e : voices.children) shape.emplace_back(e.kind, e.title, e.voiceID);
    using K = TrayMenuEntry::Kind;
    // A voice without persona keeps its plain id.
    EXPECT_EQ(shape, (std::vector<std::tuple<K, std::string, std::string>>{{K::button, "Clara", "F1"},
                                                                          {K::button, "\u2713 Julian", "M1"},
                                                                          {K::button, "Z9", "Z9"},
                                                                          {K::divider, "", ""},
                                                                          {K::button, "Voice Settings...", ""}}));
    // The children are three voices, a divider and the settings entry, so index 0 is a voice and
    // index 4 the way to the settings.
    EXPECT_EQ(voices.children[0].command, TrayMenuCommand::selectVoice);
    EXPECT_EQ(voices.children[4].command, TrayMenuCommand::voiceSettings);

    inputs.voices.clear();
    // Kept in a variable of its own because entry returns a reference into it.
    const auto emptyEntries = trayMenuEntries(inputs);
    const auto& empty = entry(emptyEntries, "menu_voices");
    // Without voices a disabled placeholder takes their place. The divider and the settings entry
    // remain, so the submenu is not empty and still leads to the settings.
    ASSERT_EQ(empty.children.size(), 3u);
    EXPECT_EQ(empty.children[0].title, "No available voices");
    EXPECT_FALSE(empty.children[0].enabled);
    EXPECT_EQ(empty.children[2].title, "Voice Settings...");
}

// A voice's entry carries an id, while the feature's action wants the whole voice. trayVoiceAction
// therefore looks the id up in the state's list: M2 is found there, M9 is not and gives no action,
// as may happen when the menu was drawn from an older list.
TEST(TrayMenuModel, aChosenVoiceIsTheVoicesSelectionOfThatVoice) {
    auto state = AppFeature::State::initial();
    state.settings.voices.voices = {VoiceInfo("F1"), VoiceInfo("M2")};
    EXPECT_EQ(trayVoiceAction(state, "M2"),
              AppFeature::voices(VoicesFeature::view(VoicesFeature::View::SelectTapped{VoiceInfo("M2")})));
    EXPECT_EQ(trayVoiceAction(state, "M9"), std::nullopt);
    // The window entries send nothing; the shell opens their windows.
    for (auto command : {TrayMenuCommand::history, TrayMenuCommand::about, TrayMenuCommand::settings,
                         TrayMenuCommand::voiceSettings, TrayMenuCommand::selectVoice}) {
        // selectVoice belongs in this list because the command alone does not say which voice;
        // that route goes through trayVoiceAction.
        EXPECT_EQ(trayMenuAction(command), std::nullopt);
    }
}

TEST(TrayMenuModel, transcribeAgainNeedsAKeptCapture) {
    // The inputs leave hasLatestCapture at its default, which counts as a kept capture. The other
    // tests in this group rely on that as well.
    TrayMenuInputs inputs{AudioEngineState::idle, ModelState::ready(), {}, {}};
    const auto kept = trayMenuEntries(inputs);
    EXPECT_TRUE(entry(kept, "menu_recompute_last_button").enabled);
    // After a restart that removed the last recording.
    inputs.hasLatestCapture = false;
    const auto removed = trayMenuEntries(inputs);
    EXPECT_FALSE(entry(removed, "menu_recompute_last_button").enabled);
    // A missing capture must not switch off the commands that do not need one.
    EXPECT_TRUE(entry(removed, "menu_listen_button").enabled);
}

TEST(TrayMenuModel, statusLineTexts) {
    // The percentage is cut off, not rounded: 0.427 gives 42, and 0.999 gives 99, so 100% appears
    // at 1.0 and not before. A value that is not a number or lies outside the range, such as 7.5,
    // drops the figure and keeps the word. Ready models give no text, which is what removes the
    // line from the menu.
    const std::vector<std::pair<ModelState, std::optional<std::string>>> cases{
        {ModelState::initializing(), "Checking local models..."},
        {ModelState::downloading(0.427), "Downloading... 42%"},
        {ModelState::downloading(0.0), "Downloading... 0%"},
        {ModelState::downloading(0.999), "Downloading... 99%"},
        {ModelState::downloading(1.0), "Downloading... 100%"},
        {ModelState::downloading(std::nan("")), "Downloading..."},
        {ModelState::downloading(7.5), "Downloading..."},
        {ModelState::missing({"a"}), "Missing Models"},
        // Short: the whole failure is on the Models page the line opens.
        {ModelState::error(ModelError::networkError("Couldn't read a/b's current revision at huggingface.co: "
                                                    "Couldn't resolve host name")),
         "Error: Couldn't reach huggingface.co"},
        {ModelState::error(ModelError::integrityFailure("models/parakeet/vocab.txt")),
         "Error: Couldn't download models"},
        {ModelState::ready(), std::nullopt},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(modelStatusLine(state), text);

    // Index 1 is the status line again. It is more than a message: in the error case it is enabled
    // and its command leads to the model settings.
    const auto error = trayMenuEntries(TrayMenuInputs{AudioEngineState::idle, ModelState::error(ModelError::rangeNotSatisfiable()), {}, {}});
    EXPECT_EQ(error[1].colour, TrayMenuEntry::Colour::red);
    EXPECT_EQ(error[1].command, TrayMenuCommand::modelSettings);
    EXPECT_TRUE(error[1].enabled);
    const auto downloading = trayMenuEntries(TrayMenuInputs{AudioEngineState::idle, ModelState::downloading(0.427), {}, {}});
    EXPECT_EQ(downloading[1].colour, TrayMenuEntry::Colour::secondary);
    // Downloading: nothing can run yet.
    EXPECT_FALSE(entry(downloading, "menu_read_button").enabled);
    EXPECT_FALSE(entry(downloading, "menu_listen_button").enabled);
    EXPECT_FALSE(entry(downloading, "menu_recompute_last_button").enabled);
}

TEST(TrayMenuModel, theStoredHotKeysAreTheKeyEquivalents) {
    // One hot key is stored and the other is not, so the test also shows that a shortcut does not
    // spill over to a neighbouring entry.
    const HotKey read{KeyCodeTable::key6, KeyCodeTable::commandFlag};
    const auto entries = trayMenuEntries(TrayMenuInputs{AudioEngineState::idle, ModelState::ready(), read, std::nullopt});
    EXPECT_EQ(entry(entries, "menu_read_button").shortcut, read);
    EXPECT_EQ(entry(entries, "menu_listen_button").shortcut, std::nullopt);
    EXPECT_EQ(entry(entries, "menu_recompute_last_button").shortcut, std::nullopt);
}

TEST(TrayMenuModel, eachCommandSendsItsRootAction) {
    using Session = AppSessionFeature;
    using Engine = AudioEngineFeature;
    // Both stop commands lead to the same engine action, so the engine, not the menu, decides what
    // there is to stop. The none command, carried by entries that do nothing, gives no action.
    const std::vector<std::pair<TrayMenuCommand, std::optional<AppFeature::Action>>> cases{
        {TrayMenuCommand::readSelection, AppFeature::appSession(Session::view(Session::View::ReadSelectionTriggered{}))},
        {TrayMenuCommand::stopReading,
         AppFeature::appSession(Session::audioEngine(Engine::view(Engine::View::StopTriggered{})))},
        {TrayMenuCommand::listen, AppFeature::appSession(Session::view(Session::View::ListenTriggered{}))},
        {TrayMenuCommand::stopTranscribing,
         AppFeature::appSession(Session::audioEngine(Engine::view(Engine::View::StopTriggered{})))},
        {TrayMenuCommand::transcribeAgain,
         AppFeature::appSession(Session::view(Session::View::RecomputeLastTranscriptionTriggered{}))},
        {TrayMenuCommand::quit, AppFeature::lifecycle(AppLifecycleFeature::QuitRequested{})},
        {TrayMenuCommand::none, std::nullopt},
    };
    for (const auto& [command, action] : cases) EXPECT_EQ(trayMenuAction(command), action);
}

TEST(TrayMenuModel, theIconShowsTheBadgeWhileAudioIsBusy) {
    EXPECT_EQ(trayIconName(AudioEngineState::idle), "waveform");
    // Recording and reading are normal work: a neutral activity badge, no
    // alarm.
    EXPECT_EQ(trayIconName(AudioEngineState::recording), "waveform.badge.activity");
    EXPECT_EQ(trayIconName(AudioEngineState::transcribing), "waveform.badge.activity");
    EXPECT_EQ(trayIconName(AudioEngineState::speaking), "waveform.badge.activity");
    // After a failure nothing is running, so the plain icon returns; the badge stands for
    // activity, not for errors.
    EXPECT_EQ(trayIconName(AudioEngineState::makeFailed("x")), "waveform");
}

// ---- The menu view

class TrayMenuView : public ::testing::Test {
protected:
    // QApplication keeps references to argc and argv for its whole life, so both must be static
    // and not locals of this function. A process may have just one application object, hence the
    // check for an existing one, and it is not deleted when the suite ends.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "AppShellTests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};

TEST_F(TrayMenuView, drawsTheModelWithIdentifiersStatesAndKeysAndSendsTheChosenCommand) {
    TrayMenu tray;
    // Escape (key code 53) needs no keyboard layout, so it shows without a display.
    const HotKey listen{53, KeyCodeTable::commandFlag};
    tray.render(trayMenuEntries(TrayMenuInputs{AudioEngineState::recording, ModelState::ready(), std::nullopt, listen}));
    auto* menu = tray.menu();
    // The entries' identifiers become Qt object names, so the actions can be found without relying
    // on their position or text.
    auto* read = menu->findChild<QAction*>("menu_read_button");
    auto* stop = menu->findChild<QAction*>("menu_listen_button");
    auto* quit = menu->findChild<QAction*>("menu_quit_button");
    ASSERT_TRUE(read && stop && quit);
    EXPECT_EQ(read->text(), "Read Selection");
    EXPECT_FALSE(read->isEnabled());
    // Read Selection has no stored key here, so its QAction has no shortcut. The listen action
    // below has one, yet its QAction stays empty too: the key is drawn as text after the tab, and
    // the menu itself does not react to it.
    EXPECT_TRUE(read->shortcut().isEmpty());
    // The key equivalent, after the tab, names Super as this desktop does.
    EXPECT_EQ(stop->text(), "Stop Listening\tSuper+Esc");
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(stop->shortcut().isEmpty());

    std::vector<TrayMenuCommand> chosen;
    // The signal is emitted during trigger, so chosen can be checked right after the calls without
    // running an event loop.
    QObject::connect(&tray, &TrayMenu::commandChosen, [&](TrayMenuCommand command) { chosen.push_back(command); });
    stop->trigger();
    quit->trigger();
    // The entry reads "Stop Listening" but still sends listen: the command works as a toggle, and
    // just the title follows the engine state.
    EXPECT_EQ(chosen, (std::vector<TrayMenuCommand>{TrayMenuCommand::listen, TrayMenuCommand::quit}));

    // A new state redraws: the engine went idle.
    tray.render(trayMenuEntries(TrayMenuInputs{AudioEngineState::idle, ModelState::ready(), std::nullopt, listen}));
    // The action is looked up again by name instead of through the old pointer, because a redraw
    // may have replaced it.
    EXPECT_EQ(menu->findChild<QAction*>("menu_listen_button")->text(), "Listen\tSuper+Esc");
    // Exactly one match means that no action of the earlier drawing is left under the same name,
    // where a lookup could find the stale one.
    EXPECT_EQ(menu->findChildren<QAction*>("menu_listen_button").size(), 1);

    tray.setIconName(trayIconName(AudioEngineState::speaking));
    EXPECT_EQ(tray.iconName(), "waveform.badge.activity");
    EXPECT_FALSE(tray.trayIcon()->icon().isNull());
}

TEST_F(TrayMenuView, theVoicesSubmenuSendsTheChosenVoiceAndALeftClickOpensTheMenu) {
    TrayMenu tray;
    TrayMenuInputs inputs{AudioEngineState::idle, ModelState::ready(), std::nullopt, std::nullopt};
    inputs.voices = {VoiceInfo("F1"), VoiceInfo("M1")};
    inputs.selectedVoiceID = "F1";
    tray.render(trayMenuEntries(inputs));
    auto* voices = tray.menu()->findChild<QMenu*>("menu_voices");
    ASSERT_TRUE(voices);
    EXPECT_EQ(voices->title(), "Voices");
    // Inside the submenu the object name is the voice's id, not a menu identifier, so the persona
    // shown to the user plays no part in the lookup.
    auto* julian = voices->findChild<QAction*>("M1");
    ASSERT_TRUE(julian);
    EXPECT_EQ(julian->text(), "Julian");
    EXPECT_EQ(voices->findChild<QAction*>("F1")->text(), "\u2713 Clara");
    // No hot key stored: no key equivalent.
    EXPECT_EQ(tray.menu()->findChild<QAction*>("menu_listen_button")->text(), "Listen");

    std::vector<std::string> chosen;
    QObject::connect(&tray, &TrayMenu::voiceChosen, [&](const std::string& id) { chosen.push_back(id); });
    julian->trigger();
    // The voice goes out through its own signal, which carries the id; commandChosen has room for
    // the command alone.
    EXPECT_EQ(chosen, std::vector<std::string>{"M1"});

    int refreshes = 0;
    // Fires before the menu appears, which gives its owner the chance to bring the entries up to
    // date.
    QObject::connect(&tray, &TrayMenu::aboutToShowMenu, [&] { ++refreshes; });
    EXPECT_FALSE(tray.menu()->isVisible());
    // Emitting the icon's signal by hand stands in for a left click, which Qt reports as Trigger.
    // No tray host is needed for it.
    emit tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.menu()->isVisible());
    EXPECT_GE(refreshes, 1);
    tray.menu()->hide();
    // Other activations (a double or middle click) leave it closed.
    emit tray.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(tray.menu()->isVisible());
}

// Each percent of a download changes the entries while the menu may be
// open: an open Voices submenu must stay under the pointer.
TEST_F(TrayMenuView, entriesThatChangeWhileTheMenuIsOpenAreDrawnWhenItCloses) {
    TrayMenu tray;
    // A download is used because its status line changes with the percentage, which gives render
    // something new while the menu is open.
    TrayMenuInputs inputs{AudioEngineState::idle, ModelState::downloading(0.41), std::nullopt, std::nullopt};
    inputs.voices = {VoiceInfo("F1"), VoiceInfo("M1")};
    inputs.selectedVoiceID = "F1";
    tray.render(trayMenuEntries(inputs));
    tray.menu()->popup(QPoint(0, 0));
    ASSERT_TRUE(tray.menu()->isVisible());
    // A QPointer turns null when its object is deleted. The checks below can therefore ask whether
    // the open submenu survived, where a plain pointer would just dangle.
    QPointer<QMenu> voices = tray.menu()->findChild<QMenu*>("menu_voices");
    ASSERT_TRUE(voices);
    QPointer<QAction> julian = voices->findChild<QAction*>("M1");
    const auto statusBefore = tray.menu()->actions().size();

    inputs.modelStatus = ModelState::downloading(0.42);
    tray.render(trayMenuEntries(inputs));
    inputs.modelStatus = ModelState::downloading(0.43);
    inputs.selectedVoiceID = "M1";
    // Two renders arrive while the menu is open, the second with another voice chosen. Neither may
    // touch the visible entries, and at closing the later one counts.
    tray.render(trayMenuEntries(inputs));
    // Objects given to deleteLater go away when their DeferredDelete event is delivered, and
    // processEvents alone does not deliver it here. Sending these events explicitly exposes a
    // submenu that was already marked for deletion; without this line the checks below could pass
    // too early.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(voices) << "the open menu's submenu is still there";
    EXPECT_TRUE(julian);
    EXPECT_EQ(tray.menu()->actions().size(), statusBefore);

    tray.menu()->hide();
    // Lets work queued by the closing run first, then removes what the redraw discarded, so the
    // lookup by name below meets the new submenu and not the old one.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* redrawn = tray.menu()->findChild<QMenu*>("menu_voices");
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(redrawn->findChild<QAction*>("M1")->text(), "\u2713 Julian") << "the last entries, drawn once it closed";
}

// ---- The delegate's streams

class DelegateStreams : public ::testing::Test {
protected:
    // Jobs for the main actor wait in this executor until a test runs them, so a test can look at
    // the state before and after a hop. The order of the members matters: they are built from top
    // to bottom, and the delegate takes its client from log.
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    RecordedLog log;
    AppDelegate delegate{log.client()};

    // Collects the values up to the end of the stream. The loop stops when next gives nothing, so
    // the tests finish the stream before they call this; an open stream would leave the reader
    // waiting for another value.
    template <class T>
    std::vector<T> drain(concurrency::AsyncStream<T>& stream) {
        // The coroutine reaches stream through the closure's capture, and captures live in the
        // closure object, not in the coroutine's frame. The named variable keeps that object alive
        // until run returns; calling a temporary lambda and running its task later would read a
        // destroyed capture.
        auto read = [&stream]() -> concurrency::Task<std::vector<T>> {
            std::vector<T> values;
            while (auto value = co_await stream.next()) values.push_back(*value);
            co_return values;
        };
        return run(*main, read());
    }
};

// The delegate keeps one continuation per kind of event, with an id for its subscription. A new
// stream replaces the old one, and the old one's cleanup comes later as a main-actor job, when the
// new one is already registered. The id lets that late cleanup see that the registration is no
// longer its own.
TEST_F(DelegateStreams, aSecondStreamFinishesTheFirstAndTheFirstsEndLeavesTheSecond) {
    auto first = delegate.makeServiceEvents();
    const auto firstID = delegate.serviceEventsSubscriptionID;
    delegate.readSelectionFromService(std::string("one"));
    // Registering the second stream finishes the first, which is why the first can be drained
    // below without an explicit finish.
    auto second = delegate.makeServiceEvents();
    ASSERT_TRUE(delegate.serviceEventsSubscriptionID);
    EXPECT_NE(delegate.serviceEventsSubscriptionID, firstID);
    // The first got what was yielded while it was registered, then ended.
    EXPECT_EQ(drain(first), std::vector<AppServiceEvent>{AppServiceEvent{"one"}});
    // Runs what is still queued from the first stream's end. Cleanup that ignored the id would
    // clear the second registration here, and the text "two" would be lost.
    main->runUntilIdle();
    // Its termination ran and left the second in place.
    ASSERT_TRUE(delegate.serviceEventsContinuation);
    delegate.readSelectionFromService(std::string("two"));
    delegate.serviceEventsContinuation->finish();
    EXPECT_EQ(drain(second), std::vector<AppServiceEvent>{AppServiceEvent{"two"}});
    main->runUntilIdle();
    // The second's own end clears the kind.
    EXPECT_FALSE(delegate.serviceEventsContinuation);
    EXPECT_FALSE(delegate.serviceEventsSubscriptionID);
}

// The streams buffer. An event published between the making of a stream and the start of its
// reader, as happens during launch, is delivered later and in its order.
TEST_F(DelegateStreams, eventsYieldedBeforeTheReaderStartsAreKept) {
    auto events = delegate.makeDelegateEvents();
    auto shortcuts = delegate.makeShortcutEvents();
    delegate.applicationDidFinishLaunching();
    delegate.publishShortcut(AppShortcutEvent::listen);
    delegate.publishShortcut(AppShortcutEvent::readSelection);
    // Finishing marks the end but does not discard what is buffered, so the events published above
    // are still read.
    delegate.delegateEventsContinuation->finish();
    delegate.shortcutEventsContinuation->finish();
    EXPECT_EQ(drain(events), std::vector<AppDelegateEvent>{AppDelegateEvent::didFinishLaunching});
    EXPECT_EQ(drain(shortcuts), (std::vector<AppShortcutEvent>{AppShortcutEvent::listen, AppShortcutEvent::readSelection}));
}

TEST_F(DelegateStreams, servicesTextsAreForwardedUnchangedButAnEmptyOrMissingTextIsDropped) {
    auto events = delegate.makeServiceEvents();
    delegate.readSelectionFromService(std::string(" "));
    delegate.readSelectionFromService(std::string(""));
    delegate.readSelectionFromService(std::nullopt);
    delegate.readSelectionFromService(std::string("Grüße\n"));
    delegate.serviceEventsContinuation->finish();
    // A single space counts as text and is passed on untrimmed, as is the trailing newline, so
    // whitespace is left to the receiver.
    EXPECT_EQ(drain(events), (std::vector<AppServiceEvent>{AppServiceEvent{" "}, AppServiceEvent{"Grüße\n"}}));
    // Of the four calls two carry nothing, the empty string and the missing value. Both take the
    // same path, and all four are logged as calls.
    EXPECT_EQ(log.count("DEBUG Services: Received empty text from pasteboard"), 2U);
    EXPECT_EQ(log.count("DEBUG Services: readSelectionFromService called over D-Bus"), 4U);
}

TEST_F(DelegateStreams, yieldsWithoutAStreamAreDroppedAndWillTerminateRunsTheHook) {
    // No stream has been made, so there is no continuation to yield to. The calls must get by
    // without one.
    delegate.publishShortcut(AppShortcutEvent::listen);
    delegate.applicationDidFinishLaunching();
    int stops = 0;
    delegate.onApplicationWillTerminate = [&] { ++stops; };
    delegate.applicationWillTerminate();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(log.contains("DEBUG AppDelegate: Application will terminate; stopping audio engine"));
    // The delegate does not veto the end; stopping the audio is left to the hook above.
    EXPECT_TRUE(delegate.applicationShouldTerminate());
}

// ---- The intent

class IntentRun : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    RecordedLog log;
    std::vector<AppSessionFeature::Action> sent;
    int clipboardReads = 0;

    void perform(std::optional<std::string> text, std::optional<std::string> clipboard, bool wired = true) {
        DependencyValues values(DependencyContext::test);
        values.set<VLogClient>(log.client());
        values.set<AppSessionClient>(AppSessionClient{[this](AppSessionFeature::Action a) { sent.push_back(a); }, wired});
        // The values apply while this scope object lives, so it must stand before the intent runs
        // and stay until the function ends.
        DependencyValues::Scope scope(values);
        ProcessTextIntent{std::move(text)}.perform([&] {
            ++clipboardReads;
            return clipboard;
        });
    }
    static AppSessionFeature::Action readText(std::string text) {
        return AppSessionFeature::view(AppSessionFeature::View::ReadExplicitTextTriggered{std::move(text)});
    }
};

TEST_F(IntentRun, aGivenTextIsSentOnceAndMeasuredInCharacters) {
    perform(std::string("Hello"), std::string("clipboard"));
    EXPECT_EQ(sent, std::vector<AppSessionFeature::Action>{readText("Hello")});
    // A given text wins, and the clipboard is not even opened, although it holds something here.
    EXPECT_EQ(clipboardReads, 0);
    EXPECT_TRUE(log.contains("DEBUG ProcessTextIntent: Invoked. Text length: 5"));
    // "e" with a combining acute, twice, and a flag: three characters.
    perform(std::string("e\xCC\x81" "e\xCC\x81" "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), std::nullopt);
    // The text has 14 bytes (3, 3 and 8) and six code points, since a flag consists of two. A
    // length of 3 can therefore come just from counting what a reader sees as one character.
    EXPECT_TRUE(log.contains("DEBUG ProcessTextIntent: Invoked. Text length: 3"));
}

// A text over the reading's bound (here 50 MB) goes to the session, which
// refuses it, without its characters being counted first: the line gives
// its bytes.
TEST_F(IntentRun, anOverLongTextIsPassedOnWithoutCountingItsCharacters) {
    std::string text;
    // The integer division gives 16,666,666 rounds, so the text has 49,999,998 bytes.
    for (std::size_t i = 0; i < 50'000'000 / 3; ++i) text += "e\xCC\x81"; // one character in three bytes
    // Taken now because the text is moved away in the next line.
    const std::size_t bytes = text.size();
    perform(std::move(text), std::nullopt);
    ASSERT_EQ(sent.size(), 1u);
    // std::get throws when the action holds another alternative, so a wrong kind of action fails
    // the test here. Comparing sizes instead of texts keeps a failure message from printing
    // megabytes.
    const auto& view = std::get<AppSessionFeature::View>(sent.front());
    EXPECT_EQ(std::get<AppSessionFeature::View::ReadExplicitTextTriggered>(view.action).text.size(), bytes);
    EXPECT_TRUE(log.contains("DEBUG ProcessTextIntent: Invoked. Text length: " + std::to_string(bytes) +
                             " bytes, over the reading's bound"));
    // A third of the bytes is the number of characters. Finding it in the log would mean that the
    // long count had been made after all.
    EXPECT_EQ(log.count("DEBUG ProcessTextIntent: Invoked. Text length: " + std::to_string(bytes / 3)), 0u);
}

// A missing parameter is the one case in which the clipboard is asked. Its text goes out with the
// spaces around it.
TEST_F(IntentRun, withoutAParameterTheClipboardIsRead) {
    perform(std::nullopt, std::string(" copied text "));
    EXPECT_EQ(sent, std::vector<AppSessionFeature::Action>{readText(" copied text ")});
    EXPECT_EQ(clipboardReads, 1);
}

TEST_F(IntentRun, anEmptyParameterOrNoTextAnywhereSendsNothing) {
    // An empty parameter is still a parameter: it does not fall back to the clipboard, although
    // that holds text. The two calls below do ask the clipboard and find nothing or an empty
    // string, so the three calls give three log lines.
    perform(std::string(""), std::string("clipboard"));
    EXPECT_EQ(clipboardReads, 0);
    perform(std::nullopt, std::nullopt);
    perform(std::nullopt, std::string(""));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(log.count("DEBUG ProcessTextIntent: No text provided or found in clipboard."), 3U);
}

TEST_F(IntentRun, anUnwiredSessionClientIsAWarning) {
    perform(std::string("Hello"), std::nullopt, false);
    // The closure would have recorded the action, so an empty list shows that the intent checks
    // the flag before it sends.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(log.contains("WARNING ProcessTextIntent: appSessionClient is not wired; no-op. Ensure "
                             "prepareRuntimeDependencies installs AppSessionClient.wireLive."));
}

// ---- The composition root's small decisions

TEST(CompositionRoot, theHUDIsAtTheBottomOnlyWhenTheSettingSaysBottom) {
    EXPECT_EQ(AppCompositionRoot::hudPosition("bottom"), HUDPosition::bottom);
    // The comparison is exact. A different case, a trailing space, an unknown word or no value at
    // all falls back to the top.
    for (const char* other : {"top", "", "Bottom", "middle", "bottom "}) {
        EXPECT_EQ(AppCompositionRoot::hudPosition(other), HUDPosition::top) << other;
    }
}

TEST(CompositionRoot, theUpdatersBusyTestFollowsTheEngine) {
    auto main = MainActor::installManual();
    auto config = voxlet::test::makeTestConfig();
    // The engine is real but stands on fake devices, so its states can be set without any sound
    // hardware.
    auto engine = std::make_shared<AudioEngine>(
        std::make_shared<voxlet::test::FakeAudioDeviceManager>(), nullptr,
        std::make_shared<voxlet::test::FakeSystemAudioEngine>(), std::make_shared<voxlet::test::FakePlayerNode>(),
        nullptr, nullptr, config, std::make_shared<concurrency::ContinuousClock>(), AudioNowPlayingHandling::noop(),
        nullptr);
    // The returned function must not own the engine, otherwise the release further down would not
    // destroy it. It reads the state afresh at each call, which is why one function serves the
    // whole table.
    const auto busy = AppCompositionRoot::audioBusyTest(engine);
    const std::vector<std::pair<AudioEngineState, bool>> cases{
        {AudioEngineState::idle, false},         {AudioEngineState::recording, true},
        {AudioEngineState::transcribing, true},  {AudioEngineState::speaking, true},
        {AudioEngineState::makeFailed("x"), false},
    };
    for (const auto& [state, expected] : cases) {
        inside(*engine).setState(state);
        EXPECT_EQ(busy(), expected) << state.description();
    }
    // Set to a busy state before the release, so the false answer at the end can come just from
    // the engine being gone and not from an idle one.
    inside(*engine).setState(AudioEngineState::recording);
    engine.reset();
    // Jobs still queued on the main actor may hold the engine, so they run before the last check.
    main->runUntilIdle();
    EXPECT_FALSE(busy()) << "a gone engine is not busy";
}

TEST(CompositionRoot, theHUDPresenterDoesNothingOnceTheServiceIsGone) {
    // Counts the notices and leaves the rest of the interface empty. The using line keeps the base
    // class's other show overloads visible, which the override would otherwise hide.
    struct CountingHUD final : AppHUDServicing {
        int shown = 0;
        using AppHUDServicing::show;
        void show(HUDEvent, const std::optional<std::string>&) override { ++shown; }
        void hide() override {}
        void updateAudioLevels(const std::vector<float>&) override {}
        void setReadingPaused(bool) override {}
        void setReadingPlaySpeed(double) override {}
        void setReadingVoiceName(const std::string&) override {}
        concurrency::AsyncStream<HUDReadingCommand> readingCommandStream() override {
            return concurrency::AsyncStream<HUDReadingCommand>::makeStream().first;
        }
    };
    auto hud = std::make_shared<CountingHUD>();
    const auto present = AppCompositionRoot::hudPresenter(hud);
    present(HUDEvent::allCases().front(), std::nullopt);
    EXPECT_EQ(hud->shown, 1);
    // This is the last owner, as the presenter does not keep the service alive. The call below has
    // no expectation of its own: it passes by returning normally instead of reaching into a
    // destroyed object.
    hud.reset();
    present(HUDEvent::allCases().front(), std::string("detail"));
}

// The problem may be met on any thread (the logger's, the history's); the
// notice is shown on the main actor, as the error notice with its text.
TEST(CompositionRoot, aDataFolderProblemIsShownAsTheErrorNoticeOnTheMainActor) {
    auto main = MainActor::installManual();
    std::vector<std::string> shown;
    const auto notice = AppCompositionRoot::dataFolderNotice([&](HUDEvent event, std::optional<std::string> detail) {
        // Checked inside the callback, since this is the one place that shows where it runs.
        EXPECT_TRUE(MainActor::isIsolated());
        shown.push_back(std::string(event.rawValue()) + ":" + detail.value_or("-"));
    });
    // The notice is raised on another thread, and the join ensures that it has been handed over
    // before the next check. An empty list at that point shows that the callback was queued and
    // not run on the calling thread.
    std::thread([&] { notice("Cannot write to /data: No space left on device. History and logs are not kept."); })
        .join();
    EXPECT_TRUE(shown.empty());
    main->runUntilIdle();
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "error:Cannot write to /data: No space left on device. History and logs are not kept."}));
}

using CompositionRootDeathTest = ::testing::Test;

TEST_F(CompositionRootDeathTest, resolvingTheGraphBeforeItIsInstalledStopsWithTheMessage) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The expected text is a regular expression, hence the escaped brackets around the caller's
    // place. The file and line passed in must turn up in the message, so whoever reads it learns
    // which key was resolved too early.
    EXPECT_DEATH(AppCompositionRoot::liveValueInstances("Caller.cpp", 42),
                 "AppCompositionRoot.registeredInstances is unset; call installLive/prepareRuntimeDependencies "
                 "before resolving live dependency keys \\(Caller.cpp:42\\)\\.");
}

TEST_F(DelegateStreams, twoWindowRequestsBeforeTheActionExistsOpenOnlyTheSecondOnceItIsThere) {
    std::vector<std::string> opened;
    int activations = 0;
    delegate.openWindow("about");
    delegate.openWindow("settings");
    // There is one place for a waiting request, not a queue, so the later window replaces the
    // earlier one.
    EXPECT_EQ(delegate.pendingWindowId, std::optional<std::string>("settings"));
    delegate.setOpenWindowAction([&](const std::string& id) { opened.push_back(id); }, [&] { ++activations; });
    // Cleared at once; opened in a main-actor job.
    EXPECT_EQ(delegate.pendingWindowId, std::nullopt);
    EXPECT_TRUE(opened.empty());
    // The waiting window opens in this step, together with one activation of the program.
    main->runUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{"settings"});
    EXPECT_EQ(activations, 1);
    // Later requests open at once.
    delegate.openWindow("about");
    EXPECT_EQ(opened, (std::vector<std::string>{"settings", "about"}));
}

// The features' window client: each call hops to the main actor and goes
// through the delegate, so two early requests open only the second, and a
// request after the delegate is gone is dropped.
TEST_F(DelegateStreams, theLiveWindowClientOpensThroughTheDelegateAndOnlyTheLastEarlyRequest) {
    // The client is made from a raw pointer to a delegate that is then destroyed. The call that
    // follows is queued and meets the missing delegate when the queue runs, so the client must
    // notice by itself that it is gone.
    auto gone = std::make_unique<AppDelegate>(log.client());
    const auto dropped = VoxletApp::makeAppUIClient(gone.get(), /*isRunningTests=*/true);
    gone.reset();
    dropped.openWindow("about");
    main->runUntilIdle();

    const auto client = VoxletApp::makeAppUIClient(&delegate, /*isRunningTests=*/true);
    client.openWindow("about");
    client.openWindow("settings");
    // Both calls are still queued at this point. Each takes its hop when the executor runs, in the
    // order of the calls, which is why "settings" is the one left waiting.
    EXPECT_EQ(delegate.pendingWindowId, std::nullopt) << "the call returns before it runs";
    main->runUntilIdle();
    EXPECT_EQ(delegate.pendingWindowId, std::optional<std::string>("settings"));
    std::vector<std::string> opened;
    // Installing the action takes up the waiting window in a job of its own, so the executor has
    // to run again before "about" is requested. That gives the order checked below.
    delegate.setOpenWindowAction([&](const std::string& id) { opened.push_back(id); });
    main->runUntilIdle();
    client.openWindow("about");
    main->runUntilIdle();
    EXPECT_EQ(opened, (std::vector<std::string>{"settings", "about"}));
    // Under unit tests nothing is activated, and asking is harmless.
    client.activateApp(true);
    main->runUntilIdle();
}

// ---- The process entry

using Entry = VoxletAppEntryPoint;

struct EntryRun {
    std::vector<std::string> steps;
    // A value that neither the run step nor the refusals use, so a status that was not set stands
    // out.
    int status = -1;
};

// Runs the entry with steps that record their names and return what the test asks for, so the
// order of the steps and the exit status can be checked without starting a program. The run step
// gives 7, which is neither success nor the usual failure and shows that its result is passed
// through unchanged.
EntryRun runEntry(const std::vector<std::string>& arguments, Entry::InstanceClaim claim, bool handedOver) {
    EntryRun run;
    Entry::Steps steps;
    steps.claimInstance = [&] {
        run.steps.push_back("claim");
        return claim;
    };
    steps.handOver = [&] {
        run.steps.push_back("hand over");
        return handedOver;
    };
    steps.resetState = [&] { run.steps.push_back("reset"); };
    steps.migrate = [&] { run.steps.push_back("migrate"); };
    steps.run = [&] {
        run.steps.push_back("run");
        return 7;
    };
    run.status = Entry::start(Entry::Arguments::parse(arguments), steps);
    return run;
}

using Steps = std::vector<std::string>;

// The claim comes first because the reset and the migration change stored settings. A second start
// that ran them before the claim would alter the files of the instance already running.
TEST(ProgramEntry, theInstanceIsDecidedBeforeTheResetAndTheMigration) {
    auto owned = runEntry({"-ResetState"}, Entry::InstanceClaim::owned, false);
    EXPECT_EQ(owned.steps, (Steps{"claim", "reset", "migrate", "run"}));
    EXPECT_EQ(owned.status, 7);
    // Without the argument the reset is left out, but the migration still takes place.
    EXPECT_EQ(runEntry({}, Entry::InstanceClaim::owned, false).steps, (Steps{"claim", "migrate", "run"}));
}

TEST(ProgramEntry, aSecondStartTouchesNoSettingAndLeavesWithTheHandOversResult) {
    struct Case {
        Entry::InstanceClaim claim;
        bool handedOver;
        Steps steps;
        int status;
    };
    for (const auto& c : std::vector<Case>{
             {Entry::InstanceClaim::heldElsewhere, true, {"claim", "hand over"}, 0},
             {Entry::InstanceClaim::heldElsewhere, false, {"claim", "hand over"}, 1},
             // No bus, the lock held elsewhere: nothing to hand over to.
             {Entry::InstanceClaim::unavailable, true, {"claim"}, 1},
         }) {
        // The reset is requested in all three rows and appears in none of the expected steps. The
        // status is 0 when the running instance accepted the hand-over and 1 when it did not or
        // could not be asked.
        const auto run = runEntry({"-ResetState"}, c.claim, c.handedOver);
        EXPECT_EQ(run.steps, c.steps);
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(ProgramEntry, argumentsTable) {
    using Request = Entry::Arguments::Request;
    struct Case {
        std::vector<std::string> arguments;
        Request request;
        std::optional<std::string> text;
        bool reset;
    };
    // The rows fix how an option and its text are told apart. The argument after --read-text or
    // --process-text is taken as text even when it looks like an option, so -ResetState there is
    // words to read and sets no flag. A first -- is skipped, and what follows is the text, even a
    // second --. A missing or empty text is an error for --read-text, while --process-text accepts
    // a missing one, since the clipboard can supply it.
    for (const auto& c : std::vector<Case>{
             {{}, Request::run, std::nullopt, false},
             {{"-ResetState"}, Request::run, std::nullopt, true},
             {{"--help"}, Request::help, std::nullopt, false},
             {{"-ResetState", "--version"}, Request::version, std::nullopt, true},
             {{"--read-text", "hello"}, Request::readText, "hello", false},
             {{"--read-text", "-ResetState"}, Request::readText, "-ResetState", false},
             {{"--read-text"}, Request::usageError, std::nullopt, false},
             {{"--read-text", ""}, Request::usageError, std::nullopt, false},
             {{"--process-text"}, Request::processText, std::nullopt, false},
             {{"--process-text", "some words"}, Request::processText, "some words", false},
             // The next argument is the text, whatever it starts with.
             {{"--process-text", "-5 degrees"}, Request::processText, "-5 degrees", false},
             {{"--process-text", "-ResetState"}, Request::processText, "-ResetState", false},
             {{"-ResetState", "--process-text"}, Request::processText, std::nullopt, true},
             {{"--process-text", "--", "-5 degrees"}, Request::processText, "-5 degrees", false},
             {{"--process-text", "--", "--"}, Request::processText, "--", false},
             {{"--process-text", "--"}, Request::processText, std::nullopt, false},
             {{"--toggle-listen"}, Request::toggleListen, std::nullopt, false},
             {{"--read-selection"}, Request::readSelection, std::nullopt, false},
         }) {
        const auto parsed = Entry::Arguments::parse(c.arguments);
        EXPECT_EQ(parsed.request, c.request) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.text, c.text) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.resetState, c.reset) << ::testing::PrintToString(c.arguments);
    }
}

// The hot keys' command route and a reading handed over: a running instance
// takes it; none running, the session bus starts the program where it can
// (its service file installed), else a command starts it detached and waits
// for its name, and a reading (no detached start) says that none runs.
TEST(ProgramEntry, aCommandStartsTheProgramWhenNoneRunsAndSaysWhyItWasNotTaken) {
    // The first fields say how the faked steps answer, and the last three are the expected steps,
    // exit status and text on standard error. A field whose step is not reached has no effect:
    // where the instance runs already, starts and appears mean nothing.
    struct Case {
        bool runs;
        bool activatable;
        bool activates;
        bool detached; // a detached start is offered
        bool starts;
        bool appears;
        bool taken;
        Steps steps;
        int status;
        std::string refusal;
    };
    const std::string none;
    // The rows follow the order of attempts: ask for a running instance, then the session bus,
    // then a detached start with a wait of 10 s, and forward at the end. When the bus fails but
    // the detached start works, the status is 0 although the bus's message stays on standard
    // error. The result depends on the command arriving, not on each attempt succeeding.
    for (const auto& c : std::vector<Case>{
             {true, false, false, true, false, false, true, {"runs?", "forward"}, 0, none},
             {false, false, false, true, true, true, true, {"runs?", "activatable?", "start", "wait 10 s", "forward"}, 0,
              none},
             {false, false, false, true, false, false, true, {"runs?", "activatable?", "start"}, 1,
              "Voxlet could not be started\n"},
             {false, false, false, true, true, false, true, {"runs?", "activatable?", "start", "wait 10 s"}, 1,
              "Voxlet did not start within 10 seconds\n"},
             {true, false, false, true, false, false, false, {"runs?", "forward"}, 1,
              "Voxlet did not take the command: busy\n"},
             // The bus starts it: no detached start, no wait of its own.
             {false, true, true, true, false, false, true, {"runs?", "activatable?", "activate", "forward"}, 0, none},
             {false, true, true, false, false, false, true, {"runs?", "activatable?", "activate", "forward"}, 0, none},
             // The bus could not: a command still starts it detached; a
             // reading gives up.
             {false, true, false, true, true, true, true,
              {"runs?", "activatable?", "activate", "start", "wait 10 s", "forward"}, 0,
              "Voxlet could not be started by the session bus: no such file\n"},
             {false, true, false, false, false, false, true, {"runs?", "activatable?", "activate"}, 1,
              "Voxlet could not be started by the session bus: no such file\n"},
             {false, false, false, false, false, false, true, {"runs?", "activatable?"}, 1,
              "Voxlet is not running; start it first (voxlet)\n"},
         }) {
        Steps steps;
        Entry::CommandSteps command;
        command.instanceRuns = [&] {
            steps.push_back("runs?");
            return c.runs;
        };
        command.activatable = [&] {
            steps.push_back("activatable?");
            return c.activatable;
        };
        command.activate = [&](std::string& error) {
            steps.push_back("activate");
            // The reason is filled in just on failure, and the expected text shows it appended to
            // the message about the session bus.
            if (!c.activates) error = "no such file";
            return c.activates;
        };
        // Leaving startDetached empty is how a caller says that no detached start is offered, so
        // the rows for a reading do not set it. The entry has to test the function before calling
        // it.
        if (c.detached) {
            command.startDetached = [&] {
                steps.push_back("start");
                return c.starts;
            };
        }
        // The result has three meanings: nothing when the instance appeared, an empty string when
        // the time ran out, and a text when the program ended first. This table uses the first
        // two, and the next test the third. The time-out is recorded in seconds, so 10,000 ms
        // shows as "wait 10 s".
        command.waitForInstance = [&](std::chrono::milliseconds timeout) -> std::optional<std::string> {
            steps.push_back("wait " + std::to_string(timeout.count() / 1000) + " s");
            if (c.appears) return std::nullopt;
            return std::string();
        };
        // Here an empty optional means that the command was accepted, and a string is the reason
        // for refusing it.
        command.forward = [&]() -> std::optional<std::string> {
            steps.push_back("forward");
            if (c.taken) return std::nullopt;
            return "busy";
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Entry::command(command), c.status) << ::testing::PrintToString(c.steps);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.refusal) << ::testing::PrintToString(c.steps);
        EXPECT_EQ(steps, c.steps);
    }
}

// A program started for a command that ends before it holds the name is
// reported as it ended, without waiting out the time-out.
TEST(ProgramEntry, aStartedProgramThatEndsIsReportedAsItEnded) {
    using Entry = VoxletAppEntryPoint;
    Entry::CommandSteps command;
    bool forwarded = false;
    command.instanceRuns = [] { return false; };
    command.activatable = [] { return false; };
    command.startDetached = [] { return true; };
    command.waitForInstance = [](std::chrono::milliseconds) -> std::optional<std::string> {
        // A filled string marks a program that ended early. It becomes the second half of the
        // message, in place of the sentence about 10 seconds.
        return std::string("it exited with status 1");
    };
    command.forward = [&]() -> std::optional<std::string> {
        forwarded = true;
        return std::nullopt;
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Entry::command(command), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Voxlet did not start: it exited with status 1\n");
    // There is no instance to take the command, so nothing may be sent.
    EXPECT_FALSE(forwarded);
}

// What the program can start on, read before Qt is: a named display, the
// default Wayland socket, a platform that needs none, or nothing at all.
TEST(ProgramEntry, aStartFindsItsDisplayInTheEnvironmentOrNone) {
    using Display = VoxletAppEntryPoint::Display;
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        bool socket; // XDG_RUNTIME_DIR/wayland-0 is a socket
        Display found;
    };
    // Variables that are set but empty count as missing, for the displays as well as for the
    // runtime folder. The default socket is looked for when no display is named. A platform
    // setting counts as needing no display for offscreen alone; a list such as "minimal;xcb" does
    // not, although its first part could do without one.
    for (const auto& c : std::vector<Case>{
             {{{"DISPLAY", ":0"}}, false, Display::named},
             {{{"WAYLAND_DISPLAY", "wl-1"}}, false, Display::named},
             {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false, Display::none},
             {{}, false, Display::none},
             {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, true, Display::defaultWaylandSocket},
             {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, Display::none},
             {{{"XDG_RUNTIME_DIR", ""}}, true, Display::none},
             {{{"QT_QPA_PLATFORM", "offscreen"}}, false, Display::notNeeded},
             {{{"QT_QPA_PLATFORM", "wayland;xcb"}}, false, Display::none},
             {{{"QT_QPA_PLATFORM", "minimal;xcb"}}, false, Display::none},
         }) {
        std::vector<std::string> asked;
        // Tells a variable that is not set from an empty one, as both kinds of row occur in the
        // table.
        const auto environment = [&](const char* name) -> std::optional<std::string> {
            for (const auto& [key, value] : c.environment) {
                if (key == name) return value;
            }
            return std::nullopt;
        };
        const auto isSocket = [&](const std::string& path) {
            // The fake gives the same answer for whatever path it is asked about, so the answer
            // alone would not reveal a wrong path. The recorded paths are compared further down
            // for the row that finds the socket.
            asked.push_back(path);
            return c.socket;
        };
        EXPECT_EQ(VoxletAppEntryPoint::findDisplay(environment, isSocket), c.found)
            << ::testing::PrintToString(c.environment);
        if (c.found == Display::defaultWaylandSocket) EXPECT_EQ(asked, std::vector<std::string>{"/run/user/1000/wayland-0"});
    }
}

// A command handed over at start waits for the settings, the models and the
// routes, in whatever order they are read; once ready, it runs at once.
TEST(LaunchReadinessGate, heldJobsRunInOrderOnceTheLastNeedIsReadAndLaterOnesAtOnce) {
    using Need = LaunchReadiness::Need;
    // The gate starts with three open needs and holds the jobs until the last is read. The needs
    // are reported here in another order than the one in which waitingFor lists them, as their
    // order must not matter.
    LaunchReadiness readiness;
    std::vector<std::string> ran;
    readiness.whenReady([&] { ran.push_back("first"); });
    readiness.whenReady([&] { ran.push_back("second"); });
    EXPECT_EQ(readiness.waitingFor(), "settings, models, routes");
    readiness.routesRead();
    readiness.complete(Need::settings);
    // Reporting the same need twice must not count for another one: after this line the models are
    // still open, which a plain counter of three would have missed.
    readiness.complete(Need::settings);
    EXPECT_EQ(readiness.waitingFor(), "models");
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(readiness.isReady());
    readiness.complete(Need::models);
    EXPECT_TRUE(readiness.isReady());
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    readiness.whenReady([&] { ran.push_back("later"); });
    // A report that comes after the gate has opened must not run the held jobs again, and the list
    // below would show it if it did.
    readiness.complete(Need::models);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "later"}));
    EXPECT_EQ(readiness.waitingFor(), "");
}

// ---- The bound on the program's end

TEST(ShutdownBound, aShutdownThatHangsIsReportedWithTheStepThatDidNotFinish) {
    // The watchdog reports while the test thread waits, so the step is written and read under this
    // mutex. These three variables are declared before the watchdog and are therefore destroyed
    // after it, which keeps the callback's references valid.
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<std::string> step;
    ShutdownWatchdog watchdog([&](const std::string& name) {
        std::lock_guard lock(mutex);
        step = name;
        reported.notify_all();
    });
    watchdog.arm(std::chrono::milliseconds(100));
    watchdog.beginTeardown();
    watchdog.step("audio engine stop");
    // No further step follows and disarm is not called, which is what a hang looks like from
    // outside. The report must name this step, the last one begun, and not the one before it.
    watchdog.step("audio engine shutdown");
    std::unique_lock lock(mutex);
    // The condition is tested before waiting, so a report that came before this line is not
    // missed. The 10 s are just an upper limit for a slow machine; the bound itself is 100 ms.
    ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(10), [&] { return step.has_value(); }));
    EXPECT_EQ(*step, "audio engine shutdown");
}

TEST(ShutdownBound, aShutdownThatEndsInTimeIsNeverCutAndTheFirstArmingCounts) {
    std::atomic<int> expiries = 0;
    {
        ShutdownWatchdog watchdog([&](const std::string&) { ++expiries; });
        EXPECT_FALSE(watchdog.isTearingDown());
        // The shutdown is disarmed after about 200 ms, before the bound of 300 ms. The sleep of
        // 300 ms after that carries the test beyond the moment at which the bound would have run
        // out, so a disarm without effect would be counted.
        watchdog.arm(std::chrono::milliseconds(300));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A later arming (a signal after Quit) does not move the bound.
        watchdog.arm(std::chrono::seconds(60));
        watchdog.disarm();
        EXPECT_FALSE(watchdog.isArmed());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(expiries, 0);
    std::atomic<bool> late = false;
    {
        // The second half shows that the first arming still counts when nothing disarms it. The
        // bound is set to 200 ms, and a second arming with 60 s follows after 100 ms.
        ShutdownWatchdog watchdog([&](const std::string&) { late = true; });
        watchdog.arm(std::chrono::milliseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        watchdog.arm(std::chrono::seconds(60));
        // Looks every 10 ms for up to 2 s and stops as soon as the report arrives. That is ample
        // for the 200 ms bound and far too short for the 60 s one, so the flag tells which of them
        // was in force.
        for (int i = 0; i < 200 && !late; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(late) << "the second arming moved the bound";
}

} // namespace
} // namespace voxlet::app::test
