// The program's entries on a private session bus, called from outside with
// dbus-send as another program would, and through the forwarding a second
// `voxlet` uses.
#include "Voxlet/Desktop/VoxletDBusService.hpp"

#include "Support/BusSuite.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using voxlet::test::TestProcess;

// Each test gets its own service and its own empty lists, but the service is off the bus until the
// test calls registerOnSessionBus. Tests that build a service of their own never register this
// one, so the two don't compete for the name.
class BusEntries : public voxlet::test::BusSuite {
protected:
    // One bus serves the whole suite, so a test must leave the name free when it ends: the checks
    // that nobody holds it yet would fail otherwise.
    static void SetUpTestSuite() { startBus("VoxletDBusServiceTests"); }

    // Declared before the service, so they are destroyed after it: its handlers write into them
    // through this.
    std::vector<std::optional<std::string>> services, intents;
    // The handlers go by position: the first fills services, the second intents. The command
    // handlers stay unset, which the refusal test relies on.
    VoxletDBusService service{VoxletDBusService::Handlers{
        [this](std::optional<std::string> text) { services.push_back(std::move(text)); },
        [this](std::optional<std::string> text) { intents.push_back(std::move(text)); }}};

    // A call from outside, answered while the test serves the bus.
    int call(const std::string& method, const std::string& argument) {
        // With --print-reply dbus-send waits for the answer, so its exit status tells whether the
        // call succeeded. An empty argument becomes "string:", still one string argument.
        TestProcess process({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                             "--dest=com.voxlet.Voxlet", "/com/voxlet/Voxlet", "com.voxlet.Voxlet." + method,
                             "string:" + argument});
        // The service answers from this thread, so blocking in wait() before the caller has exited
        // would hold up the very reply it needs.
        EXPECT_TRUE(pump([&] { return !process.running(); }));
        const auto status = process.wait(1s);
        return status == voxlet::test::ExitStatus::exited(0) ? 0 : 1;
    }
};

TEST_F(BusEntries, theServicesEntryPassesTheTextAsItCameAndTheIntentTakesEmptyAsNoParameter) {
    ASSERT_FALSE(VoxletDBusService::isNameTaken());
    ASSERT_TRUE(service.registerOnSessionBus());
    EXPECT_TRUE(VoxletDBusService::isNameTaken());
    EXPECT_EQ(call("ReadSelectionFromService", "Read this"), 0);
    EXPECT_EQ(call("ReadSelectionFromService", ""), 0);
    EXPECT_EQ(call("ProcessText", "Hello"), 0);
    EXPECT_EQ(call("ProcessText", ""), 0);
    // An empty text stays a present, empty string here, while the intent below turns it into
    // nullopt.
    EXPECT_EQ(services, (std::vector<std::optional<std::string>>{std::string("Read this"), std::string("")}));
    EXPECT_EQ(intents, (std::vector<std::optional<std::string>>{std::string("Hello"), std::nullopt}));
}

// The hot keys' command route: each method acts once per call.
TEST_F(BusEntries, theCommandsReachTheirHandlersAndAServiceWithoutThemRefuses) {
    std::vector<std::string> commands;
    VoxletDBusService::Handlers handlers;
    handlers.toggleListen = [&] { commands.emplace_back("listen"); };
    handlers.readSelection = [&] { commands.emplace_back("read"); };
    VoxletDBusService withCommands{handlers};
    ASSERT_TRUE(withCommands.registerOnSessionBus());
    EXPECT_TRUE(VoxletDBusService::waitForName(std::chrono::seconds(1)));
    for (const char* method : {"ToggleListen", "ReadSelection", "ToggleListen"}) {
        EXPECT_EQ(VoxletDBusService::forward(method, QString(), nullptr, false),
                  VoxletDBusService::Forwarding::delivered);
    }
    // The result goes unchecked because the comparison below fails anyway if a command is missing.
    pump([&] { return commands.size() == 3; });
    EXPECT_EQ(commands, (std::vector<std::string>{"listen", "read", "listen"}));
}

// A program that holds the name before it is ready: a call waits, then is
// taken once the handlers come, or told the program ended when it quits
// first. The caller's exit status says which.
TEST_F(BusEntries, aCallThatWaitedIsTakenOnceReadyOrToldThatTheProgramEnded) {
    // The 60-second reply timeout keeps dbus-send from giving up by itself while the call is held.
    const auto toggle = [] {
        return std::make_unique<TestProcess>(std::vector<std::string>{
            "dbus-send", "--session", "--print-reply", "--reply-timeout=60000", "--dest=com.voxlet.Voxlet",
            "/com/voxlet/Voxlet", "com.voxlet.Voxlet.ToggleListen"});
    };
    int taken = 0;
    {
        // Built without handlers, so it takes the name but holds calls. The block ends its life
        // before the next service registers; with the name still held, that registration would
        // fail.
        VoxletDBusService starting;
        ASSERT_TRUE(starting.registerOnSessionBus());
        auto caller = toggle();
        // The call must be seen waiting before the handlers are set, or the test would only cover
        // an ordinary call.
        ASSERT_TRUE(pump([&] { return starting.waitingCount() == 1; }));
        EXPECT_TRUE(caller->running());
        VoxletDBusService::Handlers handlers;
        handlers.toggleListen = [&] { ++taken; };
        starting.setHandlers(handlers);
        // No pump comes between: setHandlers itself runs the waiting call. The caller's reply
        // still needs the pump below.
        EXPECT_EQ(taken, 1);
        ASSERT_TRUE(pump([&] { return !caller->running(); }));
        EXPECT_EQ(caller->wait(1s), voxlet::test::ExitStatus::exited(0)) << caller->errorOutput();
    }
    VoxletDBusService quitting;
    ASSERT_TRUE(quitting.registerOnSessionBus());
    auto caller = toggle();
    ASSERT_TRUE(pump([&] { return quitting.waitingCount() == 1; }));
    quitting.close();
    ASSERT_TRUE(pump([&] { return !caller->running(); }));
    EXPECT_NE(caller->wait(1s), voxlet::test::ExitStatus::exited(0));
    EXPECT_NE(caller->errorOutput().find("Voxlet quit before it took the call"), std::string::npos)
        << caller->errorOutput();
    // Still 1 from the first service: the call ended by close() ran no handler.
    EXPECT_EQ(taken, 1);
}

// A program that holds the call past the caller's bound: `voxlet
// --toggle-listen` gives up, exits 1, and its reason names the bound.
TEST_F(BusEntries, aCommandNotAnsweredWithinTheBoundSaysSoWithTheBound) {
    VoxletDBusService starting;
    ASSERT_TRUE(starting.registerOnSessionBus());
    TestProcess command({(voxlet::test::buildDir() / "bin" / "voxlet").string(), "--toggle-listen"});
    // The limit must exceed the command's own bound: with the 30 seconds its message names, up to
    // 60 seconds.
    ASSERT_TRUE(pump([&] { return !command.running(); }, VoxletDBusService::answerBound + 30s));
    EXPECT_EQ(command.wait(1s), voxlet::test::ExitStatus::exited(1));
    // The newline is part of the match, so the reason must fill the whole first line; more output
    // may follow.
    EXPECT_TRUE(command.errorOutput().starts_with("Voxlet did not take the command: no answer within 30 seconds\n"))
        << command.errorOutput();
    // The caller's exit does not take its call off the waiting list.
    EXPECT_EQ(starting.waitingCount(), 1u);
}

TEST_F(BusEntries, aServiceWithoutTheCommandsRefusesThem) {
    ASSERT_TRUE(service.registerOnSessionBus());
    QString error;
    // Handlers were given, only not this one, so the call fails instead of waiting as it does with
    // a service built without any.
    EXPECT_EQ(VoxletDBusService::forward("ToggleListen", QString(), &error, false),
              VoxletDBusService::Forwarding::failed);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(BusEntries, aSecondServiceFindsTheNameTakenAndTheFirstStaysReachable) {
    ASSERT_TRUE(service.registerOnSessionBus());
    VoxletDBusService second{VoxletDBusService::Handlers{}};
    EXPECT_FALSE(second.registerOnSessionBus());
    // The answer could come from either service; the entry in intents shows that the first one
    // took it.
    EXPECT_EQ(call("ProcessText", "still here"), 0);
    EXPECT_EQ(intents, (std::vector<std::optional<std::string>>{std::string("still here")}));
}

TEST_F(BusEntries, forwardingReachesTheRunningInstanceOrSaysThereIsNone) {
    // Must run before the registration below, while nobody holds the name.
    EXPECT_EQ(VoxletDBusService::forward("ProcessText", "x"), VoxletDBusService::Forwarding::noInstance);
    ASSERT_TRUE(service.registerOnSessionBus());
    EXPECT_EQ(VoxletDBusService::forward("ReadSelectionFromService", "forwarded"),
              VoxletDBusService::Forwarding::delivered);
    EXPECT_EQ(VoxletDBusService::forward("ProcessText", ""), VoxletDBusService::Forwarding::delivered);
    pump([&] { return !services.empty() && !intents.empty(); });
    EXPECT_EQ(services, (std::vector<std::optional<std::string>>{std::string("forwarded")}));
    EXPECT_EQ(intents, (std::vector<std::optional<std::string>>{std::nullopt}));
    QString error;
    // An instance is running but lacks the method, so the result is failed, not noInstance, and a
    // reason is filled in.
    EXPECT_EQ(VoxletDBusService::forward("NoSuchMethod", "x", &error), VoxletDBusService::Forwarding::failed);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace voxlet::app::test
