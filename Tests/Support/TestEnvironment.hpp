#pragma once

#include <filesystem>
#include <string>

namespace voxlet::test {

// The throw-away folder of this test run (set by run-isolated.sh).
std::filesystem::path testRoot();

// A folder of the source tree, the build tree or the dependency cache.
std::filesystem::path sourceDir();
std::filesystem::path buildDir();
std::filesystem::path depsDir();

// A fresh, empty folder below the test root, named after the running test.
std::filesystem::path freshFolder(const std::string& name = {});

// The value of an environment variable, or an empty string.
std::string env(const char* name);

} // namespace voxlet::test
