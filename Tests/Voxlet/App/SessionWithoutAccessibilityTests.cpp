// The session on a desktop without an accessibility bus, whose session bus
// cannot start one either: a Read never waits for the missing bus (it reads
// PRIMARY or ends with its notice), and Listen works after it.
#include "SessionJourneyHarness.hpp"

#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

class NoAccessibilityEnvironment : public ::testing::Environment {
public:
    void SetUp() override { desktop.setUp("SessionWithoutAccessibilityTests", /*accessibilityBus*/ false); }
    void TearDown() override { desktop.tearDown(); }
    JourneyDesktop desktop;
};

class SessionWithoutAccessibilityTest : public ::testing::Test, protected SessionJourneyHarness {
protected:
    void SetUp() override {
        compose();
        ASSERT_TRUE(pump(20s, [this] { return isModelReady(); })) << log.all();
        // A modal alert (the permission guidance) is answered as a user
        // would, so the test's loop goes on.
        dismisser.setInterval(100);
        QObject::connect(&dismisser, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++alertsDismissed;
                modal->close();
            }
        });
        dismisser.start();
    }
    void TearDown() override {
        dismisser.stop();
        decompose();
    }

    // The core's whole log and the session's.
    std::string everything() const {
        VLog::shared()->flush();
        std::ifstream core(log.folder / "app.log");
        return std::string((std::istreambuf_iterator<char>(core)), std::istreambuf_iterator<char>()) + log.all();
    }

    QTimer dismisser;
    int alertsDismissed = 0;

    // Whether the capture has come to an end one way or another: a reading,
    // the PRIMARY text taken, or the capture given up with its notice or
    // the permission guidance (shown while trust asks for the bus).
    bool readEnded() const {
        if (isSpeaking() || alertsDismissed > 0) return true;
        const auto said = everything();
        for (const char* end : {"TES: Via PRIMARY selection", "TES: Accessibility trust not granted",
                                "Nothing selected to read"}) {
            if (said.find(end) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(SessionWithoutAccessibilityTest, ReadEndsWithinTheBoundAndListenStartsAfterIt) {
    installSynthesisModels();
    // An ordinary window, its selection on PRIMARY.
    TestProcess window(std::vector<std::string>{voxlet::test::env("VOXLET_TEST_WINDOW"), "--text",
                                                "words chosen without an accessibility bus", "--select", "--primary"});
    ASSERT_NE(focusWhenReady(window), std::string::npos) << window.errorOutput();

    runTool({"xdotool", "key", "super+6"});
    ASSERT_TRUE(pump(10s, [this] { return readEnded(); })) << alertsDismissed << " alerts\n" << everything();
    if (pump(3s, [this] { return isSpeaking(); })) {
        // The reading is the selection; a second press ends it.
        runTool({"xdotool", "key", "super+6"});
        ASSERT_TRUE(pump(10s, [this] { return !isSpeaking(); })) << log.all();
    }

    pump(500ms);
    runTool({"xdotool", "key", "super+5"});
    EXPECT_TRUE(pump(10s, [this] { return isRecording(); })) << log.all();
    runTool({"xdotool", "key", "super+5"});
    pump(15s, [this] { return store->state().audioEngine.status == AudioEngineState::idle; });
}

} // namespace
} // namespace voxlet::app::test

int registerNoAccessibilityEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::NoAccessibilityEnvironment);
    return 0;
}();
