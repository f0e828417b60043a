#include "TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using voxlet::test::env;

// A test that wrote to the real home folder would damage a user's settings,
// history or models: every run must be pointed at its own throw-away folder.
TEST(TestIsolation, homeAndXdgFoldersLieInsideTheThrowAwayRoot) {
    const fs::path root = voxlet::test::testRoot();
    ASSERT_TRUE(fs::is_directory(root));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const fs::path value = env(name);
        ASSERT_FALSE(value.empty()) << name;
        EXPECT_EQ(value.parent_path(), root) << name;
        EXPECT_TRUE(fs::is_directory(value)) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(env("XDG_RUNTIME_DIR").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(env("IS_RUNNING_TESTS"), "true");
}

TEST(TestIsolation, freshFoldersAreEmptyAndDistinct) {
    auto a = voxlet::test::freshFolder();
    auto b = voxlet::test::freshFolder();
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(fs::is_empty(b));
}
