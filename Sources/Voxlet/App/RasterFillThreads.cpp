/*
 * Limits Qt's global thread pool to a single thread.
 */
#include "Voxlet/App/RasterFillThreads.hpp"

#include <QThreadPool>

namespace voxlet::app {

void keepRasterFillsOnOneThread() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

} // namespace voxlet::app
