#include "VoxletCore/Onnx/OnnxEnvironment.hpp"

#include "Base/Error.hpp"
#include "VoxletCore/Onnx/detail/OnnxRuntime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace voxlet {
namespace {

TEST(OnnxEnvironment, concurrentFirstCallsMakeOneEnvironment) {
    std::atomic<int> made{0};
    OnnxEnvironment environment([&] {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::make_unique<OnnxEnvironment::Environment>(
            OnnxEnvironment::Environment{Ort::Env(ORT_LOGGING_LEVEL_WARNING, "test")});
    });
    std::vector<OnnxEnvironment::Environment*> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = &environment.getEnv(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(made.load(), 1);
    for (auto* env : seen) EXPECT_EQ(env, seen[0]);
    EXPECT_TRUE(environment.hasEnvironment());
}

TEST(OnnxEnvironment, aFailedCreationIsTriedAgainByTheNextCall) {
    int calls = 0;
    OnnxEnvironment environment([&]() -> std::unique_ptr<OnnxEnvironment::Environment> {
        if (++calls == 1) throw Ort::Exception("no environment today", ORT_FAIL);
        return std::make_unique<OnnxEnvironment::Environment>(
            OnnxEnvironment::Environment{Ort::Env(ORT_LOGGING_LEVEL_WARNING, "test")});
    });
    try {
        environment.getEnv();
        FAIL() << "the failing creation was not reported";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "ONNXRuntime");
        EXPECT_EQ(error.description(), "no environment today");
    }
    EXPECT_FALSE(environment.hasEnvironment());
    auto& env = environment.getEnv();
    EXPECT_EQ(&env, &environment.getEnv());
    EXPECT_EQ(calls, 2);
}

// The test run points HOME and XDG_CACHE_HOME at folders of its own.
TEST(OnnxEnvironment, anEnvironmentLeavesNothingInTheUsersCacheFolders) {
    OnnxEnvironment::shared().getEnv();
    Ort::Env another(ORT_LOGGING_LEVEL_WARNING, "another");
    for (const char* variable : {"HOME", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(variable);
        ASSERT_NE(value, nullptr) << variable;
        const std::filesystem::path folder = std::string(variable) == "HOME"
                                                 ? std::filesystem::path(value) / ".cache"
                                                 : std::filesystem::path(value);
        EXPECT_FALSE(std::filesystem::exists(folder / "Microsoft")) << folder;
    }
}

TEST(OnnxEnvironment, theSharedInstanceIsOneForTheProcess) {
    EXPECT_EQ(&OnnxEnvironment::shared(), &OnnxEnvironment::shared());
    EXPECT_EQ(&OnnxEnvironment::shared().getEnv(), &OnnxEnvironment::shared().getEnv());
}

} // namespace
} // namespace voxlet
