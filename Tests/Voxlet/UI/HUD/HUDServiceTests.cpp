/*
 * Runs the overlay service with a stepped clock, a manually run main actor and invented screens,
 * so that waits and fades can be checked at exact moments. The fixture hands the service its
 * settings through callbacks. A test changes the fixture's fields, calls the service, settles the
 * queued work and then looks at the panel, its widgets and the overlay model. Work queued by a
 * call may not have run until settle() or advance() returns, so the tests settle before they look
 * for new widgets. Commands sent by the buttons come back through a stream, which a collector task
 * reads.
 */
#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"
#include "Voxlet/UI/HUD/HUDControls.hpp"
#include "Voxlet/UI/HUD/HUDPanel.hpp"
#include "Voxlet/UI/HUD/HUDScreenGeometry.hpp"
#include "Voxlet/UI/HUD/HUDService.hpp"

#include "VoxletCore/Foundation/HUDPresentation.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

// One QApplication serves the whole run, because widgets cannot be built without it and a process
// may hold only one at a time.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static and not locals of SetUp().
        static int argc = 1;
        static char name[] = "HUDServiceTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    // The application goes here, while the test run is still in progress, and not during static
    // destruction after main() has returned.
    void TearDown() override { application.reset(); }
    std::unique_ptr<QApplication> application;
};

// Registered during static initialisation, so it is in place before the tests start. GoogleTest
// takes ownership of the environment, which is why nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Two screens side by side, each with a panel along its top: a laptop on
// the left and a taller one on its right.
const HUDScreen laptop{QRect(0, 0, 1280, 800), QRect(0, 28, 1280, 772), 1};
// The laptop keeps back its top 28 pixels, so its usable area starts at y 28 and ends at 799. This
// screen keeps back its bottom 40 instead: the usable area starts at y 0 and ends at 1039.
// Placement must follow availableGeometry to get both right.
const HUDScreen external{QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1040), 2};

// A service over a test clock, two fake screens and a pointer we move.
struct Fixture {
    // Tasks sent to the main actor wait here until settle() runs them. The actor is installed
    // before the constructor body makes the service.
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    // The fields from here to screens are read through callbacks that capture this fixture, so a
    // test can change them after the service exists. The fixture must stay at one address for the
    // same reason.
    bool alerts = true;
    bool reduceMotion = false;
    HUDPosition position = HUDPosition::top;
    QPoint cursor{100, 100};
    std::vector<HUDScreen> screens{laptop, external};
    // Owned by the fixture and released in its destructor while the fields its callbacks read are
    // still alive.
    std::shared_ptr<HUDService> hud;

    Fixture() {
        HUDService::Options options;
        options.enableVisualAlerts = [this] { return alerts; };
        options.hudPosition = [this] { return position; };
        options.clock = clock;
        options.reduceMotion = [this] { return reduceMotion; };
        // A fixed answer, so the result does not depend on the desktop the tests run on.
        options.compositing = [] { return true; };
        options.screens = [this](std::optional<std::size_t>* primary) {
            // The caller may pass null when it does not need the primary screen. With no screens
            // there is no index to give, so the optional is emptied; otherwise the first screen is
            // the primary.
            if (primary) *primary = screens.empty() ? std::nullopt : std::optional<std::size_t>(0);
            return screens;
        };
        options.cursor = [this] { return cursor; };
        hud = HUDService::make(std::move(options));
    }
    // Runs out every pending timer and fade, so no task outlives the test.
    ~Fixture() {
        // Ten seconds is well past the longest toast used here, 3 s, together with its fade.
        advance(10s);
        hud.reset();
        // Dropping the service may leave tasks and deferred widget deletions behind, so these are
        // run before the fixture's fields go.
        settle();
    }

    // Brings the service and its widgets to rest without moving the clock. Tasks run first, since
    // they may change widgets or schedule their deletion. They run again at the end, since a Qt
    // event handler may have queued more.
    void settle() {
        main->runUntilIdle();
        // processEvents() alone can leave objects marked with deleteLater() alive when no event
        // loop has been entered, so the deletions are sent by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        main->runUntilIdle();
    }
    // Moves the test clock and then settles, so whatever the new time has woken has taken effect
    // by the time this returns.
    void advance(std::chrono::nanoseconds by) {
        clock->advance(by);
        settle();
    }

    // Looks in the content now on the panel and gives null when there is no panel, no content or
    // no such child. The widget belongs to the panel's content, so look it up again after a
    // presentation may have swapped the view.
    template <class T = QAbstractButton>
    T* find(const char* name) const {
        if (!hud->panel() || !hud->panel()->content()) return nullptr;
        return hud->panel()->content()->findChild<T*>(QString::fromLatin1(name));
    }
    // The rows live in the menu's own panel, not in the overlay, so find() does not reach them.
    // The id is the voice's, not its name: "M3" looks for "hud_reading_voice_M3".
    QAbstractButton* menuRow(const std::string& id) const {
        if (!hud->voiceMenuPanel() || !hud->voiceMenuPanel()->content()) return nullptr;
        return hud->voiceMenuPanel()->content()->findChild<QAbstractButton*>(
            QString::fromStdString("hud_reading_voice_" + id));
    }
    bool panelShown() const { return hud->panel() && hud->panel()->isVisible(); }
};

// Collects what a stream yields, on the manual main actor.
struct Collector {
    // The results are shared with the reading task, which holds its own pointers and so can finish
    // after the collector is gone.
    std::shared_ptr<std::vector<HUDReadingCommand>> received = std::make_shared<std::vector<HUDReadingCommand>>();
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    concurrency::TaskHandle<void> task;

    explicit Collector(concurrency::AsyncStream<HUDReadingCommand> stream) {
        auto received_ = received;
        auto ended_ = ended;
        auto holder = std::make_shared<concurrency::AsyncStream<HUDReadingCommand>>(std::move(stream));
        // The loop runs on the manual executor, so a test settles before it reads the results. It
        // stops when next() yields nothing, and only then is the end flag set.
        task = concurrency::spawn(MainActor::executor(), [holder, received_, ended_]() -> concurrency::Task<void> {
            while (auto command = co_await holder->next()) received_->push_back(*command);
            *ended_ = true;
        });
    }
    // A collector is declared after its fixture and so destroyed before it: the cancelled task can
    // still wind up while the fixture's destructor settles.
    ~Collector() { task.cancel(); }
};

// With alerts off show() must not even create the panel, and both hide() and a level update must
// cope with there being none.
TEST(HUDService, WithVisualAlertsOffNothingShowsAndHideDoesNothing) {
    Fixture f;
    f.alerts = false;
    f.hud->show(HUDEvent::recordingStarted);
    f.hud->hide();
    f.settle();
    EXPECT_EQ(f.hud->panel(), nullptr);
    EXPECT_FALSE(f.hud->isPresentingStatus());
    f.hud->updateAudioLevels({0.5f});
    EXPECT_EQ(f.hud->overlayModel(), nullptr);
}

// Over a recording status, which events take the window and which are
// dropped: the notices that merely inform wait for no one.
TEST(HUDService, OnlyInterruptingEventsReplaceAStatus) {
    // These names are compared with rawValue(). An event outside the set must replace the
    // recording, either as another status or as a toast, and its presentation decides which.
    const std::set<std::string> dropped{"downloadStarted", "downloadCompleted", "deviceChanged",
                                        "initializationCompleted", "modelBusy", "alreadyRecording",
                                        "alreadyTranscribing", "playbackInProgress", "interrupted"};
    // A new event makes this fail until someone has decided whether it belongs in the set above.
    ASSERT_EQ(HUDEvent::allCases().size(), 23u);
    for (const auto event : HUDEvent::allCases()) {
        const std::string name(event.rawValue());
        SCOPED_TRACE(name);
        // Each event gets a fresh service, so it always meets a recording status and not what the
        // event before it left.
        Fixture f;
        f.hud->show(HUDEvent::recordingStarted);
        f.settle();
        // Kept to compare identity later: the test asks whether it is the same model object, not
        // an equal one.
        const auto model = f.hud->overlayModel();
        ASSERT_NE(model, nullptr);
        f.hud->show(event);
        f.settle();
        const auto presentation = HUDPresentation::make(event);
        if (dropped.count(name)) {
            EXPECT_EQ(f.hud->overlayModel(), model) << "dropped: the recording stays";
            EXPECT_EQ(f.hud->overlayModel()->kind(), HUDStatusKind::recording);
            EXPECT_NE(f.find<QWidget>("hud_recording_cancel"), nullptr);
            // A timer left by a dropped notice could end the recording's display later on.
            EXPECT_FALSE(f.hud->hasToastTimer());
        } else if (presentation.isStatus()) {
            EXPECT_EQ(f.hud->overlayModel(), model) << "a status keeps its model";
            // The optional is dereferenced only in this branch, where the presentation has said
            // that it is a status.
            EXPECT_EQ(f.hud->overlayModel()->kind(), *presentation.role.statusKind());
            // A status has buttons to click, so its panel must take the mouse; a toast's must not.
            EXPECT_FALSE(f.hud->panel()->ignoresMouseEvents());
        } else {
            EXPECT_FALSE(f.hud->isPresentingStatus());
            EXPECT_EQ(f.hud->overlayModel(), nullptr) << "the toast discards the model";
            EXPECT_TRUE(f.hud->panel()->ignoresMouseEvents()) << "a toast lets clicks through";
            auto* toast = f.hud->panel()->content();
            ASSERT_NE(toast, nullptr);
            EXPECT_EQ(toast->objectName(), "hud_view");
            // The whole message must reach a screen reader as the name of the toast's view.
            EXPECT_EQ(toast->accessibleName().toStdString(), presentation.message);
            // Later levels find no recording.
            f.hud->updateAudioLevels({1.0f});
            // An audio level that arrives late must not bring a model back while the toast is up.
            EXPECT_EQ(f.hud->overlayModel(), nullptr);
        }
    }
}

// The clock stands at 1.9 s, 2.0 s, 2.12 s and 2.28 s in turn. The toast is whole at the first,
// starts to fade at the second, is partly faded at the third and gone at the last, so the fade
// must take more than 120 ms and no more than 280 ms.
TEST(HUDService, AToastOutlivesHideAndGoesAfterItsOwnDurationAndTheFade) {
    Fixture f;
    f.hud->show(HUDEvent::copiedToClipboard); // 2 s
    f.settle();
    ASSERT_TRUE(f.panelShown());
    f.hud->hide();
    f.advance(1900ms);
    EXPECT_TRUE(f.panelShown()) << "hide() ends statuses, not toasts";
    EXPECT_EQ(f.hud->alpha(), 1.0);
    f.advance(100ms); // the toast's time is up: the fade begins
    f.advance(120ms);
    EXPECT_TRUE(f.panelShown());
    EXPECT_LT(f.hud->alpha(), 1.0);
    f.advance(160ms);
    EXPECT_EQ(f.hud->alpha(), 0.0);
    EXPECT_FALSE(f.panelShown());
    // The panel object itself stays for the next presentation; only its content is dropped.
    EXPECT_EQ(f.hud->panel()->content(), nullptr) << "the faded panel is emptied";
}

// The fade that hide() started ends by taking the panel away. If the new presentation did not call
// it off, it would finish during the one second below and hide the reading.
TEST(HUDService, ANewPresentationDuringAFadeKeepsThePanelOnScreen) {
    Fixture f;
    f.hud->show(HUDEvent::recordingStarted);
    f.settle();
    f.hud->hide();
    f.settle();
    f.advance(120ms); // part way through the fade
    // Both bounds matter: the fade has to be running, neither waiting to start nor finished, for
    // the next call to interrupt it.
    EXPECT_GT(f.hud->alpha(), 0.0);
    EXPECT_LT(f.hud->alpha(), 1.0);
    f.hud->show(HUDEvent::reading, std::string("Maya"));
    f.advance(1s);
    EXPECT_TRUE(f.panelShown());
    EXPECT_EQ(f.hud->alpha(), 1.0);
    ASSERT_NE(f.hud->panel()->content(), nullptr);
    EXPECT_EQ(f.hud->overlayModel()->voiceName(), "Maya");
}

// Only settle() follows hide(), so the clock stands still and a fade that waited for time would
// leave the panel visible here.
TEST(HUDService, UnderReduceMotionTheStatusGoesWithoutAFade) {
    Fixture f;
    f.reduceMotion = true;
    f.hud->show(HUDEvent::recordingStarted);
    f.settle();
    f.hud->hide();
    f.settle(); // no time passes
    EXPECT_EQ(f.hud->alpha(), 0.0);
    EXPECT_FALSE(f.panelShown());
}

// The first toast is due at 1.5 s. The second comes at 1 s and is due at 4 s. The checks fall at 2
// s, past the first deadline, then at 4.1 s, early in the fade, and at 4.4 s, when it is over.
TEST(HUDService, ANewToastReplacesTheOldOneAndItsTimer) {
    Fixture f;
    f.hud->show(HUDEvent::recordingStopped); // 1.5 s
    f.advance(1s);
    f.hud->show(HUDEvent::modelsMissing); // 3 s from now
    f.advance(1s);
    EXPECT_TRUE(f.panelShown()) << "the first toast's timer was cancelled";
    EXPECT_EQ(f.hud->alpha(), 1.0);
    f.advance(2s + 100ms);
    EXPECT_LT(f.hud->alpha(), 1.0) << "fading from its own 3 s";
    f.advance(300ms);
    EXPECT_EQ(f.hud->alpha(), 0.0);
    EXPECT_FALSE(f.panelShown());
}

// The speed passed in, the value the model must then hold, and the text the label must show for
// it.
struct SpeedCase {
    double given;
    double shown;
    const char* label;
};

// Finite speeds are held between 0.5 and 2.0, so 3 gives 2.0 and 0.1 gives 0.5. NaN and both
// infinities give 1.05, the speed a model starts with, rather than the nearer end. Comparisons
// with NaN are false, so a plain clamp would let it through.
TEST(HUDService, TheReadingSpeedIsHeldWithinItsRange) {
    const std::vector<SpeedCase> cases{{std::numeric_limits<double>::quiet_NaN(), 1.05, "1.05×"},
                                       {std::numeric_limits<double>::infinity(), 1.05, "1.05×"},
                                       {-std::numeric_limits<double>::infinity(), 1.05, "1.05×"},
                                       {3, 2.0, "2.0×"},
                                       {2.0, 2.0, "2.0×"},
                                       {0.1, 0.5, "0.5×"},
                                       {0.5, 0.5, "0.5×"},
                                       {1.5, 1.5, "1.5×"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        Fixture f;
        f.hud->show(HUDEvent::reading, std::string("Julian"));
        // Called before settling: the reading counts as being on screen as soon as show() has
        // returned.
        f.hud->setReadingPlaySpeed(c.given);
        f.settle();
        EXPECT_EQ(f.hud->overlayModel()->playSpeed(), c.shown);
        auto* value = f.find<QLabel>("hud_reading_speed_value");
        ASSERT_NE(value, nullptr);
        // toStdString() gives UTF-8, so the multiplication sign is compared as bytes with the
        // literals above.
        EXPECT_EQ(value->text().toStdString(), c.label);
        EXPECT_EQ(value->accessibleName().toStdString(), std::string("Speaking rate ") + c.label);
    }
}

// A recording has an overlay model too, so the setters must look at the kind of status and not
// just at whether a model exists. The values expected are those the model starts with.
TEST(HUDService, ReadingUpdatesWithoutAReadingOnScreenAreIgnored) {
    Fixture f;
    f.hud->show(HUDEvent::recordingStarted);
    f.hud->setReadingPlaySpeed(1.5);
    f.hud->setReadingPaused(true);
    f.hud->setReadingVoiceName("Maya");
    f.settle();
    const auto& model = *f.hud->overlayModel();
    EXPECT_EQ(model.playSpeed(), 1.05);
    EXPECT_FALSE(model.isPaused());
    EXPECT_EQ(model.voiceID(), "M1");
}

// The name given while Liam, voice M3, is reading, and the name and id the model must hold
// afterwards.
struct VoiceNameCase {
    const char* name;
    std::string given;
    std::string voiceName;
    std::string voiceID;
};

// A blank name changes nothing. "  Maya\n" is trimmed and brings her id, F4. "Narrator" matches no
// built-in voice, so the name is shown while the id stays at M3.
TEST(HUDService, AVoiceNameIsTrimmedAndMatchedToABuiltInVoice) {
    const std::vector<VoiceNameCase> cases{
        {"blank", "  ", "Liam", "M3"},
        {"padded given name", "  Maya\n", "Maya", "F4"},
        {"unknown", "Narrator", "Narrator", "M3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.hud->show(HUDEvent::reading, std::string("Liam"));
        // Opened straight on the model, so that there is a menu for the new name to close.
        f.hud->overlayModel()->setVoiceMenuExpanded(true);
        f.hud->setReadingVoiceName(c.given);
        f.settle();
        const auto& model = *f.hud->overlayModel();
        EXPECT_EQ(model.voiceName(), c.voiceName);
        EXPECT_EQ(model.voiceID(), c.voiceID);
        // The blank name is left out, because no new name is taken in that case.
        if (c.given != "  ") {
            EXPECT_EQ(model.message(), c.voiceName);
            EXPECT_FALSE(model.isVoiceMenuExpanded()) << "a new voice name closes the menu";
        }
    }
}

// Clicks only send commands here; the test itself then calls setReadingPaused() and show(), in the
// part of the code that acts on them. The order of the commands is checked as well as their
// number.
TEST(HUDService, TheButtonsSendTheirCommandsToTheNewestStreamOnly) {
    Fixture f;
    // Two streams are asked for in turn before anything is shown, so every click below comes when
    // the first has already ended.
    Collector first(f.hud->readingCommandStream());
    Collector second(f.hud->readingCommandStream());
    f.settle();
    EXPECT_TRUE(*first.ended) << "a second stream ends the first";
    EXPECT_FALSE(*second.ended);

    f.hud->show(HUDEvent::reading, std::string("Julian"));
    f.settle();
    f.find("hud_reading_pause")->click();
    f.find("hud_reading_speed_up")->click();
    f.find("hud_reading_speed_down")->click();
    f.hud->setReadingPaused(true);
    f.settle();
    ASSERT_NE(f.find("hud_reading_resume"), nullptr) << "paused: the button resumes";
    EXPECT_EQ(f.find("hud_reading_pause"), nullptr);
    bool pausedShown = false;
    for (auto* label : f.hud->panel()->content()->findChildren<QLabel*>()) {
        // isVisibleTo() asks whether the label would show within the panel, so a "Paused" label
        // that exists but is hidden does not count.
        pausedShown |= label->text() == "Paused" && label->isVisibleTo(f.hud->panel());
    }
    EXPECT_TRUE(pausedShown) << "the voice gives way to \"Paused\"";
    EXPECT_FALSE(f.find("hud_reading_voice")->isVisibleTo(f.hud->panel()));
    f.find("hud_reading_resume")->click();
    // In a reading this button sends stop, while the cancel buttons of a recording and a
    // transcription both send cancel. That accounts for the last three commands expected.
    f.find("hud_reading_cancel")->click();
    f.hud->show(HUDEvent::recordingStarted);
    f.settle();
    f.find("hud_recording_cancel")->click();
    f.hud->show(HUDEvent::transcribing);
    f.settle();
    f.find("hud_transcribe_cancel")->click();
    f.settle();
    EXPECT_EQ(*second.received,
              (std::vector<HUDReadingCommand>{HUDReadingCommand::pause, HUDReadingCommand::speedUp,
                                              HUDReadingCommand::speedDown, HUDReadingCommand::resume,
                                              HUDReadingCommand::stop, HUDReadingCommand::cancel,
                                              HUDReadingCommand::cancel}));
    EXPECT_TRUE(first.received->empty());
}

// Recording and transcribing need different widgets, so the content is replaced, while whoever
// holds the model goes on holding the right one. Showing the same kind a second time must not
// rebuild the view.
TEST(HUDService, AKindChangeKeepsTheModelAndSwapsTheView) {
    Fixture f;
    f.hud->show(HUDEvent::recordingStarted);
    f.settle();
    const auto model = f.hud->overlayModel();
    QWidget* recordingView = f.hud->panel()->content();
    f.hud->show(HUDEvent::transcribing);
    f.settle();
    EXPECT_EQ(f.hud->overlayModel(), model);
    EXPECT_NE(f.hud->panel()->content(), recordingView);
    EXPECT_NE(f.find<QWidget>("hud_transcribe_cancel"), nullptr);
    QWidget* transcribingView = f.hud->panel()->content();
    f.hud->show(HUDEvent::transcribing);
    f.settle();
    EXPECT_EQ(f.hud->panel()->content(), transcribingView) << "the same kind keeps its view";
}

// What assistive technology reaches from a window: every element's object.
void collectAccessible(QAccessibleInterface* element, std::vector<QObject*>& out) {
    // An interface may answer null for a child, and the walk passes over it.
    if (!element) return;
    // The parent is listed before its children, and an element listed twice appears twice, which
    // lets the test count occurrences.
    out.push_back(element->object());
    for (int i = 0; i < element->childCount(); ++i) collectAccessible(element->child(i), out);
}

// The widget has to be missing from the tree that a screen reader walks, and also harmless when it
// is asked for directly.
TEST(HUDService, TheTranscribingSpinnerIsHiddenFromAccessibilityAndItsMessageAndCancelAreNot) {
    Fixture f;
    f.hud->show(HUDEvent::transcribing);
    f.settle();
    // Without Q_OBJECT, findChild would take any widget for a spinner.
    HUDActivitySpinner* spinner = nullptr;
    for (auto* widget : f.hud->panel()->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<HUDActivitySpinner*>(widget)) spinner = found;
    }
    ASSERT_NE(spinner, nullptr);
    std::vector<QObject*> reached;
    collectAccessible(QAccessible::queryAccessibleInterface(f.hud->panel()), reached);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), spinner), 0) << "the spinner is listed";
    // Exactly one: the walk reaches the button and does not list it a second time.
    EXPECT_EQ(std::count(reached.begin(), reached.end(), f.find<QWidget>("hud_transcribe_cancel")), 1);
    // The spinner and the message share a parent, so the message is found from there without an
    // object name.
    const auto labels = spinner->parentWidget()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), labels.front()), 1) << "the message";
    // Asked directly, it is an invisible element with nothing to say.
    QAccessibleInterface* direct = QAccessible::queryAccessibleInterface(spinner);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(direct->state().invisible);
    EXPECT_TRUE(direct->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(direct->childCount(), 0);
}

// Levels arrive often, so they may repaint the bars but must not resize or move the window. The
// count of frame writes is taken once the overlay has settled and must not rise.
TEST(HUDService, LevelsMoveTheBarsWithoutALayoutOrAFrameWrite) {
    Fixture f;
    f.hud->show(HUDEvent::recordingStarted);
    f.settle();
    auto* waveform = f.find<HUDWaveform>("hud_recording_waveform");
    ASSERT_NE(waveform, nullptr);
    const int writes = f.hud->panel()->frameWrites();
    const QRect frame = f.hud->panel()->geometry();
    for (int i = 0; i < 50; ++i) f.hud->updateAudioLevels(std::vector<float>(9, 1.0f));
    f.settle();
    // Even an explicit layout must write nothing when the frame it works out is the one the panel
    // already has.
    f.hud->layoutPanel();
    EXPECT_EQ(f.hud->panel()->frameWrites(), writes);
    EXPECT_EQ(f.hud->panel()->geometry(), frame);
    EXPECT_TRUE(f.hud->overlayModel()->captureReady());
    // The bound is 0.99 and not 1, which leaves room for a level that closes in on its target over
    // the 50 updates.
    EXPECT_GT(f.hud->overlayModel()->levels()[0], 0.99f);
}

// With the second argument false the height is 6 whatever the level. With it true the height is
// level^0.7 * 17 + 3, so 0 gives 3, 0.25 gives about 9.44 and 1 gives 20. A level of 9 is held to
// 1 and also gives 20.
TEST(HUDService, TheBarsRunFromThreeToTwentyPixels) {
    EXPECT_EQ(HUDWaveform::barHeight(0.0f, false), 6);
    EXPECT_EQ(HUDWaveform::barHeight(1.0f, false), 6);
    EXPECT_EQ(HUDWaveform::barHeight(0.0f, true), 3);
    EXPECT_EQ(HUDWaveform::barHeight(1.0f, true), 20);
    EXPECT_EQ(HUDWaveform::barHeight(9.0f, true), 20);
    EXPECT_NEAR(HUDWaveform::barHeight(0.25f, true), std::pow(0.25, 0.7) * 17 + 3, 1e-4);
}

// Where the pointer is, which edge is asked for, and the screen whose usable area must then hold
// the overlay.
struct PlacementCase {
    const char* name;
    QPoint cursor;
    HUDPosition position;
    HUDScreen expected;
};

// The capsule is the window less its 24-pixel margin.
QRect capsuleOf(const QRect& window) { return window.adjusted(24, 24, -24, -24); }

// On the laptop the usable area runs from y 28 to 799, so the capsule's top is at 44 or its bottom
// at 783. On the external screen the same distances give 16 and 1023. A pointer outside both
// screens falls back to the primary one.
TEST(HUDService, TheOverlayGoesToTheScreenUnderThePointer) {
    const std::vector<PlacementCase> cases{
        {"laptop, top", {100, 100}, HUDPosition::top, laptop},
        {"laptop, bottom", {100, 100}, HUDPosition::bottom, laptop},
        {"external, top", {2000, 900}, HUDPosition::top, external},
        {"external, bottom", {2000, 900}, HUDPosition::bottom, external},
        {"nowhere: the primary", {-500, -500}, HUDPosition::top, laptop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.cursor = c.cursor;
        f.position = c.position;
        f.hud->show(HUDEvent::recordingStarted);
        f.settle();
        const QRect capsule = capsuleOf(f.hud->panel()->geometry());
        const QRect visible = c.expected.availableGeometry;
        EXPECT_EQ(capsule.height(), 44);
        EXPECT_GE(capsule.width(), 176);
        // center() rounds to whole pixels, so an odd and an even width can differ by one.
        EXPECT_LE(std::abs(capsule.center().x() - visible.center().x()), 1) << "centred";
        if (c.position == HUDPosition::top) {
            EXPECT_EQ(capsule.top(), visible.top() + 16);
        } else {
            // bottom() is the last row inside a rectangle, on both sides here, so no correction by
            // one is needed.
            EXPECT_EQ(capsule.bottom(), visible.bottom() - 16);
        }
    }
}

// With no screen to measure against, the reading replaces the recording but the window keeps its
// old position and also its old size.
TEST(HUDService, NoScreenLeavesThePanelWhereItWas) {
    Fixture f;
    f.hud->show(HUDEvent::recordingStarted);
    f.settle();
    const QRect before = f.hud->panel()->geometry();
    f.screens.clear();
    f.hud->show(HUDEvent::reading, std::string("Julian"));
    f.settle();
    EXPECT_EQ(f.hud->panel()->geometry(), before);
}

// Runs once for each position, since the menu opens downwards from the top edge and upwards from
// the bottom edge.
TEST(HUDService, TheVoiceMenuOpensBesideTheOverlayAndPicksAVoice) {
    for (const auto position : {HUDPosition::top, HUDPosition::bottom}) {
        SCOPED_TRACE(std::string(HUDPosition(position).rawValue()));
        Fixture f;
        f.position = position;
        Collector commands(f.hud->readingCommandStream());
        f.hud->show(HUDEvent::reading, std::string("Julian"));
        f.settle();
        f.find("hud_reading_voice")->click();
        f.settle();
        ASSERT_NE(f.hud->voiceMenuPanel(), nullptr);
        EXPECT_TRUE(f.hud->voiceMenuPanel()->isVisible());
        EXPECT_TRUE(f.hud->hasVoiceMenuClickMonitor());

        const QRect overlay = capsuleOf(f.hud->panel()->geometry());
        const QRect menu = capsuleOf(f.hud->voiceMenuPanel()->geometry());
        if (position == HUDPosition::top) {
            // bottom() is the last row inside the overlay, so one is added to reach the first row
            // below it. The gap is between the capsules: with a 24-pixel margin on each, the two
            // windows themselves overlap by 40 pixels.
            EXPECT_EQ(menu.top() - (overlay.bottom() + 1), 8) << "8 pixels below";
        } else {
            EXPECT_EQ(overlay.top() - (menu.bottom() + 1), 8) << "8 pixels above";
        }
        EXPECT_LE(std::abs(menu.center().x() - overlay.center().x()), 1);

        // The rows, top to bottom, in catalogue order; the current one marked.
        std::vector<std::string> order;
        auto rows = f.hud->voiceMenuPanel()->content()->findChildren<QAbstractButton*>();
        // findChildren() does not promise an order on screen, so the rows are sorted by y. That
        // value is relative to the parent, which serves for rows laid out in one container.
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        for (auto* row : rows) order.push_back(row->objectName().toStdString());
        EXPECT_EQ(order, (std::vector<std::string>{"hud_reading_voice_F1", "hud_reading_voice_F2",
                                                   "hud_reading_voice_F3", "hud_reading_voice_F4",
                                                   "hud_reading_voice_F5", "hud_reading_voice_M1",
                                                   "hud_reading_voice_M2", "hud_reading_voice_M3",
                                                   "hud_reading_voice_M4", "hud_reading_voice_M5"}));

        // Above the rows, the caption that says the pick lasts this reading.
        auto* caption = f.hud->voiceMenuPanel()->content()->findChild<QLabel*>("hud_reading_voice_menu_caption");
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), "For this reading only");
        EXPECT_TRUE(caption->isVisible());
        EXPECT_LT(caption->geometry().bottom(), rows.front()->y());

        EXPECT_TRUE(f.menuRow("M1")->isChecked()) << "the current voice is the checked row";
        EXPECT_FALSE(f.menuRow("M3")->isChecked());
        // A QPointer turns null when its widget is destroyed, so the check after the click shows
        // that the rows outlive it. Deleting a button inside its own click() would leave that call
        // running on a dead object.
        QPointer<QAbstractButton> liam = f.menuRow("M3");
        QPointer<QAbstractButton> julian = f.menuRow("M1");
        liam->click();
        // The menu goes once the click's events have run; its rows until then.
        ASSERT_TRUE(liam && julian);
        EXPECT_TRUE(liam->isChecked()) << "the mark moves at once, before the engine answers";
        EXPECT_FALSE(julian->isChecked());
        f.settle();
        EXPECT_EQ(f.hud->overlayModel()->voiceName(), "Liam");
        EXPECT_FALSE(f.hud->voiceMenuPanel()->isVisible());
        EXPECT_FALSE(f.hud->hasVoiceMenuClickMonitor());
        // One command only, carrying the voice's id and not the name "Liam".
        EXPECT_EQ(*commands.received, (std::vector<HUDReadingCommand>{HUDReadingCommand::selectVoice("M3")}));
    }
}

// Pause and resume are two clicks at one place: the capsule keeps its width
// and the button its place when "Paused" stands in for the voice.
TEST(HUDService, PausingKeepsTheCapsuleWidthAndThePlayButtonWherePauseWas) {
    Fixture f;
    f.hud->show(HUDEvent::reading, std::string("Julian"));
    f.settle();
    const int playingWidth = f.hud->panel()->width();
    auto* pause = f.find("hud_reading_pause");
    ASSERT_NE(pause, nullptr);
    // Taken in screen coordinates, so a window that moved would be noticed as well as a button
    // that moved inside it.
    const QPoint pauseAt = pause->mapToGlobal(pause->rect().center());
    f.hud->setReadingPaused(true);
    f.settle();
    EXPECT_EQ(f.hud->panel()->width(), playingWidth);
    auto* resume = f.find("hud_reading_resume");
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(resume->mapToGlobal(resume->rect().center()), pauseAt);
    f.hud->setReadingPaused(false);
    f.settle();
    EXPECT_EQ(f.hud->panel()->width(), playingWidth);
}

// The open state is not remembered across a pause: after resuming, it takes another click on the
// voice to show the menu.
TEST(HUDService, PausingClosesTheVoiceMenuAndResumingDoesNotReopenIt) {
    Fixture f;
    f.hud->show(HUDEvent::reading, std::string("Julian"));
    f.settle();
    f.find("hud_reading_voice")->click();
    f.settle();
    ASSERT_TRUE(f.hud->voiceMenuPanel()->isVisible());
    f.hud->setReadingPaused(true);
    f.settle();
    EXPECT_FALSE(f.hud->voiceMenuPanel()->isVisible());
    f.hud->setReadingPaused(false);
    f.settle();
    EXPECT_FALSE(f.hud->voiceMenuPanel()->isVisible());
    // A toast, too, takes the menu away.
    f.find("hud_reading_voice")->click();
    f.settle();
    ASSERT_TRUE(f.hud->voiceMenuPanel()->isVisible());
    f.hud->show(HUDEvent::error);
    f.settle();
    EXPECT_FALSE(f.hud->voiceMenuPanel()->isVisible());
}

// The first overlay is centred near x 102 and the second near 1192, so a menu 300 wide centred on
// either would cross the edge. It is pushed back until its capsule starts at x 16 or ends 16
// pixels short of 1280.
TEST(HUDScreenGeometry, TheVoiceMenuStaysSixteenPixelsInsideTheScreenEdge) {
    // An overlay window hard against the left edge of the laptop's screen.
    const QRect overlay(-10, 28 + 16 - 24, 224, 92);
    const QRect menu = HUDScreenGeometry::voiceMenuRect(laptop, QSize(300, 400), overlay, HUDPosition::top);
    EXPECT_EQ(capsuleOf(menu).left(), laptop.availableGeometry.left() + 16);
    const QRect rightEdge(1280 - 200, 28 + 16 - 24, 224, 92);
    const QRect menuRight = HUDScreenGeometry::voiceMenuRect(laptop, QSize(300, 400), rightEdge, HUDPosition::top);
    EXPECT_EQ(capsuleOf(menuRight).right() + 1, laptop.availableGeometry.right() + 1 - 16);
}

// The round trip gives the same rectangle only if both conversions flip about the same height. The
// rectangles include one beside the laptop and one at a negative x, since the frame must not
// depend on the screen.
TEST(HUDScreenGeometry, TheFlipKeepsEveryScreenInOneFrame) {
    for (const QRect& rect : {QRect(0, 0, 10, 10), QRect(1280, 28, 300, 92), QRect(-400, 900, 50, 20)}) {
        EXPECT_EQ(HUDScreenGeometry::toQt(HUDScreenGeometry::toLayout(rect)), rect);
    }
    // A window higher on the screen has a greater y in the y-up frame.
    EXPECT_GT(HUDScreenGeometry::toLayout(QRect(0, 10, 10, 10)).y, HUDScreenGeometry::toLayout(QRect(0, 500, 10, 10)).y);
}

} // namespace
} // namespace voxlet::app::test
