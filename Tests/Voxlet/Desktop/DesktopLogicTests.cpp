/*
 * Checks the desktop rules that turn stored hot keys into X key symbols, text and menu shortcuts,
 * and those that tell terminals from other programs. Most tests call a function and compare its
 * result, with no shared state. Two depend on the process itself: the pseudo-terminal test watches
 * this process's open descriptors, and the termination test runs an event loop in a child process
 * so that its exit can be observed.
 */
#include "TestSupport.hpp"

#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/X11/MenuShortcut.hpp"
#include "Voxlet/Desktop/TerminalRules.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleManager.hpp"
#include "Voxlet/Logic/Lifecycle/ApplicationWindowsProviding.hpp"

#include "Support/TestEnvironment.hpp"

#include <QApplication>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "Concurrency/MainActor.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;

// Built on the first call and kept until the process ends. The argument count and array are static
// because Qt keeps references to them for as long as the application object lives.
QApplication& application() {
    static int argc = 1;
    static char name[] = "DesktopLogicTests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(KeyCodeTable, MapsTheStoredCodesAndFlagsToX) {
    EXPECT_EQ(KeyCodeTable::keysym(KeyCodeTable::key5), XK_5);
    EXPECT_EQ(KeyCodeTable::keysym(KeyCodeTable::key6), XK_6);
    EXPECT_EQ(KeyCodeTable::keysym(KeyCodeTable::keyC), XK_c);
    EXPECT_EQ(KeyCodeTable::keysym(KeyCodeTable::keyV), XK_v);
    EXPECT_EQ(KeyCodeTable::keysym(53), XK_Escape);
    EXPECT_EQ(KeyCodeTable::keysym(126), XK_Up);
    EXPECT_FALSE(KeyCodeTable::keysym(10)) << "no key of its own on this layout";
    // Walks the codes 0 to 127 and skips those without a symbol. Going back from the symbol must
    // give the same code, so two codes sharing one symbol would fail here: 53 gives XK_Escape,
    // which has to give 53 again.
    for (std::uint16_t code = 0; code < 128; ++code) {
        if (const auto symbol = KeyCodeTable::keysym(code)) {
            EXPECT_EQ(KeyCodeTable::keyCode(*symbol), code);
        }
    }
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCodeTable::commandFlag), 1u << 6);  // Mod4: Super
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCodeTable::optionFlag), 1u << 3);   // Mod1: Alt
    // Control is bit 2 and Shift bit 0, so the pair gives 4 + 1 = 5.
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag), (1u << 2) | 1u);
    // Caps Lock and the keypad flag have no part in the X mask; they are dropped instead of making
    // the conversion fail.
    EXPECT_EQ(KeyCodeTable::xModifiers(KeyCodeTable::capsLockFlag | KeyCodeTable::numericPadFlag), 0u);
}

TEST(HotKey, StoredTextRoundTripsAndRejectsMalformedText) {
    const HotKey listen = HotKeyRoutes::listenDefault(DesktopKind::unnamed);
    // The key code, a colon, then the flags, both in decimal: 1048576 is 1 << 20.
    EXPECT_EQ(listen.storedText(), "23:1048576");
    EXPECT_EQ(HotKey::fromStoredText("23:1048576"), listen);
    EXPECT_EQ(HotKeyRoutes::readSelectionDefault(DesktopKind::unnamed), (HotKey{22, 1u << 20}));
    // Both halves must be present and be whole numbers: a trailing letter or a minus sign is
    // refused, and so is 70000, which is above the 65535 that a 16-bit key code can hold.
    for (const char* bad : {"", ":", "23", "23:", ":5", "x:1", "23:1x", "70000:1", "-1:2"}) {
        EXPECT_FALSE(HotKey::fromStoredText(bad)) << bad;
    }
    EXPECT_EQ(HotKey::settingsKey("listen"), "KeyboardShortcuts_listen");
}

TEST(TerminalRules, CopyNeverGoesToATerminalAndPasteUsesEachTerminalsOwnKey) {
    struct Case {
        const char* windowClass;
        bool terminal;
        // Empty for a terminal that has no paste flags at all, as opposed to one that pastes with
        // Control+Shift.
        std::optional<std::uint64_t> paste;
    };
    const auto ctrl = KeyCodeTable::controlFlag;
    const auto ctrlShift = KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag;
    const Case cases[] = {
        {"Gedit", false, ctrl},           {"firefox", false, ctrl},          {"XTerm", true, std::nullopt},
        {"URxvt", true, std::nullopt},    {"Gnome-terminal", true, ctrlShift}, {"konsole", true, ctrlShift},
        {"Alacritty", true, ctrlShift},   {"kitty", true, ctrlShift},        {"foot", true, ctrlShift},
        {"org.wezfurlong.wezterm", true, ctrlShift}, {"Terminator", true, ctrlShift}, {"Tilix", true, ctrlShift},
        {"Xfce4-terminal", true, ctrlShift}, {"", false, ctrl},
        {"Mate-terminal", true, ctrlShift}, {"Lxterminal", true, ctrlShift}, {"qterminal", true, ctrlShift},
        {"Sakura", true, ctrlShift},      {"terminology", true, ctrlShift},  {"st-256color", true, ctrlShift},
        {"Guake", true, ctrlShift},       {"Tilda", true, ctrlShift},        {"yakuake", true, ctrlShift},
        {"kgx", true, ctrlShift},         {"org.gnome.Console", true, ctrlShift}, {"org.gnome.Ptyxis", true, ctrlShift},
        {"com.mitchellh.ghostty", true, ctrlShift}, {"Roxterm", true, ctrlShift}, {"Eterm", true, std::nullopt},
        {"Code", false, ctrl},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalRules::isTerminal(c.windowClass), c.terminal) << c.windowClass;
        EXPECT_EQ(TerminalRules::pasteFlags(c.windowClass), c.paste) << c.windowClass;
    }
}

TEST(TerminalRules, AProcessIsATerminalWhileItHoldsAPseudoTerminalMaster) {
    EXPECT_FALSE(TerminalRules::holdsPseudoTerminal(0));
    EXPECT_FALSE(TerminalRules::holdsPseudoTerminal(-1));
    EXPECT_FALSE(TerminalRules::holdsPseudoTerminal(std::numeric_limits<std::int32_t>::max())) << "no such process";
    // Asserted first, because a master already open in this process would make the later positive
    // answer prove nothing.
    ASSERT_FALSE(TerminalRules::holdsPseudoTerminal(::getpid())) << "the test holds none yet";
    // O_NOCTTY keeps the new pseudo terminal from becoming this process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    EXPECT_TRUE(TerminalRules::holdsPseudoTerminal(::getpid()));
    // A terminal's other side (what the shell in it holds) does not count.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The follower has to be opened after unlockpt and while the master is still open, since its
    // name is looked up through the master.
    const int follower = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(follower, 0);
    ::close(master);
    // Only the follower is open now, so the answer turns back to false.
    EXPECT_FALSE(TerminalRules::holdsPseudoTerminal(::getpid()));
    ::close(follower);
}

// The lifecycle's fallback exit after a termination request: while the
// application object exists it only ends the event loop, so the entry point
// destroys the object (and Qt hands the user's clipboard to a clipboard
// manager) instead of the process going with it.
struct NoTermination final : ApplicationWindowsProviding {
    std::vector<ActivationPolicyWindowSnapshot> windowSnapshots() const override { return {}; }
    int activationPolicy() const override { return 0; }
    void setActivationPolicy(int) override {}
    void activate() override {}
    void observeWindowChanges(std::function<void()>) override {}
    void requestTermination() override {}  // a loop that does not end by itself
};

// In a child process: a termination request whose loop does not end by
// itself; says how the loop ended, if it does, and leaves with status 3.
[[noreturn]] void terminateWithoutTheLoopEnding() {
    static int argc = 1;
    static char name[] = "DesktopLogicTests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    auto manager =
        std::make_shared<AppLifecycleManager>(VLogClient{}, std::make_shared<NoTermination>(),
                                              AppLifecycleManager::RunDetection::live(/*isRunningTests=*/true));
    // The request comes before the loop runs. Qt ignores a request to quit while no loop is
    // running, so the loop can only be ended by something that happens inside exec().
    AppLifecycleClient::live(manager).terminate();
    const int status = QCoreApplication::exec();
    // Goes to stderr because that is the stream a gtest death test matches its pattern against.
    std::fprintf(stderr, "the loop ended with %d\n", status);
    // Status 3 is reached only when exec() has returned; a fallback that ended the process
    // directly would give neither this status nor the line above.
    std::_Exit(3);
}

TEST(TerminationFallback, LeavesTheEventLoopInsteadOfExitingWhileTheApplicationObjectExists) {
    // The threadsafe style starts the test program afresh for the child instead of only forking,
    // so the child does not inherit an application object or threads left by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(terminateWithoutTheLoopEnding(), ::testing::ExitedWithCode(3), "the loop ended with 0");
}

TEST(MenuShortcut, ConvertsModifiersAndTakesTheCharacterOrTheSpecialKey) {
    application();
    // A keyboard layout that knows one character, so each case below shows whether the result came
    // from the layout or from the special keys.
    const auto five = [](std::uint16_t code) -> std::optional<char32_t> {
        return code == KeyCodeTable::key5 ? std::optional<char32_t>(U'5') : std::nullopt;
    };
    const auto shortcut = toMenuShortcut(
        HotKey{KeyCodeTable::key5, KeyCodeTable::commandFlag | KeyCodeTable::shiftFlag}, five);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(*shortcut, QKeySequence(Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_5));
    // The layout has no character for 53, so Escape is found as a special key.
    EXPECT_EQ(toMenuShortcut(HotKey{53, KeyCodeTable::controlFlag}, five),
              QKeySequence(Qt::ControlModifier | Qt::Key_Escape));
    EXPECT_EQ(toMenuShortcut(HotKey{126, KeyCodeTable::optionFlag}, five), QKeySequence(Qt::AltModifier | Qt::Key_Up));
    // Key 6 has no character in this layout and is not a special key, so there is no shortcut,
    // even though the modifier is valid.
    EXPECT_FALSE(toMenuShortcut(HotKey{KeyCodeTable::key6, KeyCodeTable::commandFlag}, five));
}

} // namespace
} // namespace voxlet::app::test
