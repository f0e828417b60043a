#pragma once

// One reading of a text by an On-Demand JSON parser (simdjson's, whose
// types the libraries that link it pass in: no third-party type appears
// here), with the text copied into a buffer with `padding` bytes after it
// (the parser reads a few bytes past the end). The parser and the buffer of
// the thread are lent to one reading at a time, for texts of up to
// reusedCapacity bytes, so reading many small texts (a history's rows)
// allocates nothing; a larger text, or one opened while another is being
// read on the same thread, gets a parser of its own, released after.
//
// The parser steps used: allocate(capacity, maxDepth) and
// iterate(data, size, capacity).get(document), each giving an error code
// whose zero is success, and document.current_location().error(), which is
// `outOfBounds` once the reading has passed the last value.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace voxlet {

template <class Parser, class Document, std::size_t padding, std::size_t maxDepth, auto outOfBounds>
class LentParser {
public:
    static constexpr std::size_t reusedCapacity = std::size_t{1} << 18;

    explicit LentParser(std::string_view text) {
        Slot& slot = threadSlot();
        if (!slot.busy && text.size() <= reusedCapacity) {
            slot.busy = true;
            lease_ = &slot;
        } else {
            own_ = std::make_unique<Slot>();
        }
        Slot& use = lease_ != nullptr ? *lease_ : *own_;
        const std::size_t capacity = text.size() + padding;
        if (use.capacity < capacity) {
            use.buffer.reset(new char[capacity]);
            use.capacity = capacity;
        }
        if (!text.empty()) std::memcpy(use.buffer.get(), text.data(), text.size());
        std::memset(use.buffer.get() + text.size(), 0, padding);
        if (!use.prepared) use.prepared = use.parser.allocate(text.size(), maxDepth) == Error{};
        opened_ = use.prepared && use.parser.iterate(use.buffer.get(), text.size(), capacity).get(document_) == Error{};
    }
    ~LentParser() {
        if (lease_ != nullptr) lease_->busy = false;
    }
    LentParser(const LentParser&) = delete;
    LentParser& operator=(const LentParser&) = delete;

    // Whether the parser took the text.
    bool opened() const { return opened_; }
    Document& document() { return document_; }
    // Whether the reading stands at the end of the text: the value was read
    // whole, without fault, and nothing but blanks follows it.
    bool atEnd() { return document_.current_location().error() == outOfBounds; }

private:
    using Error = decltype(outOfBounds);

    struct Slot {
        Parser parser;
        std::unique_ptr<char[]> buffer;
        std::size_t capacity = 0;
        bool prepared = false;
        bool busy = false;
    };

    static Slot& threadSlot() {
        thread_local Slot slot;
        return slot;
    }

    Slot* lease_ = nullptr;
    std::unique_ptr<Slot> own_;
    Document document_;
    bool opened_ = false;
};

} // namespace voxlet
