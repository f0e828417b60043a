#include "Voxlet/UI/Updates/UpdatesSettingsView.hpp"

#include "Voxlet/Logic/Composable/TestStore.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"
#include "Voxlet/UI/SettingsWindow/FormSection.hpp"
#include "Voxlet/UI/Updates/UpdateCheckAlert.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace voxlet::app::test {
namespace {

using Feature = UpdatesFeature;
using Store = TestStore<Feature::State, Feature::Action>;

void application() {
    static int argc = 1;
    static char name[] = "UpdatesSettingsViewTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

QString accessibleName(QWidget* widget) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(QAccessible::Name) : QString();
}

// The row texts of a section, top to bottom.
QStringList labelsIn(QWidget* section) {
    QStringList texts;
    for (auto* label : section->findChildren<QLabel*>()) {
        if (label->isVisibleTo(section) && label != static_cast<FormSection*>(section)->titleLabel())
            texts << label->text();
    }
    return texts;
}

class UpdatesPage : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        main = concurrency::MainActor::installManual();
        settings = SettingsStore::open(voxlet::test::freshFolder("updates-view") / "settings.json");
        config = Config::make(settings, std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
    }
    void TearDown() override { view.reset(); }

    void open(Feature::State state, std::optional<std::string> version = std::string("1.4.0")) {
        view.reset();
        auto kept = config;
        auto counter = checks;
        store = std::make_unique<Store>(std::move(state), reducer(Feature{}), [kept, counter](DependencyValues& values) {
            values.set<SettingsClient>(SettingsClient::live(kept));
            values.set<UpdatesClient>(UpdatesClient{[counter] { ++*counter; }, [] {}});
        });
        view = std::make_unique<UpdatesSettingsView>(store->store(), version);
        view->resize(560, 600);
        view->show();
    }

    voxlet::testing::FailOnFaults failOnFaults;
    std::shared_ptr<concurrency::ManualExecutor> main;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Config> config;
    std::shared_ptr<int> checks = std::make_shared<int>(0);
    std::unique_ptr<Store> store;
    std::unique_ptr<UpdatesSettingsView> view;
};

TEST_F(UpdatesPage, ShowsTheIdentifiersAndTextsOfBothSections) {
    open(Feature::State{true, false, true});
    EXPECT_EQ(view->versionLabel()->text(), "Voxlet is currently version 1.4.0");
    EXPECT_EQ(view->checkNowButton()->objectName(), "updates_check_now_button");
    EXPECT_EQ(view->checkNowButton()->text(), "Check Now");
    EXPECT_EQ(view->checksSwitch()->objectName(), "updates_auto_check_toggle");
    EXPECT_EQ(accessibleName(view->checksSwitch()), "Automatically check for updates");
    EXPECT_TRUE(view->checksSwitch()->isChecked());
    EXPECT_NE(view->findChild<QWidget*>("settings_page_updates"), nullptr);
}

// The check's caption says what happens: a weekly check with a feed, none
// without one. The download switch never shows: nothing here downloads.
struct CaptionCase {
    const char* name;
    bool checks;
    bool hasReleaseFeed;
    const char* caption;
};

class UpdatesCaption : public UpdatesPage, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(UpdatesCaption, SaysWhetherAFeedIsSetAndShowsNoDownloadSwitch) {
    const auto& c = GetParam();
    open(Feature::State{c.checks, true, c.hasReleaseFeed});
    EXPECT_EQ(labelsIn(view->automaticSection()), (QStringList{"Automatically check for updates", c.caption}));
    EXPECT_EQ(view->checksSwitch()->accessibleDescription(), c.caption);
    EXPECT_TRUE(view->findChildren<QCheckBox*>("updates_auto_download_toggle").isEmpty());
    // Never ticked above "does not check": without a feed the switch is off
    // and cannot be turned on, and the stored setting is left as it is.
    EXPECT_EQ(view->checksSwitch()->isChecked(), c.checks && c.hasReleaseFeed);
    EXPECT_EQ(view->checksSwitch()->isEnabled(), c.hasReleaseFeed);
    EXPECT_EQ(store->state().automaticallyChecksForUpdates, c.checks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesCaption,
    ::testing::Values(CaptionCase{"feedSet", true, true, "Voxlet will check for updates once a week in the background."},
                      CaptionCase{"noFeed", true, false,
                                  "No release feed is set, so Voxlet does not check for updates. Your package "
                                  "manager keeps Voxlet up to date."},
                      CaptionCase{"noFeedChecksOff", false, false,
                                  "No release feed is set, so Voxlet does not check for updates. Your package "
                                  "manager keeps Voxlet up to date."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdatesPage, SwitchingChecksOffStillTurnsTheKeptDownloadSettingOff) {
    open(Feature::State{true, true, true});
    view->checksSwitch()->click();
    store->receive(Feature::bindAutomaticallyChecksForUpdates(false), [](auto& s) {
        s.automaticallyChecksForUpdates = false;
        s.automaticallyDownloadsUpdates = false;
    });
    EXPECT_FALSE(config->automaticallyDownloadsUpdates.get());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->findChildren<QCheckBox*>("updates_auto_download_toggle").isEmpty());
}

TEST_F(UpdatesPage, WithoutAVersionTheLineSaysUnknown) {
    open(Feature::State{}, std::nullopt);
    EXPECT_EQ(view->versionLabel()->text(), "Voxlet is currently version Unknown");
    open(Feature::State{}, std::string());
    EXPECT_EQ(view->versionLabel()->text(), "Voxlet is currently version Unknown");
}

TEST_F(UpdatesPage, CheckNowAsksEveryTimeAndStaysEnabled) {
    open(Feature::State{});
    for (int i = 0; i < 2; ++i) {
        view->checkNowButton()->click();
        store->receive(Feature::view(Feature::View::CheckNowTriggered{}));
    }
    EXPECT_EQ(*checks, 2);
    EXPECT_TRUE(view->checkNowButton()->isEnabled());
}

TEST(UpdateCheckWindow, SaysWhatTheUsersCheckFound) {
    application();
    struct Case {
        const char* name;
        UpdateCheckResult result;
        QString title;
        QString text;
        QString informative;
    };
    const Case cases[] = {
        {"newer", UpdateAvailable{{"0.2.0", "0.2 beta", "Voxlet 0.2", "https://example.invalid/0.2.0"}},
         "A new version of Voxlet is available", "Voxlet 0.2 beta is available.",
         "You have version 0.1.0. Install the new version with your package manager.\n\nhttps://example.invalid/0.2.0"},
        {"newer without a page", UpdateAvailable{{"0.3.0", std::nullopt, "", std::nullopt}},
         "A new version of Voxlet is available", "Voxlet 0.3.0 is available.",
         "You have version 0.1.0. Install the new version with your package manager."},
        {"current", UpToDate{}, "Voxlet is up to date", "Voxlet 0.1.0 is the newest version.", ""},
        {"no feed", NoReleaseFeed{}, "No release feed is set",
         "Voxlet cannot look for new versions because no release feed is set.",
         "Your package manager keeps Voxlet up to date."},
        {"failed", UpdateCheckFailed{Error("ReleaseFeed", 1, "HTTP status 404")}, "Update check failed",
         "Voxlet could not check for updates.", "HTTP status 404"},
        {"refused", UpdateCheckRefused{Error("com.voxlet.updater", 1, "AudioEngine is active")},
         "Voxlet cannot check for updates now", "Voxlet cannot check for updates now. Try again later.",
         "AudioEngine is active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMessageBox* box = UpdateCheckAlert::show(c.result, "0.1.0");
        EXPECT_EQ(box->objectName(), "updates_check_result");
        EXPECT_EQ(box->windowTitle(), c.title);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->informativeText(), c.informative);
        EXPECT_TRUE(box->isVisible());
        box->close();
        QApplication::processEvents();
    }
}

// Whoever serves the feed (or sits on the network of a plain-HTTP one) picks
// these texts: the window shows them as plain, short lines, never as markup.
TEST(UpdateCheckWindow, ShowsTheFeedsTextsAsShortPlainLines) {
    application();
    std::string dottedParts;
    for (int i = 0; i < 100000; ++i) dottedParts += i == 0 ? "1" : ".1";
    const std::string longLink = "https://example.invalid/" + std::string(3900000, 'a');
    struct Case {
        const char* name;
        ReleaseFeedItem release;
        QString text;
        QString link; // the informative text's last line
    };
    const Case cases[] = {
        {"a heading", {"2.0", "<h1 style='font-size:300px'>2.0</h1>", "", "<a href='file:///etc'>notes</a>"},
         "Voxlet <h1 style='font-size:300px'>2.0</h1> is available.", "<a href='file:///etc'>notes</a>"},
        {"an image", {"2.0", "<img src='/etc/passwd'>", "", std::nullopt},
         "Voxlet <img src='/etc/passwd'> is available.", ""},
        {"lines", {"2.0", "2.0\n\n\t<b>beta</b>", "", "https://a.invalid/\nfile:///etc"},
         "Voxlet 2.0 <b>beta</b> is available.", "https://a.invalid/ file:///etc"},
        {"a long link", {"2.0", std::nullopt, "", longLink},
         "Voxlet 2.0 is available.", QString::fromStdString(longLink.substr(0, 200)) + QChar(0x2026)},
        {"a long version", {dottedParts, std::nullopt, "", std::nullopt},
         "Voxlet " + QString::fromStdString(dottedParts.substr(0, 40)) + QChar(0x2026) + " is available.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMessageBox* box = UpdateCheckAlert::show(UpdateAvailable{c.release}, "0.1.0");
        EXPECT_EQ(box->text(), c.text);
        const QString informative = box->informativeText();
        EXPECT_EQ(c.link.isEmpty() ? QString() : informative.section(QStringLiteral("\n\n"), 1), c.link);
        const auto labels = box->findChildren<QLabel*>();
        int withText = 0;
        for (auto* label : labels) {
            if (label->text().isEmpty()) continue;
            ++withText;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().left(60).toStdString();
            EXPECT_FALSE(label->openExternalLinks());
        }
        EXPECT_EQ(withText, 2);
        box->close();
        QApplication::processEvents();
    }
}

} // namespace
} // namespace voxlet::app::test
