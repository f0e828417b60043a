#pragma once

#include "VoxletCore/Platform/AccessibilityClientProviding.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace voxlet::app {

// The core's accessibility seam over AT-SPI (libatspi): an application
// element is the AT-SPI application of a process, "AXFocusedUIElement" its
// focused descendant, "AXSelectedText" the selected text of that element's
// text interface. "Trusted" is what `canPostKeys` answers (DesktopTrust's
// rule); the bus is not part of it. Calls block on the accessibility bus for at most
// its time-out; GUI thread.
class AtspiAccessibilityClient final : public AccessibilityClientProviding {
public:
    AtspiAccessibilityClient(std::function<bool()> canPostKeys, std::function<std::optional<std::int32_t>()> frontmostPID);
    ~AtspiAccessibilityClient() override;

    bool isProcessTrusted() override;
    std::shared_ptr<RunningApplicationProviding> getFrontmostApplication() override;
    AccessibilityElement createApplicationElement(std::int32_t pid) override;
    AccessibilityAttributeResult copyAttributeValue(const AccessibilityElement& element,
                                                    std::string_view attribute) override;

    // Whether the AT-SPI bus answers.
    bool isBusReachable();

    // How many elements a search for the focused one visits at most.
    static constexpr int maximumVisitedElements = 4000;

private:
    std::function<bool()> canPostKeys_;
    std::function<std::optional<std::int32_t>()> frontmostPID_;
    int initStatus_ = -1;
};

} // namespace voxlet::app
