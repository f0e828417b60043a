// The real `voxlet` program on a private desktop and sound server with the
// fixture models: a Read from the hot key takes the selection of a window
// without accessibility through the copy keys and puts the user's clipboard
// back; when the program then ends, a running clipboard manager takes that
// clipboard over, so the user still has it.
// Before any Qt header: Qt's `signals` keyword would rename a parameter there.
#include "VoxletCore/Foundation/Constants.hpp"

#include "RunningProgramFixture.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <csignal>
#include <random>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

// A program's whole standard output, as it wrote it, while the event loop
// serves (it may ask us for the clipboard).
std::string readOutput(std::vector<std::string> argv) {
    TestProcess tool(std::move(argv));
    pump(20s, [&] { return !tool.running(); });
    tool.wait(1s);
    return tool.output();
}

class ProgramClipboard : public RunningProgramTest {};

// What the user has on the clipboard before the Read: a text, or an image
// large enough to be kept in a snapshot file (and offered from it).
struct UsersClipboard {
    const char* name;
    const char* type;  // the X target xclip offers and asks for
    bool large;
};

class ProgramClipboardByContents : public ProgramClipboard, public ::testing::WithParamInterface<UsersClipboard> {};

std::string noiseImage(const fs::path& file) {
    // Noise does not compress: about 5 MB.
    QImage image(1300, 1300, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = random();
    }
    image.save(QString::fromStdString(file.string()), "PNG");
    return readAll(file);
}

TEST_P(ProgramClipboardByContents, AfterAReadThroughTheCopyKeysAClipboardManagerKeepsTheUsersClipboardWhenTheProgramEnds) {
    const auto& c = GetParam();
    TestProcess manager({voxlet::test::env("VOXLET_TEST_SELECTION_OWNER"), "manager"});
    ASSERT_TRUE(pump(10s, [&] { return manager.output().find("ready") != std::string::npos; })) << manager.errorOutput();
    std::string users = "the user's clipboard";
    if (c.large) {
        users = noiseImage(folder / "clipboard");
        ASSERT_GT(users.size(), 4u * 1024 * 1024);
    } else {
        writeText(folder / "clipboard", users);
    }
    const auto clipboardNow = [&] { return readOutput({"xclip", "-o", "-selection", "clipboard", "-t", c.type}); };
    TestProcess user({"xclip", "-quiet", "-selection", "clipboard", "-t", c.type, "-i", (folder / "clipboard").string()});
    ASSERT_TRUE(pump(10s, [&] { return clipboardNow() == users; }));
    // A window the accessibility bus does not know, with its text selected,
    // and nothing on PRIMARY: only the copy keys can read it.
    TestProcess window({voxlet::test::env("VOXLET_TEST_WINDOW"), "--text", "copied words", "--select"},
                       {.environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}});
    ASSERT_NE(focusWhenReady(window), std::string::npos) << window.errorOutput();
    TestProcess empty({"xclip", "-quiet", "-selection", "primary", "-i", "/dev/null"});
    pump(500ms);

    // Super+6 reads once the models are ready (until then it is refused).
    // The log goes on from the test before.
    const auto logStart = log().size();
    bool copied = false;
    for (int attempt = 0; attempt < 20 && !copied; ++attempt) {
        runTool({"xdotool", "key", "super+6"});
        copied = pump(3s, [&] {
            return log().find("TES: Clipboard change detected", logStart) != std::string::npos;
        });
    }
    ASSERT_TRUE(copied) << programSaid();
    ASSERT_TRUE(pump(10s, [&] { return clipboardNow() == users; })) << programSaid();

    program->signal(SIGTERM);
    const auto status = program->wait(60s);
    EXPECT_EQ(status, voxlet::test::ExitStatus::exited(0)) << programSaid();
    program.reset();
    EXPECT_NE(manager.output().find("handed over"), std::string::npos) << manager.output() << manager.errorOutput();
    const auto kept = clipboardNow();
    EXPECT_EQ(kept.size(), users.size()) << manager.output();
    EXPECT_TRUE(kept == users);
}

INSTANTIATE_TEST_SUITE_P(Contents, ProgramClipboardByContents,
                         ::testing::Values(UsersClipboard{"Text", "UTF8_STRING", false},
                                           UsersClipboard{"LargeImage", "image/png", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace voxlet::app::test

int registerProgramClipboard = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::RunningProgramEnvironment("ProgramClipboardTests"));
    return 0;
}();
