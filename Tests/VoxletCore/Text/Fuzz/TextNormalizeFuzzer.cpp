// libFuzzer entry (built with VOXLET_BUILD_FUZZERS and clang); run on a copy
// of the committed corpus, so the units it writes stay out of the tree:
//   cp -r Tests/VoxletCore/Text/Fuzz/corpus /tmp/text-corpus
//   build/fuzz/bin/TextNormalizeFuzzer -timeout=1 -max_total_time=600 /tmp/text-corpus
#include "TextFuzzTargets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    voxlet::text::fuzz::normalizeAndChunk(data, size);
    return 0;
}
