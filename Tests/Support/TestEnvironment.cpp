/*
 * Gives tests their folders and environment variables. The fixed folders come from variables that
 * must be set before the run, and fixtures and work folders are built on top of them. The scoped
 * variable saves the earlier state on construction and puts it back on destruction, so nested
 * objects for one name must end in reverse order.
 */
#include "TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace voxlet::test {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

static std::filesystem::path required(const char* name) {
    auto value = env(name);
    // An empty value counts as unset; otherwise the paths built on it would become relative to the
    // current directory.
    if (value.empty()) {
        throw std::runtime_error(std::string(name) + " is not set: run the tests through ctest");
    }
    return value;
}

std::filesystem::path testRoot() { return required("VOXLET_TEST_ROOT"); }
std::filesystem::path sourceDir() { return required("VOXLET_SOURCE_DIR"); }
std::filesystem::path buildDir() { return required("VOXLET_BUILD_DIR"); }
std::filesystem::path depsDir() { return required("VOXLET_DEPS"); }

std::filesystem::path fixture(const std::string& name) {
    auto path = buildDir() / "fixtures" / name;
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error("fixture " + path.string() + " is missing: build the VoxletFixtures target");
    }
    return path;
}

std::filesystem::path freshFolder(const std::string& name) {
    // Shared by all names within the process: freshFolder("pulse") followed by freshFolder("bus")
    // gives pulse-0 and bus-1.
    static std::atomic<int> counter{0};
    std::string base = name;
    if (base.empty()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = info ? std::string(info->test_suite_name()) + "." + info->name() : "folder";
    }
    for (auto& c : base) {
        // Names of parameterised tests contain slashes, which would otherwise create nested
        // folders.
        if (c == '/') c = '_';
    }
    auto path = testRoot() / "work" / (base + "-" + std::to_string(counter++));
    // The counter starts at 0 in every process, so an earlier process may have left a folder of
    // the same name.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
    // Copied before setenv, which may invalidate the pointer getenv returned. An empty optional
    // means the variable was absent, which differs from present but empty.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, std::nullopt_t) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::unsetenv(name_.c_str());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

} // namespace voxlet::test
