#pragma once

#include <atomic>
#include <future>

namespace voxlet::app {

// Fills Qt's font database on the I/O executor while the program starts,
// before any window asks for it: the first text of a process otherwise pays
// on the GUI thread for fontconfig's first scan of the system's fonts (tens
// to hundreds of milliseconds on a loaded machine). The database is shared
// and guarded by Qt; a window that asks before the fill is done waits for
// it as it would have waited for its own fill. Made after the application
// object; its end waits for the fill, before the application object goes.
class FontDatabaseWarmUp {
public:
    FontDatabaseWarmUp();
    ~FontDatabaseWarmUp();
    FontDatabaseWarmUp(const FontDatabaseWarmUp&) = delete;
    FontDatabaseWarmUp& operator=(const FontDatabaseWarmUp&) = delete;

    bool finished() const { return finished_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    std::future<void> filled_;
};

} // namespace voxlet::app
