/*
 * Binds the default file manager to the one shared DefaultFileManager instance.
 */
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include "VoxletCore/Platform/DefaultFileManager.hpp"

namespace voxlet {

FileManagerProviding& liveFileManager() { return DefaultFileManager::shared(); }

} // namespace voxlet
