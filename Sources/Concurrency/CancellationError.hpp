#pragma once

#include "Base/Error.hpp"

namespace voxlet::concurrency {

// Thrown by checkCancellation(), by a cancelled clock sleep, and by the result
// of a task whose executor went away before it could run.
class CancellationError : public voxlet::Error {
public:
    CancellationError() : Error("CancellationError", 1, "The operation was cancelled.") {}
};

} // namespace voxlet::concurrency
