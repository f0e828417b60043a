#include "TextFuzzTargets.hpp"

#include "Base/UTF8.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "VoxletCore/Text/OrgSpeechRenderer.hpp"
#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace voxlet::text::fuzz {

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "text fuzz: %s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 400)),
                 detail.data());
    std::abort();
}

std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

std::size_t characters(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    static std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    breaks->setText(unicode);
    std::size_t count = 0;
    for (int32_t p = breaks->next(); p != icu::BreakIterator::DONE; p = breaks->next()) ++count;
    return count;
}

// What the pipeline hands a renderer: repaired, without invisible characters
// or placeholder marks.
std::string cleaned(const std::uint8_t* data, std::size_t size) {
    return TextNormalizer::cleanInvisibleCharacters(replacingInvalidUTF8(std::string(asText(data, size))));
}

bool holdsPlaceholderMark(std::string_view text) {
    return text.find("\xEE\x80\x80") != std::string_view::npos || text.find("\xEE\x80\x81") != std::string_view::npos;
}

void checkSpeech(const std::string& speech) {
    if (!isValidUTF8(speech)) fail("speech is not UTF-8", speech);
    if (holdsPlaceholderMark(speech)) fail("a placeholder survived", speech);
}

// Restores the renderer's pieces the way the pipeline does; nothing of a
// placeholder may be left.
void checkRendered(const std::string& rendered, const TextNormalizer::ProtectedSpeech& segments) {
    const std::string restored = segments.restore(rendered);
    if (holdsPlaceholderMark(restored)) fail("a placeholder was not restored", restored);
}

} // namespace

void normalizeAndChunk(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = asText(data, size);
    const bool flag = size > 0 && (data[0] & 1) != 0;
    const std::string speech = TextNormalizer::normalize(text, !flag, flag, flag);
    checkSpeech(speech);
    for (int maxLen : {300, 120}) {
        const std::vector<std::string> chunks = chunkText(speech, maxLen);
        if (chunks.empty()) fail("no chunk at all", speech);
        for (const std::string& chunk : chunks) {
            if (characters(chunk) > static_cast<std::size_t>(maxLen)) fail("chunk too long", chunk);
        }
    }
}

void markdownPath(const std::uint8_t* data, std::size_t size) {
    const std::string text = cleaned(data, size);
    for (bool ignoreLinks : {false, true}) {
        TextNormalizer::ProtectedSpeech segments;
        if (auto rendered = TextNormalizer::markdownSpeechText(text, ignoreLinks, segments)) {
            checkRendered(*rendered, segments);
        }
    }
}

void htmlPath(const std::uint8_t* data, std::size_t size) {
    const std::string text = cleaned(data, size);
    TextNormalizer::ProtectedSpeech segments;
    if (auto rendered = TextNormalizer::htmlSpeechText(text, segments)) checkRendered(*rendered, segments);
}

void orgPath(const std::uint8_t* data, std::size_t size) {
    const std::string text = cleaned(data, size);
    try {
        const org::OrgDocument document = org::parseOrgDocument(text);
        TextNormalizer::ProtectedSpeech segments;
        OrgSpeechRenderer renderer(text, segments);
        checkRendered(renderer.renderNodes(document.children), segments);
    } catch (const org::OrgError&) {
        // A refusal: the pipeline reads such a text through its fallback.
    }
}

} // namespace voxlet::text::fuzz
