#include "Voxlet/UI/ReduceMotion.hpp"

#include <gio/gio.h>

namespace voxlet::app::ReduceMotion {

namespace {

constexpr const char* schemaName = "org.gnome.desktop.interface";
constexpr const char* keyName = "enable-animations";

} // namespace

bool fromEnableAnimations(std::optional<bool> enableAnimations) { return enableAnimations == false; }

std::optional<bool> readEnableAnimations() {
    // Asking for a schema that is not installed would abort the process, so
    // look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaName, TRUE);
    if (!schema) return std::nullopt;
    const bool hasKey = g_settings_schema_has_key(schema, keyName);
    std::optional<bool> value;
    if (hasKey) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        value = g_settings_get_boolean(settings, keyName) != FALSE;
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return value;
}

bool isEnabled() {
    static const bool enabled = fromEnableAnimations(readEnableAnimations());
    return enabled;
}

} // namespace voxlet::app::ReduceMotion
