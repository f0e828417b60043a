/*
 * Runs the live help client against real Qt pieces. A global test environment brings up a private
 * X display, then a QApplication on it, and installs the Qt main executor that the client's
 * deferred work needs. One test writes hot keys into a fresh settings file and reads their
 * descriptions back. The other registers an object as Qt's https handler and turns the event loop
 * until the address reaches it.
 */
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Logic/Help/HelpClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/TestEnvironment.hpp"
#include "Support/VirtualDesktop.hpp"

#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;

// One private X display (US keymap) and one application on it.
class HelpDesktop : public ::testing::Environment {
public:
    // The display comes first because QApplication connects to it on construction.
    void SetUp() override {
        desktop = std::make_unique<voxlet::test::VirtualDesktop>();
        // QApplication keeps a reference to argc and the argv pointer for its whole life, so none
        // of these may be locals that end with SetUp().
        static int argc = 1;
        static char name[] = "HelpClientTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    }
    void TearDown() override {
        // The application closes its display connection while the X server is still there.
        application.reset();
        desktop.reset();
    }
    std::unique_ptr<voxlet::test::VirtualDesktop> desktop;
    std::unique_ptr<QApplication> application;
};

// googletest takes ownership of the environment and runs its SetUp() before the first test.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new HelpDesktop);

// Takes the addresses the desktop's handler would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    // QDesktopServices calls this slot by the name given to setUrlHandler(), so renaming it breaks
    // the test without a compile error.
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

std::shared_ptr<Config> configOn(const std::filesystem::path& file) {
    return Config::make(SettingsStore::open(file), std::nullopt, /*isMockMode=*/true, /*isRunningTests=*/true);
}

TEST(LiveHelpClient, describesTheStoredHotKeysWithTheDesktopsKeymap) {
    auto config = configOn(voxlet::test::freshFolder() / "settings.json");
    const auto client = HelpClient::live(config);
    EXPECT_EQ(client.shortcutDescriptions(), ShortcutDescriptions{});

    // Stored as key code, colon, modifier bits. 786432 is 262144 + 524288: the Ctrl bit that
    // Ctrl+A carries alone below, plus the one for Alt. The client was built before these writes,
    // so it has to read the settings at each call.
    config->defaults().set(HotKey::settingsKey("listen"), std::string("23:1048576"));      // Super+5
    config->defaults().set(HotKey::settingsKey("readSelection"), std::string("49:786432")); // Ctrl+Alt+Space
    EXPECT_EQ(client.shortcutDescriptions(),
              (ShortcutDescriptions{std::string("Ctrl+Alt+Space"), std::string("Super+5")}));

    config->defaults().set(HotKey::settingsKey("readSelection"), std::string("96:0")); // F5
    config->defaults().set(HotKey::settingsKey("listen"), std::string("0:262144"));    // Ctrl+A on this keymap
    EXPECT_EQ(client.shortcutDescriptions(), (ShortcutDescriptions{std::string("F5"), std::string("Ctrl+A")}));
}

TEST(LiveHelpClient, opensAnAddressThroughTheDesktopsHandlerAfterReturning) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    const auto client = HelpClient::live(configOn(voxlet::test::freshFolder() / "settings.json"));
    client.openURL(std::string(Constants::Support::userGuideURL));
    // The event loop has not turned since the call, so an address caught here would have been
    // opened inside openURL().
    EXPECT_TRUE(catcher.opened.empty()) << "opened before returning";
    QElapsedTimer timer;
    timer.start();
    while (catcher.opened.empty() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The handler points at a local object, so it is removed before the catcher goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(catcher.opened, std::vector<std::string>{std::string(Constants::Support::userGuideURL)});
}

} // namespace
} // namespace voxlet::app::test

#include "HelpClientTests.moc"
