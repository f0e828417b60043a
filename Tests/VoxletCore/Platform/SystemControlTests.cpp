#include "VoxletCore/Platform/SystemControl.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace voxlet {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A hybrid processor: cpus 0-3 are two performance cores with two threads
// each, 4-5 efficiency cores.
std::filesystem::path hybridMachine() {
    const auto root = test::freshFolder();
    write(root / "sys/devices/cpu_core/cpus", "0-3\n");
    const int cores[] = {0, 0, 4, 4, 8, 9};
    for (int cpu = 0; cpu < 6; ++cpu) {
        const auto topology = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology";
        write(topology / "core_id", std::to_string(cores[cpu]) + "\n");
        write(topology / "physical_package_id", "0\n");
    }
    return root;
}

TEST(SystemControl, performanceCoresAreThePhysicalCoresTheKernelListsAsSuch) {
    const auto root = hybridMachine();
    EXPECT_EQ(SystemControl::int32Value("hw.perflevel0.physicalcpu", root), 2);
    EXPECT_EQ(SystemControl::int32Value("hw.ncpu", root), std::nullopt) << "only the one name is known";
}

TEST(SystemControl, machinesWithoutCoreTypesOrWithBadListsAnswerNothing) {
    EXPECT_EQ(SystemControl::int32Value("hw.perflevel0.physicalcpu", test::freshFolder()), std::nullopt);
    for (const char* list : {"", "3-1", "x", "0-99999999", "0,,1"}) {
        const auto root = hybridMachine();
        write(root / "sys/devices/cpu_core/cpus", list);
        EXPECT_EQ(SystemControl::int32Value("hw.perflevel0.physicalcpu", root), std::nullopt) << list;
    }
    EXPECT_GE(SystemControl::activeProcessorCount(), 1);
}

} // namespace
} // namespace voxlet
