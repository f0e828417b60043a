/*
 * Checks how a downloader's configuration is worked out and what it then sends.
 * Configuration::live combines a map of variables, a flag for running under tests, an optional
 * port and a session id with the process environment, and picks either the real host or a loopback
 * one. The resulting base address then decides whether headers() yields anything and how url()
 * builds addresses. Tests that depend on a process variable set or clear it through
 * ScopedVariable, because the environment is shared by the whole process.
 */
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/ModelDownloaderConfiguration.hpp"
#include "VoxletCore/Models/ModelsBaseURL.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace voxlet {
namespace {

using Configuration = ModelDownloaderConfiguration;

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // A null value removes the variable for the scope. Only the pointer to the name is kept, so
    // the name must outlive the object; string literals do.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The old value is copied because the setenv or unsetenv below may invalidate the
            // pointer getenv returned.
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was unset before is removed again, not left as an empty string.
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ModelDownloaderConfigurationTests, TheTestSetUpSuppliesTheLoopbackKey) {
    EXPECT_EQ(std::getenv("LOCAL_S3_AUTH_KEY"), std::string("lamp-oak"))
        << "the model tests' environment holds the loopback host's key";
}

TEST(ModelDownloaderConfigurationTests, OutsideTestsTheRealHostIsUsedWithoutKey) {
    // Clears any override of the base address in the process environment, which would otherwise
    // replace the expected default.
    ScopedVariable base(modelsBaseURLEnvironmentVariable, nullptr);
    const auto configuration = Configuration::live({}, false, std::nullopt, "S");
    EXPECT_EQ(configuration.baseURL, std::string(Constants::Models::modelsDatasetBaseURL));
    EXPECT_TRUE(configuration.authKey.empty());
    EXPECT_TRUE(configuration.headers().empty());
    EXPECT_FALSE(configuration.warning);
    EXPECT_EQ(configuration.requestTimeout, std::chrono::seconds(60));
    EXPECT_EQ(configuration.resourceTimeout, std::chrono::seconds(3600));
}

TEST(ModelDownloaderConfigurationTests, LocalTestModeTalksToTheLoopbackHost) {
    // With the process variable gone, port 9123 can only have come from the map passed to live().
    ScopedVariable port("LOCAL_S3_PORT", nullptr);
    const auto inTests = Configuration::live({{"LOCAL_S3_PORT", "9123"}}, true, std::nullopt, "session-1");
    EXPECT_EQ(inTests.baseURL, "http://127.0.0.1:9123/");
    EXPECT_EQ(inTests.authKey, "lamp-oak");
    EXPECT_EQ(inTests.headers(), (std::vector<std::pair<std::string, std::string>>{
                                     {"X-VX-Auth-Key", "lamp-oak"}, {"X-VX-Session-ID", "session-1"}}));
    EXPECT_FALSE(inTests.warning);

    // Asked for outside a test run it still works, with a warning line.
    const auto requested = Configuration::live({{"USE_LOCAL_S3", "true"}}, false, std::string("7000"), "S");
    EXPECT_EQ(requested.baseURL, "http://127.0.0.1:7000/");
    ASSERT_TRUE(requested.warning);
    EXPECT_NE(requested.warning->find("USE_LOCAL_S3"), std::string::npos);

    // Only the exact text "true" switches the mode on. 8087 is the port used when none is given,
    // so that is the address which must not appear.
    const auto notExactlyTrue = Configuration::live({{"USE_LOCAL_S3", "TRUE"}}, false, std::nullopt, "S");
    EXPECT_NE(notExactlyTrue.baseURL, "http://127.0.0.1:8087/");
}

TEST(ModelDownloaderConfigurationTests, WithoutAKeyNoTestHeadersAreSent) {
    ScopedVariable key("LOCAL_S3_AUTH_KEY", nullptr);
    ScopedVariable root("PROJECT_ROOT", nullptr);
    const auto configuration = Configuration::live({}, true, std::nullopt, "S");
    EXPECT_EQ(configuration.baseURL, "http://127.0.0.1:8087/");
    EXPECT_TRUE(configuration.headers().empty());
}

TEST(ModelDownloaderConfigurationTests, TestHeadersNeverLeaveThisMachine) {
    Configuration configuration;
    configuration.authKey = "lamp-oak";
    configuration.sessionId = "S";
    // The second address begins with the loopback digits but is an ordinary host name, so
    // comparing prefixes would wrongly send the key there. A private network address does not
    // count as loopback either.
    for (const char* base : {"https://models.example.org/", "http://127.0.0.1.example.org/", "http://10.0.0.1/"}) {
        SCOPED_TRACE(base);
        configuration.baseURL = base;
        EXPECT_TRUE(configuration.headers().empty());
    }
    // The whole 127.x.x.x range counts as this machine, as do localhost and the bracketed IPv6
    // form.
    for (const char* base : {"http://127.0.0.1:8087/", "http://localhost:1/", "http://[::1]:80/", "http://127.1.2.3/"}) {
        SCOPED_TRACE(base);
        configuration.baseURL = base;
        EXPECT_EQ(configuration.headers().size(), 2u);
    }
}

TEST(ModelDownloaderConfigurationTests, OnlyHttpAddressesAreUsable) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"https://host/models/", true}, {"http://127.0.0.1:8087/", true}, {"ftp://host/", false},
        {"file:///srv/models/", false}, {"not an address", false},        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Configuration::validatedBaseURL(c.text).has_value(), c.valid);
    }
    // An unusable override leaves the base address empty; live() does not fall back to the default
    // host.
    ScopedVariable base(modelsBaseURLEnvironmentVariable, "file:///etc/");
    EXPECT_FALSE(Configuration::live({}, false, std::nullopt, "S").baseURL);
}

TEST(ModelDownloaderConfigurationTests, KeysBecomePathsWithEachSegmentEncoded) {
    Configuration configuration;
    configuration.baseURL = "http://h/base/";
    EXPECT_EQ(configuration.url("models/supertonic/onnx/tts.json"), "http://h/base/models/supertonic/onnx/tts.json");
    // Slashes stay as separators while the other special characters are escaped byte by byte: the
    // two UTF-8 bytes c3 bc become %C3%BC, and "?", "#" and "%" become %3F, %23 and %25. Left raw,
    // "?" or "#" would end the path early.
    EXPECT_EQ(configuration.url("models/a b/\xc3\xbc?#%.bin"), "http://h/base/models/a%20b/%C3%BC%3F%23%25.bin");
    // A base without a trailing slash gets one before the key is appended, giving the same form as
    // above.
    configuration.baseURL = "http://h/base";
    EXPECT_EQ(configuration.url("manifest.json"), "http://h/base/manifest.json");
    configuration.baseURL.reset();
    EXPECT_EQ(configuration.url("manifest.json"), std::nullopt);
}

} // namespace
} // namespace voxlet
