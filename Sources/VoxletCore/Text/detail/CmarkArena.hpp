#pragma once

#include <cmark-gfm.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

// The memory of cmark-gfm's tree of one piece of Markdown. A parse asks for
// hundreds of thousands of small blocks (a node, its text, a delimiter) and
// hands most of them back one by one when the tree goes; from an arena each
// costs a few instructions and the lot goes at once with the tree.
//
// cmark's allocator takes no context, so the arena a thread's parse cuts
// from is the one made current on that thread by a `Use` scope. Every block
// carries a header saying where it came from: outside a scope (a literal
// made while the tree is read, say) and for large blocks it is the heap's,
// and freed there; an arena block freed while its arena is current (the
// parse's scratch) is kept for the next block of its size, and otherwise
// goes with the arena. So any block may be freed at any time, and a tree
// must only not outlive its arena.
namespace voxlet::text_detail {

class CmarkArena {
public:
    CmarkArena();
    ~CmarkArena();
    CmarkArena(const CmarkArena&) = delete;
    CmarkArena& operator=(const CmarkArena&) = delete;

    // The allocator to give the parser (and so its tree).
    static cmark_mem* allocator() noexcept;

    // While it lasts, this thread's cmark blocks are cut from `arena`.
    class Use {
    public:
        explicit Use(CmarkArena& arena) noexcept;
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        CmarkArena* previous_;
    };

    // The largest block an arena serves, header included.
    static constexpr std::size_t kLargestBlock = 4 * 1024 + 16;

    // A block of `bytes` (at most kLargestBlock) from a freed block of its
    // size or the current slab, or nullptr when the heap should serve it.
    void* take(std::size_t bytes) noexcept;
    // A block taken here with `bytes`, for the next take of its size.
    void give(void* block, std::size_t bytes) noexcept;

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static std::size_t sizeClass(std::size_t bytes) noexcept { return (bytes + 15) / 16; }
    struct SlabDeleter {
        void operator()(std::byte* slab) const noexcept;
    };
    std::vector<std::unique_ptr<std::byte, SlabDeleter>> slabs_;
    std::size_t slabSize_ = 0;
    std::size_t used_ = 0;
    std::array<FreeBlock*, kLargestBlock / 16 + 1> freed_{};
};

} // namespace voxlet::text_detail
