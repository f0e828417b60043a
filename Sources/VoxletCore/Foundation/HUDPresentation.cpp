/*
 * Copies an event's display properties into one plain, comparable value, passing the optional
 * detail only to the message, so the result can be used without the event.
 */
#include "VoxletCore/Foundation/HUDPresentation.hpp"

namespace voxlet {

HUDPresentation HUDPresentation::make(HUDEvent event, std::optional<std::string_view> detail) {
    HUDPresentation presentation;
    presentation.role = event.role();
    presentation.message = event.resolvedMessage(detail);
    presentation.icon = std::string(event.icon());
    presentation.accent = event.accent();
    presentation.duration = event.duration();
    presentation.interruptsStatus = event.interruptsStatus();
    return presentation;
}

} // namespace voxlet
