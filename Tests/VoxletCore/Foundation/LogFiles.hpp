#pragma once

#include "Support/Polling.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace voxlet::test {

// The whole file, or an empty text when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls until the condition that the logger's thread makes true holds, or
// ten seconds pass; true when it held.
inline bool eventually(const std::function<bool()>& condition) {
    return pollUntil(std::chrono::seconds(10), condition, std::chrono::milliseconds(2));
}

} // namespace voxlet::test
