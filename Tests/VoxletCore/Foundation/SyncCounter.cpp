/*
 * Replaces fsync for the whole process, counts calls by the file path behind the descriptor and
 * passes them on to the real function. Tests clear the counts, run the code and then ask by path
 * suffix. One mutex guards the map.
 */
#include "SyncCounter.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// The mutex and the map are never deleted, so an fsync made during static destruction at exit
// still finds them alive.
std::mutex& countsMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::map<std::string, std::size_t>& counts() {
    static auto* map = new std::map<std::string, std::size_t>();
    return *map;
}

// Resolves the descriptor through its /proc link; a failed lookup gives an empty path, which is
// counted too.
std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    // RTLD_NEXT skips this definition; a plain lookup could find it again and recurse without end.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    const std::string path = pathOf(fd);
    {
        // The lock is released before the real fsync, so a slow disk does not hold up other
        // threads' counting.
        std::lock_guard guard(countsMutex());
        ++counts()[path];
    }
    return real ? real(fd) : 0;
}

namespace voxlet::test {

std::size_t syncCount(const std::string& suffix) {
    std::lock_guard guard(countsMutex());
    std::size_t total = 0;
    for (const auto& [path, n] : counts()) {
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            total += n;
        }
    }
    return total;
}

void resetSyncCounts() {
    std::lock_guard guard(countsMutex());
    counts().clear();
}

} // namespace voxlet::test
