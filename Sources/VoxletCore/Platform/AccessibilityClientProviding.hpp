#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace voxlet {

// The status of an accessibility call; 0 is success. Callers log the number.
enum class AccessibilityStatus : std::int32_t {
    success = 0,
    failure = 1,
    // The element's process has gone or the element no longer exists.
    invalidElement = 2,
    cannotComplete = 3,
    attributeUnsupported = 4,
    noValue = 5,
    // The accessibility service cannot be reached.
    serviceUnavailable = 6,
};

// An element of another application's accessibility tree: its process and
// the platform's handle of it (held for as long as the element is).
struct VOXLET_CORE_EXPORT AccessibilityElement {
    std::int32_t processIdentifier = 0;
    std::shared_ptr<const void> native;
};

// The value of one attribute: a text ("AXSelectedText"), an element
// ("AXFocusedUIElement"), a Boolean or a number.
using AccessibilityValue = std::variant<std::string, AccessibilityElement, bool, std::int64_t, double>;

struct VOXLET_CORE_EXPORT AccessibilityAttributeResult {
    AccessibilityStatus status = AccessibilityStatus::failure;
    // Absent whenever the read failed.
    std::optional<AccessibilityValue> value;
};

// A running application, as far as the accessibility code needs one.
class VOXLET_CORE_EXPORT RunningApplicationProviding {
public:
    virtual ~RunningApplicationProviding() = default;
    virtual std::int32_t processIdentifier() const = 0;
};

// The platform's accessibility service, reached through one narrow seam.
// Every call is a thin call of the service, without caching.
class VOXLET_CORE_EXPORT AccessibilityClientProviding {
public:
    virtual ~AccessibilityClientProviding() = default;

    // Whether this process may read other applications' elements and post
    // key events, without prompting.
    virtual bool isProcessTrusted() = 0;
    // The front-most application, or none.
    virtual std::shared_ptr<RunningApplicationProviding> getFrontmostApplication() = 0;
    // The application-wide element of a process; never fails.
    virtual AccessibilityElement createApplicationElement(std::int32_t pid) = 0;
    // Reads one attribute; the caller decides by the status.
    virtual AccessibilityAttributeResult copyAttributeValue(const AccessibilityElement& element,
                                                            std::string_view attribute) = 0;
};

} // namespace voxlet
