#pragma once

#include <filesystem>

namespace voxlet::app {

// One instance per user session where no session bus can decide it: an
// exclusive lock on a file in the user's runtime folder ($XDG_RUNTIME_DIR,
// else the temporary folder with the user's id in the name), held until the
// object goes (or the process ends, whichever way).
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock; false when another does
    // (or the file cannot be made, which counts as not holding it).
    bool acquire(const std::filesystem::path& file = defaultFile());
    bool isHeld() const { return descriptor_ >= 0; }

    static std::filesystem::path defaultFile();

private:
    int descriptor_ = -1;
};

} // namespace voxlet::app
