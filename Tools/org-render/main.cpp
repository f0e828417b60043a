// org-render [FILE]: reads the JSON form of an Org tree from FILE (or standard
// input when FILE is absent or "-") and writes its Org text on standard
// output. Exit status 0; or 1 with the refusal on standard error.
//
//   org-parse notes.org | org-render    the round trip on the command line
#include "OrgCore/Renderer/OrgRenderer.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/OrgJSON.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: org-render [FILE]\n");
        return 2;
    }
    std::string text;
    if (argc == 2 && std::strcmp(argv[1], "-") != 0) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "org-render: cannot read %s\n", argv[1]);
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        std::ostringstream all;
        all << std::cin.rdbuf();
        text = all.str();
    }
    try {
        // The tree's own reader, with its depth limit, then the renderer.
        const std::string org = voxlet::org::renderOrg(voxlet::org::OrgJSON::fromText(text));
        std::fwrite(org.data(), 1, org.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    } catch (const voxlet::org::OrgError& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        return 1;
    }
}
