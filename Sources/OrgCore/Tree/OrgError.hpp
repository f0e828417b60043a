#pragma once

#include <string>
#include <string_view>

#include "Base/Error.hpp"

namespace voxlet::org {

// The one error type of the Org library. Each case carries one message,
// which is the whole content of the error (it is also the description).
class OrgError : public voxlet::Error {
public:
    enum class Case {
        notImplemented,  // the parser reached syntax it does not handle
        malformedTree,   // a JSON tree does not have the tree form, or cannot be rendered
        nestingTooDeep,  // the parser's nesting guard tripped
    };

    static OrgError notImplemented(std::string message) { return OrgError(Case::notImplemented, std::move(message)); }
    static OrgError malformedTree(std::string message) { return OrgError(Case::malformedTree, std::move(message)); }
    static OrgError nestingTooDeep(std::string message) { return OrgError(Case::nestingTooDeep, std::move(message)); }

    // notImplemented with the message: description, " [", file, ":", line, "]".
    // file names the raising source as module and file ("OrgCore/ParserDocument").
    // Builds the error only; the caller throws it.
    static OrgError unimplemented(std::string_view description, std::string_view file, unsigned long line);

    Case kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return description(); }

    friend bool operator==(const OrgError& a, const OrgError& b) noexcept {
        return a.kind_ == b.kind_ && a.message() == b.message();
    }

private:
    OrgError(Case kind, std::string message);

    Case kind_;
};

} // namespace voxlet::org
