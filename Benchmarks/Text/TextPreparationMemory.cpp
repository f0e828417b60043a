// The peak heap of one reading's text preparation (normalize, then chunk) over
// realistic Markdown, Org, HTML and plain text of 1 MB and 10 MB, and over the
// hostile shapes at 1 MB, as a multiple of the input's size (the goal: at most
// 10 times). Every allocation of the process, C libraries included, is counted
// through the malloc family, so the tool is built only without sanitizers.
//   cmake --build --preset release --target TextPreparationMemory
//   build/release/bin/TextPreparationMemory [MEGABYTES...]
#include "TextBenchmarkDocuments.hpp"

#include "VoxletCore/Text/SpeechChunking.hpp"
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void counted(long long delta) {
    const long long now = liveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

long long usable(void* pointer) { return pointer == nullptr ? 0 : static_cast<long long>(malloc_usable_size(pointer)); }

void* allocated(void* pointer) {
    counted(usable(pointer));
    return pointer;
}

} // namespace

extern "C" {
void* malloc(std::size_t size) { return allocated(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return allocated(__libc_calloc(count, size)); }
void* realloc(void* pointer, std::size_t size) {
    const long long before = usable(pointer);
    void* moved = __libc_realloc(pointer, size);
    if (moved != nullptr || size == 0) counted(usable(moved) - before);
    return moved;
}
void free(void* pointer) {
    counted(-usable(pointer));
    __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size) { return allocated(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* pointer = memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
}

namespace {

using namespace voxlet;

// The peak heap above what was live before the preparation began.
long long preparationPeak(const std::string& text) {
    const long long before = liveBytes.load();
    peakBytes.store(before);
    {
        const std::string speech = TextNormalizer::normalize(text);
        const std::vector<std::string> chunks = chunkText(speech, 300);
        if (chunks.empty() && !speech.empty()) std::abort();
    }
    return peakBytes.load() - before;
}

void report(std::string_view name, const std::string& text) {
    const long long peak = preparationPeak(text);
    const double ratio = static_cast<double>(peak) / static_cast<double>(text.size());
    std::printf("%-28.*s %10zu bytes  peak %11lld bytes  %6.2f x%s\n", static_cast<int>(name.size()), name.data(),
                text.size(), peak, ratio, ratio > 10.0 ? "  above 10 x" : "");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> megabytes;
    for (int i = 1; i < argc; ++i) megabytes.push_back(static_cast<std::size_t>(std::strtoul(argv[i], nullptr, 10)));
    if (megabytes.empty()) megabytes = {1, 10};
    for (const std::size_t size : megabytes) {
        for (const bench::TextFormat format : bench::kTextFormats) {
            const std::string text = bench::textDocument(format, size << 20);
            report(std::string(bench::textFormatName(format)) + " " + std::to_string(size) + " MB", text);
        }
    }
    for (const auto& [name, text] : bench::hostileTexts(1 << 20)) report("hostile " + name, text);
    return 0;
}
