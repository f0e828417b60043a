/*
 * Stores two hot keys as custom keybindings in GSettings, reads them back and takes them out
 * again. Each entry's name, command and binding sit at a path of its own, while a separate list of
 * paths says which entries count, so writing, reading and removing all touch both places. The
 * texts made by entriesFor are paired with the fixed paths by position when write stores them.
 * write, written and remove each ask available first, because GSettings aborts the process when a
 * schema is not installed.
 */
#include "Voxlet/Desktop/Wayland/GnomeCustomShortcuts.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <gio/gio.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>

namespace voxlet::app::GnomeCustomShortcuts {

namespace {

// Voxlet's own entries, in the order they are written.
constexpr std::string_view ownPaths[] = {"voxlet-listen/", "voxlet-read-selection/"};

std::string pathOf(std::string_view own) { return std::string(folder) + std::string(own); }

bool isOwn(std::string_view path) {
    return std::any_of(std::begin(ownPaths), std::end(ownPaths), [&](std::string_view own) { return path == pathOf(own); });
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

std::vector<std::string> listed(GSettings* list) {
    std::vector<std::string> paths;
    gchar** values = g_settings_get_strv(list, "custom-keybindings");
    for (gchar** value = values; value && *value; ++value) paths.emplace_back(*value);
    g_strfreev(values);
    return paths;
}

// The pointers borrow from `paths`, and the closing null tells GSettings where the array ends; an
// empty `paths` therefore writes an empty list.
void setListed(GSettings* list, const std::vector<std::string>& paths) {
    std::vector<const gchar*> values;
    for (const auto& path : paths) values.push_back(path.c_str());
    values.push_back(nullptr);
    g_settings_set_strv(list, "custom-keybindings", values.data());
}

// The entry schema is relocatable: it has no path of its own, so each entry must be opened with
// one.
Settings entryAt(const std::string& path) {
    return Settings(g_settings_new_with_path(std::string(entrySchema).c_str(), path.c_str()));
}

} // namespace

std::optional<std::string> binding(const HotKey& hotKey) {
    const auto symbol = KeyCodeTable::keysym(hotKey.keyCode);
    if (!symbol) return std::nullopt;
    // The name belongs to Xlib and must not be freed; it is null for a symbol Xlib does not know.
    const char* name = XKeysymToString(*symbol);
    if (!name) return std::nullopt;
    std::string text;
    if (hotKey.modifierFlags & KeyCodeTable::shiftFlag) text += "<Shift>";
    if (hotKey.modifierFlags & KeyCodeTable::controlFlag) text += "<Control>";
    if (hotKey.modifierFlags & KeyCodeTable::commandFlag) text += "<Super>";
    if (hotKey.modifierFlags & KeyCodeTable::optionFlag) text += "<Alt>";
    return text + name;
}

// The order must match `ownPaths`: listen first, then read selection. A hot key without a binding
// text still gets its entry, with an empty binding.
std::vector<Entry> entriesFor(const std::string& program, const HotKey& listen, const HotKey& readSelection) {
    return {{"Voxlet Listen", program + " --toggle-listen", binding(listen).value_or("")},
            {"Voxlet Read", program + " --read-selection", binding(readSelection).value_or("")}};
}

bool available() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    for (const auto id : {listSchema, entrySchema}) {
        // TRUE searches the parent sources too, not just the default one. A schema found comes
        // with a reference, which is released below.
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, std::string(id).c_str(), TRUE);
        if (!schema) return false;
        g_settings_schema_unref(schema);
    }
    return true;
}

bool write(const std::vector<Entry>& entries) {
    if (!available()) return false;
    Settings list(g_settings_new(std::string(listSchema).c_str()));
    auto paths = listed(list.get());
    // Entries past the number of own paths are ignored, and a shorter vector leaves the remaining
    // path as it was.
    for (std::size_t i = 0; i < entries.size() && i < std::size(ownPaths); ++i) {
        const auto path = pathOf(ownPaths[i]);
        auto entry = entryAt(path);
        g_settings_set_string(entry.get(), "name", entries[i].name.c_str());
        g_settings_set_string(entry.get(), "command", entries[i].command.c_str());
        g_settings_set_string(entry.get(), "binding", entries[i].binding.c_str());
        // Appending just a missing path keeps the user's entries in their order and makes a second
        // write add no duplicate.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    setListed(list.get(), paths);
    // GSettings hands changes over asynchronously; the sync waits until they are written, so they
    // survive a program that exits right after.
    g_settings_sync();
    return true;
}

std::vector<Entry> written() {
    std::vector<Entry> entries;
    if (!available()) return entries;
    Settings list(g_settings_new(std::string(listSchema).c_str()));
    for (const auto own : ownPaths) {
        const auto path = pathOf(own);
        const auto paths = listed(list.get());
        // Values left at a path that is not listed do not count as an entry.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) continue;
        auto entry = entryAt(path);
        const auto text = [&](const char* key) {
            gchar* value = g_settings_get_string(entry.get(), key);
            std::string result = value ? value : "";
            g_free(value);
            return result;
        };
        entries.push_back({text("name"), text("command"), text("binding")});
    }
    return entries;
}

bool remove() {
    if (!available()) return false;
    Settings list(g_settings_new(std::string(listSchema).c_str()));
    auto paths = listed(list.get());
    const auto before = paths.size();
    std::erase_if(paths, [](const std::string& path) { return isOwn(path); });
    // The values are reset at both paths even if neither was listed, which clears leftovers; the
    // result tells only whether the list got shorter.
    for (const auto own : ownPaths) {
        auto entry = entryAt(pathOf(own));
        for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry.get(), key);
    }
    setListed(list.get(), paths);
    g_settings_sync();
    return paths.size() != before;
}

} // namespace voxlet::app::GnomeCustomShortcuts
