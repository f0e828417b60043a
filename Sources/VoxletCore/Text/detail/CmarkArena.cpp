#include "VoxletCore/Text/detail/CmarkArena.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace voxlet::text_detail {

namespace {

// Before every block; sixteen bytes, so blocks keep malloc's alignment.
struct Header {
    CmarkArena* arena;   // the block's arena, or null for the heap's
    std::uint32_t size;  // of an arena block
    std::uint32_t magic;
};
static_assert(sizeof(Header) == 16);

constexpr std::uint32_t kMagic = 0x56434D41;  // checked on every realloc and free
constexpr std::size_t kSlabBytes = 64 * 1024;
// Larger blocks (a long paragraph's text, a code block) come from the heap,
// so growing one by realloc leaves no copies behind in a slab.
constexpr std::size_t kLargestArenaBlock = CmarkArena::kLargestBlock - sizeof(Header);

// Read on every block: the initial-exec model keeps it a plain load (the
// library is linked, never opened late).
thread_local CmarkArena* tCurrent __attribute__((tls_model("initial-exec"))) = nullptr;

Header* headerOf(void* block) noexcept { return static_cast<Header*>(block) - 1; }

// cmark's own allocator ends the process when memory runs out; so does this
// one, since cmark does not check what it is given.
void* checked(void* block) noexcept {
    if (block == nullptr) std::abort();
    return block;
}

void* allocate(std::size_t bytes, bool zeroed) noexcept {
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * sizeof(Header)) std::abort();
    void* raw = nullptr;
    CmarkArena* arena = nullptr;
    if (tCurrent != nullptr && bytes <= kLargestArenaBlock) {
        raw = tCurrent->take(sizeof(Header) + bytes);
        if (raw != nullptr) arena = tCurrent;
        if (raw != nullptr && zeroed) std::memset(static_cast<Header*>(raw) + 1, 0, bytes);
    }
    if (raw == nullptr) raw = checked(zeroed ? std::calloc(1, sizeof(Header) + bytes) : std::malloc(sizeof(Header) + bytes));
    auto* header = static_cast<Header*>(raw);
    *header = Header{arena, static_cast<std::uint32_t>(arena != nullptr ? bytes : 0), kMagic};
    return header + 1;
}

void* arenaCalloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) std::abort();
    return allocate(count * size, true);
}

void arenaFree(void* block);

void* arenaRealloc(void* block, std::size_t bytes) {
    if (block == nullptr) return allocate(bytes, false);
    Header* header = headerOf(block);
    if (header->magic != kMagic) std::abort();
    if (header->arena == nullptr) {
        if (bytes > std::numeric_limits<std::size_t>::max() - sizeof(Header)) std::abort();
        header = static_cast<Header*>(checked(std::realloc(header, sizeof(Header) + bytes)));
        return header + 1;
    }
    if (bytes <= header->size) return block;
    void* moved = allocate(bytes, false);
    std::memcpy(moved, block, header->size);
    arenaFree(block);
    return moved;
}

void arenaFree(void* block) {
    if (block == nullptr) return;
    Header* header = headerOf(block);
    if (header->magic != kMagic) std::abort();
    if (header->arena == nullptr) {
        std::free(header);
    } else if (header->arena == tCurrent) {
        header->magic = 0;
        header->arena->give(header, sizeof(Header) + header->size);
    }
}

cmark_mem gAllocator{arenaCalloc, arenaRealloc, arenaFree};

} // namespace

void CmarkArena::SlabDeleter::operator()(std::byte* slab) const noexcept { std::free(slab); }

CmarkArena::CmarkArena() = default;

CmarkArena::~CmarkArena() = default;

cmark_mem* CmarkArena::allocator() noexcept { return &gAllocator; }

CmarkArena::Use::Use(CmarkArena& arena) noexcept : previous_(tCurrent) { tCurrent = &arena; }

CmarkArena::Use::~Use() { tCurrent = previous_; }

void* CmarkArena::take(std::size_t bytes) noexcept {
    if (FreeBlock*& freed = freed_[sizeClass(bytes)]; freed != nullptr) {
        FreeBlock* block = freed;
        freed = block->next;
        return block;
    }
    const std::size_t rounded = sizeClass(bytes) * 16;
    if (used_ + rounded > slabSize_) {
        auto* slab = static_cast<std::byte*>(std::malloc(kSlabBytes));
        if (slab == nullptr) return nullptr;  // the heap is asked instead
        try {
            slabs_.emplace_back(slab);
        } catch (...) {
            std::free(slab);
            return nullptr;
        }
        slabSize_ = kSlabBytes;
        used_ = 0;
    }
    void* block = slabs_.back().get() + used_;
    used_ += rounded;
    return block;
}

void CmarkArena::give(void* block, std::size_t bytes) noexcept {
    FreeBlock*& freed = freed_[sizeClass(bytes)];
    freed = new (block) FreeBlock{freed};
}

} // namespace voxlet::text_detail
