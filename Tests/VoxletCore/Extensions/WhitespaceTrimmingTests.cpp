#include "VoxletCore/Extensions/WhitespaceTrimming.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

TEST(WhitespaceTrimming, RemovesUnicodeSpacesAndLineBreaksAtBothEndsOnly) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"  M2\n", "M2"},
        {"\t\r\n", ""},
        {"", ""},
        {"F1", "F1"},
        {"a b", "a b"},
        {"\xC2\xA0" "F1" "\xE2\x80\xA8", "F1"},          // no-break space, line separator
        {"\xE3\x80\x80" "M3" "\xC2\x85", "M3"},          // ideographic space, NEL
        {"\xE2\x80\x8B" "M4", "\xE2\x80\x8B" "M4"},      // zero-width space is not white space
        {" \xFF ", "\xFF"},                              // invalid byte kept
        {"x\xC2", "x\xC2"},                              // truncated sequence at the end kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(trimmedWhitespaceAndNewlines(c.input)), c.expected) << "input: " << c.input;
    }
}

TEST(WhitespaceTrimming, LongRunsOfSpaceCostLinearTime) {
    const std::string text = std::string(200000, ' ') + "x" + std::string(200000, '\n');
    EXPECT_EQ(trimmedWhitespaceAndNewlines(text), "x");
    EXPECT_EQ(trimmedWhitespaceAndNewlines(std::string(400000, ' ')), "");
}

} // namespace
} // namespace voxlet
