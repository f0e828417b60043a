#pragma once

#include <atomic>
#include <thread>

namespace voxlet::app {

// Fills Qt's font database on a thread of its own while the program starts,
// before any window asks for it: the first text of a process otherwise pays
// on the GUI thread for fontconfig's first scan of the system's fonts (tens
// to hundreds of milliseconds on a loaded machine). The database is shared
// and guarded by Qt; a window that asks before the thread is done waits for
// it as it would have waited for its own fill. Made after the application
// object, ended (joined) before it goes.
class FontDatabaseWarmUp {
public:
    FontDatabaseWarmUp();
    ~FontDatabaseWarmUp();
    FontDatabaseWarmUp(const FontDatabaseWarmUp&) = delete;
    FontDatabaseWarmUp& operator=(const FontDatabaseWarmUp&) = delete;

    bool finished() const { return finished_.load(); }

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace voxlet::app
