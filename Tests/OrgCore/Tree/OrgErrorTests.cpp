/*
 * Checks that an error keeps its case and its message, that both take part in equality, and that
 * it can be caught through the library's base error type.
 */
#include <gtest/gtest.h>

#include "OrgCore/Tree/OrgError.hpp"

using voxlet::org::OrgError;

// The file and line are appended to the message itself as " [file:line]", so message() and what()
// both show them.
TEST(OrgErrorTest, UnimplementedEndsWithTheBracketedSourcePosition) {
    const OrgError error = OrgError::unimplemented("CR byte in source", "OrgCore/ParserDocument", 42);
    EXPECT_EQ(error.kind(), OrgError::Case::notImplemented);
    EXPECT_EQ(error.message(), "CR byte in source [OrgCore/ParserDocument:42]");
    EXPECT_STREQ(error.what(), "CR byte in source [OrgCore/ParserDocument:42]");
}

TEST(OrgErrorTest, EachCaseCarriesItsMessageOnly) {
    const OrgError malformed = OrgError::malformedTree("table: has neither children nor value");
    EXPECT_EQ(malformed.kind(), OrgError::Case::malformedTree);
    EXPECT_EQ(malformed.message(), "table: has neither children nor value");
    EXPECT_EQ(malformed.domain(), "OrgError");
    EXPECT_EQ(OrgError::nestingTooDeep("deep").kind(), OrgError::Case::nestingTooDeep);
    // The messages are the same here, so only the case can make these two unequal.
    EXPECT_NE(OrgError::nestingTooDeep("m"), OrgError::malformedTree("m"));
    EXPECT_EQ(OrgError::notImplemented("m"), OrgError::notImplemented("m"));
    // Caught by the base class on purpose: callers that know only voxlet::Error still get the text
    // through description().
    try {
        throw OrgError::malformedTree("x");
    } catch (const voxlet::Error& error) {
        EXPECT_EQ(error.description(), "x");
    }
}
