#pragma once

#include <filesystem>
#include <string>

namespace voxlet::app {

// Showing files in the desktop's file manager.
namespace FileManagerReveal {

// Asks the file manager to show `item` selected
// (org.freedesktop.FileManager1.ShowItems on the session bus) and returns at
// once; when no file manager takes the request (an error answer, no answer
// within 25 s), opens the folder that holds it through the URL handler, on
// the calling thread's event loop. Without a session bus it opens the folder
// at once; false when that failed.
bool showItem(const std::filesystem::path& item);

// Opens a file-manager window on `folder`, nothing selected.
bool openFolder(const std::filesystem::path& folder);

// The program's own file, as /proc/self/exe names it.
std::filesystem::path programFile();

} // namespace FileManagerReveal

} // namespace voxlet::app
