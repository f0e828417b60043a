#pragma once

#include "VoxletCore/Foundation/VLog.hpp"

#include <string_view>

// The desktop services' log lines, in the program's category, through the
// process-wide logger.
namespace voxlet::app::DesktopLog {

inline void debug(std::string_view message) { VLog::shared()->debug(message, VLogCategory::app); }
inline void warning(std::string_view message) { VLog::shared()->warning(message, VLogCategory::app); }
inline void error(std::string_view message) { VLog::shared()->error(message, VLogCategory::app); }

} // namespace voxlet::app::DesktopLog
