#include "VoxletCore/Extensions/ErrorDescription.hpp"

#include "Base/Error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace voxlet {
namespace {

TEST(ErrorDescriptionTests, ATypedErrorGivesItsDescription) {
    EXPECT_EQ(errorDescription(std::make_exception_ptr(Error("FileManager", ENOSPC, "The disk is full."))),
              "The disk is full.");
}

TEST(ErrorDescriptionTests, AnotherExceptionGivesItsWhatText) {
    EXPECT_EQ(errorDescription(std::make_exception_ptr(std::runtime_error("The feed is not XML."))),
              "The feed is not XML.");
    const std::system_error launch(EACCES, std::generic_category(), "posix_spawn /usr/bin/unzip");
    EXPECT_EQ(errorDescription(std::make_exception_ptr(launch)), launch.what());
}

TEST(ErrorDescriptionTests, SomethingThatIsNoExceptionIsAnUnknownError) {
    EXPECT_EQ(errorDescription(std::make_exception_ptr(42)), "unknown error");
}

} // namespace
} // namespace voxlet
