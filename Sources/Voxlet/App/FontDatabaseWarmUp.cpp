#include "Voxlet/App/FontDatabaseWarmUp.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

namespace voxlet::app {

FontDatabaseWarmUp::FontDatabaseWarmUp() {
    // Read on this thread: the application's font is the GUI thread's to set.
    const QFont font = QGuiApplication::font();
    thread_ = std::thread([this, font] {
        // The families fill the database (fontconfig's configuration, caches
        // and font list); measuring a text resolves the application font's
        // family and its fallbacks, which the database keeps for every
        // thread.
        QFontDatabase::families();
        QFontMetrics(font).horizontalAdvance(QStringLiteral("Voxlet"));
        finished_ = true;
    });
}

FontDatabaseWarmUp::~FontDatabaseWarmUp() {
    if (thread_.joinable()) thread_.join();
}

} // namespace voxlet::app
