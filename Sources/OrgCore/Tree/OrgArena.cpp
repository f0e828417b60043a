#include "OrgCore/Tree/detail/OrgArena.hpp"

#include <algorithm>

namespace voxlet::org::detail {

thread_local OrgArena* OrgArena::current_ = nullptr;

struct OrgArena::Block {
    Block* previous;
};

OrgArena::~OrgArena() {
    while (blocks_ != nullptr) {
        Block* previous = blocks_->previous;
        ::operator delete(static_cast<void*>(blocks_));
        blocks_ = previous;
    }
}

// A new block that holds at least `bytes` at `alignment`; blocks double in
// size up to 64 KiB, so a small parse takes little and a large one few.
void* OrgArena::grow(std::size_t bytes, std::size_t alignment) {
    constexpr std::size_t header = (sizeof(Block) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    const std::size_t size = std::max(nextBlockSize_, header + bytes + alignment);
    nextBlockSize_ = std::min<std::size_t>(nextBlockSize_ * 2, 64 * 1024);
    auto* block = static_cast<Block*>(::operator new(size));
    block->previous = blocks_;
    blocks_ = block;
    auto* start = reinterpret_cast<std::byte*>(block) + header;
    end_ = reinterpret_cast<std::byte*>(block) + size;
    const auto at = (reinterpret_cast<std::uintptr_t>(start) + alignment - 1) & ~(alignment - 1);
    return reinterpret_cast<void*>(at);
}

} // namespace voxlet::org::detail
