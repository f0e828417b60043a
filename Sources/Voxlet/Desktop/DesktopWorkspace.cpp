#include "Voxlet/Desktop/DesktopWorkspace.hpp"

#include "Voxlet/Desktop/SettingsLauncher.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace voxlet::app {

bool DesktopWorkspace::open(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return false;
    return QDesktopServices::openUrl(parsed);
}

bool DesktopWorkspace::openSettings(PermissionGuidance::SettingsPane pane) {
    return SettingsLauncher::open(pane, *this);
}

} // namespace voxlet::app
