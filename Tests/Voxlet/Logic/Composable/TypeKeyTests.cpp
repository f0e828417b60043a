#include "TypeKeyElsewhere.hpp"

#include "Voxlet/Logic/Composable/CancelID.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet::app::test {
namespace {

// Spelled as in TypeKeyElsewhere.cpp, as two features' private ids and keys
// often are.
enum class CancelID { refresh };
struct Greeting {
    using Value = std::string;
    static Value liveValue() { return "here"; }
};

} // namespace

// Two files' private types of one name are two types: their cancellation ids
// differ and they are two keys, whichever compiler built the files.
TEST(TypeKey, PrivateTypesOfOneNameInTwoFilesAreKeptApart) {
    const app::CancelID here(CancelID::refresh);
    EXPECT_EQ(here, app::CancelID(CancelID::refresh));
    EXPECT_FALSE(here == refreshIDElsewhere());

    DependencyValues values;
    EXPECT_EQ(values.get<Greeting>(), "here");
    EXPECT_EQ(greetingElsewhere(values), "elsewhere");
    EXPECT_EQ(values.get<Greeting>(), "here");
}

} // namespace voxlet::app::test
