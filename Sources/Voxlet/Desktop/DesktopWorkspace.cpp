#include "Voxlet/Desktop/DesktopWorkspace.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace voxlet::app {

bool DesktopWorkspace::open(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return false;
    return QDesktopServices::openUrl(parsed);
}

} // namespace voxlet::app
