#pragma once

// The shared core is built with hidden symbols: only what a public header
// declares with this mark is part of its interface. Helpers of a source file
// and the headers of detail/ folders stay inside the library.
#define VOXLET_CORE_EXPORT __attribute__((visibility("default")))
