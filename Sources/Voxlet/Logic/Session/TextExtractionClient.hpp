#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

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
    // Why the last extraction did not copy the selection (the clipboard's
    // contents could not be set aside whole), said once; main actor.
    std::function<std::optional<std::string>()> takeCaptureNotice;

    // Over the process's service: the request shows the system's prompt and
    // then the accessibility guidance.
    static TextExtractionClient live(TextExtractionService& textExtractionService);

    // Before the composition root binds the service nothing is captured and
    // trust is denied, since nothing checked it. Under tests nothing is
    // captured, trust is granted, nothing is requested.
    static auto operations() {
        using C = TextExtractionClient;
        return std::make_tuple(
            operation<&C::extractSelectedText>("extractSelectedText"),
            operation<&C::isAccessibilityTrusted>("isAccessibilityTrusted").answering(false).testAnswer(true),
            operation<&C::requestAccessibilityPermission>("requestAccessibilityPermission"),
            operation<&C::takeCaptureNotice>("takeCaptureNotice"));
    }
};

} // namespace voxlet::app
