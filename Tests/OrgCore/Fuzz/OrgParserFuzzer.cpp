// libFuzzer entry of the Org parser (built with VOXLET_BUILD_FUZZERS and clang):
//   build/fuzz/bin/OrgParserFuzzer -max_total_time=600 Tests/OrgCore/Fuzz/corpus
#include "OrgParserFuzzTarget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    voxlet::org::fuzz::parseOne(data, size);
    return 0;
}
