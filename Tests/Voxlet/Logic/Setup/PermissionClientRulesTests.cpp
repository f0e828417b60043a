// The permission client's own rules, over readers the test controls: the
// 200 ms bound, the test-run answer of the request, logging only on change,
// and the prompt that only raises the window.
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/BlockingWait.hpp"
#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using Mic = SetupMicrophonePermission;

// The client may log from another thread than the test's, since the bus is logged after the
// answer. The list is therefore reached through the two methods, which take the lock.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> all;
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        all.push_back(line);
    }
    // Copying and clearing happen under one lock, so a line added meanwhile is neither lost nor
    // returned twice.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        auto result = all;
        all.clear();
        return result;
    }
};

// The parts of a machine where everything is granted; each test replaces only those it is about.
// The log closure shares ownership of the lines, so a reader that finishes after its test has
// ended still has a list to write to.
PermissionClient::LiveParts parts(std::shared_ptr<Lines> lines) {
    PermissionClient::LiveParts p;
    p.readMicrophone = [] { return Mic::authorized; };
    p.requestMicrophone = [] { return Mic::authorized; };
    // Empty means that nothing is missing, which the client reads as trusted; any other text says
    // what is missing.
    p.readMissingTrust = [] { return std::string(); };
    p.readAccessibilityBus = [] { return true; };
    p.environment = [](const std::string&) { return std::string(); };
    p.log = [lines](const std::string& line, bool) { lines->add(line); };
    p.raiseWindow = [] {};
    p.openSettings = [](PermissionGuidance::SettingsPane) { return true; };
    return p;
}

// The lines logged until `count` have come (the bus is logged after the
// answer), or what came within 5 s.
std::vector<std::string> awaitLines(Lines& lines, std::size_t count) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Each round empties the list, so the lines are gathered here across rounds. If too few come,
    // the deadline ends the loop and the short result fails the caller's check instead of hanging
    // the run.
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (auto& line : lines.taken()) seen.push_back(std::move(line));
        if (seen.size() < count) std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms); // and none beyond them
    for (auto& line : lines.taken()) seen.push_back(std::move(line));
    return seen;
}

// Looks for a part of a line, so the tests depend on the telling words and not on the whole
// wording.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// With no earlier reading to fall back on, a reader past its bound counts as notDetermined for the
// microphone and as untrusted for accessibility.
TEST(PermissionClientRules, AReaderThatHangsAnswersWithinTheBound) {
    auto lines = std::make_shared<Lines>();
    auto p = parts(lines);
    p.readMicrophone = [] {
        std::this_thread::sleep_for(1500ms);
        return Mic::authorized;
    };
    p.readMissingTrust = [] {
        std::this_thread::sleep_for(1500ms);
        return std::string();
    };
    const auto client = PermissionClient::live(p);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(concurrency::blockingWait(client.microphonePermission()), Mic::notDetermined);
    EXPECT_FALSE(concurrency::blockingWait(client.isAccessibilityTrusted()));
    // Two bounds of 200 ms make about 400 ms. The limit lies under the 1500 ms of a single reader,
    // so waiting out even one of them would fail, while a slow machine still has a second to
    // spare.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms) << "neither waited for its hanging reader";
}

// A reading that misses its bound on a busy machine answers the last reading
// that came in time: an authorised microphone does not read "not determined"
// and then authorised again (which raised the setup window as if granted).
TEST(PermissionClientRules, AReadingPastItsBoundAnswersTheLastReadingInTime) {
    auto p = parts(std::make_shared<Lines>());
    // Atomic and shared, because a reading past its bound goes on in the background while the test
    // changes these values, and may outlast the test.
    auto slow = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::make_shared<std::atomic<Mic>>(Mic::authorized);
    p.readMicrophone = [slow, answer] {
        // 600 ms is three times the bound, so a slow reading is late even when the timing is
        // loose.
        if (slow->load()) std::this_thread::sleep_for(600ms);
        return answer->load();
    };
    const auto client = PermissionClient::live(p);
    EXPECT_EQ(concurrency::blockingWait(client.microphonePermission()), Mic::authorized);
    slow->store(true);
    EXPECT_EQ(concurrency::blockingWait(client.microphonePermission()), Mic::authorized);
    slow->store(false);
    // A reading in time replaces the remembered one. The slow call that follows must answer
    // denied, which shows that the latest reading is kept and not the first or the best.
    answer->store(Mic::denied);
    EXPECT_EQ(concurrency::blockingWait(client.microphonePermission()), Mic::denied);
    slow->store(true);
    EXPECT_EQ(concurrency::blockingWait(client.microphonePermission()), Mic::denied);
}

// The bus is only logged: a session bus slow to answer must not turn a
// trusted session into an untrusted reading.
TEST(PermissionClientRules, ASlowAccessibilityBusDoesNotDelayTheTrust) {
    auto lines = std::make_shared<Lines>();
    auto p = parts(lines);
    // Were the bus read within the same 200 ms as the trust, this delay would use them up, and
    // with no earlier reading the answer would be false.
    p.readAccessibilityBus = [] {
        std::this_thread::sleep_for(600ms);
        return false;
    };
    const auto client = PermissionClient::live(p);
    EXPECT_TRUE(concurrency::blockingWait(client.isAccessibilityTrusted()));
    // Two lines are awaited, the trust and then the bus, which comes only after its 600 ms.
    EXPECT_TRUE(contains(awaitLines(*lines, 2), "selections will be copied"))
        << "the bus is still read and logged afterwards";
}

// The value "true" grants the request without asking the sound server. Any other value, even "1"
// or "TRUE", leaves the decision to the server, and of its answers here only authorized counts as
// granted.
TEST(PermissionClientRules, TheRequestAnswersTrueOnlyForTheExactTestRunValue) {
    struct Case {
        std::string value;
        Mic server;
        bool granted;
    };
    // The first three rows have a server that denies, so a grant can come only from the variable.
    // The last two leave the variable empty and vary the server.
    const std::vector<Case> cases{
        {"true", Mic::denied, true},
        {"1", Mic::denied, false},
        {"TRUE", Mic::denied, false},
        {"", Mic::authorized, true},
        {"", Mic::notDetermined, false},
    };
    for (const auto& c : cases) {
        auto p = parts(std::make_shared<Lines>());
        auto probes = std::make_shared<std::atomic<int>>(0);
        // Any other variable reads as empty, so the value counts only under this exact name.
        p.environment = [value = c.value](const std::string& name) {
            return name == "IS_RUNNING_TESTS" ? value : std::string();
        };
        p.requestMicrophone = [probes, server = c.server] {
            ++*probes;
            return server;
        };
        p.readMicrophone = [] {
            ADD_FAILURE() << "the request opens its stream; the reading never does";
            return Mic::authorized;
        };
        const auto client = PermissionClient::live(p);
        EXPECT_EQ(concurrency::blockingWait(client.requestMicrophone()), c.granted) << "value '" << c.value << "'";
        // Exactly one probe when the server decides, and none when the variable does.
        EXPECT_EQ(probes->load(), c.value == "true" ? 0 : 1) << "value '" << c.value << "'";
    }
}

TEST(PermissionClientRules, WhatIsMissingIsLoggedWhenTheReadingChangesNotAtEveryPoll) {
    auto lines = std::make_shared<Lines>();
    auto p = parts(lines);
    auto missing = std::make_shared<std::string>("XTEST missing");
    auto bus = std::make_shared<std::atomic<bool>>(false);
    // The text is read on the client's side while the test changes it, so both take this mutex.
    // For the bus flag an atomic is enough.
    auto guard = std::make_shared<std::mutex>();
    p.readMissingTrust = [missing, guard] {
        std::lock_guard lock(*guard);
        return *missing;
    };
    p.readAccessibilityBus = [bus] { return bus->load(); };
    const auto client = PermissionClient::live(p);

    EXPECT_FALSE(concurrency::blockingWait(client.isAccessibilityTrusted()));
    // The first reading has nothing to compare with, so both the trust and the bus are logged. The
    // wait after the second line would also catch a third.
    auto first = awaitLines(*lines, 2);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_TRUE(contains(first, "untrusted (XTEST missing)"));
    EXPECT_TRUE(contains(first, "selections will be copied"));

    for (int poll = 0; poll < 3; ++poll) concurrency::blockingWait(client.isAccessibilityTrusted());
    // The bus is logged after the answer, so a wrongly repeated line needs this moment to arrive
    // before the check.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(lines->taken().empty()) << "unchanged readings are not logged again";

    {
        // The lock is held only for this block. The reader takes the same mutex, so keeping it
        // during the next call would block the reading past its bound.
        std::lock_guard lock(*guard);
        *missing = "";
    }
    EXPECT_TRUE(concurrency::blockingWait(client.isAccessibilityTrusted()));
    // Only the trust has changed, so one line comes and the bus is not repeated.
    auto trusted = awaitLines(*lines, 1);
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_TRUE(contains(trusted, "accessibility trusted"));

    // Now the bus alone changes, and again one line comes: the two readings are compared
    // separately.
    bus->store(true);
    EXPECT_TRUE(concurrency::blockingWait(client.isAccessibilityTrusted()));
    auto running = awaitLines(*lines, 1);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(contains(running, "accessibility bus running"));
}

TEST(PermissionClientRules, ThePromptOnlyRaisesTheWindowWhenUntrusted) {
    // The manual executor runs its work when the test drives it, here through runUntil below. Keep
    // the pointer for as long as tasks are spawned on it.
    auto main = concurrency::MainActor::installManual();
    for (const bool trusted : {true, false}) {
        auto lines = std::make_shared<Lines>();
        auto p = parts(lines);
        auto raised = std::make_shared<int>(0);
        p.readMissingTrust = [trusted] { return trusted ? std::string() : std::string("Wayland session"); };
        p.raiseWindow = [raised] { ++*raised; };
        const auto client = PermissionClient::live(p);
        auto prompt = [&client]() -> concurrency::Task<void> { co_await client.promptAccessibility(); };
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), prompt);
        // Asserted, not expected: the task refers to the client by reference, and the checks below
        // mean nothing until it is done.
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 5s));
        EXPECT_EQ(*raised, trusted ? 0 : 1);
        // One comparison covers both turns: the line must be there when untrusted and absent when
        // trusted.
        EXPECT_EQ(contains(lines->taken(), "no accessibility prompt"), !trusted);
    }
}

// "Open Settings…" of the microphone with no sound settings program to
// start: the user is told which one to install, never sent to a web page.
TEST(PermissionClientRules, MicrophoneSettingsThatCannotOpenSayWhatToInstall) {
    auto main = concurrency::MainActor::installManual();
    using Pane = PermissionGuidance::SettingsPane;
    // The user is told something only when the microphone's settings fail to open. A failure for
    // accessibility stays silent here, and so does a success.
    struct Case {
        Pane pane;
        bool opens;
        bool told;
    };
    for (const Case c : {Case{Pane::microphone, true, false}, Case{Pane::microphone, false, true},
                         Case{Pane::accessibility, false, false}}) {
        auto p = parts(std::make_shared<Lines>());
        auto asked = std::make_shared<std::vector<Pane>>();
        auto told = std::make_shared<std::vector<std::string>>();
        // Takes the case by value, so the closure does not depend on the loop variable.
        p.openSettings = [asked, c](Pane pane) {
            asked->push_back(pane);
            return c.opens;
        };
        p.tell = [told](std::string_view title, std::string_view text) {
            told->push_back(std::string(title) + "|" + std::string(text));
        };
        const auto client = PermissionClient::live(p);
        auto open = [&client, c]() -> concurrency::Task<void> {
            // Only the chosen branch is evaluated, so one client call is made for each case.
            co_await (c.pane == Pane::microphone ? client.openMicrophoneSettings() : client.openAccessibilitySettings());
        };
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), open);
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 5s));
        // The right pane is asked for exactly once, also when it cannot open, so a failure brings
        // no second try.
        EXPECT_EQ(*asked, std::vector<Pane>{c.pane});
        // Has to stop the test on a mismatch, because front() on an empty vector is undefined.
        ASSERT_EQ(told->size(), c.told ? 1u : 0u);
        if (c.told) {
            // Title and text are joined with a bar by the closure above, so this compares the
            // whole message word for word; a change of wording in the client has to be made here
            // too.
            EXPECT_EQ(told->front(), "No Sound Settings Found|A microphone is chosen and unmuted in the sound settings, "
                                     "and none were found on this computer.\n\nInstall PulseAudio Volume Control "
                                     "(the package pavucontrol) with your package manager, or use the sound settings "
                                     "of GNOME or KDE Plasma, then try again.");
        }
    }
}

} // namespace
} // namespace voxlet::app::test
