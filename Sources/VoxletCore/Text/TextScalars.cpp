#include "VoxletCore/Text/TextScalars.hpp"

#include "Base/UTF8.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace voxlet::text_detail {

bool isASCII(std::string_view text) noexcept {
    // Eight bytes at a time: no byte has its high bit set.
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

namespace {

// The offset of the scalar that ends just before `end` (well-formed text).
std::size_t previousScalarStart(std::string_view text, std::size_t end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

template <typename Predicate>
std::string_view trimmed(std::string_view text, Predicate drop) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        const UTF8Step step = stepAt(text, start);
        if (!drop(step.scalar)) break;
        start += step.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        const std::size_t previous = previousScalarStart(text, end);
        if (!drop(stepAt(text, previous).scalar)) break;
        end = previous;
    }
    return text.substr(start, end - start);
}

} // namespace

bool isNonASCIIWhiteSpace(char32_t scalar) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

bool isSpaceOrTab(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar == ' ' || scalar == '\t';
    return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

char32_t firstScalar(std::string_view text) noexcept {
    return text.empty() ? 0 : stepAt(text, 0).scalar;
}

char32_t lastScalar(std::string_view text) noexcept {
    return text.empty() ? 0 : stepAt(text, previousScalarStart(text, text.size())).scalar;
}

// The predicates go in as lambdas so that each trim inlines its test; a text
// that starts and ends with a visible ASCII character (nearly every line and
// piece) is returned at once.
namespace {
bool isVisibleASCII(char c) noexcept { return c > ' ' && c < 0x7F; }
} // namespace

std::string_view trimmedWhiteSpace(std::string_view text) noexcept {
    if (text.empty() || (isVisibleASCII(text.front()) && isVisibleASCII(text.back()))) return text;
    return trimmed(text, [](char32_t c) { return isWhiteSpace(c); });
}

std::string_view trimmedSpacesAndTabs(std::string_view text) noexcept {
    if (text.empty() || (isVisibleASCII(text.front()) && isVisibleASCII(text.back()))) return text;
    return trimmed(text, [](char32_t c) { return isSpaceOrTab(c); });
}

bool containsWhiteSpace(std::string_view text) noexcept {
    for (std::size_t offset = 0; offset < text.size();) {
        const UTF8Step step = stepAt(text, offset);
        if (isWhiteSpace(step.scalar)) return true;
        offset += step.length;
    }
    return false;
}

struct Graphemes::Iterator {
    std::unique_ptr<icu::BreakIterator> breaks;
    const icu::UnicodeString nothing;  // what the iterator points at between uses
};

// The ICU iterator is made at the first stretch that needs it: most counts
// are of ASCII or simple text, and making one costs more than many counts.
Graphemes::Graphemes() = default;

Graphemes::~Graphemes() = default;

// Two ASCII characters always have a character boundary between them, CR LF
// apart: no ASCII character extends, joins or prepends, and no rule looks
// across such a pair. So only the stretches around non-ASCII text go through
// the ICU iterator, and prose with a few accents stays on the fast path.
std::vector<std::size_t> Graphemes::boundaries(std::string_view text) {
    std::vector<std::size_t> offsets;
    boundaries(text, offsets);
    return offsets;
}

void Graphemes::boundaries(std::string_view text, std::vector<std::size_t>& offsets) {
    offsets.clear();
    if (isASCII(text) && text.find('\r') == std::string_view::npos) {
        // Every byte is a character.
        offsets.resize(text.size() + 1);
        for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = i;
        return;
    }
    const auto ascii = [&](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
    const auto asciiBreak = [&](std::size_t i) {  // a sure boundary before text[i]
        return ascii(i - 1) && ascii(i) && !(text[i - 1] == '\r' && text[i] == '\n');
    };
    offsets.push_back(0);
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t next = offset + 1;
        if (ascii(offset) && (next == text.size() || ascii(next))) {
            if (next == text.size() || asciiBreak(next)) offsets.push_back(next);
            offset = next;
            continue;
        }
        std::size_t end = next;
        while (end < text.size() && !asciiBreak(end)) ++end;
        appendMixedBoundaries(text.substr(offset, end - offset), offset, offsets);
        offset = end;
    }
}

// Scalars of break class Other take part in no rule that joins them to a
// neighbour of the same class, so a stretch made only of them (accented
// Latin, most CJK) breaks between every two scalars without asking ICU.
namespace {
bool breaksAtEveryScalar(std::string_view stretch) {
    for (std::size_t offset = 0; offset < stretch.size();) {
        const UTF8Step step = stepAt(stretch, offset);
        if (!step.valid || u_getIntPropertyValue(static_cast<UChar32>(step.scalar), UCHAR_GRAPHEME_CLUSTER_BREAK) !=
                               U_GCB_OTHER) {
            return false;
        }
        offset += step.length;
    }
    return true;
}
} // namespace

void Graphemes::appendMixedBoundaries(std::string_view stretch, std::size_t base, std::vector<std::size_t>& offsets) {
    if (breaksAtEveryScalar(stretch)) {
        for (std::size_t offset = 0; offset < stretch.size();) {
            offset += stepAt(stretch, offset).length;
            offsets.push_back(base + offset);
        }
        return;
    }
    if (!iterator_) {
        iterator_ = std::make_unique<Iterator>();
        UErrorCode created = U_ZERO_ERROR;
        iterator_->breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), created));
        if (U_FAILURE(created)) iterator_->breaks.reset();
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = nullptr;
    if (iterator_->breaks) utext = utext_openUTF8(nullptr, stretch.data(), static_cast<int64_t>(stretch.size()), &status);
    if (utext != nullptr && U_SUCCESS(status)) iterator_->breaks->setText(utext, status);
    if (utext == nullptr || U_FAILURE(status)) {
        // Without the iterator every scalar counts as a character.
        if (utext != nullptr) utext_close(utext);
        for (std::size_t offset = 0; offset < stretch.size();) {
            offset += stepAt(stretch, offset).length;
            offsets.push_back(base + offset);
        }
        return;
    }
    icu::BreakIterator& breaks = *iterator_->breaks;
    for (int32_t position = breaks.next(); position != icu::BreakIterator::DONE; position = breaks.next()) {
        offsets.push_back(base + static_cast<std::size_t>(position));
    }
    // The iterator keeps a shallow clone; point it away before the text goes.
    breaks.setText(iterator_->nothing);
    utext_close(utext);
    if (offsets.back() != base + stretch.size()) offsets.push_back(base + stretch.size());
}

std::size_t Graphemes::count(std::string_view text) {
    if (isASCII(text)) {
        // Only CR LF joins two bytes; the carriage returns are found by memchr.
        std::size_t pairs = 0;
        for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
            pairs += cr + 1 < text.size() && text[cr + 1] == '\n' ? 1 : 0;
        }
        return text.size() - pairs;
    }
    boundaries(text, offsets_);
    return offsets_.size() - 1;
}

// Counting stops once `limit` is reached: the text is measured in prefixes
// that double in size, each cut where two ASCII characters meet (a sure
// boundary that no rule looks across), so a long line costs about what its
// first `limit` characters cost.
bool Graphemes::isShorterThan(std::string_view text, std::size_t limit) {
    if (text.size() < limit) return true;
    const auto sureBreakAt = [text](std::size_t i) {
        const auto before = static_cast<unsigned char>(text[i - 1]);
        const auto after = static_cast<unsigned char>(text[i]);
        return before < 0x80 && after < 0x80 && !(before == '\r' && after == '\n');
    };
    for (std::size_t cut = 4 * limit;; cut *= 2) {
        while (cut < text.size() && !sureBreakAt(cut)) ++cut;
        if (cut >= text.size()) return count(text) < limit;
        if (count(text.substr(0, cut)) >= limit) return false;
    }
}

std::vector<std::string_view> Graphemes::characters(std::string_view text) {
    std::vector<std::string_view> result;
    characters(text, result);
    return result;
}

void Graphemes::characters(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    boundaries(text, offsets_);
    out.reserve(offsets_.size() - 1);
    for (std::size_t i = 1; i < offsets_.size(); ++i) out.push_back(text.substr(offsets_[i - 1], offsets_[i] - offsets_[i - 1]));
}

} // namespace voxlet::text_detail
