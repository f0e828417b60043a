#pragma once

namespace voxlet::app {

enum class AppDelegateEvent { didFinishLaunching };

} // namespace voxlet::app
