#include "Voxlet/Logic/Help/KeycapSequence.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Keycaps = std::optional<std::vector<std::string>>;

TEST(KeycapSequence, splitsOnlyTheLeadingModifierNamesOffAHotKeysDescription) {
    struct Case {
        const char* shortcut;
        Keycaps keycaps;
    };
    const std::vector<Case> cases = {
        {"Super+5", std::vector<std::string>{"Super", "5"}},
        {"Ctrl+Alt+Shift+Super+Space", std::vector<std::string>{"Ctrl", "Alt", "Shift", "Super", "Space"}},
        {"  Super+5 \n", std::vector<std::string>{"Super", "5"}},
        {"\tCtrl+Alt+Space  ", std::vector<std::string>{"Ctrl", "Alt", "Space"}},
        {"Not assigned", std::nullopt},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {" Not assigned ", std::nullopt},
        {"F5", std::vector<std::string>{"F5"}},
        {"Super", std::vector<std::string>{"Super"}},
        {"Super+", std::vector<std::string>{"Super"}},
        // Modifiers are split off only at the start.
        {"5+Super", std::vector<std::string>{"5+Super"}},
        {"Space+Ctrl+A", std::vector<std::string>{"Space+Ctrl+A"}},
        // A name is a modifier only when "+" or the end follows it.
        {"Superb", std::vector<std::string>{"Superb"}},
        {"Ctrl+Altitude", std::vector<std::string>{"Ctrl", "Altitude"}},
        // The plus key itself.
        {"Ctrl++", std::vector<std::string>{"Ctrl", "+"}},
        {"Shift+Shift+Tab", std::vector<std::string>{"Shift", "Shift", "Tab"}},
        // Names are matched as written.
        {"ctrl+5", std::vector<std::string>{"ctrl+5"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeycapSequence::parse(c.shortcut), c.keycaps) << '"' << c.shortcut << '"';
    }
}

} // namespace
} // namespace voxlet::app::test
