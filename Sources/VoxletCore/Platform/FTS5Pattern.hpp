#pragma once

#include "VoxletCore/Export.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// A full-text MATCH pattern built from a user's free text. The text is split
// by FTS5's own "ascii" tokenizer in query mode, every token is quoted as an
// FTS5 string, and the pattern is bound as a parameter: no input can add an
// operator, a column filter, a prefix or a syntax error.
class VOXLET_CORE_EXPORT FTS5Pattern {
public:
    // Most tokens in one part. FTS5 takes time that grows faster than the
    // number of terms in one expression, so a very long text is searched as
    // several smaller alternatives rather than one huge one.
    static constexpr std::size_t maximumTokensPerPart = 256;

    // The pattern that matches a row holding any token of the text: the quoted
    // tokens joined with " OR " (a repeated token once). None when the text
    // has no token (only blanks and punctuation) or FTS5 refuses the pattern.
    static std::optional<FTS5Pattern> matchingAnyToken(std::string_view text);

    // The tokens in their order, co-located tokens dropped.
    static std::vector<std::string> tokenize(std::string_view text);

    // The whole pattern.
    std::string rawPattern() const;

    // The pattern cut into alternatives: a row matches the pattern exactly
    // when it matches one of them. A short text gives one part.
    const std::vector<std::string>& parts() const noexcept { return parts_; }

private:
    explicit FTS5Pattern(std::vector<std::string> parts) : parts_(std::move(parts)) {}
    std::vector<std::string> parts_;
};

} // namespace voxlet
