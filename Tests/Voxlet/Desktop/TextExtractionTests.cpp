#include "FakeEventPoster.hpp"
#include "FakePasteboard.hpp"
#include "TestSupport.hpp"

#include "Voxlet/Desktop/X11/DesktopApplications.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"

#include "Support/FakeAccessibilityClient.hpp"
#include "Support/TestEnvironment.hpp"

#include "VoxletCore/Foundation/VTraceCollector.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;
using namespace std::chrono_literals;

class FakeAX final : public AccessibilityExtractionServicing {
public:
    std::optional<std::string> text;
    int calls = 0;
    // While set, a read waits (as on a bus that does not answer) until it is
    // released or the wait's own limit passes.
    bool blocks = false;
    std::thread::id readOn;
    std::optional<std::string> extractSelectedText(std::int32_t) override {
        ++calls;
        readOn = std::this_thread::get_id();
        if (blocks) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, 20s, [this] { return !blocks; });
        }
        return text;
    }
    void release() {
        std::lock_guard lock(mutex);
        blocks = false;
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
};

// One capture over fakes: the target (pid 42 unless told), what
// accessibility and PRIMARY hold, and a copy that lands (or not) at a poll.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = MainActor::installManual();
        ax = std::make_shared<FakeAX>();
        pasteboard.setText("the user's clipboard");
        userCount = pasteboard.changeCount();
    }
    // A watch for a late copy the last capture left ends with its service.
    void TearDown() override {
        service.reset();
        for (int step = 0; step < 1000 && clock.sleeperCount() > 0; ++step) {
            main->runUntilIdle();
            clock.advance(50ms);
        }
        main->runUntilIdle();
    }

    std::unique_ptr<TextExtractionService> makeService() {
        TextExtractionService::Dependencies d;
        d.pasteboard = &pasteboard;
        d.clock = &clock;
        d.eventPoster = &poster;
        d.axService = ax;
        d.accessibilityExecutor = accessibilityExecutor;
        d.targetExecutor = targetExecutor;
        d.clipboardTemporaryDirectory = voxlet::test::freshFolder("capture");
        d.clipboardSnapshotSpace = snapshotSpace;
        d.targetApplication = [this]() -> std::optional<TargetApplication> {
            lookedUpOn = std::this_thread::get_id();
            if (!hasTarget) return std::nullopt;
            return TargetApplication{42, std::string("Editor"), windowClass, holdsPseudoTerminal};
        };
        d.frontmostPID = [this]() -> std::optional<std::int32_t> { return front; };
        d.primarySelection = [this] { return primary; };
        d.trustChecker = [this] { return trusted; };
        d.permissionRequester = [this] { ++prompts; };
        d.accessibilityGuidance = [this] { ++guidance; };
        d.primaryNeedsTarget = primaryNeedsTarget;
        if (keysReady) {
            d.keysReady = [this](std::int32_t pid) -> concurrency::Task<bool> {
                readyAskedFor.push_back(pid);
                co_return *keysReady;
            };
        }
        return std::make_unique<TextExtractionService>(std::move(d));
    }

    // Runs the capture; `atPoll` runs before the clock moves to that poll.
    std::optional<SelectedText> capture(const std::function<void(int)>& atPoll = {}, VTraceContext context = {"t"}) {
        service = makeService();
        auto handle = concurrency::spawn(MainActor::executor(), [this, context]() {
            return service->extractSelectedTextWithSource(context);
        });
        polls = driveToEnd(*main, clock, handle, 50ms, 1000, atPoll);
        EXPECT_TRUE(handle.isDone());
        return handle.get();
    }

    std::vector<VTraceSpan> spans(const std::string& traceID) {
        auto handle = concurrency::spawn(MainActor::executor(),
                                         [traceID]() { return VTraceCollector::shared().getSpans(traceID); });
        main->runUntil([&] { return handle.isDone(); });
        return handle.get();
    }

    std::shared_ptr<concurrency::ManualExecutor> main;
    concurrency::TestClock clock;
    FakePasteboard pasteboard;
    FakeEventPoster poster;
    std::shared_ptr<FakeAX> ax;
    concurrency::Executor* accessibilityExecutor = nullptr;
    concurrency::Executor* targetExecutor = nullptr;
    std::optional<std::thread::id> lookedUpOn;
    CapturedLog log;
    std::unique_ptr<TextExtractionService> service;
    std::int64_t userCount = 0;
    bool hasTarget = true;
    std::string windowClass = "Gedit";
    bool holdsPseudoTerminal = false;
    std::optional<std::int32_t> front = 42;
    std::optional<std::string> primary;
    bool trusted = true;
    // A Wayland session's rules: PRIMARY only for a known target, and keys
    // only once the portal's keyboard is ready.
    bool primaryNeedsTarget = false;
    std::optional<bool> keysReady;
    std::vector<std::int32_t> readyAskedFor;
    SnapshotSpace snapshotSpace;
    int prompts = 0;
    int guidance = 0;
    int polls = 0;
};

TEST_F(CaptureTest, TakesTheAccessibleSelectionFirst) {
    ax->text = "from accessibility";
    primary = "from primary";
    const auto result = capture();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "from accessibility");
    EXPECT_EQ(result->source, SelectedTextSource::accessibility);
    EXPECT_TRUE(poster.posted.empty());
}

// The accessibility read runs on its own executor; a bus that does not
// answer costs the capture the bound, after which PRIMARY answers, and the
// main thread is never the one that waits.
TEST_F(CaptureTest, AnAccessibilityReadThatDoesNotAnswerGivesWayToPrimaryAfterTheBound) {
    concurrency::SerialExecutor accessibility(concurrency::ioExecutor(), "test.atspi");
    accessibilityExecutor = &accessibility;
    ax->text = "too late";
    ax->blocks = true;
    primary = "from primary";
    const auto result = capture();
    ax->release();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, SelectedTextSource::primary);
    EXPECT_EQ(result->text, "from primary");
    EXPECT_EQ(polls, 4) << "200 ms in steps of 50 ms";
    EXPECT_NE(ax->readOn, std::this_thread::get_id());
    EXPECT_TRUE(log.contains("WARNING AT-SPI: No answer from the accessibility bus within 200 ms"));
}

TEST_F(CaptureTest, AnAccessibilityReadOnItsExecutorThatAnswersInTimeIsTaken) {
    // Driven by the test's main actor, so the answer comes before any time passes.
    concurrency::SerialExecutor accessibility(*main, "test.atspi");
    accessibilityExecutor = &accessibility;
    ax->text = "from accessibility";
    primary = "from primary";
    const auto result = capture();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, SelectedTextSource::accessibility);
    EXPECT_EQ(result->text, "from accessibility");
}

// The target's lookup waits for the X server and /proc: on its executor it
// never runs on the main thread, and what it finds steers the capture as in
// place (the accessibility read of its process, the terminal rule).
TEST_F(CaptureTest, TheTargetLookedUpOnItsExecutorSteersTheCaptureAsInPlace) {
    concurrency::SerialExecutor lookups(concurrency::ioExecutor(), "test.front-window");
    targetExecutor = &lookups;
    ax->text = "from accessibility";
    auto result = capture();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, SelectedTextSource::accessibility);
    ASSERT_TRUE(lookedUpOn);
    EXPECT_NE(*lookedUpOn, std::this_thread::get_id());

    ax->text.reset();
    windowClass = "XTerm";
    lookedUpOn.reset();
    result = capture();
    EXPECT_FALSE(result);
    EXPECT_TRUE(poster.posted.empty()) << "a terminal found off the main thread gets no copy key either";
    ASSERT_TRUE(lookedUpOn);
    EXPECT_NE(*lookedUpOn, std::this_thread::get_id());

    hasTarget = false;
    result = capture();
    EXPECT_FALSE(result);
    EXPECT_TRUE(poster.posted.empty());
    EXPECT_EQ(ax->calls, 2) << "no target, no accessibility read";
}

TEST_F(CaptureTest, TakesPrimaryWhenAccessibilityHasNothingAndPostsNoKey) {
    primary = "from primary";
    const auto result = capture();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, SelectedTextSource::primary);
    EXPECT_EQ(result->text, "from primary");
    EXPECT_TRUE(poster.posted.empty());
    EXPECT_EQ(pasteboard.writeCalls, 0);
}

TEST_F(CaptureTest, NeverPostsTheCopyKeysToATerminal) {
    windowClass = "XTerm";
    const auto result = capture();
    EXPECT_FALSE(result);
    EXPECT_TRUE(poster.posted.empty());
    EXPECT_EQ(pasteboard.changeCount(), userCount);
}

TEST_F(CaptureTest, NeverPostsTheCopyKeysToAWindowOfUnknownClassWhoseProcessHoldsAPseudoTerminal) {
    windowClass = "Code";
    holdsPseudoTerminal = true;
    const auto result = capture();
    EXPECT_FALSE(result);
    EXPECT_TRUE(poster.posted.empty());
    EXPECT_EQ(pasteboard.changeCount(), userCount);
}

TEST_F(CaptureTest, TheCopyKeysWaitForTheHotKeysModifiersAndGoOutWithoutThem) {
    poster.held = {133};
    poster.heldForQueries = 4;  // the user lets Super go a moment later
    poster.onPost = [&](const KeyEvent& event) {
        if (!event.keyDown) pasteboard.setText("copied words");
    };
    const auto result = capture();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "copied words");
    EXPECT_TRUE(poster.released.empty()) << "let go in time, so nothing is released for the user";
    ASSERT_EQ(poster.posted.size(), 2u);
    EXPECT_EQ(poster.posted[0].flags, KeyCodeTable::controlFlag);
}

TEST_F(CaptureTest, CopyKeysThatCannotBePostedCleanAreNotPostedAndTheClipboardIsLeftAlone) {
    poster.held = {133};
    poster.releaseSticks = true;
    const auto result = capture();
    EXPECT_FALSE(result);
    EXPECT_TRUE(poster.posted.empty());
    EXPECT_EQ(poster.released.size(), 1u);
    EXPECT_EQ(pasteboard.changeCount(), userCount);
    EXPECT_TRUE(log.contains("WARNING TES: Copy keys could not be posted clean; none were posted"));
}

TEST_F(CaptureTest, ACopyLandingAtTheThirdCheckIsReadAndTheClipboardRestored) {
    poster.onPost = [](const KeyEvent&) {};
    const auto result = capture([&](int poll) {
        if (poll == 3) pasteboard.setText("copied words");
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "copied words");
    EXPECT_EQ(result->source, SelectedTextSource::clipboard);
    EXPECT_EQ(polls, 3 + 2 + 6) << "found at the third, settled two later, the restore watched for six";
    EXPECT_TRUE(log.contains("DEBUG TES: Clipboard change detected after 150ms"));
    ASSERT_EQ(poster.posted.size(), 2u);
    EXPECT_EQ(poster.posted[0].virtualKeyCode, KeyCodeTable::keyC);
    EXPECT_EQ(poster.posted[0].flags, KeyCodeTable::controlFlag);
    EXPECT_EQ(pasteboard.string("text/plain"), "the user's clipboard");
}

// The poll table: what each outcome of the waits gives and leaves behind.
struct PollCase {
    const char* name;
    int copyLandsAt;            // 0: never
    int otherWriteAt;           // another program writes before this poll (0: never)
    int frontChangesAt;         // 0: never
    bool landsBeforeFirstPoll;  // the copy is there when the keys return
    std::optional<std::string> expected;
    int expectedPolls;
    std::optional<std::string> expectedClipboard;
    bool expectTimeoutWarning;
};

class PollTableTest : public CaptureTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTableTest, FollowsThePollRules) {
    const auto& c = GetParam();
    if (c.landsBeforeFirstPoll) {
        poster.onPost = [&](const KeyEvent& event) {
            if (!event.keyDown) pasteboard.setText("copied words");
        };
    }
    const auto result = capture([&](int poll) {
        if (poll == c.copyLandsAt) pasteboard.setText("copied words");
        if (poll == c.otherWriteAt) pasteboard.setText("another program's words");
        if (poll == c.frontChangesAt) front = 7;
    });
    EXPECT_EQ(result ? std::optional<std::string>(result->text) : std::nullopt, c.expected);
    EXPECT_EQ(polls, c.expectedPolls);
    EXPECT_EQ(pasteboard.string("text/plain"), c.expectedClipboard);
    EXPECT_EQ(log.contains("WARNING TES: Clipboard timeout (no change detected)"), c.expectTimeoutWarning);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollTableTest,
    ::testing::Values(
        PollCase{"landsAtFirstCheck", 1, 0, 0, false, "copied words", 9, "the user's clipboard", false},
        PollCase{"landsAtTheLastCheckBeforeTheAnswer", 18, 0, 0, false, "copied words", 26, "the user's clipboard",
                 false},
        PollCase{"neverChangesAndTheAnswerComesWithinASecond", 0, 0, 0, false, std::nullopt, 18,
                 "the user's clipboard", true},
        PollCase{"landsBeforeThePollsAndIsRestored", 0, 0, 0, true, "copied words", 9, "the user's clipboard", false},
        PollCase{"otherProgramWritesWhileTheCopySettles", 1, 2, 0, false, "copied words", 2, "another program's words",
                 false},
        PollCase{"otherProgramWritesAfterTheOwnedCopy", 0, 1, 0, true, std::nullopt, 1, "another program's words",
                 false},
        PollCase{"frontChangesWhilePolling", 0, 0, 2, false, std::nullopt, 2, "the user's clipboard", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy coming back after it was first seen: its owner claiming the
// clipboard again, or a clipboard manager taking it over, before or after
// the restore. The user's clipboard must be what stays.
struct ComebackCase {
    const char* name;
    std::vector<int> copyAgainAtPolls;  // the copy claims the clipboard again before these polls
    int copyAgainAfterRestores;         // ... and after each of the first n restores
    std::string expectedClipboard;
    int expectedRestores;
};

class ComebackTest : public CaptureTest, public ::testing::WithParamInterface<ComebackCase> {};

TEST_P(ComebackTest, TheUsersClipboardStays) {
    const auto& c = GetParam();
    int seenRestores = 0;
    const auto result = capture([&](int poll) {
        if (poll == 1) pasteboard.setText("copied words");
        for (const int at : c.copyAgainAtPolls) {
            if (poll == at) pasteboard.setText("copied words");
        }
        if (pasteboard.writeCalls > seenRestores) {
            seenRestores = pasteboard.writeCalls;
            if (seenRestores <= c.copyAgainAfterRestores) pasteboard.setText("copied words");
        }
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "copied words");
    EXPECT_EQ(pasteboard.string("text/plain"), c.expectedClipboard);
    EXPECT_EQ(pasteboard.clears, c.expectedRestores);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComebackTest,
    ::testing::Values(ComebackCase{"ownerClaimsTwiceBeforeItSettles", {2}, 0, "the user's clipboard", 1},
                      ComebackCase{"managerTakesTheCopyOverAfterTheRestore", {}, 1, "the user's clipboard", 2},
                      ComebackCase{"comesBackTwiceMore", {2}, 2, "the user's clipboard", 3},
                      ComebackCase{"keepsComingBackAndTheRestoresStop", {}, 100, "copied words", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ACopyThatKeepsComingBackIsRestoredABoundedNumberOfTimesAndSaysSo) {
    int seenRestores = 0;
    capture([&](int poll) {
        if (poll == 1) pasteboard.setText("copied words");
        if (pasteboard.writeCalls > seenRestores) {
            seenRestores = pasteboard.writeCalls;
            pasteboard.setText("copied words");
        }
    });
    EXPECT_TRUE(log.contains(
        "WARNING TES: The copy came back over the restored clipboard 3 times; the clipboard is left as it is"));
}

// The copy would replace what the clipboard holds: it is made only when the
// snapshot taken before the keys holds all of it. A 3 MB image on a disk
// with no room goes to memory when the bound allows; past the bound no key
// is posted, the user's image stays, and the notice says why.
struct UnkeptClipboardCase {
    const char* name;
    std::uint64_t mostInMemory;
    bool copies;
};

class CaptureOverALargeClipboardTest : public CaptureTest, public ::testing::WithParamInterface<UnkeptClipboardCase> {};

TEST_P(CaptureOverALargeClipboardTest, CopiesOnlyWhatCanBePutBackWhole) {
    const auto& c = GetParam();
    const Bytes image(3'000'000, 5);
    pasteboard.set({{FakePasteboard::Entry{"image/png", image, std::nullopt}}});
    userCount = pasteboard.changeCount();
    snapshotSpace.freeSpace = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(0); };
    snapshotSpace.mostInMemory = c.mostInMemory;
    poster.onPost = [&](const KeyEvent& event) {
        if (!event.keyDown) pasteboard.setText("copied words");
    };
    const auto result = capture();
    if (c.copies) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, "copied words");
        EXPECT_EQ(poster.posted.size(), 2u);
        EXPECT_FALSE(service->takeCaptureNotice());
        const auto back = pasteboard.request("image/png");
        ASSERT_TRUE(back) << "the image is put back from memory";
        EXPECT_TRUE(*back == image);
        return;
    }
    EXPECT_FALSE(result);
    EXPECT_TRUE(poster.posted.empty()) << "no copy over what could not be kept";
    EXPECT_EQ(pasteboard.changeCount(), userCount) << "the user's clipboard is untouched";
    EXPECT_EQ(service->takeCaptureNotice(),
              std::optional<std::string>("the selection was not copied, since the clipboard's 3 MB image/png is too "
                                         "large to set aside"));
    EXPECT_FALSE(service->takeCaptureNotice()) << "said once";
    EXPECT_FALSE(service->activeSnapshot()) << "nothing of it is held";
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureOverALargeClipboardTest,
                         ::testing::Values(UnkeptClipboardCase{"WithinTheMemoryBound", 4'000'000, true},
                                           UnkeptClipboardCase{"PastTheMemoryBound", 2'000'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, WithoutATargetTakesASnapshotButPostsNothing) {
    hasTarget = false;
    const auto result = capture();
    EXPECT_FALSE(result);
    EXPECT_TRUE(poster.posted.empty());
    EXPECT_EQ(ax->calls, 0);
    EXPECT_TRUE(log.contains("DEBUG TES: Via clipboard transaction targeting unknown"));
    ASSERT_TRUE(service->activeSnapshot());
    EXPECT_EQ(service->activeSnapshot()->items.size(), 1u);
}

// On a Wayland session PRIMARY belongs to XWayland's bridge: with no target
// identified it is not read, and no copy key goes anywhere.
TEST_F(CaptureTest, OnAWaylandSessionAnUnknownTargetGetsNeitherPrimaryNorCopyKeys) {
    primaryNeedsTarget = true;
    keysReady = true;
    primary = "the bridge's selection";
    for (const bool known : {false, true}) {
        hasTarget = known;
        poster.posted.clear();
        readyAskedFor.clear();
        const auto result = capture();
        EXPECT_EQ(result.has_value(), known) << known;
        if (known) EXPECT_EQ(result->source, SelectedTextSource::primary);
        EXPECT_TRUE(poster.posted.empty()) << known;
        EXPECT_TRUE(readyAskedFor.empty()) << "no key was about to be posted";
    }
}

// The copy keys wait for the portal's keyboard; without it none is posted.
TEST_F(CaptureTest, TheCopyKeysWaitUntilKeysCanReachTheTargetAndGoNowhereOtherwise) {
    for (const bool ready : {true, false}) {
        keysReady = ready;
        poster.posted.clear();
        readyAskedFor.clear();
        poster.onPost = [&](const KeyEvent& event) {
            if (!event.keyDown) pasteboard.setText("copied words");
        };
        const auto result = capture();
        EXPECT_EQ(readyAskedFor, std::vector<std::int32_t>{42});
        EXPECT_EQ(result.has_value(), ready) << ready;
        EXPECT_EQ(poster.posted.size(), ready ? 2u : 0u) << ready;
    }
}

TEST_F(CaptureTest, WithoutTrustPromptsAndGuidesEveryTimeAndReadsNothing) {
    trusted = false;
    primary = "ignored";
    EXPECT_FALSE(capture());
    EXPECT_FALSE(capture());
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(guidance, 2);
    EXPECT_EQ(ax->calls, 0);
    EXPECT_TRUE(log.contains("WARNING TES: Accessibility trust not granted"));
}

TEST_F(CaptureTest, ACancelledCaptureRestoresAnOwnedCopyAndEndsItsSpansAsFailures) {
    poster.onPost = [&](const KeyEvent& event) {
        if (!event.keyDown) pasteboard.setText("copied words");
    };
    service = makeService();
    auto handle = concurrency::spawn(MainActor::executor(), [this]() {
        return service->extractSelectedTextWithSource(VTraceContext{"cancelled-trace"});
    });
    main->runUntil([&] { return clock.sleeperCount() > 0; });
    handle.cancel();
    main->runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.get(), concurrency::CancellationError);
    EXPECT_EQ(pasteboard.string("text/plain"), "the user's clipboard");

    std::map<std::string, VTraceSpan::SpanStatus> statuses;
    for (const auto& span : spans("cancelled-trace")) statuses.emplace(span.name, span.status);
    EXPECT_EQ(statuses.at("ClipboardExtraction"), VTraceSpan::SpanStatus::error);
    EXPECT_EQ(statuses.at("TextExtraction"), VTraceSpan::SpanStatus::error);
}

// The focused text element answers that it has nothing selected: no copy
// keys go out and the answer comes at once.
TEST_F(CaptureTest, AFocusedTextWithNothingSelectedIsTheAnswer) {
    ax->text = std::string();
    const auto result = capture();
    EXPECT_FALSE(result);
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(poster.posted.empty());
    EXPECT_EQ(pasteboard.changeCount(), userCount);
    EXPECT_TRUE(log.contains("DEBUG TES: The focused text has nothing selected"));

    // What the target itself holds as PRIMARY is still read.
    primary = "a terminal's own selection";
    const auto held = capture();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->text, "a terminal's own selection");
}

// No copy within the answer's bound: the user hears "nothing selected", and
// a copy that lands later is undone.
TEST_F(CaptureTest, ACopyThatLandsAfterTheAnswerIsUndone) {
    const auto result = capture();
    EXPECT_FALSE(result);
    EXPECT_EQ(polls, 18) << "the answer within a second";
    const auto advance = [&](std::chrono::milliseconds by) {
        for (auto passed = 0ms; passed < by; passed += 10ms) {
            main->runUntilIdle();
            clock.advance(10ms);
        }
        main->runUntilIdle();
    };
    advance(1s);
    pasteboard.setText("copied late");
    advance(100ms);
    EXPECT_EQ(pasteboard.string("text/plain"), "the user's clipboard");
    EXPECT_TRUE(log.contains("DEBUG TES: The copy landed after the capture had ended; restoring the clipboard"));
}

// A Listen start cancels Read after its copy keys went out, before the copy
// was seen; the copy lands 300 ms later. The user's clipboard is back within
// 100 ms of it, and stays when the copy claims the clipboard once more.
TEST_F(CaptureTest, ACopyThatLandsAfterTheCancelIsUndoneWithinATenthOfASecond) {
    service = makeService();
    auto handle = concurrency::spawn(MainActor::executor(), [this]() {
        return service->extractSelectedTextWithSource(VTraceContext{"late-trace"});
    });
    main->runUntil([&] { return clock.sleeperCount() > 0 && !poster.posted.empty(); });
    ASSERT_EQ(poster.posted.size(), 2u) << "the copy keys went out";
    handle.cancel();
    main->runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.get(), concurrency::CancellationError);
    const auto advance = [&](std::chrono::milliseconds by) {
        for (auto passed = 0ms; passed < by; passed += 10ms) {
            main->runUntilIdle();
            clock.advance(10ms);
        }
        main->runUntilIdle();
    };
    advance(300ms);
    EXPECT_EQ(pasteboard.string("text/plain"), "the user's clipboard");
    pasteboard.setText("copied late");
    advance(100ms);
    EXPECT_EQ(pasteboard.string("text/plain"), "the user's clipboard");
    EXPECT_TRUE(log.contains("DEBUG TES: The copy landed after the capture had ended; restoring the clipboard"));
    // Its owner claims the clipboard again with the same copy.
    pasteboard.setText("copied late");
    advance(100ms);
    EXPECT_EQ(pasteboard.string("text/plain"), "the user's clipboard");
    // Someone else's copy later on stays.
    advance(2s);
    pasteboard.setText("the user's next copy");
    advance(1s);
    EXPECT_EQ(pasteboard.string("text/plain"), "the user's next copy");
}

// Accessibility reads through the core's seam.

TEST(AccessibilityExtraction, ReadsTheFocusedElementsSelectedTextAndFallsThroughOnEmptyOrErrors) {
    voxlet::test::FakeAccessibilityClient client;
    CapturedLog log;
    AccessibilityExtractionService service(client);

    EXPECT_FALSE(service.extractSelectedText(5));
    EXPECT_TRUE(log.contains("WARNING AX: Failed to get focused element (status: 5)"));

    client.setAttribute("app:5", "AXFocusedUIElement", voxlet::test::FakeAccessibilityClient::element(5, "field"));
    client.setAttribute("field", "AXSelectedText", std::string());
    EXPECT_EQ(service.extractSelectedText(5), std::string()) << "a text with nothing selected says so";
    EXPECT_TRUE(log.contains("DEBUG AX: The focused text element has nothing selected"));

    client.setAttribute("field", "AXSelectedText", std::int64_t(3));
    EXPECT_FALSE(service.extractSelectedText(5));
    EXPECT_TRUE(log.contains("DEBUG AX: Focused element does not support AXSelectedText or it is empty (status: 0)"));

    client.setAttribute("field", "AXSelectedText", std::string("chosen words"));
    EXPECT_EQ(service.extractSelectedText(5), "chosen words");
}

// Which application a capture and a paste aim at.

X11Window window(pid_t pid, std::string className) { return X11Window{1, pid, "x", std::move(className)}; }

TEST(Targets, TheFrontApplicationUnlessItIsThisOneThenTheOtherWithTheSmallestClassOrTheFirstForAPaste) {
    const pid_t own = 100;
    const std::vector<X11Window> clients{window(7, "Zed"), window(own, "Voxlet"), window(8, "Abiword")};
    EXPECT_EQ(DesktopApplications::chooseCaptureTarget(window(9, "Gedit"), clients, own)->pid, 9);
    EXPECT_EQ(DesktopApplications::chooseCaptureTarget(window(own, "Voxlet"), clients, own)->pid, 8);
    EXPECT_EQ(DesktopApplications::chooseInsertTarget(window(own, "Voxlet"), clients, own)->pid, 7);
    EXPECT_FALSE(DesktopApplications::chooseCaptureTarget(std::nullopt, clients, own));
    EXPECT_FALSE(DesktopApplications::chooseInsertTarget(window(own, "Voxlet"), {window(own, "Voxlet")}, own));
    EXPECT_EQ(DesktopApplications::chooseCaptureTarget(window(9, "Gedit"), clients, own)->windowClass, "Gedit");
}

} // namespace
} // namespace voxlet::app::test
