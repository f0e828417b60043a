#include "Voxlet/Desktop/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <system_error>

namespace voxlet::app::FileManagerReveal {

namespace {

// A file manager the bus starts on demand may take seconds to come up; the
// call never waits on the main thread, so the bus's usual limit will do.
constexpr int showItemsTimeoutMs = 25000;

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

} // namespace

bool showItem(const std::filesystem::path& item) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openFolder(item.parent_path());
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(item).toString()} << QString();
    // Answered later on this thread's event loop: the folder opens only
    // when no file manager took the request.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, showItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder = item.parent_path()](QDBusPendingCallWatcher* done) {
        if (done->isError()) openFolder(folder);
        done->deleteLater();
    });
    return true;
}

bool openFolder(const std::filesystem::path& folder) { return QDesktopServices::openUrl(fileUrl(folder)); }

std::filesystem::path programFile() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("/proc/self/exe") : path;
}

} // namespace voxlet::app::FileManagerReveal
