#pragma once

#include "Voxlet/Desktop/PasteboardProviding.hpp"
#include "Voxlet/Desktop/SnapshotFolder.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace voxlet::app {

// Where one type's bytes of a snapshot are kept: in memory, or in a
// snapshot file (shared by every restored item that still promises it).
using PasteboardData = std::variant<Bytes, std::shared_ptr<SnapshotFile>>;

// One type's bytes as they arrive, in pieces or whole: kept in memory up to
// the threshold, and past it in a snapshot file written straight from the
// pieces (none of them copied in memory first). When they cannot be kept on
// disk (no room in the snapshot files' space, no file can be made, a write
// fails), they are kept in memory, within the folder's memory allowance;
// past that too the type is left out (with a warning), and leftOut() says
// how many bytes came. Any thread, one at a time.
class SnapshotPieces {
public:
    SnapshotPieces(std::string type, std::int64_t threshold, SnapshotFolder folder);
    ~SnapshotPieces();
    SnapshotPieces(const SnapshotPieces&) = delete;
    SnapshotPieces& operator=(const SnapshotPieces&) = delete;

    void append(const std::uint8_t* bytes, std::size_t size);
    // What was kept; none when no bytes came or the type was left out.
    std::optional<PasteboardData> finish();
    // Forgets what came (a read that failed part way is no data).
    void discard();
    // The bytes that came for a type left out; none when it was not.
    std::optional<std::uint64_t> leftOut() const;

private:
    // After the disk failed: what went to the file comes back into memory.
    void fallBackToMemory(const std::exception& error);
    void leaveOut();
    bool reserve(std::size_t size);

    std::string type_;
    std::int64_t threshold_;
    SnapshotFolder folder_;
    std::size_t size_ = 0;
    Bytes memory_;
    std::optional<SnapshotWriter> file_;
    bool memoryOnly_ = false;
    bool leftOut_ = false;
    // What this type holds of the folder's memory allowance.
    std::uint64_t reserved_ = 0;
};

// A type of a clipboard item that a snapshot could keep neither on disk nor
// in memory, with the bytes that came for it (all of them, unless its read
// failed part way).
struct SnapshotLeftOut {
    std::string type;
    std::uint64_t bytes = 0;
    bool operator==(const SnapshotLeftOut&) const = default;
};

// One type as a snapshot reads it: its data (none when it has none, or was
// left out), and what was left out.
struct SnapshotReading {
    std::optional<PasteboardData> data;
    std::optional<SnapshotLeftOut> leftOut;
};

// One type of an item read here and now (its background read, if it has
// one, run in place).
SnapshotReading readSnapshotType(PasteboardItem& item, const std::string& type, std::int64_t threshold,
                                 const SnapshotFolder& folder);

// Every type of one clipboard item, as it was when the snapshot was taken.
// Types whose data is larger than the threshold are kept in files; the item
// then answers a program's request for them from disk.
class PasteboardItemSnapshot final : public PasteboardDataProviding {
public:
    PasteboardItemSnapshot(PasteboardItem& item, std::int64_t threshold, const SnapshotFolder& folder);
    // An item whose types were read already (the ones without data left out).
    explicit PasteboardItemSnapshot(std::vector<std::pair<std::string, PasteboardData>> dataMap,
                                    std::vector<SnapshotLeftOut> leftOut = {})
        : dataMap_(std::move(dataMap)), leftOut_(std::move(leftOut)) {}

    // In the item's type order.
    const std::vector<std::pair<std::string, PasteboardData>>& dataMap() const { return dataMap_; }
    // The types that had data but could not be kept.
    const std::vector<SnapshotLeftOut>& leftOut() const { return leftOut_; }
    const PasteboardData* find(const std::string& type) const;

    std::optional<Bytes> provideData(const std::string& type) override;
    bool provideDataInto(const std::string& type, const std::function<std::uint8_t*(std::size_t)>& allocate) override;
    std::shared_ptr<const Mapping> mapData(const std::string& type) override;

private:
    std::vector<std::pair<std::string, PasteboardData>> dataMap_;
    std::vector<SnapshotLeftOut> leftOut_;
};

// The items of the clipboard, in order.
struct PasteboardSnapshot {
    std::vector<std::shared_ptr<PasteboardItemSnapshot>> items;

    // What the items' snapshots could not keep, in item and type order;
    // empty when the snapshot holds everything the clipboard offered.
    std::vector<SnapshotLeftOut> leftOut() const;
};

} // namespace voxlet::app
