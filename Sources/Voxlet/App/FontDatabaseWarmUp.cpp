#include "Voxlet/App/FontDatabaseWarmUp.hpp"

#include "Concurrency/IOExecutor.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

namespace voxlet::app {

FontDatabaseWarmUp::FontDatabaseWarmUp() {
    auto done = std::make_shared<std::promise<void>>();
    filled_ = done->get_future();
    // Read on this thread: the application's font is the GUI thread's to set.
    concurrency::ioExecutor().post([done, finished = finished_, font = QGuiApplication::font()] {
        // The families fill the database (fontconfig's configuration, caches
        // and font list); measuring a text resolves the application font's
        // family and its fallbacks, which the database keeps for every
        // thread.
        QFontDatabase::families();
        QFontMetrics(font).horizontalAdvance(QStringLiteral("Voxlet"));
        *finished = true;
        done->set_value();
    });
}

// A job the executor refused (it is shutting down) never ran: nothing to
// wait for then.
FontDatabaseWarmUp::~FontDatabaseWarmUp() {
    if (filled_.valid()) filled_.wait();
}

} // namespace voxlet::app
