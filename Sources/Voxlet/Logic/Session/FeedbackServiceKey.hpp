#pragma once

#include <memory>

namespace voxlet::app {

class FeedbackService;

// The process's `FeedbackService` (the session's alerts). The composition root
// sets it; until then it is empty and a caller reports the missing service.
struct FeedbackServiceKey {
    using Value = std::shared_ptr<FeedbackService>;
};

} // namespace voxlet::app
