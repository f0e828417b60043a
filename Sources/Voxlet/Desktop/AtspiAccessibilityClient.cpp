#include "Voxlet/Desktop/AtspiAccessibilityClient.hpp"

#include <atspi/atspi.h>

#include <deque>
#include <string>

namespace voxlet::app {

namespace {

std::shared_ptr<const void> hold(AtspiAccessible* accessible) {
    return std::shared_ptr<const void>(accessible, [](const void* object) {
        g_object_unref(const_cast<void*>(object));
    });
}

AtspiAccessible* accessibleOf(const AccessibilityElement& element) {
    return static_cast<AtspiAccessible*>(const_cast<void*>(element.native.get()));
}

// Drops a GError and tells whether there was one.
bool failed(GError*& error) {
    if (!error) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states) return false;
    const bool result = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return result;
}

class FrontApplication final : public RunningApplicationProviding {
public:
    explicit FrontApplication(std::int32_t pid) : pid_(pid) {}
    std::int32_t processIdentifier() const override { return pid_; }

private:
    std::int32_t pid_;
};

} // namespace

AtspiAccessibilityClient::AtspiAccessibilityClient(std::function<bool()> canPostKeys,
                                                   std::function<std::optional<std::int32_t>()> frontmostPID)
    : canPostKeys_(std::move(canPostKeys)), frontmostPID_(std::move(frontmostPID)) {}

AtspiAccessibilityClient::~AtspiAccessibilityClient() = default;

bool AtspiAccessibilityClient::isBusReachable() {
    if (initStatus_ < 0) initStatus_ = atspi_init();
    if (initStatus_ > 1) return false;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return false;
    GError* error = nullptr;
    atspi_accessible_get_child_count(desktop, &error);
    g_object_unref(desktop);
    return !failed(error);
}

// The trust rule is DesktopTrust's (what posting keys needs); the bus is
// only the first way to a selection, so it is not asked here.
bool AtspiAccessibilityClient::isProcessTrusted() { return !canPostKeys_ || canPostKeys_(); }

std::shared_ptr<RunningApplicationProviding> AtspiAccessibilityClient::getFrontmostApplication() {
    const auto pid = frontmostPID_ ? frontmostPID_() : std::nullopt;
    if (!pid) return nullptr;
    return std::make_shared<FrontApplication>(*pid);
}

AccessibilityElement AtspiAccessibilityClient::createApplicationElement(std::int32_t pid) {
    AccessibilityElement element{pid, nullptr};
    if (!isBusReachable()) return element;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return element;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    if (failed(error)) {
        g_object_unref(desktop);
        return element;
    }
    for (gint i = 0; i < count && !element.native; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (failed(error) || !application) continue;
        const guint process = atspi_accessible_get_process_id(application, &error);
        if (!failed(error) && static_cast<std::int32_t>(process) == pid) {
            element.native = hold(application);
        } else {
            g_object_unref(application);
        }
    }
    g_object_unref(desktop);
    return element;
}

AccessibilityAttributeResult AtspiAccessibilityClient::copyAttributeValue(const AccessibilityElement& element,
                                                                         std::string_view attribute) {
    AtspiAccessible* accessible = accessibleOf(element);
    if (!accessible) return {AccessibilityStatus::invalidElement, std::nullopt};
    GError* error = nullptr;

    if (attribute == "AXFocusedUIElement") {
        // Breadth first over the shown part of the tree, with a bound on the
        // elements visited (a hostile or huge tree costs at most that).
        std::deque<AtspiAccessible*> pending{static_cast<AtspiAccessible*>(g_object_ref(accessible))};
        std::optional<AccessibilityValue> found;
        int visited = 0;
        while (!pending.empty() && !found && visited < maximumVisitedElements) {
            AtspiAccessible* current = pending.front();
            pending.pop_front();
            ++visited;
            if (current != accessible && hasState(current, ATSPI_STATE_FOCUSED)) {
                found = AccessibilityElement{element.processIdentifier, hold(current)};
                break;
            }
            if (current == accessible || hasState(current, ATSPI_STATE_SHOWING)) {
                const gint count = atspi_accessible_get_child_count(current, &error);
                if (!failed(error)) {
                    for (gint i = 0; i < count; ++i) {
                        AtspiAccessible* child = atspi_accessible_get_child_at_index(current, i, &error);
                        if (!failed(error) && child) pending.push_back(child);
                    }
                }
            }
            g_object_unref(current);
        }
        for (auto* left : pending) g_object_unref(left);
        if (!found) return {AccessibilityStatus::noValue, std::nullopt};
        return {AccessibilityStatus::success, std::move(found)};
    }

    if (attribute == "AXSelectedText") {
        AtspiText* text = atspi_accessible_get_text_iface(accessible);
        if (!text) return {AccessibilityStatus::attributeUnsupported, std::nullopt};
        std::string selected;
        const gint selections = atspi_text_get_n_selections(text, &error);
        bool ok = !failed(error);
        for (gint i = 0; ok && i < selections; ++i) {
            AtspiRange* range = atspi_text_get_selection(text, i, &error);
            if (failed(error) || !range) {
                ok = false;
                break;
            }
            gchar* part = atspi_text_get_text(text, range->start_offset, range->end_offset, &error);
            g_free(range);
            if (failed(error)) {
                ok = false;
                break;
            }
            if (part) {
                if (!selected.empty()) selected += "\n";
                selected += part;
                g_free(part);
            }
        }
        g_object_unref(text);
        if (!ok) return {AccessibilityStatus::cannotComplete, std::nullopt};
        return {AccessibilityStatus::success, AccessibilityValue(std::move(selected))};
    }

    return {AccessibilityStatus::attributeUnsupported, std::nullopt};
}

} // namespace voxlet::app
