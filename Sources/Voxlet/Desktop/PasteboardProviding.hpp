#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voxlet::concurrency {
class Executor;
}

namespace voxlet::app {

class PasteboardDataRequests;

using Bytes = std::vector<std::uint8_t>;

// MIME types of the clipboard that have a text form.
namespace PasteboardType {
inline constexpr const char* plainText = "text/plain";
inline constexpr const char* rtf = "text/rtf";
inline constexpr const char* html = "text/html";
} // namespace PasteboardType

// One item of the clipboard with the types it offers, in its own order.
class PasteboardItem {
public:
    virtual ~PasteboardItem() = default;
    virtual std::vector<std::string> types() const = 0;
    virtual std::optional<Bytes> data(const std::string& type) = 0;
    virtual std::optional<std::string> string(const std::string& type) = 0;
    // Hands the type's bytes to `use` without a copy of them; false when the
    // type has no data. A large item is written out from the bytes as read.
    virtual bool withData(const std::string& type, const std::function<void(const std::uint8_t*, std::size_t)>& use) {
        const auto bytes = data(type);
        if (!bytes) return false;
        use(bytes->data(), bytes->size());
        return true;
    }

    // A read of one type that needs no GUI thread: `read` blocks its caller
    // and hands the bytes to `piece` as they arrive, in order; false when the
    // type has no data. Run it on `executor` to keep the caller free, or in
    // place. None when the type is read only through data().
    struct BackgroundRead {
        concurrency::Executor* executor = nullptr;
        std::function<bool(const std::function<void(const std::uint8_t*, std::size_t)>& piece)> read;
    };
    virtual std::optional<BackgroundRead> backgroundRead(const std::string& /*type*/) { return std::nullopt; }
};

// Answers a program's request for a type of an item written with promises.
class PasteboardDataProviding {
public:
    virtual ~PasteboardDataProviding() = default;
    virtual std::optional<Bytes> provideData(const std::string& type) = 0;
    // The same bytes, read into the buffer `allocate` makes for their size
    // (so a large item is not held twice); false when there are none.
    virtual bool provideDataInto(const std::string& type, const std::function<std::uint8_t*(std::size_t)>& allocate) {
        const auto bytes = provideData(type);
        if (!bytes) return false;
        std::copy(bytes->begin(), bytes->end(), allocate(bytes->size()));
        return true;
    }
    // The same bytes mapped read-only from the file they are kept in, valid
    // while the answer lives; none when they are not kept in a file (or it
    // cannot be mapped). Serving a large item from its mapping copies none
    // of it into memory first.
    struct Mapping {
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        virtual ~Mapping() = default;
    };
    virtual std::shared_ptr<const Mapping> mapData(const std::string& /*type*/) { return nullptr; }
};

// A new item: bytes set at once, and types promised by a provider that is
// asked only when a program requests them (and kept alive while the item
// is offered).
struct PasteboardItemWriter {
    std::vector<std::pair<std::string, Bytes>> data;
    std::vector<std::string> promisedTypes;
    std::shared_ptr<PasteboardDataProviding> provider;
};

// What writeObjects takes: a text, or an item.
using PasteboardWriting = std::variant<std::string, PasteboardItemWriter>;

// The clipboard. changeCount grows with every change of its contents, ours
// or another program's.
class PasteboardProviding {
public:
    virtual ~PasteboardProviding() = default;
    virtual std::int64_t changeCount() = 0;
    virtual std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() = 0;
    virtual std::optional<std::string> string(const std::string& type) = 0;
    // Empties the clipboard; the new change count.
    virtual std::int64_t clearContents() = 0;
    virtual bool writeObjects(std::vector<PasteboardWriting> objects) = 0;
    // The other programs' requests for the data of what this program wrote
    // as change count `changeCount`, while the clipboard still holds it and
    // this program serves it itself (so each request is seen); none where
    // no request can be seen (another program's contents, a later change,
    // contents a toolkit serves).
    virtual std::shared_ptr<PasteboardDataRequests> dataRequests(std::int64_t /*changeCount*/) { return nullptr; }
};

} // namespace voxlet::app
