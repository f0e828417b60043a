// The Audio page offscreen: over its reducer with a device client the test
// drives, and over the live device client on a private sound server.
#include "Voxlet/UI/Audio/AudioSettingsView.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/UI/Audio/DeviceRow.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include "VoxletCore/Audio/AudioDeviceManager.hpp"
#include "VoxletCore/Audio/PulseAudioHardwareProvider.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::AsyncStream;
using Feature = AudioFeature;
using State = Feature::State;
using View = Feature::View;
using Internal = Feature::Internal;
using Store = TestStore<State, Feature::Action>;
using Devices = std::vector<AudioDevice>;

// Qt holds on to argc and argv for as long as the application lives, so both are static. The
// application is made once and kept for all tests here.
void application() {
    static int argc = 1;
    static char name[] = "AudioSettingsViewTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// The two flags say whether a device takes input and gives output. Each helper sets exactly one of
// them, so no device made here belongs in both lists.
AudioDevice input(std::uint32_t id, std::string name) { return AudioDevice{id, std::move(name), true, false, "USB"}; }
AudioDevice output(std::uint32_t id, std::string name) {
    return AudioDevice{id, std::move(name), false, true, "Built-in"};
}

// Gives an empty string when the widget has no accessible interface, so a comparison with an
// expected text fails instead of crashing. The interface belongs to Qt and is not deleted here.
QString accessible(QWidget* widget, QAccessible::Text kind) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(kind) : QString();
}

bool accessibleSelected(QWidget* widget) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface && interface->state().selected;
}

// Keeps the order of the rows on the page, so comparing with a list checks the order as well as
// the names.
QStringList rowNames(const AudioSettingsView& view) {
    QStringList names;
    for (auto* row : view.rows()) names << QString::fromStdString(row->device().name);
    return names;
}

// Takes its value by copy into the coroutine, so the answer does not depend on the closure that
// asked for it.
concurrency::Task<std::uint32_t> answer(std::uint32_t value) { co_return value; }

class AudioPage : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
        auto settings = SettingsStore::open(voxlet::test::freshFolder("audio-page") / "settings.json");
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }
    // Drops the view before the members are destroyed, while the store it was built over still
    // exists.
    void TearDown() override { view.reset(); }

    void open(State state) {
        // A second open in one test replaces the store as well; the old view has to go first,
        // since it still uses the old one.
        view.reset();
        auto client = testValue<AudioDeviceClient>();
        // The closures hold shared copies of the log and the feeds, so the test reads what the
        // reducer's copy of the client wrote. Neither list is cleared between two opens.
        auto log = calls;
        auto feeds = inputFeeds;
        client.setInputDevice = [log](std::uint32_t id) { log->push_back("setInput " + std::to_string(id)); };
        client.setOutputDevice = [log](std::uint32_t id) { log->push_back("setOutput " + std::to_string(id)); };
        client.refreshDevices = [log] { log->push_back("refresh"); };
        // Input 3 and output 2 are deliberately different, so a mix-up of the two in
        // AppearanceHydrated would show.
        client.getDefaultInputDeviceID = [] { return answer(3); };
        client.getDefaultOutputDeviceID = [] { return answer(2); };
        client.inputDevices = [feeds] {
            auto [stream, continuation] = AsyncStream<Devices>::makeStream();
            feeds->push_back(continuation);
            return std::move(stream);
        };
        // Just the stream is kept and its continuation dropped, so this client yields no output
        // list. Output rows in these tests come from the initial state.
        client.outputDevices = [] { return AsyncStream<Devices>::makeStream().first; };
        auto kept = config;
        store = std::make_unique<Store>(std::move(state), reducer(Feature{}), [client, kept](DependencyValues& values) {
            values.set<AudioDeviceClient>(client);
            values.set<SettingsClient>(SettingsClient::live(kept));
        });
        view = std::make_unique<AudioSettingsView>(store->store());
        view->resize(520, 700);
    }

    // No id occurs in both lists. A row of the wrong list can therefore be told by its id alone: 2
    // and 4 are outputs, 1 and 3 inputs.
    State twoLists() {
        State state;
        state.outputDevices = {output(2, "Speakers"), output(4, "HDMI Output")};
        state.inputDevices = {input(1, "Built-in Microphone"), input(3, "Headset")};
        state.defaultOutputID = 2;
        state.defaultInputID = 3;
        return state;
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<Config> config;
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<AsyncStream<Devices>::Continuation>> inputFeeds =
        std::make_shared<std::vector<AsyncStream<Devices>::Continuation>>();
    std::unique_ptr<Store> store;
    std::unique_ptr<AudioSettingsView> view;
};

TEST_F(AudioPage, ShowsTheHeaderTheTwoSectionsTheSwitchAndTheCaptionsOfThisDesktop) {
    open(State{});
    // These widgets have no meta-object of their own: found by name and type.
    auto* header = dynamic_cast<SettingsPageHeader*>(view->findChild<QWidget*>(QStringLiteral("settings_page_audio")));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->purposeLabel()->text(),
              QStringLiteral("Select your preferred input and output devices for recording and playback."));
    QStringList sections;
    // Goes through all child widgets and picks the sections by their C++ type. The titles are
    // collected in the order of that walk, so the expected list fixes their order too.
    for (auto* widget : view->findChildren<QWidget*>()) {
        if (auto* section = dynamic_cast<FormSection*>(widget)) sections << section->titleLabel()->text();
    }
    EXPECT_EQ(sections, (QStringList{"Hardware Configuration", "System Integration"}));
    EXPECT_EQ(view->duckingSwitch()->text(), QStringLiteral("Duck other audio sources during active use"));
    EXPECT_EQ(view->captionTexts(),
              (QStringList{"When enabled, Voxlet asks the sound server to pause or lower other music and video apps "
                           "(like Spotify or YouTube) while it is speaking.",
                           "Voxlet's speech plays as a call: depending on the desktop, other audio is paused or "
                           "lowered."}));
    // A fresh state: Output chosen, the switch on, nothing listed.
    EXPECT_EQ(view->devicePicker()->checkedId(), 0);
    // The button ids double as the values of selectedTab: 0 for Output, 1 for Input. Later tests
    // rely on this when they click a button and receive the binding.
    EXPECT_EQ(view->devicePicker()->button(0)->text(), QStringLiteral("Output"));
    EXPECT_EQ(view->devicePicker()->button(1)->text(), QStringLiteral("Input"));
    EXPECT_TRUE(view->duckingSwitch()->isChecked());
    EXPECT_TRUE(view->rows().empty());
    EXPECT_GE(view->deviceList()->minimumHeight(), 150);
    EXPECT_LE(view->deviceList()->maximumHeight(), 250);
}

TEST_F(AudioPage, TheRowsOfTheChosenListMarkOnlyItsDefaultDevice) {
    open(twoLists());
    EXPECT_EQ(rowNames(*view), (QStringList{"Speakers", "HDMI Output"}));
    // Looks a row up by device id among those on show, which is why the id of an input gives null
    // further down.
    auto* speakers = view->row(2);
    auto* hdmi = view->row(4);
    ASSERT_TRUE(speakers && hdmi);
    EXPECT_EQ(speakers->objectName(), QStringLiteral("settings_audio_device_2"));
    EXPECT_EQ(accessible(speakers, QAccessible::Name), QStringLiteral("Select Speakers"));
    EXPECT_EQ(accessible(speakers, QAccessible::Value), QStringLiteral("Selected"));
    // The mark is checked in three forms that must agree: the spoken value, the selected state and
    // the visible checkmark. A row without the mark has no checkmark object at all.
    EXPECT_TRUE(accessibleSelected(speakers));
    EXPECT_NE(speakers->checkmark(), nullptr);
    EXPECT_EQ(accessible(hdmi, QAccessible::Value), QStringLiteral("Not selected"));
    EXPECT_FALSE(accessibleSelected(hdmi));
    EXPECT_EQ(hdmi->checkmark(), nullptr);
    // The default input (3) is no output: only the output default counts here.
    EXPECT_EQ(view->row(3), nullptr);
}

struct SelectionCase {
    const char* name;
    std::uint32_t defaultOutputID;
    std::vector<std::uint32_t> selected;
};

TEST_F(AudioPage, AnUnreadOrMissingDefaultSelectsNoRow) {
    const std::vector<SelectionCase> cases = {
        {"nothing read yet", 0, {}},
        {"the default is not in the list", 9, {}},
        {"the second device", 4, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = twoLists();
        // A device with id 0 joins the list because 0 also stands for a default not yet read. In
        // the first case both are 0, and comparing ids alone would wrongly mark this row.
        state.outputDevices.push_back(output(0, "A device without an id"));
        state.defaultOutputID = c.defaultOutputID;
        open(state);
        std::vector<std::uint32_t> selected;
        for (auto* row : view->rows()) {
            if (row->isSelected()) selected.push_back(row->device().id);
            // What assistive tools are told must follow the drawn mark for every row, not just for
            // the chosen one.
            EXPECT_EQ(row->isSelected(), accessible(row, QAccessible::Value) == QStringLiteral("Selected"));
        }
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(AudioPage, TheInputSegmentShowsTheInputsAndAClickedInputMovesTheMarkAtOnce) {
    open(twoLists());
    // The click only sends an action. The test store wants it received with its change of state,
    // after which the rows are compared.
    view->devicePicker()->button(1)->click();
    store->receive(Feature::bindSelectedTab(1), [](State& s) { s.selectedTab = 1; });
    EXPECT_EQ(rowNames(*view), (QStringList{"Built-in Microphone", "Headset"}));
    EXPECT_TRUE(view->row(3)->isSelected());

    view->row(1)->click();
    // The state takes the clicked id in the same step, before any device list or default comes
    // back. The mark moves from 3 to 1 on that alone.
    store->receive(Feature::view(View::SetInputDevice{1}), [](State& s) { s.defaultInputID = 1; });
    EXPECT_TRUE(view->row(1)->isSelected());
    EXPECT_FALSE(view->row(3)->isSelected());
    // The device is set first and the refresh follows. In the other order the refresh could read
    // the default as it was before the click.
    EXPECT_EQ(*calls, (std::vector<std::string>{"setInput 1", "refresh"}));

    view->devicePicker()->button(0)->click();
    store->receive(Feature::bindSelectedTab(0), [](State& s) { s.selectedTab = 0; });
    view->row(4)->click();
    store->receive(Feature::view(View::SetOutputDevice{4}), [](State& s) { s.defaultOutputID = 4; });
    store->finish();
}

TEST_F(AudioPage, WithNoInputTheInputListSaysNoMicrophoneWasFound) {
    auto state = twoLists();
    state.inputDevices.clear();
    // Matches the empty list: with no input there is also no default input.
    state.defaultInputID = 0;
    open(state);
    // The label may not have been created yet or may exist hidden; either is right while the
    // outputs are on show.
    EXPECT_TRUE(view->noMicrophoneLabel() == nullptr || view->noMicrophoneLabel()->isHidden())
        << "the Output list has its rows";
    view->devicePicker()->button(1)->click();
    store->receive(Feature::bindSelectedTab(1), [](State& s) { s.selectedTab = 1; });
    EXPECT_TRUE(rowNames(*view).isEmpty());
    ASSERT_NE(view->noMicrophoneLabel(), nullptr);
    EXPECT_FALSE(view->noMicrophoneLabel()->isHidden());
    EXPECT_EQ(view->noMicrophoneLabel()->text(), "No microphone was found.");
    view->devicePicker()->button(0)->click();
    store->receive(Feature::bindSelectedTab(0), [](State& s) { s.selectedTab = 0; });
    // By now the label exists, as checked above, so it can be used directly. Going back to Output
    // must hide it again.
    EXPECT_TRUE(view->noMicrophoneLabel()->isHidden());
    store->finish();
}

// A fresh state has the switch on, so one click turns it off. The new value must be seen in the
// state, on the switch and in the Config the settings client was made over.
TEST_F(AudioPage, TheSwitchSendsItsBindingAndShowsWhatConfigKeeps) {
    open(State{});
    view->duckingSwitch()->click();
    store->receive(Feature::bindInterruptionEnabled(false), [](State& s) { s.isInterruptionEnabled = false; });
    EXPECT_FALSE(view->duckingSwitch()->isChecked());
    EXPECT_FALSE(config->isInterruptionEnabled.get());
    store->finish();
}

TEST_F(AudioPage, ShowingThePageStartsTheObservationAndHidingItEndsIt) {
    open(State{});
    view->show();
    store->receive(Feature::view(View::OnAppear{}));
    // Appearing asks the client for both defaults and reports them together, input first: 3, then
    // 2.
    store->receive(Feature::internal(Internal::AppearanceHydrated{3, 2}), [](State& s) {
        s.defaultInputID = 3;
        s.defaultOutputID = 2;
    });
    // Showing the page must open exactly one input stream; the index below depends on it.
    ASSERT_EQ(inputFeeds->size(), 1u);
    (*inputFeeds)[0].yield({input(3, "Headset")});
    main->runUntilIdle();
    store->receive(Feature::internal(Internal::InputDevicesUpdated{{input(3, "Headset")}}),
                   [](State& s) { s.inputDevices = {input(3, "Headset")}; });
    // One yielded list leads to two actions, the list itself and the default read again. The
    // default is still 3, so this one changes nothing.
    store->receive(Feature::internal(Internal::DefaultInputUpdated{3}));
    view->hide();
    store->receive(Feature::view(View::OnDisappear{}));
    // The input feed was never finished by the test. The store can finish because hiding the page
    // has ended the observation.
    store->finish();
}

// ---- On a private sound server

std::string pactl(std::vector<std::string> arguments) {
    // The caller passes the arguments alone; the program name is put in front here.
    arguments.insert(arguments.begin(), "pactl");
    auto result = voxlet::test::runProcess(arguments, 10s);
    // A soft check, since the fatal form of the macro needs a function that returns void. A failed
    // call thus marks the test as failed and still returns its output.
    EXPECT_EQ(result.status, voxlet::test::ExitStatus::exited(0)) << result.errorOutput;
    auto out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    // Trailing line ends and blanks are gone, so the result can be compared directly with a sink
    // name.
    return out;
}

class AudioPageOnTheSoundServer : public ::testing::Test {
protected:
    // First, before anything starts a thread: it sets PULSE_SERVER.
    voxlet::test::PulseServer server;

    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
        auto settings = SettingsStore::open(voxlet::test::freshFolder("audio-live") / "settings.json");
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
        // Built after the server member, which is constructed with the fixture before SetUp runs,
        // so the provider finds the private server in its environment.
        manager = AudioDeviceManager::make(std::make_shared<PulseAudioHardwareProvider>(),
                                           std::make_shared<concurrency::ContinuousClock>());
        main->runUntilIdle();
        auto client = AudioDeviceClient::live(manager);
        auto kept = config;
        // This is the page's ordinary store and not a test store: actions run through without
        // being received, and the tests watch the view and the state.
        store = std::make_unique<AudioSettingsView::AudioStore>(
            State{}, reducer(Feature{}), [client, kept](DependencyValues& values) {
                values.set<AudioDeviceClient>(client);
                values.set<SettingsClient>(SettingsClient::live(kept));
            });
        view = std::make_unique<AudioSettingsView>(*store);
        view->resize(520, 700);
        // Showing the page starts the observation of devices, so rows begin to appear once the
        // executor is run.
        view->show();
    }
    void TearDown() override {
        // Taken down from the user inwards: the view uses the store, the store's client uses the
        // manager. The executor runs in between so that work queued by the closing page is done
        // while the manager is still held.
        view.reset();
        store.reset();
        main->runUntilIdle();
        manager.reset();
        // The condition is never true, so this simply runs the main executor for 50 ms and lets
        // late work from the manager finish.
        main->runUntil([] { return false; }, 50ms);
    }

    // Gives null when no row has the name. The test below looks the row up afresh at each use and
    // does not hold the pointer across a run of the executor.
    DeviceRow* rowNamed(const QString& name) const {
        for (auto* row : view->rows()) {
            if (QString::fromStdString(row->device().name) == name) return row;
        }
        return nullptr;
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<Config> config;
    std::shared_ptr<AudioDeviceManager> manager;
    std::unique_ptr<AudioSettingsView::AudioStore> store;
    std::unique_ptr<AudioSettingsView> view;
};

TEST_F(AudioPageOnTheSoundServer, ALoadedNullSinkAppearsAndAClickMakesItTheServersDefault) {
    // Devices arrive from the server at a time the test does not control, so it waits up to ten
    // seconds and goes on as soon as a row is there.
    ASSERT_TRUE(main->runUntil([&] { return !view->rows().empty(); }, 10s)) << "the server's own null sink";
    EXPECT_EQ(pactl({"get-default-sink"}), voxlet::test::PulseServer::sinkName);
    ASSERT_EQ(view->rows().size(), 1u);
    EXPECT_TRUE(view->rows()[0]->isSelected()) << "the default sink is checked";

    // The sink has a name and a description that differ in the first letter. The page lists it by
    // the description "Another", while pactl reports the default as "another".
    pactl({"load-module", "module-null-sink", "sink_name=another", "sink_properties=device.description=Another"});
    ASSERT_TRUE(main->runUntil([&] { return rowNamed(QStringLiteral("Another")) != nullptr; }, 10s))
        << rowNames(*view).join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(rowNamed(QStringLiteral("Another"))->isSelected());
    // Named as the server names them (null sinks are "abstract" devices),
    // not both "External".
    EXPECT_EQ(rowNamed(QStringLiteral("Another"))->device().type, "Virtual");
    EXPECT_EQ(view->rows()[0]->device().type, "Virtual");

    rowNamed(QStringLiteral("Another"))->click();
    // Checked before the executor runs again, so the mark must come from the click itself.
    EXPECT_TRUE(rowNamed(QStringLiteral("Another"))->isSelected()) << "the mark moves before the server hears of it";
    bool isDefault = false;
    // Up to 100 rounds of 100 ms, about ten seconds besides the time pactl takes. Each round runs
    // the main executor, as the change could not proceed if the test merely slept.
    for (int attempt = 0; attempt < 100 && !isDefault; ++attempt) {
        main->runUntil([] { return false; }, 100ms);
        isDefault = pactl({"get-default-sink"}) == "another";
    }
    EXPECT_TRUE(isDefault);
    // The observation reads the default back and keeps the mark there.
    ASSERT_TRUE(main->runUntil(
        [&] {
            auto* row = rowNamed(QStringLiteral("Another"));
            // Row and state must agree: the marked row's id has to be the default the store holds,
            // so a mark left over from the click is not enough by itself.
            return row && row->isSelected() && store->state().defaultOutputID == row->device().id;
        },
        10s));
    // The server's own sink must still be listed beside the new one after the default has moved.
    EXPECT_EQ(rowNames(*view).size(), 2);
}

} // namespace
} // namespace voxlet::app::test
