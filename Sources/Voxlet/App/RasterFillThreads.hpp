#pragma once

namespace voxlet::app {

// Qt's raster engine splits a large fill or stroke (a window's background,
// a section's rounded frame) across Qt's global thread pool, one part per
// thread up to one per core, and the GUI thread waits for the last part.
// On a busy machine each of those threads first waits for a CPU of its
// own, and the GUI thread waits for the slowest: a first window's paint
// waited 15 ms for them under load. With one pool thread a fill costs one
// hand-over (a fill of a window is a fraction of a millisecond of work on
// one core). This program runs nothing else on that pool. Called once,
// after the application object, before the first window.
void keepRasterFillsOnOneThread();

} // namespace voxlet::app
