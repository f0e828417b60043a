#include "OrgCore/Renderer/detail/OrgGraphemes.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

namespace voxlet::org {

namespace {

// One character break iterator per thread, made on first use: creating one
// costs far more than a table cell's count.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return breaks.get();
}

// The iterator set on the text, or null when ICU cannot serve.
struct BreaksOverText {
    explicit BreaksOverText(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
        breaks = characterBreaks();
        if (U_FAILURE(status) || breaks == nullptr) {
            breaks = nullptr;
            return;
        }
        breaks->setText(&utext, status);
        if (U_FAILURE(status)) breaks = nullptr;
    }
    ~BreaksOverText() { utext_close(&utext); }
    BreaksOverText(const BreaksOverText&) = delete;
    BreaksOverText& operator=(const BreaksOverText&) = delete;

    UText utext = UTEXT_INITIALIZER;
    icu::BreakIterator* breaks = nullptr;
};

bool isASCII(unsigned char c) { return c < 0x80; }

} // namespace

std::size_t graphemeCount(std::string_view text) {
    // Within ASCII only a CR before an LF joins two bytes into one character.
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i < text.size() && isASCII(static_cast<unsigned char>(text[i])); ++i) {
        if (!(text[i] == '\n' && i > 0 && text[i - 1] == '\r')) ++count;
    }
    if (i == text.size()) return count;
    // The rest goes to ICU from the character holding the first non-ASCII
    // byte (an ASCII letter before a combining mark belongs to it).
    std::size_t from = i > 0 ? i - 1 : 0;
    if (i > 0) --count;
    BreaksOverText over(text.substr(from));
    if (over.breaks == nullptr) return count + (text.size() - from);
    for (int32_t at = over.breaks->next(); at != icu::BreakIterator::DONE; at = over.breaks->next()) ++count;
    return count;
}

std::size_t lastGraphemeStart(std::string_view text) {
    if (text.empty()) return 0;
    const std::size_t last = text.size() - 1;
    const auto c = static_cast<unsigned char>(text[last]);
    if (isASCII(c) && !(c == '\n' && last > 0 && text[last - 1] == '\r')) return last;
    BreaksOverText over(text);
    if (over.breaks == nullptr) return last;
    const int32_t start = over.breaks->preceding(static_cast<int32_t>(text.size()));
    return start == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(start);
}

} // namespace voxlet::org
