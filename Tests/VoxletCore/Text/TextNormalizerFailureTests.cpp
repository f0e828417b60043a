// What a reading speaks when memory runs out on the way. This test program
// replaces the global operator new, so an allocation can be made to fail on
// purpose: above a size, or once at the n-th allocation.
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> largestAllowed{std::numeric_limits<std::size_t>::max()};
// The allocations left before the one that fails; negative when none fails.
std::atomic<long long> allocationsBeforeFailure{-1};
std::atomic<bool> failed{false};

bool shouldFail(std::size_t size) {
    if (size > largestAllowed.load(std::memory_order_relaxed)) return true;
    if (allocationsBeforeFailure.load(std::memory_order_relaxed) < 0) return false;
    if (allocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) != 0) return false;
    failed.store(true, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size) {
    if (shouldFail(size)) throw std::bad_alloc();
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }

namespace voxlet {
namespace {

using TextNormalizer::normalize;
using TextNormalizer::NormalizeOptions;
using TextNormalizer::NormalizePath;

struct SizeLimit {
    explicit SizeLimit(std::size_t bytes) { largestAllowed = bytes; }
    ~SizeLimit() { largestAllowed = std::numeric_limits<std::size_t>::max(); }
};

// Mostly ASCII, with one scalar beyond U+FFFF at its end.
std::string largeOrgText() {
    std::string text = "#+TITLE: Field notes\n";
    while (text.size() < 200 * 1024) text += "* Heading about tea\nSome paragraph words about the harbour.\n\n";
    return text + "\U0001F375\n";
}

// The Org parser holds a text with a scalar beyond U+FFFF as scalars of four
// bytes each: a machine that cannot spare that much still hears the text,
// through the plain-text path.
TEST(TextNormalizerFailureTests, AnOrgParseOutOfMemoryReadsThePlainText) {
    const std::string text = largeOrgText();
    std::string speech;
    NormalizePath path = NormalizePath::org;
    {
        const SizeLimit limit(3 * text.size());
        speech = normalize(text, NormalizeOptions{}, &path);
    }
    EXPECT_EQ(TextNormalizer::normalizePathName(path), "fallback");
    EXPECT_EQ(speech.rfind("Field notes.", 0), 0u) << speech.substr(0, 200);
    EXPECT_NE(speech.find("Heading about tea. Some paragraph words about the harbour."), std::string::npos);
    // Without the limit the same text goes through the Org renderer.
    normalize(text, NormalizeOptions{}, &path);
    EXPECT_EQ(TextNormalizer::normalizePathName(path), "org");
}

// Whichever single allocation fails, in whichever step and for whichever
// format, the reading still holds the words.
TEST(TextNormalizerFailureTests, AnyOneFailedAllocationStillReadsTheWords) {
    const std::string texts[] = {
        "#+TITLE: Notes\n* Plan the harbour trip :travel:\n- buy tea\n- pack\n\n| a | b |\n|---+---|\n| 1 | 2 |\n"
        "#+begin_src sh\nls\n#+end_src\n",
        "# The harbour trip\n\nSome *words* about [tea](https://example.org).\n\n- one\n- two\n\n```\ncode\n```\n",
        "<html><body><h1>The harbour trip</h1><p>Some <b>words</b> about tea.</p><ul><li>one</li></ul></body></html>",
        "The harbour trip\n\nSome words about tea, written plainly.\nA second line.\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        for (long long n = 0;; ++n) {
            failed = false;
            allocationsBeforeFailure = n;
            const std::string speech = normalize(text);
            allocationsBeforeFailure = -1;
            if (!failed) break;  // every allocation of the reading has failed once
            EXPECT_NE(speech.find("harbour trip"), std::string::npos) << "allocation " << n << ": " << speech;
        }
    }
}

} // namespace
} // namespace voxlet
