/*
 * Checks that text is addressed by scalar number whatever the width of its stored units, and that
 * a slice keeps to its own bounds. A ScalarText holds the units; a ScalarSlice points at it with a
 * base and a count, so the text has to outlive its slices. The same questions are put to texts of
 * differing width, since the answers must not depend on the storage.
 */
#include "OrgCore/Parser/detail/ScalarSlice.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet::org {
namespace {

TEST(ScalarSliceTest, IndexesIntoTheSharedBufferFromItsBase) {
    // A named string, because ASCII text goes on pointing into these bytes and they have to
    // outlive it.
    const std::string bytes = "0123456789abcdef";
    const ScalarText text(bytes);
    const ScalarSlice slice(&text, 10, 3);
    ASSERT_EQ(slice.count(), 3u);
    EXPECT_EQ(slice[0], U'a');
    EXPECT_EQ(slice[1], U'b');
    EXPECT_EQ(slice[2], U'c');
    EXPECT_EQ(slice.at(3), U'\0');
    EXPECT_EQ(slice.buffer(), &text);
    EXPECT_EQ(slice.base(), 10u);
    EXPECT_EQ(text.units<std::uint8_t>(), reinterpret_cast<const std::uint8_t*>(bytes.data()))
        << "ASCII text is read from its own bytes, not from a copy";

    // The view keeps the slice's numbering, so index 1 is still 'b'; rebasing counts from 0 again
    // and moves the base to 10 + 1 = 11.
    const auto view = slice(1, 3);
    EXPECT_EQ(view.startIndex(), 1u);
    EXPECT_EQ(view.endIndex(), 3u);
    EXPECT_EQ(view[1], U'b');
    EXPECT_EQ(view[2], U'c');
    const ScalarSlice rebased = view.rebased();
    EXPECT_EQ(rebased.base(), 11u);
    EXPECT_EQ(stringFromScalars(rebased), "bc");
    EXPECT_EQ(rebased.scalars(), U"bc");
}

// Each text is numbered by scalars whatever the width of its units, and gives
// back the same UTF-8, ill-formed parts read as one U+FFFD each.
TEST(ScalarTextTest, NumbersScalarsInTheNarrowestUnitsThatHoldThem) {
    struct Case {
        std::string bytes;
        std::u32string scalars;
        unsigned width;
        bool inPlace;
    };
    // The widest scalar sets the width of the whole text: U+00E9 fits 1, U+2014 needs 2, U+1F642
    // needs 4. A replaced byte counts as U+FFFD, so one bad byte among ASCII widens the text to 2.
    const Case cases[] = {
        {"", U"", 1, true},
        {"plain *text*\n", U"plain *text*\n", 1, true},
        {"caf\xC3\xA9 \xC2\xA0x", U"caf\u00E9 \u00A0x", 1, false},
        {"\xCE\xA3 \xE2\x80\x94 \xE6\x97\xA5", U"\u03A3 \u2014 \u65E5", 2, false},
        {"a\xF0\x9F\x99\x82z", U"a\U0001F642z", 4, false},
        {"a\xFF" "b\xE2\x80", U"a\uFFFDb\uFFFD", 2, false},
        {"\xED\xA0\x80!", U"\uFFFD\uFFFD\uFFFD!", 2, false},
    };
    for (const auto& c : cases) {
        const ScalarText text(c.bytes);
        ASSERT_EQ(text.size(), c.scalars.size()) << c.bytes;
        EXPECT_EQ(text.width(), c.width) << c.bytes;
        EXPECT_EQ(text.inPlace(), c.inPlace) << c.bytes;
        EXPECT_EQ(text.scalars(0, text.size()), c.scalars) << c.bytes;
        for (std::size_t i = 0; i < c.scalars.size(); ++i) EXPECT_EQ(text[i], c.scalars[i]) << c.bytes << " at " << i;
        const ScalarText fromScalars(c.scalars);
        EXPECT_EQ(fromScalars.width(), c.width) << c.bytes;
        // Compared with text.utf8 and not with the row's bytes, because ill-formed rows come back
        // with U+FFFD in them.
        EXPECT_EQ(fromScalars.utf8(0, fromScalars.size()), text.utf8(0, text.size())) << c.bytes;
        // For the empty row size - 2 would wrap round to a huge count.
        if (c.scalars.size() >= 2) {
            const ScalarSlice middle(&text, 1, c.scalars.size() - 2);
            EXPECT_EQ(middle.scalars(), c.scalars.substr(1, c.scalars.size() - 2)) << c.bytes;
        }
    }
}

TEST(ScalarTextTest, FindsAndMatchesScalarsInsideTheSlice) {
    for (const std::string bytes : {"ab<x>ab<", "\xC3\xA9" "b<x>ab<", "\xE6\x97\xA5" "b<x>ab<", "\xF0\x9F\x99\x82" "b<x>ab<"}) {
        const ScalarText text(bytes);
        const ScalarSlice slice(&text, 1, 6);  // "b<x>ab"
        EXPECT_EQ(slice.find(U'<'), 1u) << bytes;
        EXPECT_EQ(slice.find(U'<', 2), slice.count()) << "the match after the slice's end is not its own";
        // In the last text this scalar stands at index 0, just before the slice, and still must
        // not be found.
        EXPECT_EQ(slice.find(U'\U0001F642'), slice.count()) << bytes;
        EXPECT_TRUE(slice.matches(3, U">ab")) << bytes;
        EXPECT_FALSE(slice.matches(3, U">ab<")) << "a word running past the slice's end";
        EXPECT_FALSE(slice.matches(7, U"")) << "an index past the end";
    }
}

} // namespace
} // namespace voxlet::org
