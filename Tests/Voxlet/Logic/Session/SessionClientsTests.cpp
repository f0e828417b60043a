/*
 * Checks how the session's clients behave when nothing real is bound to them, and how resources
 * are loaded from a folder. An operation that is not set answers a harmless fallback and,
 * depending on the client and the context, reports its name to the fault recorder. The same
 * clients are asked for directly as test values and through a dependency container in its live and
 * its test context, because the answers differ between the two. Asynchronous operations are driven
 * through the manual main actor.
 */
#include "../Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"
#include "Voxlet/Logic/Session/TextExtractionClient.hpp"
#include "Voxlet/Logic/About/BundleResourceStringClient.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using concurrency::MainActor;

TEST(SessionClients, TestValuesReportUnimplementedOperationsAndAnswerTheirDefaults) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    auto clipboard = testValue<ClipboardClient>();
    // The unset operation only reports; its task still finishes normally, so the caller carries
    // on.
    run(*main, clipboard.copyText("x"));
    EXPECT_FALSE(run(*main, clipboard.pasteIntoActiveField()));
    // Reports arrive in the order of the calls, one for each.
    EXPECT_EQ(faults.take(), (std::vector<std::string>{"Unimplemented: 'ClipboardClient.copyText'",
                                                       "Unimplemented: 'ClipboardClient.pasteIntoActiveField'"}));

    auto extraction = testValue<TextExtractionClient>();
    EXPECT_FALSE(run(*main, extraction.extractSelectedText(std::nullopt)));
    // The test value claims the permission is granted, whereas the live container's unset client
    // below answers false.
    EXPECT_TRUE(extraction.isAccessibilityTrusted());

    auto shortcuts = testValue<AppShortcutClient>();
    auto stream = shortcuts.events();
    // Wraps the awaited call in a task that run can drive. The lambda and the stream it refers to
    // are named locals because both must live until the task is done.
    auto next = [&stream]() -> concurrency::Task<std::optional<AppShortcutEvent>> { co_return co_await stream.next(); };
    // The test stream ends at once, so a loop over the shortcut events would finish instead of
    // waiting for ever.
    EXPECT_FALSE(run(*main, next()));
}

TEST(SessionClients, LoadingAMissingResourceSaysSoAndLogsAnError) {
    auto main = MainActor::installManual();
    RecordedLog log;
    const auto folder = voxlet::test::freshFolder("resources");
    { std::ofstream(folder / "LICENSE") << "license text"; }
    // The file above was written through a temporary stream, which closed at the end of its
    // statement, so the text is on disk before the client reads it.
    auto client = BundleResourceStringClient::live(log.client(), folder);
    const auto found = run(*main, client.load("LICENSE", ""));
    // The result is a pair of text and error message; a found file fills the first and leaves the
    // second empty, a missing one the reverse.
    EXPECT_EQ(found.first, "license text");
    EXPECT_FALSE(found.second);
    const auto missing = run(*main, client.load("CREDITS", "txt"));
    EXPECT_FALSE(missing.first);
    // Name and extension are joined with a dot. The message returned to the caller and the one in
    // the log are worded differently, so both are checked.
    EXPECT_EQ(missing.second, "File CREDITS.txt not found in App Bundle.");
    EXPECT_TRUE(log.contains("ERROR BundleResourceStringClient: File CREDITS.txt not found in resource bundle"));
    EXPECT_EQ(run(*main, testValue<BundleResourceStringClient>().load("LICENSE", "")).second,
              "BundleResourceStringClient unimplemented");
}

TEST(SessionClients, AnUnsetOperationReportsItsNameAndAnswersTheFallback) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    // What the program's container hands out before the composition root binds the services.
    DependencyValues live(DependencyContext::live);
    // Each row pairs the expected report with the call that should cause it. The lambdas hold
    // references to the actor and the container, which both outlive the table.
    expectEachReportsItself(faults, {
        {"Unimplemented: 'ClipboardClient.copyText'", [&] { run(*main, live.get<ClipboardClient>().copyText("x")); }},
        {"Unimplemented: 'ClipboardClient.pasteIntoActiveField'",
         [&] { EXPECT_FALSE(run(*main, live.get<ClipboardClient>().pasteIntoActiveField())); }},
        {"Unimplemented: 'TextExtractionClient.extractSelectedText'",
         [&] { EXPECT_EQ(run(*main, live.get<TextExtractionClient>().extractSelectedText(std::nullopt)), std::nullopt); }},
        {"Unimplemented: 'TextExtractionClient.isAccessibilityTrusted'",
         [&] { EXPECT_FALSE(live.get<TextExtractionClient>().isAccessibilityTrusted()); }},
        {"Unimplemented: 'TextExtractionClient.requestAccessibilityPermission'",
         [&] { live.get<TextExtractionClient>().requestAccessibilityPermission(); }},
        {"Unimplemented: 'BundleResourceStringClient.load'",
         [&] {
             // The failure comes back as the error half of the pair, not as an exception, so a
             // caller handles it like a missing file.
             EXPECT_EQ(run(*main, live.get<BundleResourceStringClient>().load("LICENSE", "")),
                       BundleResourceStringClient::Result(std::nullopt, "BundleResourceStringClient unimplemented"));
         }},
    });

    // Under tests the clipboard still reports (a paste must be stubbed), the
    // capture and the resources answer their test values without a report.
    DependencyValues tests(DependencyContext::test);
    EXPECT_FALSE(run(*main, tests.get<ClipboardClient>().pasteIntoActiveField()));
    // Taking the reports also empties the recorder, so the check at the end covers just the three
    // calls that follow.
    EXPECT_EQ(faults.take(), std::vector<std::string>{"Unimplemented: 'ClipboardClient.pasteIntoActiveField'"});
    EXPECT_EQ(run(*main, tests.get<TextExtractionClient>().extractSelectedText(std::nullopt)), std::nullopt);
    // True here and false in the live context: tests run as if permission were granted, while an
    // unbound live client does not claim it.
    EXPECT_TRUE(tests.get<TextExtractionClient>().isAccessibilityTrusted());
    EXPECT_EQ(run(*main, tests.get<BundleResourceStringClient>().load("LICENSE", "")).second,
              "BundleResourceStringClient unimplemented");
    EXPECT_EQ(faults.take(), std::vector<std::string>{});
}

} // namespace
} // namespace voxlet::app::test
