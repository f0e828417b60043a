#include <gtest/gtest.h>

// The program looks this symbol up at run time to tell that a test harness is
// loaded into the process.
extern "C" {
__attribute__((visibility("default"), used)) int voxlet_test_harness_loaded = 1;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
