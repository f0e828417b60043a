#pragma once

#include "Concurrency/AsyncStream.hpp"

#include <utility>

namespace voxlet::app {

// A stream that has already ended: what an event client answers when nothing
// feeds it (its test value, or its unset value's fallback), so a loop over
// it ends at once.
template <class T>
concurrency::AsyncStream<T> finishedStream() {
    auto [stream, continuation] = concurrency::AsyncStream<T>::makeStream();
    continuation.finish();
    return std::move(stream);
}

} // namespace voxlet::app
