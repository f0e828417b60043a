/*
 * Pins the character data the Org parser rests on: the generated range tables, the predicates that
 * sort scalars into classes, case folding, and the set of entity names. The table tests look at
 * the raw rows, their number, order and known ends, while the class tests ask the predicates about
 * single scalars, so a bad table and a bad lookup show up in different places. The figures are
 * fixed expectations, so changed table data means changing them here as well.
 */
#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgCharacterTables.hpp"

#include <gtest/gtest.h>

namespace voxlet::org {
namespace {

using tables::RangeTable;

struct TableCount {
    const char* name;
    const RangeTable* table;
    std::size_t ranges;
};

TEST(CharacterTablesTest, GeneratedTablesHaveTheExpectedRangeCounts) {
    const TableCount counts[] = {
        {"emacsAlphaRanges", &tables::emacsAlphaRanges, 726},
        {"emacsAlnumRanges", &tables::emacsAlnumRanges, 761},
        {"emacsWordRanges", &tables::emacsWordRanges, 113},
        {"radioBlockingRanges", &tables::radioBlockingRanges, 735},
        {"plainLinkBoundarySuppressRanges", &tables::plainLinkBoundarySuppressRanges, 366},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(c.table->count, c.ranges) << c.name;
        for (std::size_t i = 0; i < c.table->count; ++i) {
            // Both bounds belong to the range, so a single scalar such as 0xAA has lower equal to
            // upper.
            ASSERT_LE(c.table->ranges[i].lower, c.table->ranges[i].upper) << c.name << " #" << i;
            if (i > 0) {
                // The + 1 rejects ranges that merely touch: after 0x41 to 0x5A a row starting at
                // 0x5B should have been merged, while 0x61 passes.
                ASSERT_GT(c.table->ranges[i].lower, c.table->ranges[i - 1].upper + 1)
                    << c.name << " #" << i << " is not sorted, disjoint and merged";
            }
        }
    }
    // The row count alone would miss a wrong bound; the number of scalars covered by the 366 rows
    // catches one that changes a range's size.
    EXPECT_EQ(tables::plainLinkBoundarySuppressRanges.scalarCount(), 3559u);
}

TEST(CharacterTablesTest, AlphaTableStartsAndEndsWithTheKnownRows) {
    const auto& t = tables::emacsAlphaRanges;
    const tables::ScalarRange first[] = {{0x41, 0x5A}, {0x61, 0x7A}, {0xAA, 0xAA}, {0xB5, 0xB5}, {0xBA, 0xBA}, {0xC0, 0xD6}};
    for (std::size_t i = 0; i < std::size(first); ++i) {
        EXPECT_EQ(t.ranges[i].lower, first[i].lower);
        EXPECT_EQ(t.ranges[i].upper, first[i].upper);
    }
    const tables::ScalarRange last[] = {{0x2F800, 0x2FA1D}, {0x30000, 0x3134A}, {0x31350, 0x323AF}, {0xE0100, 0xE01EF}};
    for (std::size_t i = 0; i < std::size(last); ++i) {
        // The 4 is the length of last: with 726 rows the loop compares rows 722 to 725. Change
        // both together.
        EXPECT_EQ(t.ranges[t.count - 4 + i].lower, last[i].lower);
        EXPECT_EQ(t.ranges[t.count - 4 + i].upper, last[i].upper);
    }
    const auto& s = tables::plainLinkBoundarySuppressRanges;
    EXPECT_EQ(s.ranges[s.count - 1].lower, 0xE0100u);
    EXPECT_EQ(s.ranges[s.count - 2].lower, 0x1E944u);
    EXPECT_EQ(s.ranges[s.count - 2].upper, 0x1E94Au);
}

// The rows below fill this by position, so the field order has to match their column header; two
// swapped flags would still compile.
struct ClassCase {
    char32_t c;
    bool alpha, alnum, word, radioBoundary, preChar, borderWhitespace, suppressesPlainLink;
};

TEST(CharacterClassesTest, ClassifiesScalarsAsEmacsDoes) {
    // The classes do not follow from one another: '$' is a word character but not alnum, 0x4E2D is
    // alnum and yet a radio boundary, and 0x000B is no border whitespace though 0x2007 is.
    const ClassCase cases[] = {
        //  c        alpha  alnum  word   radioB  pre    border suppress
        {U'7',       false, true,  true,  false,  false, false, true},
        {U'a',       true,  true,  true,  false,  false, false, true},
        {0x00E9,     true,  true,  true,  false,  false, false, true},
        {U'_',       false, false, false, true,   false, false, false},
        {U'-',       false, false, false, true,   true,  false, false},
        {U'$',       false, false, true,  true,   false, false, true},
        {U'%',       false, false, true,  true,   false, false, true},
        {U'\'',      false, false, true,  true,   true,  false, true},
        {U' ',       false, false, false, true,   true,  true,  false},
        {U'\t',      false, false, false, true,   true,  true,  false},
        {U',',       false, false, false, true,   false, false, false},
        {U'(',       false, false, false, true,   true,  false, false},
        {U'[',       false, false, false, true,   false, false, false},
        {0x4E2D,     true,  true,  true,  true,   false, false, false},
        {0x0897,     false, false, true,  true,   false, false, false}, // a letter only after 15.1
        {0x03B1,     true,  true,  true,  false,  false, false, false}, // Greek: no plain-link suppression
        {0x0301,     true,  true,  true,  false,  false, false, true},  // combining mark
        {0x000B,     false, false, false, true,   false, false, false},
        {0x0085,     false, false, true,  true,   false, false, true},
        {0x2007,     false, false, false, true,   true,  true,  false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(k.c));
        EXPECT_EQ(isEmacsAlpha(k.c), k.alpha);
        EXPECT_EQ(isEmacsAlnum(k.c), k.alnum);
        EXPECT_EQ(isEmacsWord(k.c), k.word);
        EXPECT_EQ(isRadioBoundary(k.c), k.radioBoundary);
        EXPECT_EQ(isPreChar(k.c), k.preChar);
        EXPECT_EQ(isBorderWhitespace(k.c), k.borderWhitespace);
        EXPECT_EQ(plainLinkBoundarySuppresses(k.c), k.suppressesPlainLink);
    }
}

TEST(CharacterClassesTest, PunctuationFollowsTheGeneralCategory) {
    for (char32_t c : {U'!', U'"', U'#', U'%', U'&', U'\'', U'*', U',', U'-', U'.', U':', U';', U'?', U'@',
                       U'\\', U'_', U'{', U'}', char32_t(0x2014), char32_t(0x00BF)}) {
        EXPECT_TRUE(isUnicodePunctuation(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'$', U'+', U'=', U'^', U'`', U'|', U'~', U'a', U'0', U'/', char32_t(0x00E9)}) {
        // '/' is the one punctuation character in this list; the rest must be refused, among them
        // symbols such as '$' and '+'.
        EXPECT_EQ(isUnicodePunctuation(c), c == U'/') << static_cast<unsigned>(c);
    }
}

TEST(CaseFoldingTest, RadioCanonFoldsAsEmacsDoes) {
    struct Fold { char32_t from, to; };
    // 0x03A3 and 0x03C2 both go to 0x03C3, so the capital and the final sigma match each other.
    // 0x212A and 0x0130 have to stay as they are.
    const Fold folds[] = {
        {U'A', U'a'}, {U'z', U'z'}, {0x03A3, 0x03C3}, {0x03C2, 0x03C3}, {0x00B5, 0x03BC},
        {0x1E9B, 0x1E61}, {0x212A, 0x212A}, {0x0130, 0x0130}, {0x00C9, 0x00E9}, {0x4E2D, 0x4E2D},
    };
    for (const auto& f : folds) EXPECT_EQ(radioCanon(f.from), f.to) << std::hex << static_cast<unsigned>(f.from);
}

TEST(CaseFoldingTest, UpcasingAndLowering) {
    EXPECT_EQ(emacsUpcased(std::string_view("\xC3\x9F")), "SS");
    EXPECT_EQ(emacsUpcased(std::string_view("abc")), "ABC");
    // U+0131 and U+017F stay unchanged while the x beside them is raised.
    EXPECT_EQ(emacsUpcased(std::u32string_view(U"\u0131\u017Fx")), U"\u0131\u017FX");
    EXPECT_EQ(emacsUpcased(std::string_view("html")), "HTML");
    // Lowering touches A to Z only, so the two bytes of U+00C9 come back as they were.
    EXPECT_EQ(asciiLowered(std::string_view("\xC3\x89")), "\xC3\x89");
    EXPECT_EQ(asciiLowered(std::string_view("BEGIN")), "begin");
}

TEST(EntityNamesTest, HoldsTheListedNames) {
    const auto& names = entityNames();
    EXPECT_EQ(entityNameListSize(), 414u);
    EXPECT_EQ(names.size(), 412u);
    for (const char32_t* n : {U"alpha", U"Alpha", U"nbsp", U"there4", U"frac34", U"loz"}) {
        EXPECT_TRUE(names.count(n)) << "missing entity";
    }
    EXPECT_TRUE(names.count(U"_" + std::u32string(20, U' ')));
    // Names made of an underscore and spaces stop at 20 spaces.
    EXPECT_FALSE(names.count(U"_" + std::u32string(21, U' ')));
    // A name has to match as a whole; starting with alpha is not enough.
    EXPECT_FALSE(names.count(U"alphabet"));
}

} // namespace
} // namespace voxlet::org
