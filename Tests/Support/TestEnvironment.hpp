#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace voxlet::test {

// The throw-away folder of this test run (set by run-isolated.sh).
std::filesystem::path testRoot();

// A folder of the source tree, the build tree or the dependency cache.
std::filesystem::path sourceDir();
std::filesystem::path buildDir();
std::filesystem::path depsDir();

// A generated fixture of the build tree (Tools/fixtures), for example
// fixture("tiny.onnx"). Throws when it has not been generated.
std::filesystem::path fixture(const std::string& name);

// A fresh, empty folder below the test root, named after the running test.
std::filesystem::path freshFolder(const std::string& name = {});

// The value of an environment variable, or an empty string.
std::string env(const char* name);

// Sets an environment variable of this process for the life of the object and
// puts back the earlier value (or its absence) afterwards. The environment is
// shared by every thread: change it before the test starts threads.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    // Removes the variable for the life of the object.
    ScopedEnvironmentVariable(std::string name, std::nullopt_t);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace voxlet::test
