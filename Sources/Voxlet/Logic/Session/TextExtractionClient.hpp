#pragma once

#include "VoxletCore/Foundation/VTraceContext.hpp"

#include "Concurrency/Task.hpp"

#include <functional>
#include <optional>
#include <string>

namespace voxlet::app {

class TextExtractionService;

struct TextExtractionClient {
    std::function<concurrency::Task<std::optional<std::string>>(std::optional<VTraceContext> context)> extractSelectedText;
    std::function<bool()> isAccessibilityTrusted;
    std::function<void()> requestAccessibilityPermission;

    // Over the process's service: the request shows the system's prompt and
    // then the accessibility guidance.
    static TextExtractionClient live(TextExtractionService& textExtractionService);
    // Before the composition root binds the service: each operation reports
    // "Unimplemented: 'TextExtractionClient.<operation>'"; nothing is
    // captured and trust is denied, since nothing checked it.
    static TextExtractionClient unimplemented();
    // Captures nothing, reports trusted, requests nothing.
    static TextExtractionClient testValue();
};

} // namespace voxlet::app
