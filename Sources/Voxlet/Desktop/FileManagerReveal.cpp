#include "Voxlet/Desktop/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <system_error>

namespace voxlet::app::FileManagerReveal {

namespace {

// Long enough for a file manager to start on demand, short enough that a
// bus without one does not hold up the main thread for long.
constexpr int showItemsTimeoutMs = 3000;

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

} // namespace

bool showItem(const std::filesystem::path& item) {
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("/org/freedesktop/FileManager1"),
                                                   QStringLiteral("org.freedesktop.FileManager1"),
                                                   QStringLiteral("ShowItems"));
        call << QStringList{fileUrl(item).toString()} << QString();
        const auto reply = bus.call(call, QDBus::Block, showItemsTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    return openFolder(item.parent_path());
}

bool openFolder(const std::filesystem::path& folder) { return QDesktopServices::openUrl(fileUrl(folder)); }

std::filesystem::path programFile() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("/proc/self/exe") : path;
}

} // namespace voxlet::app::FileManagerReveal
