#pragma once

#include "Voxlet/Logic/Lifecycle/VLogClient.hpp"

#include "VoxletCore/Platform/AccessibilityClientProviding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace voxlet::app {

class AccessibilityExtractionServicing {
public:
    virtual ~AccessibilityExtractionServicing() = default;
    virtual std::optional<std::string> extractSelectedText(std::int32_t pid) = 0;
};

// The selected text of the focused element of a process, read through the
// accessibility client.
class AccessibilityExtractionService final : public AccessibilityExtractionServicing {
public:
    AccessibilityExtractionService(AccessibilityClientProviding& client, VLogClient vlog)
        : client_(client), vlog_(std::move(vlog)) {}

    std::optional<std::string> extractSelectedText(std::int32_t pid) override;

private:
    AccessibilityClientProviding& client_;
    VLogClient vlog_;
};

} // namespace voxlet::app
