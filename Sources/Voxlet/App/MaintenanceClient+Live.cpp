#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"

#include "Voxlet/Desktop/FileManagerReveal.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/Task.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <string>

namespace voxlet::app {

namespace {

using concurrency::Task;

// Free coroutines, so each frame owns the manager it uses.
Task<void> cleanupOnMainActor(std::shared_ptr<MaintenanceManager> manager) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    manager->cleanupClipboardSnapshots();
}

Task<void> removeOnMainActor(std::shared_ptr<MaintenanceManager> manager) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    co_await manager->fullCleanup();
}

// Hands `work` to the main actor and returns at once.
template <class Work>
void onMainActor(Work work) {
    concurrency::MainActor::executor().post(std::move(work));
}

} // namespace

MaintenanceClient MaintenanceClient::live(std::shared_ptr<MaintenanceManager> manager) {
    const auto supportFolder = manager->appSupportDir();
    MaintenanceClient client;
    client.resetSettings = [manager] { onMainActor([manager] { manager->resetSettings(); }); };
    client.fullCleanup = [manager] { return removeOnMainActor(manager); };
    client.openLogFolder = [supportFolder] { onMainActor([supportFolder] { FileManagerReveal::openFolder(supportFolder); }); };
    client.revealApplicationInFinder = [] {
        onMainActor([] { FileManagerReveal::showItem(FileManagerReveal::programFile()); });
    };
    client.openSupportPage = [] {
        onMainActor([] {
            const QUrl url(QString::fromUtf8(Constants::Support::pageURL.data(),
                                             static_cast<int>(Constants::Support::pageURL.size())),
                           QUrl::StrictMode);
            if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
        });
    };
    client.cleanupClipboardSnapshots = [manager] { return cleanupOnMainActor(manager); };
    return client;
}

} // namespace voxlet::app
