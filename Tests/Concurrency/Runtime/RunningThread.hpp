#pragma once

#include <thread>

namespace voxlet::test {

// The thread running the caller, read anew on every call. clang 14 takes
// pthread_self() (behind std::this_thread::get_id()) for a constant of the
// calling function when it optimises, also across a co_await that resumed the
// coroutine on another thread; a call through a volatile pointer is made each
// time. Keep thread-local state and coroutines in different files for the
// same reason.
inline std::thread::id runningThread() {
    static std::thread::id (*volatile const read)() = [] { return std::this_thread::get_id(); };
    return read();
}

} // namespace voxlet::test
