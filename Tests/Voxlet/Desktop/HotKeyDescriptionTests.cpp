#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Desktop/HotKeyDescription.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/TestEnvironment.hpp"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Parts = std::vector<std::string>;

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "HotKeyDescriptionTests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// A US keyboard's digits and letters, without asking an X server.
constexpr auto usLayout = KeyCodeTable::usLayoutCharacter;

constexpr std::uint64_t ctrl = KeyCodeTable::controlFlag;
constexpr std::uint64_t alt = KeyCodeTable::optionFlag;
constexpr std::uint64_t shift = KeyCodeTable::shiftFlag;
constexpr std::uint64_t super = KeyCodeTable::commandFlag;
constexpr std::uint16_t space = 49;
constexpr std::uint16_t f5 = 96;
constexpr std::uint16_t escape = 53;

TEST(HotKeyDescription, namesEachModifierAsThisDesktopDoes) {
    application();
    const auto five = KeyCodeTable::key5;
    EXPECT_EQ(hotKeyDescription(HotKey{five, ctrl}, usLayout), "Ctrl+5");
    EXPECT_EQ(hotKeyDescription(HotKey{five, alt}, usLayout), "Alt+5");
    EXPECT_EQ(hotKeyDescription(HotKey{five, shift}, usLayout), "Shift+5");
    EXPECT_EQ(hotKeyDescription(HotKey{five, super}, usLayout), "Super+5");
    EXPECT_EQ(hotKeyDescription(HotKey{five, 0}, usLayout), "5");
}

TEST(HotKeyDescription, putsCombinedModifiersInTheOrderCtrlAltShiftSuper) {
    application();
    EXPECT_EQ(hotKeyDescription(HotKey{space, ctrl | alt}, usLayout), "Ctrl+Alt+Space");
    EXPECT_EQ(hotKeyDescription(HotKey{space, super | shift | alt | ctrl}, usLayout), "Ctrl+Alt+Shift+Super+Space");
    EXPECT_EQ(hotKeyDescription(HotKey{KeyCodeTable::key6, super | shift}, usLayout), "Shift+Super+6");
    EXPECT_EQ(hotKeyDescription(HotKey{0, super | alt}, usLayout), "Alt+Super+A");
    EXPECT_EQ(hotKeyDescriptionParts(HotKey{space, ctrl | alt}, usLayout), (Parts{"Ctrl", "Alt", "Space"}));
}

TEST(HotKeyDescription, namesTheBareKeyAsAKeySequenceDoes) {
    application();
    EXPECT_EQ(hotKeyDescription(HotKey{f5, 0}, usLayout), "F5");
    EXPECT_EQ(hotKeyDescription(HotKey{escape, super}, usLayout), "Super+Esc");
    EXPECT_EQ(hotKeyDescription(HotKey{126, ctrl}, usLayout), "Ctrl+Up");
    EXPECT_EQ(hotKeyDescription(HotKey{36, 0}, usLayout), "Return");
    EXPECT_EQ(hotKeyDescription(HotKey{117, 0}, usLayout), "Del");
    EXPECT_EQ(hotKeyDescription(HotKey{111, shift}, usLayout), "Shift+F12");
    // The character the layout types, upper-cased.
    EXPECT_EQ(hotKeyDescription(HotKey{0, ctrl}, [](std::uint16_t) { return std::optional<char32_t>(U'q'); }),
              "Ctrl+Q");
}

TEST(HotKeyDescription, neverSaysMetaAndLeavesTheLockAndKeypadFlagsOut) {
    application();
    const auto text = hotKeyDescription(
        HotKey{KeyCodeTable::key5, super | KeyCodeTable::capsLockFlag | KeyCodeTable::numericPadFlag}, usLayout);
    EXPECT_EQ(text, "Super+5");
    EXPECT_EQ(modifierPrefix(super | ctrl), "Ctrl+Super+");
    EXPECT_EQ(modifierPrefix(0), "");
}

TEST(HotKeyDescription, aKeyWithoutANameHasNoDescription) {
    application();
    const auto nothing = [](std::uint16_t) { return std::optional<char32_t>(); };
    EXPECT_FALSE(hotKeyDescription(HotKey{KeyCodeTable::key5, super}, nothing));
    EXPECT_FALSE(hotKeyDescriptionParts(HotKey{200, super}, usLayout));
    // A named key needs no layout.
    EXPECT_EQ(hotKeyDescription(HotKey{f5, alt}, nothing), "Alt+F5");
}

TEST(HotKey, aStoredShortcutIsReadBackUnderItsName) {
    auto store = SettingsStore::open(voxlet::test::freshFolder() / "settings.json");
    store->set(HotKey::settingsKey("listen"), std::string("23:1048576"));
    store->set(HotKey::settingsKey("readSelection"), std::string("not a shortcut"));
    EXPECT_EQ(HotKey::storedIn(*store, "listen"), (HotKey{23, 1048576}));
    EXPECT_FALSE(HotKey::storedIn(*store, "readSelection"));
    EXPECT_FALSE(HotKey::storedIn(*store, "nothing"));
    // Texts built to be expensive read as no shortcut, in one pass.
    store->set(HotKey::settingsKey("listen"), std::string(1 << 20, '9') + ":1");
    EXPECT_FALSE(HotKey::storedIn(*store, "listen"));
    store->set(HotKey::settingsKey("listen"), "23:" + std::string(1 << 20, '1'));
    EXPECT_FALSE(HotKey::storedIn(*store, "listen"));
    store->set(HotKey::settingsKey("listen"), std::string(1 << 20, ':'));
    EXPECT_FALSE(HotKey::storedIn(*store, "listen"));
}

} // namespace
} // namespace voxlet::app::test
