#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <optional>

namespace voxlet::app {

// The program's own icons: SVG files in the resources' "icons" folder, named
// after the symbol they stand for ("gearshape.svg", "lock.shield.svg"). An
// icon draws its main shapes in "currentColor", which becomes the tint:
// the brand blue unless the caller names another colour. "AppIcon" is the
// application's icon (voxlet.svg).
namespace BundledIcon {

// Whether the resources hold an icon of that name.
bool exists(const QString& name);

// The icon drawn at `logicalSize` for a screen of `devicePixelRatio`; a null
// pixmap when there is no such icon (or it does not parse).
QPixmap pixmap(const QString& name, QSize logicalSize, qreal devicePixelRatio,
               std::optional<QColor> tint = std::nullopt);

// The same as an icon, drawn at the usual tray and menu sizes.
QIcon icon(const QString& name, std::optional<QColor> tint = std::nullopt);

} // namespace BundledIcon

} // namespace voxlet::app
