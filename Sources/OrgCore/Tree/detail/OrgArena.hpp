#pragma once

// The storage that a parse takes its node records from: one bump of a
// pointer per record instead of a heap block each, and no work per record
// when it is freed. Not part of the offered surface.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace voxlet::org::detail {

// A region of memory handed out front to back and freed whole once the
// last record in it is gone. Only the thread of the scope that opened it
// takes memory from it; records may be freed on any thread.
class OrgArena {
public:
    OrgArena(const OrgArena&) = delete;
    OrgArena& operator=(const OrgArena&) = delete;

    void* allocate(std::size_t bytes, std::size_t alignment) {
        auto at = (reinterpret_cast<std::uintptr_t>(next_) + alignment - 1) & ~(alignment - 1);
        if (at + bytes > reinterpret_cast<std::uintptr_t>(end_)) at = reinterpret_cast<std::uintptr_t>(grow(bytes, alignment));
        next_ = reinterpret_cast<std::byte*>(at + bytes);
        ++handedOut_;
        return reinterpret_cast<void*>(at);
    }
    // One record of this arena was freed.
    void released() noexcept {
        if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // The arena of the innermost open scope on this thread, or null.
    static OrgArena* current() noexcept { return current_; }

    // While one lives, the node records this thread makes come from an
    // arena of its own; the arena lives on as long as any of them.
    class Scope {
    public:
        Scope() : arena_(new OrgArena), outer_(current_) { current_ = arena_; }
        ~Scope() {
            current_ = outer_;
            arena_->close();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // Leaves what was made so far to its records and takes further
        // records from a new arena (a record handed on is then never kept
        // alive by those made after it).
        void renew() {
            OrgArena* next = new OrgArena;
            arena_->close();
            arena_ = next;
            current_ = arena_;
        }

    private:
        OrgArena* arena_;
        OrgArena* outer_;
    };

    // A scope of its own unless one is open on this thread already: a
    // reading inside another (a node read inside a node, a tree read
    // inside a parse) takes its records from the arena already in use.
    class OuterScope {
    public:
        OuterScope() {
            if (current_ == nullptr) scope_.emplace();
        }

    private:
        std::optional<Scope> scope_;
    };

private:
    // While the scope is open its records are counted on this thread alone;
    // the shared count holds a bias so frees on other threads never reach 0.
    static constexpr std::int64_t kOpenBias = std::int64_t(1) << 62;

    OrgArena() = default;
    ~OrgArena();
    void* grow(std::size_t bytes, std::size_t alignment);
    void close() noexcept {
        const std::int64_t delta = static_cast<std::int64_t>(handedOut_) - kOpenBias;
        if (live_.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) delete this;
    }

    struct Block;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    Block* blocks_ = nullptr;
    std::size_t nextBlockSize_ = 2048;
    std::size_t handedOut_ = 0;
    std::atomic<std::int64_t> live_{kOpenBias};

    static thread_local OrgArena* current_;
};

// The allocator of a record and its reference counts inside an arena.
template <class T>
class OrgArenaAllocator {
public:
    using value_type = T;
    explicit OrgArenaAllocator(OrgArena* arena) noexcept : arena_(arena) {}
    template <class U>
    OrgArenaAllocator(const OrgArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}  // NOLINT: rebinding

    T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept { arena_->released(); }
    OrgArena* arena() const noexcept { return arena_; }

    template <class U>
    friend bool operator==(const OrgArenaAllocator& a, const OrgArenaAllocator<U>& b) noexcept {
        return a.arena_ == b.arena();
    }

private:
    OrgArena* arena_;
};

// The allocator of a container inside a value (a JSON array's elements, an
// object's members): the arena of the reading that made the container, or
// the heap. A copy always takes the heap, so a container copied out of a
// read value may grow on any thread at any time; a move keeps the memory
// and its allocator together. Only a reading makes one on an arena, while
// its scope is open, at the size the container keeps.
template <class T>
class OrgPayloadAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    OrgPayloadAllocator() noexcept = default;
    explicit OrgPayloadAllocator(OrgArena* arena) noexcept : arena_(arena) {}
    template <class U>
    OrgPayloadAllocator(const OrgPayloadAllocator<U>& other) noexcept : arena_(other.arena()) {}  // NOLINT: rebinding

    T* allocate(std::size_t n) {
        if (arena_ != nullptr) return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ != nullptr) {
            arena_->released();
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }
    OrgPayloadAllocator select_on_container_copy_construction() const noexcept { return OrgPayloadAllocator(); }
    OrgArena* arena() const noexcept { return arena_; }

    template <class U>
    friend bool operator==(const OrgPayloadAllocator& a, const OrgPayloadAllocator<U>& b) noexcept {
        return a.arena_ == b.arena();
    }

private:
    OrgArena* arena_ = nullptr;
};

// The shared storage of a new node's record: from this thread's arena when
// a scope is open, else from the heap.
template <class Record>
std::shared_ptr<void> makeRecordStorage(Record&& record) {
    using R = std::decay_t<Record>;
    if (OrgArena* arena = OrgArena::current()) {
        return std::allocate_shared<R>(OrgArenaAllocator<R>(arena), std::forward<Record>(record));
    }
    return std::make_shared<R>(std::forward<Record>(record));
}

} // namespace voxlet::org::detail
