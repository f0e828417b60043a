// Writes the Org benchmark document: org-bench-doc [bytes] [seed] > file.org
#include "OrgBenchDocument.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const std::string text = voxlet::org::bench::makeOrgBenchDocument(bytes, seed);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
