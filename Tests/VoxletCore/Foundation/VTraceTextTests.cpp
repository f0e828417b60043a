/*
 * Pins down the text written for a trace: header line, status marks, indentation and metadata.
 * Each test builds spans by hand with fixed ids, sends them through a real logger into a fresh
 * folder and compares the file's content with the timestamp cut off. The later cases feed in lists
 * that form no proper tree, with missing parents, repeated roots and cycles, and check that
 * printing still ends.
 */
#include "VoxletCore/Foundation/VLog.hpp"

#include "LogFiles.hpp"
#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace voxlet {
namespace {

namespace fs = std::filesystem;

// Replaces the id the span was constructed with by a short fixed one, since ids appear in the
// expected text and link children to parents.
VTraceSpan span(std::string name, std::string id, std::optional<std::string> parent,
                VTraceSpan::SpanStatus status = VTraceSpan::SpanStatus::success,
                std::map<std::string, std::string> metadata = {}) {
    VTraceSpan value(std::move(name), "T1", std::move(parent));
    value.spanID = std::move(id);
    value.status = status;
    value.metadata = std::move(metadata);
    return value;
}

// The text that logTrace writes for `trace`, with the header's timestamp
// checked and removed.
std::string writtenText(const VTrace& trace) {
    const fs::path folder = test::freshFolder();
    {
        // Debug logging is answered with true here, so the settings store plays no part. The
        // logger is flushed and destroyed before the file is read.
        VLog logger(folder, [] { return true; });
        logger.logTrace(trace);
        logger.flush();
    }
    std::string text = test::readText(folder / "traces.log");
    std::smatch match;
    // When the header does not match, the text is returned uncut, so the caller's comparison shows
    // what was really written.
    EXPECT_TRUE(std::regex_search(text, match, std::regex(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] )"))) << text;
    return match.empty() ? text : text.substr(static_cast<std::size_t>(match.length(0)));
}

TEST(VTraceTextTest, NestsChildrenTwoSpacesPerLevelWithTheirMetadata) {
    using Status = VTraceSpan::SpanStatus;
    // The children stand before the root on purpose of order: nesting follows parent ids and not
    // list positions, while the siblings C and D keep their list order.
    const VTrace trace{"T1",
                       {span("decode", "G", "C", Status::error, {{"k", "v"}}),
                        span("transcribe", "C", "R"),
                        span("paste", "D", "R", Status::active),
                        span("process.transcription", "R", std::nullopt, Status::success, {{"a", "1"}, {"b", "2"}})}};
    EXPECT_EQ(writtenText(trace),
              "[TRACE] Trace T1\n"
              "\u2714 process.transcription (R)\n"
              "  - a: 1\n"
              "  - b: 2\n"
              "  \u2714 transcribe (C)\n"
              "    \u2718 decode (G)\n"
              "      - k: v\n"
              "  \u25CB paste (D)\n");
}

TEST(VTraceTextTest, WithoutARootOnlyTheHeaderIsWritten) {
    EXPECT_EQ(writtenText(VTrace{"T1", {}}), "[TRACE] Trace T1\n");
    // Here a has an unknown parent and b hangs below a. Printing starts from spans without a
    // parent, so neither is reached.
    EXPECT_EQ(writtenText(VTrace{"T1", {span("a", "A", "R"), span("b", "B", "A")}}), "[TRACE] Trace T1\n");
}

TEST(VTraceTextTest, ASpanWhoseParentIsUnknownIsNotPrinted) {
    const VTrace trace{"T1", {span("orphan", "O", "missing"), span("root", "R", std::nullopt)}};
    EXPECT_EQ(writtenText(trace), "[TRACE] Trace T1\n\u2714 root (R)\n");
}

TEST(VTraceTextTest, EveryRootIsPrintedWithItsChildren) {
    // The same root ended twice: the trace completes twice and lists both.
    const VTrace trace{"T1", {span("child", "C", "R"), span("root", "R", std::nullopt), span("root", "R", std::nullopt)}};
    EXPECT_EQ(writtenText(trace),
              "[TRACE] Trace T1\n"
              "\u2714 root (R)\n"
              "  \u2714 child (C)\n"
              "\u2714 root (R)\n"
              "  \u2714 child (C)\n");
}

TEST(VTraceTextTest, RepeatedIdsThatFormACycleStillEnd) {
    // A child that reuses its root's id is its own parent; a grandchild that
    // reuses the root's id closes a loop through the child.
    const VTrace selfParent{"T1", {span("root", "X", std::nullopt), span("again", "X", "X")}};
    // Span again is a child of id X and carries X itself, so following ids alone would print it
    // below itself without end. It appears once.
    EXPECT_EQ(writtenText(selfParent), "[TRACE] Trace T1\n\u2714 root (X)\n  \u2714 again (X)\n");

    const VTrace loop{"T1", {span("root", "X", std::nullopt), span("child", "Y", "X"), span("loop", "X", "Y")}};
    EXPECT_EQ(writtenText(loop),
              "[TRACE] Trace T1\n"
              "\u2714 root (X)\n"
              "  \u2714 child (Y)\n"
              "    \u2714 loop (X)\n");
}

TEST(VTraceTextTest, ManySpansSharingOneIdPrintBoundedText) {
    // The twelve copies are children of id X and also carry it, so each counts as a child of the
    // others. Unbounded nesting would explode; one line for each of the 13 spans plus the header
    // gives 14.
    std::vector<VTraceSpan> spans{span("root", "X", std::nullopt)};
    for (int i = 0; i < 12; ++i) spans.push_back(span("dup", "X", "X"));
    const std::string text = writtenText(VTrace{"T1", spans});
    // At most one entry per span of the trace, below the one root.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 13);
}

} // namespace
} // namespace voxlet
