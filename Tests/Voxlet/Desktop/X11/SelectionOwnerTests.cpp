// The program's own selection owner on a private X server, with real
// requestors: xclip, and voxlet-test-selection-owner as a requestor that asks
// for MULTIPLE and TIMESTAMP, takes INCR transfers slowly, and as a
// clipboard manager. The owner serves on its own thread: most of these
// tests run the other programs with no event loop turning at all.
#include "Voxlet/Desktop/PasteboardItemSnapshot.hpp"
#include "Voxlet/Desktop/SnapshotFolder.hpp"
#include "Voxlet/Desktop/X11/QtPasteboard.hpp"
#include "Voxlet/Desktop/X11/SelectionOwner.hpp"

#include "Support/Polling.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "Support/VirtualDesktop.hpp"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <random>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using voxlet::test::TestProcess;

// QApplication connects to a display when it is built, so the virtual desktop has to exist first,
// and the teardown runs in the opposite order. googletest sets this up once before the first test
// and takes it down after the last, so all tests share one X server and one clipboard, and each
// may start with what an earlier one left there.
class OwnerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        desktop = std::make_unique<voxlet::test::VirtualDesktop>();
        // QApplication keeps references to argc and argv for its whole life, so they are static:
        // plain locals would dangle as soon as SetUp returned.
        static int argc = 1;
        static char name[] = "SelectionOwnerTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        application.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<QApplication> application;
};

// The condition is tested before the clock, so one met during the last slice of events still
// counts as success even when the time is up. With a condition that is always false this is a
// fixed wait that keeps Qt's events flowing; its false result is then expected and ignored.
bool pump(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A program run to its end with no event loop turning: its output, and its
// exit code in `code`.
std::string run(std::vector<std::string> argv, int* code = nullptr) {
    TestProcess tool(std::move(argv));
    const auto status = tool.wait(30s);
    // A missing status becomes -1, which cannot be mistaken for the exit code 0 of a tool that
    // succeeded.
    if (code) *code = status ? status->code : -1;
    return tool.output();
}

std::string helper() { return voxlet::test::env("VOXLET_TEST_SELECTION_OWNER"); }

// The standard fixes the output of mt19937, so the same seed gives the same bytes in every run.
// Each byte is the low 8 bits of one draw, and zeros occur among them, so the result must be
// handled by its size and never as a C string.
std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An item as a restore writes it: a text and an HTML in memory, a large
// binary type kept in a snapshot file and served from its mapping.
struct RestoredItem {
    // The last character takes two bytes in UTF-8, so the text is 14 bytes long, not 13. It also
    // puts the text beyond ASCII, on which the refusals of STRING below depend.
    std::string text = "plain words \u00e9";
    std::string html = "<p>Some <b>bold</b> text</p>";
    // 3145733 bytes, enough that the tests expect an INCR transfer. The extra 5 keep the size from
    // being a multiple of any likely piece size: pieces of 65536 bytes would leave a last one of
    // 5.
    std::string large = noise(3 * 1024 * 1024 + 5, 3);
    // Tests that serve the large type declare the item before the owner, so the owner is destroyed
    // first and the folder outlives it.
    SnapshotFolder folder{voxlet::test::freshFolder("owner")};

    // Each call writes a new snapshot of the large bytes. Text and HTML travel inside the writer,
    // while the binary type is only promised by name and its bytes come from the provider, so one
    // offer covers both ways of supplying data.
    std::shared_ptr<SelectionOffer> offer() const {
        auto snapshot = std::make_shared<PasteboardItemSnapshot>(std::vector<std::pair<std::string, PasteboardData>>{
            {"application/octet-stream", folder.write(toBytes(large))}});
        PasteboardItemWriter writer;
        writer.data = {{PasteboardType::plainText, toBytes(text)}, {PasteboardType::html, toBytes(html)}};
        writer.promisedTypes = {"application/octet-stream"};
        writer.provider = snapshot;
        return std::make_shared<SelectionOffer>(std::move(writer));
    }
};

// The expected value is a key and not the bytes themselves, because the table is built before any
// test runs and the bytes belong to the item each test creates.
struct TargetCase {
    const char* name;
    const char* target;
    const char* expected;  // "text", "html", "large", or nullptr: refused
};

class OwnerTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(OwnerTargets, XclipGetsEachOfferedTargetAndNoOther) {
    const auto& c = GetParam();
    RestoredItem item;
    SelectionOwner owner("", "CLIPBOARD");
    ASSERT_TRUE(owner.own(item.offer()));
    int code = 0;
    const auto out = run({"xclip", "-o", "-selection", "clipboard", "-t", c.target}, &code);
    if (!c.expected) {
        EXPECT_NE(code, 0) << out;
        return;
    }
    const std::string expected = std::string(c.expected) == "text"   ? item.text
                                 : std::string(c.expected) == "html" ? item.html
                                                                     : item.large;
    // The sizes are compared first for a readable figure on failure; the contents go through
    // EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

// Three targets lead to the same text bytes. The final lambda turns each name into part of the
// test's name, so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Targets, OwnerTargets,
    ::testing::Values(TargetCase{"Utf8String", "UTF8_STRING", "text"}, TargetCase{"TextPlain", "text/plain", "text"},
                      TargetCase{"TextPlainUtf8", "text/plain;charset=utf-8", "text"},
                      TargetCase{"Html", "text/html", "html"},
                      TargetCase{"LargeInIncrPieces", "application/octet-stream", "large"},
                      TargetCase{"NotOffered", "image/png", nullptr},
                      TargetCase{"StringOfANonAsciiText", "STRING", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionOwner, TargetsListsTheProtocolsTargetsAndEveryOfferedType) {
    RestoredItem item;
    SelectionOwner owner("", "CLIPBOARD");
    ASSERT_TRUE(owner.own(item.offer()));
    const auto out = run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    for (const char* target : {"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "text/plain", "text/html",
                               "application/octet-stream"}) {
        // The newline ends the match at the end of a line: without it, text/plain would also be
        // found within text/plain;charset=utf-8.
        EXPECT_NE(out.find(std::string(target) + "\n"), std::string::npos) << target << " in " << out;
    }
    // STRING has to be matched as a whole line, since UTF8_STRING ends in the same letters. The
    // newline put before the output lets the first line match too.
    EXPECT_EQ(("\n" + out).find("\nSTRING\n"), std::string::npos) << "no STRING for a text beyond ASCII: " << out;
}

TEST(SelectionOwner, MultipleConvertsEachPairAndMarksTheRefusedOnes) {
    RestoredItem item;
    SelectionOwner owner("", "CLIPBOARD");
    ASSERT_TRUE(owner.own(item.offer()));
    const auto out = run({helper(), "multiple", "UTF8_STRING", "image/png", "application/octet-stream", "text/html"});
    // The helper reads its properties in argument order and prints "started" after the first INCR
    // piece, hence before the line with the total. The sizes are 14, 3145733 and 28 bytes.
    EXPECT_EQ(out, "UTF8_STRING " + std::to_string(item.text.size()) + "\nimage/png refused\nstarted\n" +
                       "application/octet-stream " + std::to_string(item.large.size()) + "\ntext/html " +
                       std::to_string(item.html.size()) + "\n");
}

// A paste shows itself by the data it asks for: the protocol's own
// targets and a type not offered are no such request; each type given is.
TEST(SelectionOwner, OnlyTheDataGivenToARequestorIsCountedAsItsRequest) {
    RestoredItem item;
    SelectionOwner owner("", "CLIPBOARD");
    // The test keeps its own pointer to the offer, as the request count is read from it after the
    // owner has been given it.
    const auto offer = item.offer();
    ASSERT_TRUE(owner.own(offer));
    for (const char* target : {"TARGETS", "TIMESTAMP", "image/png"}) run({"xclip", "-o", "-selection", "clipboard", "-t", target});
    EXPECT_EQ(offer->requests()->count(), 0);
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard"}), item.text);
    EXPECT_EQ(offer->requests()->count(), 1);
    run({helper(), "multiple", "UTF8_STRING", "image/png", "text/html"});
    // One from the plain xclip read plus two from MULTIPLE; the refused image/png pair adds
    // nothing.
    EXPECT_EQ(offer->requests()->count(), 3) << "each pair of MULTIPLE given its data";
}

TEST(SelectionOwner, TimestampIsTheTimeOfEachTake) {
    SelectionOwner owner("", "CLIPBOARD");
    ASSERT_TRUE(owner.own(SelectionOffer::text("first")));
    const auto first = run({helper(), "timestamp"});
    // This must be an ASSERT: the helper may print "refused", and substr(10), which skips the 10
    // characters of the prefix, would throw on so short a line.
    ASSERT_EQ(first.rfind("timestamp ", 0), 0u) << first;
    ASSERT_TRUE(owner.own(SelectionOffer::text("second")));
    const auto second = run({helper(), "timestamp"});
    ASSERT_EQ(second.rfind("timestamp ", 0), 0u) << second;
    EXPECT_GT(std::stoul(first.substr(10)), 0u);
    EXPECT_GT(std::stoul(second.substr(10)), std::stoul(first.substr(10)));
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard"}), "second");
}

TEST(SelectionOwner, ATransferUnderWayFinishesAfterAnotherProgramTakesTheSelection) {
    RestoredItem item;
    SelectionOwner owner("", "CLIPBOARD");
    ASSERT_TRUE(owner.own(item.offer()));
    // The pause of 200 ms after each piece stretches the transfer, so that the other program can
    // take the selection in the middle of it.
    TestProcess reader({helper(), "read", "application/octet-stream", "200"});
    const auto started = [&] { return reader.output().find("started") != std::string::npos; };
    ASSERT_TRUE(voxlet::test::pollUntil(5s, started)) << reader.output();

    // With -quiet xclip stays in the foreground, so the process held here is the one that owns the
    // selection. The empty input is enough, as only the change of owner matters.
    TestProcess other({"xclip", "-quiet", "-selection", "clipboard", "-i", "/dev/null"});
    EXPECT_TRUE(voxlet::test::pollUntil(5s, [&] { return !owner.owns(); })) << "another program took the selection";
    ASSERT_TRUE(reader.wait(30s));
    EXPECT_EQ(reader.output(), "started\nread " + std::to_string(item.large.size()) + " application/octet-stream\n");
}

TEST(SelectionOwner, ReleaseLeavesTheSelectionWithNoOwner) {
    SelectionOwner owner("", "CLIPBOARD");
    ASSERT_TRUE(owner.own(SelectionOffer::text("words")));
    EXPECT_TRUE(owner.release());
    EXPECT_FALSE(owner.owns());
    EXPECT_FALSE(owner.release()) << "no owner to take it from";
    int code = 0;
    run({"xclip", "-o", "-selection", "clipboard"}, &code);
    EXPECT_NE(code, 0);
}

TEST(SelectionOwner, AtItsEndTheClipboardManagerKeepsEveryType) {
    TestProcess manager({helper(), "manager"});
    // The manager must own its selection before the owner ends, or there would be nobody to hand
    // over to.
    ASSERT_TRUE(voxlet::test::pollUntil(5s, [&] { return manager.output().find("ready") != std::string::npos; }))
        << manager.errorOutput();
    RestoredItem item;
    {
        // The end of this scope is what starts the hand-over; the item lies outside it, so its
        // snapshot folder is still there while the manager asks for each type.
        SelectionOwner owner("", "CLIPBOARD");
        ASSERT_TRUE(owner.own(item.offer()));
    }
    // The manager says so just after its answer.
    voxlet::test::pollUntil(5s, [&] { return manager.output().find("handed over") != std::string::npos; });
    const auto said = manager.output();
    EXPECT_NE(said.find("saved application/octet-stream " + std::to_string(item.large.size()) + "\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("saved text/html " + std::to_string(item.html.size()) + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("handed over"), std::string::npos) << said;
    // The owner is gone by now, so these bytes can only come from the manager's copy.
    EXPECT_TRUE(run({"xclip", "-o", "-selection", "clipboard", "-t", "application/octet-stream"}) == item.large);
    EXPECT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "text/html"}), item.html);
}

// Through the clipboard interface: each change counted once, whoever made it.
TEST(OwnConnectionPasteboard, CountsEachChangeOnceAndReadsItsOwnItemWithoutAskingTheServer) {
    QtPasteboard pasteboard;
    RestoredItem item;
    // Qt's reports of the owner changes of the tests before this one.
    pump(500ms, [] { return false; });
    // Counts are taken relative to this value: the HTML write makes it +1, the text +2, the
    // clearing +3 and the other program's take +4.
    const auto start = pasteboard.changeCount();
    PasteboardItemWriter writer;
    writer.data = {{PasteboardType::html, toBytes(item.html)}};
    ASSERT_TRUE(pasteboard.writeObjects({PasteboardWriting(std::move(writer))}));
    EXPECT_EQ(pasteboard.changeCount(), start + 1);
    EXPECT_TRUE(pasteboard.ownsContents());
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard()) << "served on its own connection, not Qt's";
    // Qt's report of our own change comes later and is not counted again.
    pump(500ms, [] { return false; });
    EXPECT_EQ(pasteboard.changeCount(), start + 1);
    const auto items = pasteboard.pasteboardItems();
    ASSERT_TRUE(items && items->size() == 1);
    EXPECT_EQ(items->front()->types(), std::vector<std::string>{PasteboardType::html});
    EXPECT_EQ(pasteboard.string(PasteboardType::html), item.html);

    ASSERT_TRUE(pasteboard.writeObjects({PasteboardWriting(std::string("a text"))}));
    EXPECT_EQ(pasteboard.changeCount(), start + 2);
    pasteboard.clearContents();
    EXPECT_EQ(pasteboard.changeCount(), start + 3);
    pump(500ms, [] { return false; });
    EXPECT_EQ(pasteboard.changeCount(), start + 3);

    TestProcess other({"xclip", "-quiet", "-selection", "clipboard", "-i", "/dev/null"});
    // This wait turns the event loop, unlike the polling in the tests above, because here the
    // change is reported through Qt. The further 300 ms would reveal a second count that arrives
    // late.
    EXPECT_TRUE(pump(5s, [&] { return pasteboard.changeCount() == start + 4; })) << pasteboard.changeCount();
    pump(300ms, [] { return false; });
    EXPECT_EQ(pasteboard.changeCount(), start + 4);
}

} // namespace
} // namespace voxlet::app::test

// The initializer runs before main, so the environment is registered before the tests start.
// googletest takes ownership of the pointer, which must not be deleted here; the int exists only
// to give the lambda something to initialize.
int registerOwnerEnvironment = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::OwnerEnvironment);
    return 0;
}();
