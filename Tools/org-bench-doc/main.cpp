// Writes an Org benchmark document:
//   org-bench-doc [bytes] [seed] [bench|manual|notes] > file.org
#include "OrgBenchDocument.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    // Text that does not start with a number converts to 0 here, which for notes yields just the
    // header lines; the default applies only when the argument is absent.
    const std::size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const std::string_view kind = argc > 3 ? argv[3] : "bench";
    std::string text;
    if (kind == "manual") {
        text = voxlet::org::bench::makeOrgManualDocument(bytes, seed);
    } else if (kind == "notes") {
        text = voxlet::org::bench::makeOrgNotesDocument(bytes, seed);
    } else if (kind == "bench") {
        text = voxlet::org::bench::makeOrgBenchDocument(bytes, seed);
    } else {
        // argv[3] exists here, because without it kind is "bench" and matches above. Nothing has
        // gone to standard output yet.
        std::fprintf(stderr, "org-bench-doc: unknown kind %s (bench, manual or notes)\n", argv[3]);
        return 2;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
