#include "Voxlet/Desktop/HotKeyDescription.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <QKeySequence>
#include <QString>

namespace voxlet::app {

namespace {

// The modifiers in the order this desktop names them.
struct ModifierName {
    std::uint64_t flag;
    const char* name;
};
constexpr ModifierName modifierNames[] = {
    {KeyCodeTable::controlFlag, "Ctrl"},
    {KeyCodeTable::optionFlag, "Alt"},
    {KeyCodeTable::shiftFlag, "Shift"},
    {KeyCodeTable::commandFlag, "Super"},
};

} // namespace

std::optional<Qt::Key> qtKeyOf(std::uint16_t keyCode, const KeyCharacterLookup& characterOf) {
    if (const auto name = KeyCodeTable::specialKeyName(keyCode)) {
        const QKeySequence named(QString::fromLatin1(name->data(), static_cast<int>(name->size())));
        if (named.isEmpty()) return std::nullopt;
        return named[0].key();
    }
    const auto character = characterOf ? characterOf(keyCode) : std::nullopt;
    if (!character || *character == 0) return std::nullopt;
    const QKeySequence typed(QString::fromUcs4(&*character, 1).toUpper());
    if (typed.isEmpty()) return std::nullopt;
    return typed[0].key();
}

std::string modifierPrefix(std::uint64_t modifierFlags) {
    std::string prefix;
    for (const auto& modifier : modifierNames) {
        if (modifierFlags & modifier.flag) prefix += std::string(modifier.name) + "+";
    }
    return prefix;
}

std::optional<std::vector<std::string>> hotKeyDescriptionParts(const HotKey& key,
                                                               const KeyCharacterLookup& characterOf) {
    const auto qtKey = qtKeyOf(key.keyCode, characterOf);
    if (!qtKey) return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& modifier : modifierNames) {
        if (key.modifierFlags & modifier.flag) parts.emplace_back(modifier.name);
    }
    parts.push_back(QKeySequence(*qtKey).toString(QKeySequence::PortableText).toStdString());
    return parts;
}

std::optional<std::string> hotKeyDescription(const HotKey& key, const KeyCharacterLookup& characterOf) {
    const auto parts = hotKeyDescriptionParts(key, characterOf);
    if (!parts) return std::nullopt;
    std::string text;
    for (const auto& part : *parts) text += (text.empty() ? "" : "+") + part;
    return text;
}

std::optional<std::string> hotKeyDescription(const HotKey& key) { return hotKeyDescription(key, characterOfKey); }

} // namespace voxlet::app
