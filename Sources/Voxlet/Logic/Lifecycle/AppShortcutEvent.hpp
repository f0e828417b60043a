#pragma once

namespace voxlet::app {

// What a global hot key asks for; published on the hot key's key-up.
enum class AppShortcutEvent { readSelection, listen };

} // namespace voxlet::app
