#pragma once

#include "VoxletCore/Export.hpp"

namespace voxlet {

class SettingsStore;

// Writes what `store` holds that is not yet in its file, now, and then
// nothing more to that file while the store lives: later assignments stay in
// memory (a program that has removed its data and is about to quit writes
// nothing back, not even at exit). False when that last write failed.
VOXLET_CORE_EXPORT bool finishWriting(SettingsStore& store);

} // namespace voxlet
