// The virtual keyboard's own keymap and the keys posted with it, read back as
// a Wayland client reads them: the shared keymap file compiled afresh by
// xkbcommon, each key fed to a state of its own, the modifiers the
// compositor was told compared with what the client's state says.
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Wayland/VirtualKeyboardPoster.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

// What a client sees: the keymap it was given, then each key with the
// modifiers that followed it.
struct Recorded {
    std::string keymap;
    int keymapCount = 0;
    struct Key {
        std::uint32_t code;
        bool pressed;
        VirtualKeymap::Modifiers modifiers;
    };
    std::vector<Key> keys;
    int flushes = 0;
    // The round trips that fail from this one on (the connection broke);
    // none when negative.
    int failingFrom = -1;
    int devices = 0;
};

Recorded* recorded = nullptr;

class RecordingDevice final : public VirtualKeyboardDevice {
public:
    void keymap(int fd, std::uint32_t size) override {
        ++recorded->keymapCount;
        std::string bytes(size, '\0');
        EXPECT_EQ(::pread(fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
        // Sealed: the compositor's clients map it; no one may change it.
        EXPECT_EQ(::fcntl(fd, F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_SHRINK), F_SEAL_WRITE | F_SEAL_SHRINK);
        EXPECT_EQ(bytes.back(), '\0') << "wl_keyboard's size counts the closing NUL";
        bytes.pop_back();
        recorded->keymap = bytes;
    }
    void key(std::uint32_t code, bool pressed) override { recorded->keys.push_back({code, pressed, {}}); }
    void modifiers(const VirtualKeymap::Modifiers& modifiers) override {
        ASSERT_FALSE(recorded->keys.empty()) << "modifiers are told after a key";
        recorded->keys.back().modifiers = modifiers;
    }
    bool flush() override {
        ++recorded->flushes;
        return recorded->failingFrom < 0 || recorded->flushes < recorded->failingFrom;
    }
};

std::unique_ptr<VirtualKeyboardDevice> recordingDevice() {
    ++recorded->devices;
    return std::make_unique<RecordingDevice>();
}
std::unique_ptr<VirtualKeyboardDevice> noDevice() { return nullptr; }

// Posts on the main actor and waits for the route's answer (given on the
// I/O executor).
bool post(VirtualKeyboardPoster& poster, KeyEvent event) {
    auto main = concurrency::MainActor::installManual();
    auto handle = concurrency::spawn(concurrency::MainActor::executor(), [&poster, event] { return poster.post(event); });
    main->runUntil([&] { return handle.isDone(); });
    return handle.get();
}

// The client's side of the shared keymap.
struct Client {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;

    explicit Client(const std::string& text) {
        keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap) state = xkb_state_new(keymap);
    }
    ~Client() {
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    bool active(const char* modifier) const {
        return xkb_state_mod_name_is_active(state, modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
    }
};

struct Chord {
    std::string name;
    std::uint16_t keyCode;
    std::uint64_t flags;
    std::uint32_t evdev; // the chord's key
    // What the client reads at the key's press.
    xkb_keysym_t typed;
    bool control;
    bool shift;
};

TEST(VirtualKeyboard, EachPostedChordReadsBackAsItsKeyWithItsModifiersWhateverTheUsersLayout) {
    using namespace KeyCodeTable;
    const std::vector<Chord> chords{
        {"Ctrl+V", keyV, controlFlag, 47, XKB_KEY_v, true, false},
        {"Ctrl+C", keyC, controlFlag, 46, XKB_KEY_c, true, false},
        // The terminals' paste: the client reads the shifted letter.
        {"Ctrl+Shift+V", keyV, controlFlag | shiftFlag, 47, XKB_KEY_V, true, true},
        {"V alone", keyV, 0, 47, XKB_KEY_v, false, false},
    };
    for (const auto& chord : chords) {
        Recorded record;
        recorded = &record;
        VirtualKeyboardPoster poster(&recordingDevice);
        auto down = poster.makeKeyEvent(chord.keyCode, true);
        auto up = poster.makeKeyEvent(chord.keyCode, false);
        ASSERT_TRUE(down && up) << chord.name;
        down->flags = up->flags = chord.flags;
        EXPECT_TRUE(post(poster, *down)) << chord.name;
        EXPECT_TRUE(post(poster, *up)) << chord.name;

        EXPECT_EQ(record.keymapCount, 1) << chord.name << ": the keymap goes once, before any key";
        Client client(record.keymap);
        ASSERT_NE(client.state, nullptr) << chord.name << ": the shared keymap compiles:\n" << record.keymap;
        bool sawKey = false;
        for (const auto& key : record.keys) {
            const auto symbol = xkb_state_key_get_one_sym(client.state, key.code + 8);
            if (key.pressed && key.code == chord.evdev) {
                sawKey = true;
                EXPECT_EQ(symbol, chord.typed) << chord.name;
                EXPECT_EQ(client.active(XKB_MOD_NAME_CTRL), chord.control) << chord.name;
                EXPECT_EQ(client.active(XKB_MOD_NAME_SHIFT), chord.shift) << chord.name;
            }
            // The compositor is told the modifiers the client's own state
            // would reach by itself.
            xkb_state_update_key(client.state, key.code + 8, key.pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
            EXPECT_EQ(key.modifiers.depressed, xkb_state_serialize_mods(client.state, XKB_STATE_MODS_DEPRESSED))
                << chord.name;
        }
        EXPECT_TRUE(sawKey) << chord.name;
        // Every key pressed is released, the modifiers last, and nothing is
        // left held.
        ASSERT_FALSE(record.keys.empty());
        EXPECT_EQ(record.keys.size() % 2, 0U) << chord.name;
        EXPECT_EQ(record.keys.back().modifiers, VirtualKeymap::Modifiers{}) << chord.name;
        // The keymap's round trip, then one after each key.
        EXPECT_EQ(record.flushes, 1 + static_cast<int>(record.keys.size()))
            << chord.name << ": each key reaches the compositor before the next goes";
    }
    recorded = nullptr;
}

TEST(VirtualKeyboard, TheKeymapHoldsTheKeysItPostsOnTheirEvdevCodes) {
    auto keymap = VirtualKeymap::make();
    ASSERT_TRUE(keymap);
    // Evdev codes of a real keyboard, so the keys mean the same to a client
    // that looks at codes alone.
    struct Case {
        std::uint32_t keysym;
        std::optional<std::uint32_t> evdev;
    };
    const std::vector<Case> cases{{XK_Control_L, 29}, {XK_Shift_L, 42}, {XK_Alt_L, 56}, {XK_Super_L, 125},
                                  {XK_v, 47},         {XK_c, 46},       {XK_Insert, 110}, {XK_a, 30},
                                  {XK_F5, std::nullopt}, {XK_Return, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(keymap->evdevCode(c.keysym), c.evdev) << c.keysym;
}

TEST(VirtualKeyboard, NoKeyIsMadeForAKeyTheKeymapLacksOrWhereNoVirtualKeyboardExists) {
    Recorded record;
    recorded = &record;
    VirtualKeyboardPoster poster(&recordingDevice);
    EXPECT_FALSE(poster.makeKeyEvent(36, true)) << "Return is not one of the keys it posts";
    EXPECT_TRUE(poster.makeKeyEvent(KeyCodeTable::keyV, true));

    VirtualKeyboardPoster none(&noDevice);
    EXPECT_FALSE(none.makeKeyEvent(KeyCodeTable::keyV, true));
    EXPECT_FALSE(post(none, KeyEvent{KeyCodeTable::keyV, XK_v, true, 0})) << "no device: no key is taken";
    recorded = nullptr;
}

// A round trip that fails (a protocol error, a broken connection, no answer
// in time) is a key not taken: the press half stops there, and the next key
// goes through a new device.
TEST(VirtualKeyboard, AFailedRoundTripIsAKeyNotTakenAndTheNextKeyHasANewDevice) {
    Recorded record;
    recorded = &record;
    record.failingFrom = 2; // the keymap's round trip answers, Ctrl's does not
    VirtualKeyboardPoster poster(&recordingDevice);
    auto down = poster.makeKeyEvent(KeyCodeTable::keyV, true);
    auto up = poster.makeKeyEvent(KeyCodeTable::keyV, false);
    ASSERT_TRUE(down && up);
    down->flags = up->flags = KeyCodeTable::controlFlag;
    EXPECT_FALSE(post(poster, *down));
    ASSERT_EQ(record.keys.size(), 1u) << "V does not go without the Ctrl that was not taken";
    EXPECT_EQ(record.keys[0].code, 29u);
    record.failingFrom = -1;
    EXPECT_TRUE(post(poster, *up));
    EXPECT_EQ(record.devices, 2) << "the failed connection is made anew";
    EXPECT_EQ(record.keymapCount, 2) << "the new device gets the keymap first";
    recorded = nullptr;
}

} // namespace
} // namespace voxlet::app::test
