// The AT-SPI client's connection to a real accessibility bus, beside the
// GLib default context a GUI thread's event loop runs: libatspi first sets
// its bus up on that context, so the connection must be made where that
// context is owned, never while another thread may be serving the bus.
#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"

#include "Support/VirtualDesktop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;

class AccessibilityBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        voxlet::test::VirtualDesktop::Options options;
        options.accessibilityBus = true;
        desktop = std::make_unique<voxlet::test::VirtualDesktop>(options);
    }
    void TearDown() override { desktop.reset(); }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
};

std::unique_ptr<AtspiAccessibilityClient> freshClient() {
    return std::make_unique<AtspiAccessibilityClient>([] { return true; },
                                                      []() -> std::optional<std::int32_t> { return std::nullopt; });
}

// This thread plays the GUI thread: it owns the default context (as its
// loop does while it waits for or handles an event) and turns it only when
// the test says so.
TEST(AtspiConnection, TheConnectionWaitsForTheThreadThatRunsTheDefaultContextAndIsMadeBetweenItsEvents) {
    GMainContext* gui = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(gui));
    auto client = freshClient();
    auto reachable = std::async(std::launch::async, [&] { return client->isBusReachable(); });
    EXPECT_EQ(reachable.wait_for(1s), std::future_status::timeout)
        << "the bus was connected while another thread owned the default context";
    g_main_context_release(gui);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reachable.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(gui, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(reachable.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(reachable.get());
}

// A program whose GUI thread runs no GLib loop: the connection holds the
// default context itself and needs no other thread.
TEST(AtspiConnection, WithNoThreadRunningTheDefaultContextTheConnectionIsMadeInPlace) {
    auto client = freshClient();
    auto reachable = std::async(std::launch::async, [&] { return client->isBusReachable(); });
    ASSERT_EQ(reachable.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(reachable.get());
}

} // namespace
} // namespace voxlet::app::test

int registerAccessibilityBus = [] {
    ::testing::AddGlobalTestEnvironment(new voxlet::app::test::AccessibilityBusEnvironment);
    return 0;
}();
