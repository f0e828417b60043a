#pragma once

// Readable values in failure messages of the model tests. Every test file
// that compares these types includes this header: gtest's printer templates
// must see the same PrintTo in every file of one test program.

#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Platform/ShellCommandProviding.hpp"

#include <ostream>

namespace voxlet {

inline void PrintTo(const ModelError& error, std::ostream* out) { *out << "ModelError(" << error.description() << ")"; }

inline void PrintTo(const ModelState& state, std::ostream* out) {
    static const char* names[] = {"missing", "downloading", "error", "initializing", "ready"};
    *out << "ModelState." << names[static_cast<int>(state.kind())];
    if (const auto* error = state.modelError()) *out << "(" << error->description() << ")";
    if (const auto* progress = state.downloadProgress()) *out << "(" << *progress << ")";
}

inline void PrintTo(const ShellResult& result, std::ostream* out) {
    *out << "ShellResult(status " << result.terminationStatus;
    if (result.terminationSignal) {
        *out << ", signal " << *result.terminationSignal;
    }
    *out << ", output \"" << result.output << "\", error \"" << result.error << "\")";
}

} // namespace voxlet
