#include "Voxlet/Desktop/ResourceLocator.hpp"

#include <QCoreApplication>
#include <QDir>

namespace voxlet::app {

QString ResourceLocator::resourcePath(const QString& relative) {
    QDir prefix(QCoreApplication::applicationDirPath());
    prefix.cdUp();
    return prefix.filePath(QStringLiteral("share/voxlet/") + relative);
}

} // namespace voxlet::app
