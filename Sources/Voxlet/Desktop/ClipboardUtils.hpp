#pragma once

#include "Voxlet/Desktop/PasteboardItemSnapshot.hpp"

#include "Concurrency/Task.hpp"

#include <filesystem>

namespace voxlet::app {

// Saving the clipboard before a capture and putting it back afterwards.
// Main actor.
namespace ClipboardUtils {

// `space` bounds what large types take on disk and, where the disk cannot
// keep them, in memory; a type past both is left out, and the snapshot's
// leftOut() names it.
PasteboardSnapshot takePasteboardSnapshot(PasteboardProviding& pasteboard,
                                          const std::filesystem::path& temporaryDirectory, SnapshotSpace space = {});

// The same, with every type that has a background read read on its
// executor: the main actor goes on meanwhile (a large item's transfer takes
// tens of milliseconds, and an owner that does not answer seconds). Its
// other types are read on the main actor, in the item's order.
concurrency::Task<PasteboardSnapshot> takePasteboardSnapshotInBackground(PasteboardProviding& pasteboard,
                                                                         std::filesystem::path temporaryDirectory,
                                                                         SnapshotSpace space = {});

// Writes the snapshot back: a lone plain-text item as a text, every other
// snapshot as rebuilt items whose types kept in files are promised (read
// from disk only when a program asks for them).
void restorePasteboardSnapshot(const PasteboardSnapshot& snapshot, PasteboardProviding& pasteboard);

} // namespace ClipboardUtils

} // namespace voxlet::app
