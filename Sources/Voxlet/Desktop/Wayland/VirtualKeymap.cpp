/*
 * Builds a small xkb keymap from a fixed table of keys, compiles it with libxkbcommon and keeps
 * the compiled form, a running modifier state and the serialized text together. The text goes to
 * the compositor through a sealed memory file, while the compiled keymap answers which key carries
 * a symbol, and the state works out the modifier masks after each press or release. Both sides
 * thus work from the same keymap. Key codes are evdev codes at the interface and gain xkb's offset
 * of 8 only inside this code.
 */
#include "Voxlet/Desktop/Wayland/VirtualKeymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace voxlet::app {

namespace {

// xkb key codes are evdev codes plus 8.
constexpr std::uint32_t xkbOffset = 8;

// One row feeds both the generated text and the lookup in evdevCode(), so a key added to the table
// is known to both. A comma in symbols marks two levels, and a key with a modifier must have a
// single symbol, since that symbol is also used as the interpret statement's name.
struct Key {
    std::string_view name;   // the key's name in the keycodes section
    std::uint32_t evdev;     // the key's evdev code, as a real keyboard's
    std::string_view symbols; // its levels
    std::string_view modifier; // the real modifier it sets, if any
};

// The keys Voxlet posts, where a US keyboard has them.
constexpr std::array keys = {
    Key{"LCTL", KEY_LEFTCTRL, "Control_L", "Control"}, Key{"LFSH", KEY_LEFTSHIFT, "Shift_L", "Shift"},
    Key{"LALT", KEY_LEFTALT, "Alt_L", "Mod1"},         Key{"LWIN", KEY_LEFTMETA, "Super_L", "Mod4"},
    Key{"INS", KEY_INSERT, "Insert", ""},
    Key{"AC01", KEY_A, "a, A", ""}, Key{"AB05", KEY_B, "b, B", ""}, Key{"AB03", KEY_C, "c, C", ""},
    Key{"AC03", KEY_D, "d, D", ""}, Key{"AD03", KEY_E, "e, E", ""}, Key{"AC04", KEY_F, "f, F", ""},
    Key{"AC05", KEY_G, "g, G", ""}, Key{"AC06", KEY_H, "h, H", ""}, Key{"AD08", KEY_I, "i, I", ""},
    Key{"AC07", KEY_J, "j, J", ""}, Key{"AC08", KEY_K, "k, K", ""}, Key{"AC09", KEY_L, "l, L", ""},
    Key{"AB07", KEY_M, "m, M", ""}, Key{"AB06", KEY_N, "n, N", ""}, Key{"AD09", KEY_O, "o, O", ""},
    Key{"AD10", KEY_P, "p, P", ""}, Key{"AD01", KEY_Q, "q, Q", ""}, Key{"AD04", KEY_R, "r, R", ""},
    Key{"AC02", KEY_S, "s, S", ""}, Key{"AD05", KEY_T, "t, T", ""}, Key{"AD07", KEY_U, "u, U", ""},
    Key{"AB04", KEY_V, "v, V", ""}, Key{"AD02", KEY_W, "w, W", ""}, Key{"AB02", KEY_X, "x, X", ""},
    Key{"AD06", KEY_Y, "y, Y", ""}, Key{"AB01", KEY_Z, "z, Z", ""},
};

// Writes one keycode and one symbols entry for each row. KEY_C is 46, so its row gives "<AB03> =
// 54;" and a TWO_LEVEL key with c and C; Insert has no comma and becomes ONE_LEVEL.
std::string keymapSource() {
    std::string codes, symbols, compat;
    for (const auto& key : keys) {
        codes += "    <" + std::string(key.name) + "> = " + std::to_string(key.evdev + xkbOffset) + ";\n";
        const bool letter = key.symbols.find(',') != std::string_view::npos;
        symbols += "    key <" + std::string(key.name) + "> { type = \"" + (letter ? "TWO_LEVEL" : "ONE_LEVEL") +
                   "\", [ " + std::string(key.symbols) + " ] };\n";
        if (!key.modifier.empty()) {
            // A modifier key needs both statements: modifier_map ties it to a real modifier, and
            // the interpret gives it the action that sets whatever modifier_map named. Without the
            // action, pressing it would leave the state's masks unchanged.
            symbols += "    modifier_map " + std::string(key.modifier) + " { <" + std::string(key.name) + "> };\n";
            compat += "    interpret " + std::string(key.symbols) + " { action = SetMods(modifiers = modMapMods); };\n";
        }
    }
    // The types are spelled out because the context has no include path to take them from. The
    // code range leaves room for each evdev code from 0 to 247 after the offset.
    return "xkb_keymap {\n"
           "  xkb_keycodes \"voxlet\" {\n    minimum = 8;\n    maximum = 255;\n" + codes + "  };\n"
           "  xkb_types \"voxlet\" {\n"
           "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
           "    type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
           "      level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
           "  };\n"
           "  xkb_compat \"voxlet\" {\n" + compat + "  };\n"
           "  xkb_symbols \"voxlet\" {\n" + symbols + "  };\n"
           "};\n";
}

} // namespace

// Owns the three libxkbcommon references. The null checks let make() return early at any stage and
// still release what it had got so far.
struct VirtualKeymap::Xkb {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;

    ~Xkb() {
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
};

std::optional<VirtualKeymap> VirtualKeymap::make() {
    auto xkb = std::make_unique<Xkb>();
    // Nothing of the user's: no include path, no RMLVO names from the
    // environment.
    xkb->context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                                  XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!xkb->context) return std::nullopt;
    const auto source = keymapSource();
    xkb->keymap = xkb_keymap_new_from_string(xkb->context, source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!xkb->keymap) return std::nullopt;
    xkb->state = xkb_state_new(xkb->keymap);
    // The text kept is the library's own serialization of the compiled keymap, so what is shared
    // is what was really compiled. The returned buffer is malloc'ed and must be freed on both
    // paths below.
    char* written = xkb_keymap_get_as_string(xkb->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!xkb->state || !written) {
        std::free(written);
        return std::nullopt;
    }
    std::string text(written);
    std::free(written);
    return VirtualKeymap(std::move(xkb), std::move(text));
}

VirtualKeymap::VirtualKeymap(std::unique_ptr<Xkb> xkb, std::string text) : xkb_(std::move(xkb)), text_(std::move(text)) {}
// Defaulted here, where Xkb is complete, because the unique_ptr has to be able to delete it.
VirtualKeymap::VirtualKeymap(VirtualKeymap&&) noexcept = default;
VirtualKeymap& VirtualKeymap::operator=(VirtualKeymap&&) noexcept = default;
VirtualKeymap::~VirtualKeymap() = default;

// Compares only the first symbol of the first layout's base level. The symbol c finds KEY_C, while
// capital C finds nothing: it has to be posted as Shift and c. The symbol array belongs to the
// keymap and is not freed.
std::optional<std::uint32_t> VirtualKeymap::evdevCode(std::uint32_t keysym) const {
    for (const auto& key : keys) {
        const xkb_keysym_t* found = nullptr;
        const auto count = xkb_keymap_key_get_syms_by_level(xkb_->keymap, key.evdev + xkbOffset, 0, 0, &found);
        if (count > 0 && found[0] == keysym) return key.evdev;
    }
    return std::nullopt;
}

// Changes the state, so it must be called once for each key sent, in the same order; a skipped
// release would leave its modifier in later masks. Pressing left Control sets bit 2, giving
// depressed 4, and its release brings it back to 0.
VirtualKeymap::Modifiers VirtualKeymap::update(std::uint32_t evdevCode, bool pressed) {
    xkb_state_update_key(xkb_->state, evdevCode + xkbOffset, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    return Modifiers{xkb_state_serialize_mods(xkb_->state, XKB_STATE_MODS_DEPRESSED),
                     xkb_state_serialize_mods(xkb_->state, XKB_STATE_MODS_LATCHED),
                     xkb_state_serialize_mods(xkb_->state, XKB_STATE_MODS_LOCKED),
                     xkb_state_serialize_layout(xkb_->state, XKB_STATE_LAYOUT_EFFECTIVE)};
}

int VirtualKeymap::sharedFile(std::uint32_t& size) const {
    // The size counts the terminating zero, which c_str() provides, so the receiver can read the
    // mapping as a C string.
    size = static_cast<std::uint32_t>(text_.size() + 1);
    const int fd = ::memfd_create("voxlet-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped.
    while (done < size) {
        const auto n = ::write(fd, text_.c_str() + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    // The compositor maps it read-only and hands it to every client: no one
    // may change it under them.
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

} // namespace voxlet::app
