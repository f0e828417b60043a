/*
 * Checks emoji stripping, the hardware probes, the replaceable hardware provider and the
 * elapsed-time helper. The probe tests build a small fake root folder, hand it to
 * DefaultHardwareProvider and compare its answers with the text written there, so results do not
 * depend on the machine; one further test reads the real system. The provider tests work on state
 * shared by the whole process, so they put the default back with reset before they end. Time comes
 * from a test clock that moves when told to, and nothing sleeps.
 */
#include "VoxletCore/Extensions/ClockExtensions.hpp"
#include "VoxletCore/Foundation/EmojiUtils.hpp"
#include "VoxletCore/Foundation/HardwareCapabilities.hpp"

#include "Concurrency/TestClock.hpp"
#include "FakeFileManager.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Joiners, variation selectors and the keycap mark go together with the emoji they belong to,
// while ordinary text around them stays. The heart keeps its base character and loses the selector
// alone, and a digit survives its keycap: "1" plus two marks becomes "1". The 0xFF byte is not
// valid UTF-8 and must come through unchanged.
TEST(EmojiUtilsTest, StripsEmojiPresentationScalarsAndTheirJoiners) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"no emoji", "Hello, world \u2014 caf\u00E9 \u4E2D\u6587", "Hello, world \u2014 caf\u00E9 \u4E2D\u6587"},
        {"single emoji", "Done \U0001F389!", "Done !"},
        // man, ZWJ, woman, ZWJ, girl, ZWJ, boy
        {"family", "a\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466b", "ab"},
        {"keycap", "press 1\uFE0F\u20E3 now", "press 1 now"},
        {"heart with selector", "I \u2764\uFE0F it", "I \u2764 it"},
        {"text-style selector", "\u263A\uFE0E", "\u263A"},
        {"flag", "\U0001F1E9\U0001F1EA", ""},
        {"skin tone", "\U0001F44D\U0001F3FD ok", " ok"},
        {"ill-formed bytes kept", "a\xFF\U0001F600b", "a\xFF" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(EmojiUtils::stripEmojis(c.in), c.out) << c.name;
}

// A fake /proc and /etc below a test folder.
fs::path fakeRoot(const std::string& cpuinfo, const std::string& machineID, const std::string& statm) {
    // An empty argument leaves its file out altogether, so a test can tell a missing file from one
    // with unusable content. Each stream is a temporary that closes at the end of its statement,
    // so the text is on disk before a probe opens it.
    const fs::path root = test::freshFolder();
    fs::create_directories(root / "proc/self");
    fs::create_directories(root / "etc");
    if (!cpuinfo.empty()) std::ofstream(root / "proc/cpuinfo") << cpuinfo;
    if (!machineID.empty()) std::ofstream(root / "etc/machine-id") << machineID;
    if (!statm.empty()) std::ofstream(root / "proc/self/statm") << statm;
    return root;
}

TEST(HardwareProbesTest, ReadTheKernelsFiles) {
    // Two processors with different model names show that the first one wins. The padding around
    // the brand, two spaces before and one after, must be trimmed, as must the newline that ends
    // the machine id.
    const DefaultHardwareProvider probes(fakeRoot(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:  Intel(R) Xeon(R) CPU @ 2.20GHz \nflags\t: fpu\n"
        "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: other\n",
        "0123456789abcdef0123456789abcdef\n", "12345 250 40 1 0 100 0\n"));
    EXPECT_FALSE(probes.isAppleSilicon());
    EXPECT_FALSE(probes.hasNeuralEngine());
    EXPECT_TRUE(probes.isIntel());
    EXPECT_EQ(probes.processorBrand(), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(probes.deviceIdentifier(), "0123456789abcdef0123456789abcdef");
    // The second number of statm counts resident pages, not bytes. With 4096-byte pages, 250
    // becomes 1,024,000; the page size is asked of the system because it differs between machines.
    EXPECT_EQ(probes.reportMemoryUsage(), 250u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

TEST(HardwareProbesTest, MissingFilesGiveTheFallbacks) {
    const DefaultHardwareProvider probes(fakeRoot("", "", ""));
    EXPECT_FALSE(probes.isIntel());
    EXPECT_EQ(probes.processorBrand(), "Unknown");
    EXPECT_EQ(probes.deviceIdentifier(), "unknown-device");
    EXPECT_EQ(probes.reportMemoryUsage(), 0u);

    // Here the files exist but hold nothing usable: cpuinfo has neither a vendor nor a model line,
    // the machine id is a bare newline, and statm has no second number. The answers must match
    // those for missing files.
    const DefaultHardwareProvider arm(fakeRoot("processor\t: 0\nBogoMIPS\t: 50.00\nCPU implementer\t: 0x41\n", "\n", "x"));
    EXPECT_FALSE(arm.isIntel());
    EXPECT_EQ(arm.processorBrand(), "Unknown");
    EXPECT_EQ(arm.deviceIdentifier(), "unknown-device");
    EXPECT_EQ(arm.reportMemoryUsage(), 0u);
}

TEST(HardwareProbesTest, FilesTheManagerCannotOpenGiveTheFallbacks) {
    // The files hold readable values, so a fallback answer can come about only through the manager
    // refusing to open them. The throw must stay inside the probe, which turns it into its usual
    // fallback.
    const fs::path root = fakeRoot("vendor_id\t: GenuineIntel\nmodel name\t: Intel\n", "abc\n", "1 2\n");
    test::FakeFileManager fileManager;
    fileManager.onOpen = [](const fs::path& path, bool) { throw FileManagerError(EACCES, "denied: " + path.string()); };
    const DefaultHardwareProvider probes(root, fileManager);
    EXPECT_FALSE(probes.isIntel());
    EXPECT_EQ(probes.processorBrand(), "Unknown");
    EXPECT_EQ(probes.deviceIdentifier(), "unknown-device");
    EXPECT_EQ(probes.reportMemoryUsage(), 0u);
    // The four calls above make four opens in total, failed ones included. A probe that went to
    // the disk directly would leave the count short.
    EXPECT_EQ(fileManager.count("openForReading"), 4u) << "every probe reads through the manager";
}

TEST(HardwareProbesTest, ThisMachineAnswers) {
    const DefaultHardwareProvider probes;
    EXPECT_FALSE(probes.isAppleSilicon());
    EXPECT_FALSE(probes.processorBrand().empty());
    // This process holds at least a megabyte.
    EXPECT_GT(probes.reportMemoryUsage(), 1u << 20);
}

// Gives answers that the built-in provider is not expected to give here: Apple Silicon and Intel
// at once, and a memory figure of 42 bytes, which is no whole number of pages. A test can
// therefore tell which provider replied.
class FixedHardware : public HardwareCapabilityProviding {
public:
    bool isAppleSilicon() const override { return true; }
    bool isIntel() const override { return true; }
    bool hasNeuralEngine() const override { return true; }
    std::string processorBrand() const override { return "Test CPU"; }
    std::string deviceIdentifier() const override { return "test-device"; }
    std::uint64_t reportMemoryUsage() const override { return 42; }
};

TEST(HardwareCapabilitiesTest, AnswersFromTheInstalledProviderUntilReset) {
    // The installed provider stays in force for the process until reset. The checks are EXPECT,
    // not ASSERT, so a failed one still lets the reset below run and later tests do not inherit
    // this provider.
    HardwareCapabilities::setProvider(std::make_shared<FixedHardware>());
    EXPECT_TRUE(HardwareCapabilities::isAppleSilicon());
    EXPECT_TRUE(HardwareCapabilities::hasNeuralEngine());
    EXPECT_EQ(HardwareCapabilities::processorBrand(), "Test CPU");
    EXPECT_EQ(HardwareCapabilities::deviceIdentifier(), "test-device");
    EXPECT_EQ(HardwareCapabilities::reportMemoryUsage(), 42u);
    HardwareCapabilities::reset();
    EXPECT_FALSE(HardwareCapabilities::isAppleSilicon());
    EXPECT_FALSE(HardwareCapabilities::hasNeuralEngine());
    EXPECT_NE(HardwareCapabilities::processorBrand(), "Test CPU");
    EXPECT_NE(HardwareCapabilities::reportMemoryUsage(), 42u);
}

// No value is checked, because the reader may see either provider at a given moment. The test
// fails through a crash or a hang, or through a report when it runs under a thread sanitizer.
TEST(HardwareCapabilitiesTest, ProviderSwapsAreSafeWhileOtherThreadsRead) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) (void)HardwareCapabilities::processorBrand();
    });
    for (int i = 0; i < 200; ++i) {
        HardwareCapabilities::setProvider(std::make_shared<FixedHardware>());
        HardwareCapabilities::reset();
    }
    // The flag must be set before the join, or the reader would loop for ever and the join would
    // not return. A std::thread destroyed while still joinable ends the process.
    stop = true;
    reader.join();
}

TEST(NowProviderTest, MeasuresTheAdvancesSinceItWasMade) {
    concurrency::TestClock clock;
    clock.advance(5s);
    // The clock already stands at 5 s, so a provider that measured from the clock's origin would
    // answer 5 s here instead of zero. After the two advances it must answer 250 + 1000 = 1250 ms.
    const auto elapsed = makeNowProvider(clock);
    EXPECT_EQ(elapsed(), concurrency::Clock::Duration::zero());
    clock.advance(250ms);
    clock.advance(1s);
    EXPECT_EQ(elapsed(), std::chrono::milliseconds(1250));
}

} // namespace
} // namespace voxlet
