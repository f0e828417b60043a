/*
 * Reads a process's selection with two chained client queries, application to focused element to
 * its text, and folds status and value type into text, an empty string or nothing.
 */
#include "Voxlet/Desktop/AccessibilityExtractionService.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

namespace voxlet::app {

std::optional<std::string> AccessibilityExtractionService::extractSelectedText(std::int32_t pid) {
    const auto application = client_.createApplicationElement(pid);
    const auto focused = client_.copyAttributeValue(application, "AXFocusedUIElement");
    // Points into `focused`, which has to outlive the second query; null when the value is absent
    // or holds another type, whatever the status says.
    const auto* element = focused.value ? std::get_if<AccessibilityElement>(&*focused.value) : nullptr;
    if (focused.status != AccessibilityStatus::success || !element) {
        vlog(VLogLevel::warning, "{}", "AX: Failed to get focused element (status: " +
                      std::to_string(static_cast<std::int32_t>(focused.status)) + ")");
        return std::nullopt;
    }
    const auto selected = client_.copyAttributeValue(*element, "AXSelectedText");
    const auto* text = selected.value ? std::get_if<std::string>(&*selected.value) : nullptr;
    if (selected.status == AccessibilityStatus::success && text && !text->empty()) {
        vlog(VLogLevel::debug, "AX: Successfully extracted text from focused element");
        return *text;
    }
    // Only an empty string gets here, as the branch above took the rest; returning "" instead of
    // nullopt keeps "nothing selected" apart from a failed read.
    if (selected.status == AccessibilityStatus::success && text) {
        vlog(VLogLevel::debug, "AX: The focused text element has nothing selected");
        return std::string();
    }
    vlog(VLogLevel::debug, "{}", "AX: Focused element does not support AXSelectedText or it is empty (status: " +
                std::to_string(static_cast<std::int32_t>(selected.status)) + ")");
    return std::nullopt;
}

} // namespace voxlet::app
