// Showing the program and the data folder in the file manager, on a private
// session bus: a stand-in file manager answers ShowItems from its own thread
// and connection (as a separate program would), and the desktop's URL
// handler for files is caught, so nothing opens on the machine running the
// tests.
#include "Voxlet/Desktop/FileManagerReveal.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "Support/SessionBus.hpp"
#include "Support/TestEnvironment.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;

std::string fileUrl(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

// The file manager's bus object. Its calls arrive on its own thread, so a
// caller that blocks the main thread on the reply still gets one.
class StandInFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    bool refuses = false;

    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        std::vector<std::string> items;
        for (const auto& uri : uris) items.push_back(uri.toStdString());
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(items));
        }
        if (refuses) sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show that"));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};

// Takes the addresses the desktop's handler would open.
class FolderCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// One private bus and one application for the whole run: the process's
// session-bus connection is made once and kept.
class PrivateSession : public ::testing::Environment {
public:
    void SetUp() override {
        // No service files: only what a test registers answers.
        bus = std::make_unique<voxlet::test::SessionBus>(voxlet::test::freshFolder("bus"), false);
        static int argc = 1;
        static char name[] = "FileManagerRevealTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override {
        application.reset();
        bus.reset();
    }
    std::unique_ptr<voxlet::test::SessionBus> bus;
    std::unique_ptr<QGuiApplication> application;
};

auto* const session = static_cast<PrivateSession*>(::testing::AddGlobalTestEnvironment(new PrivateSession));

class FileManagerRevealTest : public ::testing::Test {
protected:
    void SetUp() override { QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders, "open"); }

    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (fileManager) {
            auto connection = QDBusConnection(connectionName);
            connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            QDBusConnection::disconnectFromBus(connectionName);
        }
        thread.quit();
        thread.wait();
        // Its thread has ended and no bus reaches it any more.
        delete fileManager;
    }

    // Puts a file manager on the bus, as a program of its own would.
    void startFileManager(bool refuses) {
        thread.start();
        fileManager = new StandInFileManager;
        fileManager->refuses = refuses;
        fileManager->moveToThread(&thread);
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(session->bus->address()), connectionName);
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), fileManager,
                                              QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    // Runs this thread's events until `done` or 10 s, then `settle` more.
    static bool pump(const std::function<bool()>& done, std::chrono::milliseconds settle = {}) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const bool reached = done();
        timer.restart();
        while (timer.elapsed() < settle.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return reached;
    }

    const QString connectionName = QStringLiteral("stand-in-file-manager");
    QThread thread;
    StandInFileManager* fileManager = nullptr;
    FolderCatcher folders;
};

TEST_F(FileManagerRevealTest, TheProgramsFileIsTheRunningExecutable) {
    const fs::path started = fs::canonical(fs::absolute(::testing::internal::GetArgvs().front()));
    EXPECT_EQ(FileManagerReveal::programFile(), started);
}

struct RevealCase {
    std::string name;
    bool fileManagerRuns;
    bool fileManagerRefuses;
    bool selectedByTheFileManager;
};

class FileManagerRevealCases : public FileManagerRevealTest, public ::testing::WithParamInterface<RevealCase> {};

TEST_P(FileManagerRevealCases, AnItemIsShownSelectedByTheFileManagerElseItsFolderOpens) {
    const auto& c = GetParam();
    if (c.fileManagerRuns) startFileManager(c.fileManagerRefuses);
    const fs::path item = voxlet::test::freshFolder() / "Voxlet" / "voxlet";

    EXPECT_TRUE(FileManagerReveal::showItem(item));
    // The answer comes on the event loop: nothing has happened yet.
    EXPECT_TRUE(folders.opened.empty());

    if (c.selectedByTheFileManager) {
        // Long enough for a wrongly opened folder to show.
        ASSERT_TRUE(pump([&] { return !fileManager->calls().empty(); }, std::chrono::milliseconds(300)));
        EXPECT_TRUE(folders.opened.empty());
    } else {
        ASSERT_TRUE(pump([&] { return !folders.opened.empty(); }, std::chrono::milliseconds(100)));
        EXPECT_EQ(folders.opened, std::vector<std::string>{fileUrl(item.parent_path())});
    }
    const auto calls = fileManager ? fileManager->calls() : std::vector<std::vector<std::string>>{};
    if (c.fileManagerRuns) {
        EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{fileUrl(item)}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileManagerRevealCases,
                         ::testing::Values(RevealCase{"fileManagerAnswers", true, false, true},
                                           RevealCase{"fileManagerRefuses", true, true, false},
                                           RevealCase{"noFileManager", false, false, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FileManagerRevealTest, TheMaintenancePageShowsTheProgramSelectedAndOpensTheDataFolder) {
    startFileManager(false);
    auto main = concurrency::MainActor::installManual();
    const fs::path root = voxlet::test::freshFolder();
    auto config = Config::make(SettingsStore::open(root / "settings.json"), std::nullopt, /*isMockMode=*/true,
                               /*isRunningTests=*/true);
    config->setAppSupportDir(root / "Voxlet");
    const auto client = MaintenanceClient::live(std::make_shared<MaintenanceManager>(config, VLogClient::live()));

    client.revealApplicationInFinder();
    client.openLogFolder();
    // Both hand their work to the main actor and return at once.
    EXPECT_TRUE(fileManager->calls().empty());
    EXPECT_TRUE(folders.opened.empty());
    main->runUntilIdle();
    ASSERT_TRUE(pump([&] { return !fileManager->calls().empty() && !folders.opened.empty(); },
                     std::chrono::milliseconds(100)));

    EXPECT_EQ(fileManager->calls(),
              (std::vector<std::vector<std::string>>{{fileUrl(FileManagerReveal::programFile())}}));
    EXPECT_EQ(folders.opened, std::vector<std::string>{fileUrl(root / "Voxlet")});
}

} // namespace
} // namespace voxlet::app::test

#include "FileManagerRevealTests.moc"
