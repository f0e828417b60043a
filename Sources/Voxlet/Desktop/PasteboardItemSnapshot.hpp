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
// pieces (none of them copied in memory first). When no file can be
// written, the bytes stay in memory; bytes that do not fit in the snapshot
// files' space are left out (with a warning), the type kept as no data.
// Any thread, one at a time.
class SnapshotPieces {
public:
    SnapshotPieces(std::string type, std::int64_t threshold, SnapshotFolder folder);

    void append(const std::uint8_t* bytes, std::size_t size);
    // What was kept; none when no bytes came.
    std::optional<PasteboardData> finish();
    // Forgets what came (a read that failed part way is no data).
    void discard();

private:
    void keepInMemory(const std::exception& error);
    void leaveOut(const SnapshotSpaceExceeded& error);

    std::string type_;
    std::int64_t threshold_;
    SnapshotFolder folder_;
    std::size_t size_ = 0;
    Bytes memory_;
    std::optional<SnapshotWriter> file_;
    bool memoryOnly_ = false;
    bool leftOut_ = false;
};

// One type of an item read here and now (its background read, if it has
// one, run in place); none when it has no data.
std::optional<PasteboardData> readSnapshotType(PasteboardItem& item, const std::string& type, std::int64_t threshold,
                                               const SnapshotFolder& folder);

// Every type of one clipboard item, as it was when the snapshot was taken.
// Types whose data is larger than the threshold are kept in files; the item
// then answers a program's request for them from disk.
class PasteboardItemSnapshot final : public PasteboardDataProviding {
public:
    PasteboardItemSnapshot(PasteboardItem& item, std::int64_t threshold, const SnapshotFolder& folder);
    // An item whose types were read already (the ones without data left out).
    explicit PasteboardItemSnapshot(std::vector<std::pair<std::string, PasteboardData>> dataMap)
        : dataMap_(std::move(dataMap)) {}

    // In the item's type order.
    const std::vector<std::pair<std::string, PasteboardData>>& dataMap() const { return dataMap_; }
    const PasteboardData* find(const std::string& type) const;

    std::optional<Bytes> provideData(const std::string& type) override;
    bool provideDataInto(const std::string& type, const std::function<std::uint8_t*(std::size_t)>& allocate) override;
    std::shared_ptr<const Mapping> mapData(const std::string& type) override;

private:
    std::vector<std::pair<std::string, PasteboardData>> dataMap_;
};

// The items of the clipboard, in order.
struct PasteboardSnapshot {
    std::vector<std::shared_ptr<PasteboardItemSnapshot>> items;
};

} // namespace voxlet::app
