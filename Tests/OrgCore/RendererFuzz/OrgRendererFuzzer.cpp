// libFuzzer entry of the Org renderer (built with VOXLET_BUILD_FUZZERS and clang):
//   build/fuzz/bin/OrgRendererFuzzer -max_total_time=600 <copy of Tests/OrgCore/RendererFuzz/corpus>
#include "OrgRendererFuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    voxlet::org::fuzz::renderOne(data, size);
    return 0;
}
