// The portal's keyboard and shortcut sessions against a stand-in portal that
// the bus starts when it is first called and that takes its name a second
// later, as a portal activated at login does: the calls wait for it within
// their bound, and no session stays open once both sides are done.
#include "Voxlet/Desktop/Wayland/GlobalShortcutsPortal.hpp"
#include "Voxlet/Desktop/Wayland/PortalRequest.hpp"
#include "Voxlet/Desktop/Wayland/RemoteDesktopPortal.hpp"

#include "Support/BusSuite.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using Consent = RemoteDesktopPortal::Consent;

class LatePortal : public voxlet::test::BusSuite {
protected:
    static void SetUpTestSuite() {
        const auto services = voxlet::test::freshFolder("portal-services");
        const auto standIn = voxlet::test::sourceDir() / "Tests/Voxlet/Wayland/portal_standin.py";
        // The stream is a temporary, so the service file is flushed and closed at the end of this
        // statement, before the bus is started with its folder.
        std::ofstream(services / "org.freedesktop.portal.Desktop.service")
            << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/python3 " << standIn.string()
            << " --own-after 1\n";
        startBus("PortalActivationTests", /*activatableServices*/ false, {services});
    }

    // How many sessions the stand-in still has open.
    static std::optional<unsigned> openSessions() {
        const auto answer = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(Portal::service, Portal::path, QStringLiteral("com.voxlet.StandIn"),
                                           QStringLiteral("OpenSessions")));
        // An error or empty reply gives nullopt, which never equals 0u, so a failed call cannot
        // pass for "no session open".
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
        return answer.arguments().front().toUInt();
    }
};

TEST_F(LatePortal, APortalTheBusStartsASecondLateIsWaitedForWithinTheBoundAndLeavesNoSessionOpen) {
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    // This asks the bus itself about the name, which does not start the portal; a call to the
    // portal here would spoil the late start.
    ASSERT_FALSE(bus.interface()->isServiceRegistered(Portal::service)) << "not started before it is called";

    std::optional<std::string> stored;
    RemoteDesktopPortal::Options keyboardOptions;
    keyboardOptions.bus = bus;
    keyboardOptions.portalVersion = 2;
    // Both callbacks hold `stored` by reference, so it is declared before `keyboard` and outlives
    // it.
    keyboardOptions.loadToken = [&] { return stored; };
    keyboardOptions.saveToken = [&](const std::string& token) { stored = token; };
    auto keyboard = std::make_unique<RemoteDesktopPortal>(std::move(keyboardOptions));
    keyboard->open();
    // An attempt makes up to three requests (CreateSession, SelectDevices, Start), hence three
    // call bounds. Waiting for the attempt's end rather than for a grant lets a failure reach the
    // next check, which prints the reason.
    ASSERT_TRUE(pump([&] { return keyboard->attemptsEnded() > 0; }, Portal::callBound * 3));
    ASSERT_EQ(keyboard->consent(), Consent::granted) << keyboard->reason();
    EXPECT_EQ(stored, "token-1");
    EXPECT_TRUE(keyboard->pressKeysym(XK_v, true));
    EXPECT_TRUE(keyboard->pressKeysym(XK_v, false));

    std::optional<GlobalShortcutsPortal::State> ended;
    GlobalShortcutsPortal::Options shortcutOptions;
    shortcutOptions.bus = bus;
    shortcutOptions.ended = [&](GlobalShortcutsPortal::State state) { ended = state; };
    auto shortcuts = std::make_unique<GlobalShortcutsPortal>(std::move(shortcutOptions));
    shortcuts->bind({{"listen", "Listen", "ALT+LOGO+5"}});
    // Any state but binding ends the wait, so a failed bind shows in the next check instead of as
    // a timeout.
    ASSERT_TRUE(pump([&] { return shortcuts->state() != GlobalShortcutsPortal::State::binding; }));
    EXPECT_EQ(shortcuts->state(), GlobalShortcutsPortal::State::bound);
    EXPECT_EQ(ended, std::nullopt);
    // One session for the keyboard and one for the shortcuts: without this count, the zero at the
    // end would prove nothing.
    EXPECT_EQ(openSessions(), 2u);

    keyboard.reset();
    shortcuts.reset();
    ASSERT_TRUE(pump([&] { return openSessions() == 0u; }));
}

} // namespace
} // namespace voxlet::app::test
