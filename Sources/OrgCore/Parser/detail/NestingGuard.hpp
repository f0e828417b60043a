#pragma once

namespace voxlet::org {

// Bounds the recursion of one pass: open headlines, element runs and object
// scans each hold one level.
class NestingGuard {
public:
    static constexpr int limit = 24;
    // Throws OrgError::nestingTooDeep naming file and line when the limit is reached.
    void enter(const char* file, int line) {
        if (depth_ >= limit) refuse(file, line);
        ++depth_;
    }
    void leave() { --depth_; }
    int depth() const { return depth_; }

private:
    [[noreturn]] void refuse(const char* file, int line) const;
    int depth_ = 0;
};

// One nesting level, left again on every way out.
class NestingLevel {
public:
    NestingLevel(NestingGuard& guard, const char* file, int line) : guard_(guard) { guard_.enter(file, line); }
    ~NestingLevel() { guard_.leave(); }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    NestingGuard& guard_;
};

} // namespace voxlet::org
