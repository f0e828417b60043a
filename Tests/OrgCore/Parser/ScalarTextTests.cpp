#include "OrgCore/Parser/detail/ScalarSlice.hpp"

#include <gtest/gtest.h>

namespace voxlet::org {
namespace {

TEST(ScalarSliceTest, IndexesIntoTheSharedBufferFromItsBase) {
    const std::u32string text = U"0123456789abcdef";
    const ScalarSlice slice(&text, 10, 3);
    ASSERT_EQ(slice.count(), 3u);
    EXPECT_EQ(slice[0], U'a');
    EXPECT_EQ(slice[1], U'b');
    EXPECT_EQ(slice[2], U'c');
    EXPECT_EQ(slice.at(3), U'\0');
    EXPECT_EQ(slice.begin(), text.data() + 10) << "a slice is a window, not a copy";

    const auto view = slice(1, 3);
    EXPECT_EQ(view.startIndex(), 1u);
    EXPECT_EQ(view.endIndex(), 3u);
    EXPECT_EQ(view[1], U'b');
    EXPECT_EQ(view[2], U'c');
    const ScalarSlice rebased = view.rebased();
    EXPECT_EQ(rebased.base(), 11u);
    EXPECT_EQ(stringFromScalars(rebased), "bc");
}

} // namespace
} // namespace voxlet::org
