/*
 * Drives the General settings page through its widgets and checks what the user sees together with
 * what is stored. The fixture builds a page over a store whose settings client writes into a
 * Config, and that Config sits on a settings file in a fresh folder. A slider move or click
 * therefore travels from the widget through the store to Config, and the tests read it back at
 * each end. Login and hot-key state come from fakes held in the fixture. Each page test calls
 * open() before it touches the view, and may call it again to rebuild the page over another state.
 */
#include "Voxlet/UI/General/GeneralSettingsView.hpp"

#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsPageHeader.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Feature = GeneralFeature;
using State = Feature::State;
using PageStore = Store<State, Feature::Action>;

// Creates the one QApplication that widgets need, on first use, and leaves it alive for the rest
// of the process. argc and argv are static because QApplication keeps referring to them after the
// constructor returns.
void application() {
    static int argc = 1;
    static char name[] = "GeneralSettingsViewTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// Texts come in the order findChildren returns the buttons, so comparing with a fixed list checks
// the order of the segments as well as their names.
QStringList segmentTexts(QWidget* picker) {
    QStringList texts;
    for (auto* button : picker->findChildren<QAbstractButton*>()) texts << button->text();
    return texts;
}

// Gives the first checked button's text, or an empty string when nothing is checked, which then
// fails a comparison with any segment name.
QString checkedSegment(QWidget* picker) {
    for (auto* button : picker->findChildren<QAbstractButton*>()) {
        if (button->isChecked()) return button->text();
    }
    return {};
}

// Matches the whole button text and returns null when no segment carries it.
QAbstractButton* segment(QWidget* picker, const QString& text) {
    for (auto* button : picker->findChildren<QAbstractButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Looks at QLabel texts only and needs an exact match, so a switch's own caption is not found
// here. It does not ask whether the label is visible.
bool showsText(QWidget& root, const QString& text) {
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->text() == text) return true;
    }
    return false;
}

// The page over a store whose Config writes into a settings file of its
// own; a desktop whose launch-at-login and hot keys the test holds.
class GeneralPage : public ::testing::Test {
protected:
    // The application object must exist before any widget is made. The settings file lives in a
    // fresh folder, so values written by one test do not become another test's starting point.
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
        settings = SettingsStore::open(voxlet::test::freshFolder("general-view") / "settings.json");
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }

    // Builds a page over the given state. The old view goes first, because it was built on the
    // store that is replaced next. Config is kept across calls, so reopening changes the page's
    // state but not the stored settings.
    void open(State state = {}) {
        view.reset();
        auto kept = config;
        store = std::make_unique<PageStore>(std::move(state), reducer(Feature{}), [kept](DependencyValues& values) {
            values.set<SettingsClient>(SettingsClient::live(kept));
        });
        GeneralSettingsView::Desktop desktop;
        // These lambdas read the fixture's flags at the time of the call, so a test can change the
        // desktop's answer after the page is open.
        desktop.isLaunchAtLoginEnabled = [this] { return launchAtLogin; };
        desktop.setLaunchAtLogin = [this](bool on) {
            // A refusal reports false and leaves the flag as it was.
            if (refuseLaunchAtLogin) return false;
            launchAtLogin = on;
            return true;
        };
        // Only "listen" has a combination; other names give no value, which the page shows as an
        // empty label.
        desktop.shortcutDescription = [](std::string_view name) -> std::optional<std::string> {
            if (name == "listen") return std::string("Super+5");
            return std::nullopt;
        };
        view = std::make_unique<GeneralSettingsView>(*store, desktop);
        view->resize(560, 1400);
    }

    // Takes the page down while the store and the flags its lambdas read still exist.
    void TearDown() override { view.reset(); }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
    std::unique_ptr<PageStore> store;
    // Declared after the store, so it is also destroyed before it.
    std::unique_ptr<GeneralSettingsView> view;
    bool launchAtLogin = false;
    bool refuseLaunchAtLogin = false;
};

TEST(TimeoutText, WholeSecondsThenMinutesWithTheRestInSeconds) {
    // Fractions are cut, not rounded: 59.9 gives "59s". From 60 on, the minutes come first and a
    // remainder of zero is left out, so 300 is "5m" while 310 is 5 * 60 + 10, "5m 10s".
    const std::vector<std::pair<double, QString>> cases = {
        {10, "10s"}, {59, "59s"}, {59.9, "59s"}, {60, "1m"}, {90, "1m 30s"}, {300, "5m"}, {310, "5m 10s"}, {600, "10m"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(GeneralSettingsView::formatTimeout(seconds), text);
    }
}

TEST_F(GeneralPage, theDefaultStateShowsItsValuesAndEveryIdentifiedControl) {
    open();
    auto* header = view->findChild<SettingsPageHeader*>(QStringLiteral("settings_page_general"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->purposeLabel()->text(), "Shortcuts, playback, and what happens after Listen or Read.");
    for (const char* id : {"settings_general_launch_login", "settings_general_speed_slider",
                           "settings_general_voice_quality", "settings_general_hud_position"}) {
        EXPECT_NE(view->findChild<QWidget*>(QString::fromLatin1(id)), nullptr) << id;
    }
    EXPECT_EQ(view->timeoutValue()->text(), "5m");
    // The slider counts in tens of seconds: position 30 stands for the default 300 seconds, shown
    // as "5m".
    EXPECT_EQ(view->timeoutSlider()->value() * 10, 300);
    // 1.05 lies between two slider positions, which are tenths, so the label must show the exact
    // rate and not one derived from the slider.
    EXPECT_EQ(view->speedLabel()->text(), QString::fromUtf8("Speaking rate: 1.05×"));
    EXPECT_EQ(segmentTexts(view->qualityPicker()), (QStringList{"Fast", "Balanced", "Quality"}));
    EXPECT_EQ(checkedSegment(view->qualityPicker()), "Balanced");
    EXPECT_EQ(view->qualityCaption()->text(), "Default.");
    EXPECT_EQ(segmentTexts(view->positionPicker()), (QStringList{"Top", "Bottom"}));
    EXPECT_EQ(checkedSegment(view->positionPicker()), "Top");
    EXPECT_TRUE(view->positionPicker()->isEnabled());
    EXPECT_FALSE(view->launchAtLogin()->isChecked());
    EXPECT_EQ(view->shortcutLabel("listen")->text(), "Super+5");
    EXPECT_EQ(view->shortcutLabel("readSelection")->text(), "");

    for (const char* title : {"Application", "Shortcuts", "Speech-to-Text", "Text-to-Speech", "Alerts & Feedback"}) {
        EXPECT_TRUE(showsText(*view, QString::fromUtf8(title))) << title;
    }
    // Each entry is compared with a complete label text, so a changed word or space fails.
    // Neighbouring literals without a comma between them form one entry.
    for (const char* text :
         {"Listen:", "Read Selection:", "Recording Timeout:", "10s", "10m", "0.5x", "2.0x", "Voice quality", "Position",
          "Automatically stop Listen after this duration.",
          "Default speaking speed for new Reads. During a Read, use \u2212 / + on the overlay to change rate for that "
          "journey only.",
          "Formats quotes, dashes, and ellipses.", "Repairs mojibake and other encoding damage before reading.",
          "For Markdown links and images, reads labels and descriptions without destinations.",
          "Confirmation sounds when Listen starts and stops.", "On-screen confirmation when you Listen, Read, or copy.",
          "Position of that confirmation.",
          "Paste the transcript into the active field. Clipboard still gets a copy. Requires Accessibility.",
          "Speak the transcript after Listen finishes."}) {
        EXPECT_TRUE(showsText(*view, QString::fromUtf8(text))) << text;
    }
    const std::vector<std::pair<const char*, bool>> switches = {
        {"Refine Punctuation", true},
        {"Repair Encoding Errors", true},
        {"Ignore Markdown Link Destinations", false},
        {"Sound Effects", true},
        {"Visual Alerts", true},
        {"Insert transcription into the active field", true},
        {"Read transcription back to me", false},
    };
    for (const auto& [text, on] : switches) {
        auto* box = view->toggle(QString::fromUtf8(text));
        // Stops the test on a missing switch, since the next line dereferences it.
        ASSERT_NE(box, nullptr) << text;
        EXPECT_EQ(box->isChecked(), on) << text;
    }
}

// The chosen segment reads as chosen: filled in the brand colour, the others
// in the button colour, not the other way round.
TEST_F(GeneralPage, theChosenSegmentIsFilledInTheBrandColour) {
    open();
    for (QWidget* picker : {view->qualityPicker(), view->positionPicker()}) {
        for (auto* segment : picker->findChildren<QPushButton*>()) {
            SCOPED_TRACE(segment->text().toStdString());
            // grab() renders the button into an image even though the page is never shown.
            const QImage image = segment->grab().toImage();
            // Samples near the left edge at half height, to hit the fill and not the border or the
            // centred text.
            const QColor fill = image.pixelColor(4, image.height() / 2);
            if (segment->isChecked()) {
                EXPECT_EQ(fill.rgb(), Color::brandBlue().rgb());
            } else {
                // Compared with the button's own palette, so the check holds under any theme.
                EXPECT_EQ(fill.rgb(), segment->palette().color(QPalette::Button).rgb());
            }
        }
    }
}

TEST_F(GeneralPage, theTimeoutSliderWritesEveryStepAndShowsItsText) {
    open();
    const std::vector<std::pair<int, QString>> steps = {{90, "1m 30s"}, {60, "1m"}, {10, "10s"}, {600, "10m"}};
    for (const auto& [seconds, text] : steps) {
        SCOPED_TRACE(seconds);
        // 90 seconds is position 9. The same value must then appear in the store's state, in
        // Config and in the label.
        view->timeoutSlider()->setValue(seconds / 10);
        EXPECT_EQ(store->state().recordingTimeout, seconds);
        EXPECT_EQ(config->recordingTimeout.get(), seconds);
        EXPECT_EQ(view->timeoutValue()->text(), text);
    }
    // A drag passes every step on its way; each reaches Config.
    int changes = 0;
    auto subscription = config->objectWillChange.subscribe([&] { ++changes; });
    // The loop above left the slider at 60, so going to 1 is a real change and counts once. Six
    // single steps from 1 to 7 follow, which makes seven changes and ends at 7 * 10 = 70 seconds.
    view->timeoutSlider()->setValue(1);
    for (int step = 2; step <= 7; ++step) view->timeoutSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(changes, 7);
    EXPECT_EQ(config->recordingTimeout.get(), 70);
}

TEST_F(GeneralPage, theSpeedSliderShowsTheRateConfigHolds) {
    open();
    view->speedSlider()->setValue(15);
    // Positions are tenths of the rate. 1.5 and 0.5 are exact in binary, so plain equality works
    // here.
    EXPECT_EQ(config->playSpeed.get(), 1.5);
    EXPECT_EQ(view->speedLabel()->text(), QString::fromUtf8("Speaking rate: 1.5×"));
    view->speedSlider()->setValue(5);
    EXPECT_EQ(config->playSpeed.get(), 0.5);
}

TEST_F(GeneralPage, choosingAPresetStoresItsStepsAndShowsItsCaption) {
    open();
    // Balanced is the default and comes last, so every click in the loop moves the selection to a
    // segment that was not chosen.
    const std::vector<std::tuple<QString, std::int64_t, QString>> cases = {
        {"Fast", 2, "Less delay."},
        {"Quality", 10, "Slightly clearer on long passages."},
        {"Balanced", 8, "Default."},
    };
    for (const auto& [name, steps, caption] : cases) {
        SCOPED_TRACE(name.toStdString());
        QTest::mouseClick(segment(view->qualityPicker(), name), Qt::LeftButton);
        EXPECT_EQ(config->diffusionSteps.get(), steps);
        // Reads the settings store directly, to show that the value went past Config into storage.
        EXPECT_EQ(settings->object("diffusionSteps"), SettingsStore::Value(steps));
        EXPECT_EQ(checkedSegment(view->qualityPicker()), name);
        EXPECT_EQ(view->qualityCaption()->text(), caption);
    }
}

TEST_F(GeneralPage, positionIsDisabledWhileVisualAlertsAreOffAndKeepsItsValue) {
    open();
    // Bottom is not the default, so a position that was reset rather than kept would show up as
    // Top below.
    QTest::mouseClick(segment(view->positionPicker(), "Bottom"), Qt::LeftButton);
    EXPECT_EQ(config->hudPosition.get(), "bottom");
    view->toggle("Visual Alerts")->click();
    EXPECT_FALSE(config->enableVisualAlerts.get());
    EXPECT_FALSE(view->positionPicker()->isEnabled());
    EXPECT_EQ(checkedSegment(view->positionPicker()), "Bottom");
    view->toggle("Visual Alerts")->click();
    EXPECT_TRUE(view->positionPicker()->isEnabled());
    EXPECT_EQ(checkedSegment(view->positionPicker()), "Bottom");

    // A page opened over a state with alerts off starts disabled.
    State off;
    off.enableVisualAlerts = false;
    // Config has alerts on again by now; the disabled picker follows from the state handed to the
    // new page.
    open(off);
    EXPECT_FALSE(view->positionPicker()->isEnabled());
}

TEST_F(GeneralPage, eachSwitchWritesItsOwnSetting) {
    open();
    // Each switch is paired with a pointer to its Config member. Visual Alerts is covered by the
    // position test above.
    const std::vector<std::pair<const char*, Config::Setting<bool> Config::*>> switches = {
        {"Refine Punctuation", &Config::enableSmartPunctuation},
        {"Repair Encoding Errors", &Config::enableMojibakeFix},
        {"Ignore Markdown Link Destinations", &Config::ignoreMarkdownLinkDestinations},
        {"Sound Effects", &Config::enableSoundFeedback},
        {"Insert transcription into the active field", &Config::insertTranscriptIntoActiveField},
        {"Read transcription back to me", &Config::repeatBackToMe},
    };
    for (const auto& [text, setting] : switches) {
        SCOPED_TRACE(text);
        auto* box = view->toggle(QString::fromUtf8(text));
        // The expected value is the opposite of whatever was stored, so defaults of either kind
        // work. A switch wired to another setting would leave this one at its old value and fail.
        const bool before = ((*config).*setting).get();
        box->click();
        EXPECT_EQ(((*config).*setting).get(), !before);
        EXPECT_EQ(box->isChecked(), !before);
    }
}

TEST_F(GeneralPage, launchAtLoginFollowsTheDesktopAndFlipsBackWhenRefused) {
    // Set before open(), so the page has to pick up the desktop's state when it is built.
    launchAtLogin = true;
    open();
    EXPECT_TRUE(view->launchAtLogin()->isChecked());
    view->launchAtLogin()->click();
    EXPECT_FALSE(launchAtLogin);
    EXPECT_FALSE(view->launchAtLogin()->isChecked());
    refuseLaunchAtLogin = true;
    // This click asks for on and is refused, so both the flag and the box must end up off again.
    view->launchAtLogin()->click();
    EXPECT_FALSE(launchAtLogin);
    EXPECT_FALSE(view->launchAtLogin()->isChecked());
    // Not a field of the page.
    EXPECT_EQ(store->state(), State{});
}

} // namespace
} // namespace voxlet::app::test
