#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

// The keymap Voxlet's virtual keyboard posts with: only the keys it posts
// (the four modifiers, the letters, Insert), each on its evdev code, so a
// posted Ctrl+V is Ctrl+V whatever layout the user types with. Compiled by
// xkbcommon, which also keeps the modifier state the compositor is told
// (a virtual keyboard's keys do not move the seat's modifiers by
// themselves).
class VirtualKeymap {
public:
    struct Modifiers {
        std::uint32_t depressed = 0;
        std::uint32_t latched = 0;
        std::uint32_t locked = 0;
        std::uint32_t group = 0;
        bool operator==(const Modifiers&) const = default;
    };

    // None when xkbcommon cannot compile it (it always can: the text is ours).
    static std::optional<VirtualKeymap> make();

    VirtualKeymap(VirtualKeymap&&) noexcept;
    VirtualKeymap& operator=(VirtualKeymap&&) noexcept;
    ~VirtualKeymap();

    // The keymap as xkbcommon writes it out, in the format wl_keyboard
    // shares (XKB text, version 1).
    const std::string& text() const noexcept { return text_; }
    // The evdev code of the key that types `keysym` at its first level;
    // none for a key the keymap lacks.
    std::optional<std::uint32_t> evdevCode(std::uint32_t keysym) const;
    // Moves the state by one key (evdev code) and answers the modifiers the
    // compositor is to be told after it.
    Modifiers update(std::uint32_t evdevCode, bool pressed);

    // The text in a sealed memory file, as wl_keyboard shares keymaps: the
    // size includes the closing NUL. -1 when no such file can be made.
    int sharedFile(std::uint32_t& size) const;

private:
    struct Xkb;
    VirtualKeymap(std::unique_ptr<Xkb> xkb, std::string text);

    std::unique_ptr<Xkb> xkb_;
    std::string text_;
};

} // namespace voxlet::app
