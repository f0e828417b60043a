#pragma once

#include "VoxletCore/Platform/AccessibilityClientProviding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace voxlet::app {

class AccessibilityExtractionServicing {
public:
    virtual ~AccessibilityExtractionServicing() = default;
    // The selected text; empty when the focused element is a text that has
    // nothing selected; absent when the element cannot tell.
    virtual std::optional<std::string> extractSelectedText(std::int32_t pid) = 0;
};

// The selected text of the focused element of a process, read through the
// accessibility client.
class AccessibilityExtractionService final : public AccessibilityExtractionServicing {
public:
    explicit AccessibilityExtractionService(AccessibilityClientProviding& client) : client_(client) {}

    std::optional<std::string> extractSelectedText(std::int32_t pid) override;

private:
    AccessibilityClientProviding& client_;
};

} // namespace voxlet::app
