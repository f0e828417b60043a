#include "Voxlet/UI/BundledIcon.hpp"

#include "Voxlet/Desktop/ResourceLocator.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace voxlet::app::BundledIcon {

namespace {

// Resource files are small; a larger one is not ours.
constexpr qint64 maximumIconBytes = 256 * 1024;

QString fileOf(const QString& name) {
    const QString file = name == QLatin1String("AppIcon") ? QStringLiteral("voxlet") : name;
    // Names come from the program's own tables; refuse anything path-like all the same.
    if (file.isEmpty() || file.contains(QLatin1Char('/')) || file.startsWith(QLatin1Char('.'))) return {};
    return ResourceLocator::resourcePath(QStringLiteral("icons/") + file + QStringLiteral(".svg"));
}

} // namespace

bool exists(const QString& name) {
    const QString file = fileOf(name);
    return !file.isEmpty() && QFile::exists(file);
}

QPixmap pixmap(const QString& name, QSize logicalSize, qreal devicePixelRatio, std::optional<QColor> tint) {
    const QString path = fileOf(name);
    if (path.isEmpty()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumIconBytes) return {};
    QByteArray svg = file.readAll();
    const QColor colour = tint.value_or(Color::brandBlue());
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QPixmap result(logicalSize * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // A translucent tint (a tertiary colour) keeps its opacity.
    painter.setOpacity(colour.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(logicalSize)));
    return result;
}

QIcon icon(const QString& name, std::optional<QColor> tint) {
    QIcon result;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        const QPixmap drawn = pixmap(name, QSize(side, side), 1.0, tint);
        if (!drawn.isNull()) result.addPixmap(drawn);
    }
    return result;
}

} // namespace voxlet::app::BundledIcon
