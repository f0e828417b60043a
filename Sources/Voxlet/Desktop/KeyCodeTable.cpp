#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <X11/X.h>
#include <X11/keysym.h>

#include <utility>

namespace voxlet::app::KeyCodeTable {

std::vector<std::pair<std::uint32_t, bool>> chordHalf(std::uint32_t keysym, bool keyDown, std::uint64_t flags) {
    std::vector<std::uint32_t> modifiers;
    if (flags & controlFlag) modifiers.push_back(XK_Control_L);
    if (flags & shiftFlag) modifiers.push_back(XK_Shift_L);
    if (flags & optionFlag) modifiers.push_back(XK_Alt_L);
    if (flags & commandFlag) modifiers.push_back(XK_Super_L);
    std::vector<std::pair<std::uint32_t, bool>> sequence;
    if (keyDown) {
        for (const auto modifier : modifiers) sequence.emplace_back(modifier, true);
        sequence.emplace_back(keysym, true);
    } else {
        sequence.emplace_back(keysym, false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) sequence.emplace_back(*it, false);
    }
    return sequence;
}

namespace {

struct Entry {
    std::uint16_t keyCode;
    std::uint32_t keysym;
};

// The key codes of the settings format (an ANSI keyboard's positions) with
// the key symbols they type on a US layout.
constexpr Entry entries[] = {
    {0, XK_a},        {1, XK_s},          {2, XK_d},          {3, XK_f},         {4, XK_h},
    {5, XK_g},        {6, XK_z},          {7, XK_x},          {8, XK_c},         {9, XK_v},
    {11, XK_b},       {12, XK_q},         {13, XK_w},         {14, XK_e},        {15, XK_r},
    {16, XK_y},       {17, XK_t},         {18, XK_1},         {19, XK_2},        {20, XK_3},
    {21, XK_4},       {22, XK_6},         {23, XK_5},         {24, XK_equal},    {25, XK_9},
    {26, XK_7},       {27, XK_minus},     {28, XK_8},         {29, XK_0},        {30, XK_bracketright},
    {31, XK_o},       {32, XK_u},         {33, XK_bracketleft}, {34, XK_i},      {35, XK_p},
    {36, XK_Return},  {37, XK_l},         {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},   {44, XK_slash},    {45, XK_n},
    {46, XK_m},       {47, XK_period},    {48, XK_Tab},       {49, XK_space},    {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape},  {96, XK_F5},        {97, XK_F6},       {98, XK_F7},
    {99, XK_F3},      {100, XK_F8},       {101, XK_F9},       {103, XK_F11},     {109, XK_F10},
    {111, XK_F12},    {115, XK_Home},     {116, XK_Page_Up},  {117, XK_Delete},  {118, XK_F4},
    {119, XK_End},    {120, XK_F2},       {121, XK_Page_Down}, {122, XK_F1},     {123, XK_Left},
    {124, XK_Right},  {125, XK_Down},     {126, XK_Up},
};

constexpr std::pair<std::uint16_t, std::string_view> specialKeys[] = {
    {36, "Return"}, {49, "Space"}, {51, "Backspace"}, {53, "Esc"}, {126, "Up"}, {125, "Down"}, {123, "Left"},
    {124, "Right"}, {116, "PgUp"}, {121, "PgDown"}, {115, "Home"}, {119, "End"}, {48, "Tab"},
    {117, "Del"},   {122, "F1"},   {120, "F2"},       {99, "F3"},   {118, "F4"},    {96, "F5"},
    {97, "F6"},     {98, "F7"},    {100, "F8"},       {101, "F9"},  {109, "F10"},   {103, "F11"},
    {111, "F12"},
};

} // namespace

std::optional<std::uint32_t> keysym(std::uint16_t keyCode) {
    for (const auto& entry : entries) {
        if (entry.keyCode == keyCode) return entry.keysym;
    }
    return std::nullopt;
}

std::optional<char32_t> usLayoutCharacter(std::uint16_t code) {
    // Latin-1 key symbols are their characters.
    const auto symbol = keysym(code);
    if (!symbol || *symbol < 0x20 || *symbol > 0x7e) return std::nullopt;
    return static_cast<char32_t>(*symbol);
}

std::optional<std::uint16_t> keyCode(std::uint32_t symbol) {
    for (const auto& entry : entries) {
        if (entry.keysym == symbol) return entry.keyCode;
    }
    return std::nullopt;
}

std::uint16_t xModifiers(std::uint64_t flags) {
    std::uint16_t mask = 0;
    if (flags & shiftFlag) mask |= ShiftMask;
    if (flags & controlFlag) mask |= ControlMask;
    if (flags & optionFlag) mask |= Mod1Mask;
    if (flags & commandFlag) mask |= Mod4Mask;
    return mask;
}

std::optional<std::string_view> specialKeyName(std::uint16_t code) {
    for (const auto& [key, name] : specialKeys) {
        if (key == code) return name;
    }
    return std::nullopt;
}

} // namespace voxlet::app::KeyCodeTable
