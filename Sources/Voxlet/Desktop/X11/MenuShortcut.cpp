/*
 * Turns a stored hot key into the key sequence a menu can show. The modifier flags are mapped one
 * by one, then the key code is resolved to a Qt key through a character lookup passed in as a
 * function. The one-argument form passes characterOfKey, which asks the X session at each call, so
 * its answer depends on the keymap in force then.
 */
#include "Voxlet/Desktop/X11/MenuShortcut.hpp"

#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <X11/Xutil.h>
#include <X11/Xlib.h>

#include <QList>
#include <QString>

namespace voxlet::app {

std::optional<QKeySequence> toMenuShortcut(const HotKey& key,
                                           const std::function<std::optional<char32_t>(std::uint16_t)>& characterOf) {
    Qt::KeyboardModifiers modifiers;
    if (key.modifierFlags & KeyCodeTable::commandFlag) modifiers |= Qt::MetaModifier;
    if (key.modifierFlags & KeyCodeTable::optionFlag) modifiers |= Qt::AltModifier;
    if (key.modifierFlags & KeyCodeTable::controlFlag) modifiers |= Qt::ControlModifier;
    if (key.modifierFlags & KeyCodeTable::shiftFlag) modifiers |= Qt::ShiftModifier;
    if (key.modifierFlags & KeyCodeTable::numericPadFlag) modifiers |= Qt::KeypadModifier;
    // Caps Lock has no menu modifier here; the key still shows.
    const auto qtKey = qtKeyOf(key.keyCode, characterOf);
    // An unresolved key gives no shortcut at all, not one made of modifiers alone.
    if (!qtKey) return std::nullopt;
    return QKeySequence(QKeyCombination(modifiers, *qtKey));
}

std::optional<char32_t> characterOfKey(std::uint16_t keyCode) {
    const auto session = X11Session::current();
    const auto symbol = KeyCodeTable::keysym(keyCode);
    if (!session || !session->display() || !symbol) return std::nullopt;
    // The stored code is not an X keycode: it goes through its keysym to the keycode that the
    // session finds for that symbol.
    const auto code = session->keycodeOf(*symbol);
    if (!code) return std::nullopt;
    // What the key types at the first level of the current group.
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = session->display();
    event.keycode = *code;
    event.state = 0;
    char buffer[8] = {};
    KeySym typed = NoSymbol;
    const int length = XLookupString(&event, buffer, sizeof buffer, &typed, nullptr);
    // Keys that type no text end here.
    if (length <= 0) return std::nullopt;
    // XLookupString does not null-terminate the buffer, so the returned length bounds the text.
    const QString text = QString::fromLocal8Bit(buffer, length);
    if (text.isEmpty()) return std::nullopt;
    return text.toUcs4().value(0);
}

std::optional<QKeySequence> toMenuShortcut(const HotKey& key) { return toMenuShortcut(key, characterOfKey); }

} // namespace voxlet::app
