#pragma once

namespace voxlet::app {

// Where a call was written, for the failure reports of the test store. The
// compiler fills the default arguments at the caller, as std::source_location
// would; that one needs a builtin that clang 14 lacks with libstdc++ 12.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return SourceLocation(file, line);
    }

    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }

private:
    constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}

    const char* file_;
    unsigned line_;
};

} // namespace voxlet::app
