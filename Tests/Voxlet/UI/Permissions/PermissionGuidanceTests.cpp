/*
 * Checks the dialogs and text blocks that lead a user to grant the microphone and accessibility
 * permissions, without showing a dialog or starting a program. An alert goes to a runner that
 * records it and answers with a button's code, and the answer decides whether the workspace is
 * asked to open something. A fake workspace notes what it was asked and reports success or failure
 * as the test chose. The same path is then walked through the session's feedback service, and the
 * guide widgets are measured directly, which needs a QApplication first.
 */
#include "Voxlet/UI/Session/AlertFeedbackService.hpp"
#include "Voxlet/UI/Permissions/PermissionGuidancePresentation.hpp"
#include "Voxlet/UI/Permissions/PermissionGuideSection.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

// Built on the first call and shared by the tests that create widgets. The arguments are static
// because Qt refers to them for as long as the application lives.
QApplication& application() {
    static int argc = 1;
    static char name[] = "PermissionGuidanceTests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The permission alerts.

struct FakeWorkspace final : WorkspaceProviding {
    bool answer = true;
    // Keeps the requests in order, including those answered with false, so a test can tell a
    // failed attempt from none at all.
    std::vector<std::string> opened;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return answer;
    }
    // The desktop's sound settings program, as the real workspace starts it.
    bool openSettings(PermissionGuidance::SettingsPane pane) override {
        // Panes other than the microphone go to the base class, which calls open() with the pane's
        // address. They end in the same list, as an address instead of a phrase.
        if (pane != PermissionGuidance::SettingsPane::microphone) return WorkspaceProviding::openSettings(pane);
        opened.push_back("sound settings");
        return answer;
    }
};

TEST(PermissionGuidance, OpensTheGuidanceOnlyWhenTheFirstButtonIsChosenAndAnswersWhatTheWorkspaceSays) {
    struct Case {
        int response;
        bool workspaceAnswer;
        bool expected;
    };
    // 1000 is the first button. With it the result is the workspace's answer, so the second case
    // is false although the button was chosen. With 1001 or 0 the result is false even though the
    // workspace would have said true.
    for (const auto& c : {Case{1000, true, true}, Case{1000, false, false}, Case{1001, true, false}, Case{0, true, false}}) {
        FakeWorkspace workspace;
        workspace.answer = c.workspaceAnswer;
        std::vector<Alert> shown;
        // Takes the place of the dialog: it keeps a copy of the alert and returns the case's
        // response at once.
        const AlertRunner runner = [&](const Alert& alert) {
            shown.push_back(alert);
            return c.response;
        };
        EXPECT_EQ(PermissionGuidancePresentation::presentMicrophoneAlert(workspace, runner), c.expected);
        EXPECT_EQ(PermissionGuidancePresentation::presentAccessibilityAlert(workspace, runner), c.expected);
        // Stops here unless both alerts were shown, because the lines below index into the list.
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].messageText, PermissionGuidance::Microphone::alertTitle);
        EXPECT_EQ(shown[0].informativeText, PermissionGuidance::Microphone::alertBody);
        EXPECT_EQ(shown[1].messageText, PermissionGuidance::Accessibility::alertTitle);
        EXPECT_EQ(shown[1].accessory, Alert::Accessory::accessibilityGuide);
        EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Open System Settings", "Cancel"}));
        // On X11 no settings pane grants posted keys: the accessibility
        // guidance leads to the guide, as its steps say.
        EXPECT_EQ(shown[1].buttons, (std::vector<std::string>{"Open the Guide", "Cancel"}));
        if (c.response == 1000) {
            // Holds for the failing workspace too, since the fake records a request before it
            // answers.
            EXPECT_EQ(workspace.opened, (std::vector<std::string>{"sound settings",
                                                                  std::string(PermissionGuidance::URLs::accessibility)}));
        } else {
            EXPECT_TRUE(workspace.opened.empty());
        }
    }
}

TEST(PermissionGuidance, TheAccessoryIs340WideAndAsTallAsItsTextAndASectionCarriesOnlyAGivenIdentifier) {
    application();
    PermissionAccessibilityAlertAccessory accessory;
    EXPECT_EQ(accessory.width, 340);
    EXPECT_EQ(accessory.minimumWidth(), 340);
    EXPECT_EQ(accessory.maximumWidth(), 340);
    EXPECT_GT(accessory.height(), 40);
    EXPECT_EQ(accessory.objectName(), "permission_accessibility_alert_accessory");
    QStringList texts;
    for (const auto* label : accessory.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("the login screen \u2192 the X11 (Xorg) session of your desktop")))
        << texts.join(QStringLiteral(" | ")).toStdString();
    // The labels are joined first, so the phrase is looked for in the whole guide at once.
    EXPECT_FALSE(texts.join(QString()).contains(QStringLiteral("system settings")));

    PermissionGuideSection empty("Title only", {});
    // No steps means no bullet labels, which leaves the title as the single label.
    EXPECT_EQ(empty.findChildren<QLabel*>().size(), 1);
    EXPECT_TRUE(empty.objectName().isEmpty());
    PermissionGuideSection steps("Steps", {"one", "two"}, std::string("guide_id"));
    EXPECT_EQ(steps.findChildren<QLabel*>().size(), 5);  // the title, then a bullet and a text per step
    EXPECT_EQ(steps.objectName(), "guide_id");
}

// The design's sizes are logical pixels: a desktop whose font is set in
// larger points still draws the guidance at 12 px (the gear at 11).
TEST(PermissionGuidance, TheGuidanceIsSetInPixelSizes) {
    application();
    PermissionGuideSection steps("Steps", {"one", "two"});
    const auto labels = steps.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 5);
    // Qt reports a pixel size of -1 for a font set in points, so this also catches a label that
    // was sized the other way.
    for (const auto* label : labels) EXPECT_EQ(label->font().pixelSize(), 12) << label->text().toStdString();
    EXPECT_EQ(labels.front()->text(), "Steps");
    EXPECT_EQ(labels.front()->font().weight(), QFont::DemiBold);

    PermissionAccessibilityAlertAccessory accessory;
    std::set<int> sizes;
    for (const auto* label : accessory.findChildren<QLabel*>()) sizes.insert(label->font().pixelSize());
    // A set holds each size once, so this demands that both sizes occur and that no third one
    // does.
    EXPECT_EQ(sizes, (std::set<int>{11, 12}));
}

// A workspace of no settings program has no page for the microphone either:
// nothing is opened.
TEST(PermissionGuidance, APlainWorkspaceOpensNoPageForTheMicrophone) {
    // Overrides open() alone, so openSettings() below is the base class's own.
    struct PlainWorkspace final : WorkspaceProviding {
        std::vector<std::string> opened;
        bool open(const std::string& url) override {
            opened.push_back(url);
            return true;
        }
    } workspace;
    // False even though open() would return true: the base class doesn't get as far as calling it
    // for this pane.
    EXPECT_FALSE(workspace.openSettings(PermissionGuidance::SettingsPane::microphone));
    EXPECT_TRUE(workspace.openSettings(PermissionGuidance::SettingsPane::accessibility));
    EXPECT_EQ(workspace.opened, std::vector<std::string>{std::string(PermissionGuidance::URLs::accessibility)});
}

// "Open System Settings" with no sound settings program installed: a second
// alert names the program to install.
TEST(PermissionGuidance, TheSessionsMicrophoneAlertSaysWhatToInstallWhenNoSoundSettingsOpen) {
    FakeWorkspace workspace;
    workspace.answer = false;
    AlertFeedbackService feedback(workspace);
    std::vector<Alert> shown;
    feedback.alertRunner = [&](const Alert& alert) {
        shown.push_back(alert);
        // Both alerts are answered with their first button, the settings button on the first and
        // "OK" on the second.
        return 1000;
    };
    feedback.showMicrophonePermissionAlert();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].messageText, "No Sound Settings Found");
    EXPECT_NE(shown[1].informativeText.find("pavucontrol"), std::string::npos);
    EXPECT_EQ(shown[1].buttons, std::vector<std::string>{"OK"});
    // One entry: the failed attempt. Answering the second alert opens nothing more.
    EXPECT_EQ(workspace.opened, std::vector<std::string>{"sound settings"});
}

TEST(PermissionGuidance, TheSessionsMicrophoneAlertIsTheGuidanceDialogOverTheWorkspace) {
    for (const int response : {1000, 1001}) {
        FakeWorkspace workspace;
        AlertFeedbackService feedback(workspace);
        std::vector<Alert> shown;
        feedback.alertRunner = [&](const Alert& alert) {
            shown.push_back(alert);
            return response;
        };
        // Called through the interface, the way a session holding a FeedbackService would reach
        // it.
        FeedbackService& session = feedback;
        session.showMicrophonePermissionAlert();
        // The workspace answers true here, so no second alert follows, whichever button is chosen.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].messageText, PermissionGuidance::Microphone::alertTitle);
        EXPECT_EQ(workspace.opened,
                  response == 1000 ? std::vector<std::string>{"sound settings"} : std::vector<std::string>{});
    }
}

} // namespace
} // namespace voxlet::app::test
