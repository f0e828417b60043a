/*
 * Turns a key press, as Qt reports it, into a hot key that can be stored, or into nothing when the
 * press does not qualify. The key is first reduced to the symbol it has without Shift, from the X
 * keymap when there is a session and otherwise from the Qt key code. That symbol is looked up in
 * the key code table, and the modifiers are added as flags.
 */
#include "Voxlet/Desktop/X11/RecordedHotKey.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace voxlet::app {

namespace {

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// Without a keymap: the keys whose Qt code tells their symbol.
std::optional<std::uint32_t> symbolOfQtKey(int key) {
    // Must come before the printable range below, which also covers the capitals: Qt::Key_C
    // becomes XK_c here, but would become the symbol of a capital C there.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint32_t>(XK_a + (key - Qt::Key_A));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return static_cast<std::uint32_t>(XK_F1 + (key - Qt::Key_F1));
    // Printable ASCII characters have keysyms equal to their codes.
    if (key >= 0x20 && key <= 0x7e) return static_cast<std::uint32_t>(key);
    switch (key) {
    case Qt::Key_Return: return XK_Return;
    case Qt::Key_Tab: return XK_Tab;
    case Qt::Key_Backspace: return XK_BackSpace;
    case Qt::Key_Escape: return XK_Escape;
    case Qt::Key_Delete: return XK_Delete;
    case Qt::Key_Home: return XK_Home;
    case Qt::Key_End: return XK_End;
    case Qt::Key_PageUp: return XK_Page_Up;
    case Qt::Key_PageDown: return XK_Page_Down;
    case Qt::Key_Left: return XK_Left;
    case Qt::Key_Right: return XK_Right;
    case Qt::Key_Up: return XK_Up;
    case Qt::Key_Down: return XK_Down;
    default: return std::nullopt;
    }
}

// Group 0, level 0 ignores the modifiers held: on a US layout Shift+1 gives the symbol of 1, not
// of the exclamation mark. KeyCode is one byte, so the range check keeps a scan code such as 300
// from wrapping to 44.
std::optional<std::uint32_t> unshiftedSymbol(std::uint32_t scanCode, int qtKey) {
    if (const auto session = X11Session::current(); session && session->display() && scanCode > 0 && scanCode < 256) {
        const KeySym symbol = XkbKeycodeToKeysym(session->display(), static_cast<KeyCode>(scanCode), 0, 0);
        if (symbol != NoSymbol) return static_cast<std::uint32_t>(symbol);
    }
    return symbolOfQtKey(qtKey);
}

} // namespace

std::optional<HotKey> recordedHotKey(std::uint32_t nativeScanCode, int qtKey, Qt::KeyboardModifiers modifiers) {
    if (isModifierKey(qtKey)) return std::nullopt;
    const auto symbol = unshiftedSymbol(nativeScanCode, qtKey);
    if (!symbol) return std::nullopt;
    const auto code = KeyCodeTable::keyCode(*symbol);
    if (!code) return std::nullopt;
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= KeyCodeTable::shiftFlag;
    if (modifiers & Qt::ControlModifier) flags |= KeyCodeTable::controlFlag;
    if (modifiers & Qt::AltModifier) flags |= KeyCodeTable::optionFlag;
    if (modifiers & Qt::MetaModifier) flags |= KeyCodeTable::commandFlag;
    const bool isFunctionKey = *symbol >= XK_F1 && *symbol <= XK_F12;
    const auto held = KeyCodeTable::controlFlag | KeyCodeTable::optionFlag | KeyCodeTable::commandFlag;
    // Shift alone does not count as held: Shift+A is refused, while Ctrl+A, F5 and Shift+F5 are
    // accepted.
    if ((flags & held) == 0 && !isFunctionKey) return std::nullopt;
    return HotKey{*code, flags};
}

} // namespace voxlet::app
