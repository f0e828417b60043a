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

// Every type of one clipboard item, as it was when the snapshot was taken.
// Types whose data is larger than the threshold are kept in files; the item
// then answers a program's request for them from disk.
class PasteboardItemSnapshot final : public PasteboardDataProviding {
public:
    PasteboardItemSnapshot(PasteboardItem& item, std::int64_t threshold, const SnapshotFolder& folder);

    // In the item's type order.
    const std::vector<std::pair<std::string, PasteboardData>>& dataMap() const { return dataMap_; }
    const PasteboardData* find(const std::string& type) const;

    std::optional<Bytes> provideData(const std::string& type) override;
    bool provideDataInto(const std::string& type, const std::function<std::uint8_t*(std::size_t)>& allocate) override;

private:
    std::vector<std::pair<std::string, PasteboardData>> dataMap_;
};

// The items of the clipboard, in order.
struct PasteboardSnapshot {
    std::vector<std::shared_ptr<PasteboardItemSnapshot>> items;
};

} // namespace voxlet::app
