// org-parse [FILE]: parses Org text from FILE (or standard input when FILE is
// absent or "-") and prints the JSON form of its tree on standard output.
// Exit status 0; or 1 with the parser's refusal on standard error.
#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/OrgParser.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: org-parse [FILE]\n");
        return 2;
    }
    std::string text;
    if (argc == 2 && std::strcmp(argv[1], "-") != 0) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "org-parse: cannot read %s\n", argv[1]);
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        std::ostringstream all;
        all << std::cin.rdbuf();
        text = all.str();
    }
    try {
        const std::string json = voxlet::org::OrgDocument::parsing(text).toJSONText();
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
        return 0;
    } catch (const voxlet::org::OrgError& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        return 1;
    }
}
