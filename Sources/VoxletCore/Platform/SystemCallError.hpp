#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <system_error>

namespace voxlet {

// A failed system call as one of the core's own errors: the domain "POSIX",
// the errno value as the code, and the text the call's std::system_error gave
// (so a log line that quotes it reads the same). The process layer reports
// with std::system_error; a module that passes such a failure on to other
// areas passes this instead.
class VOXLET_CORE_EXPORT SystemCallError : public Error {
public:
    explicit SystemCallError(const std::system_error& failure)
        : Error("POSIX", failure.code().value(), failure.what()) {}
};

} // namespace voxlet
