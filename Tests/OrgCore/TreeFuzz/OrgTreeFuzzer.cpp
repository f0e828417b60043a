// libFuzzer entry of the JSON tree reader (built with VOXLET_BUILD_FUZZERS and clang):
//   build/fuzz/bin/OrgTreeFuzzer -max_total_time=600 Tests/OrgCore/TreeFuzz/corpus
#include "OrgTreeFuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    voxlet::org::fuzz::readTreeOne(data, size);
    return 0;
}
