#include "Voxlet/Desktop/PasteboardItemSnapshot.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include <fmt/format.h>

namespace voxlet::app {

namespace {

bool hasStringFallback(const std::string& type) {
    return type == PasteboardType::plainText || type == PasteboardType::rtf || type == PasteboardType::html;
}

std::string joined(const std::vector<std::string>& types) {
    std::string text;
    for (const auto& type : types) {
        if (!text.empty()) text += ", ";
        text += type;
    }
    return text;
}

} // namespace

SnapshotPieces::SnapshotPieces(std::string type, std::int64_t threshold, SnapshotFolder folder)
    : type_(std::move(type)), threshold_(threshold), folder_(std::move(folder)) {}

void SnapshotPieces::keepInMemory(const std::exception& error) {
    vlog(VLogLevel::warning, "{}", std::string("Clipboard: Failed to swap large item to disk: ") + error.what());
    memoryOnly_ = true;
    if (file_) {
        Bytes written = file_->takeBack();
        file_.reset();
        written.insert(written.end(), memory_.begin(), memory_.end());
        memory_ = std::move(written);
    }
}

void SnapshotPieces::leaveOut(const SnapshotSpaceExceeded& error) {
    vlog(VLogLevel::warning, "Clipboard: Type {} does not fit in the space kept for clipboard snapshots; it is left "
                             "out ({})", type_, error.what());
    leftOut_ = true;
    file_.reset();
    memory_ = Bytes();
}

void SnapshotPieces::append(const std::uint8_t* bytes, std::size_t size) {
    if (leftOut_) return;
    size_ += size;
    if (!file_ && !memoryOnly_ && static_cast<std::int64_t>(size_) > threshold_) {
        try {
            file_.emplace(folder_.create());
            file_->append(memory_.data(), memory_.size());
            memory_ = Bytes();
        } catch (const SnapshotSpaceExceeded& error) {
            leaveOut(error);
            return;
        } catch (const std::exception& error) {
            keepInMemory(error);
        }
    }
    if (file_) {
        try {
            file_->append(bytes, size);
            return;
        } catch (const SnapshotSpaceExceeded& error) {
            leaveOut(error);
            return;
        } catch (const std::exception& error) {
            keepInMemory(error);
        }
    }
    memory_.insert(memory_.end(), bytes, bytes + size);
}

void SnapshotPieces::discard() {
    file_.reset();
    memory_ = Bytes();
    size_ = 0;
}

std::optional<PasteboardData> SnapshotPieces::finish() {
    if (size_ == 0 || leftOut_) return std::nullopt;
    vlog(VLogLevel::debug, "Clipboard: Captured type {} ({} bytes)", type_, size_);
    if (file_) {
        try {
            auto file = file_->finish();
            file_.reset();
            return PasteboardData(std::move(file));
        } catch (const std::exception& error) {
            keepInMemory(error);
        }
    }
    return PasteboardData(std::move(memory_));
}

std::optional<PasteboardData> readSnapshotType(PasteboardItem& item, const std::string& type, std::int64_t threshold,
                                               const SnapshotFolder& folder) {
    // Small data is kept in memory; large data goes to a file straight
    // from the bytes as read, without a copy in between.
    SnapshotPieces pieces(type, threshold, folder);
    const auto keep = [&pieces](const std::uint8_t* bytes, std::size_t size) { pieces.append(bytes, size); };
    if (auto background = item.backgroundRead(type)) {
        if (!background->read(keep)) pieces.discard();
    } else if (!item.withData(type, keep) && hasStringFallback(type)) {
        if (auto text = item.string(type); text && !text->empty()) {
            vlog(VLogLevel::debug, "Clipboard: Captured type {} via string fallback ({} bytes)", type, text->size());
            keep(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        }
    }
    return pieces.finish();
}

PasteboardItemSnapshot::PasteboardItemSnapshot(PasteboardItem& item, std::int64_t threshold,
                                               const SnapshotFolder& folder) {
    const auto types = item.types();
    vlog(VLogLevel::debug, "{}", "Clipboard: Taking snapshot of item with types: " + joined(types));
    for (const auto& type : types) {
        auto kept = readSnapshotType(item, type, threshold, folder);
        // A type without data (its owner refused the conversion, or did not
        // answer in time) is left out: kept as no bytes, it would be restored
        // as an empty value of that type.
        if (!kept) {
            vlog(VLogLevel::warning, "{}", "Clipboard: No data for type " + type + "; it is left out of the snapshot");
            continue;
        }
        dataMap_.emplace_back(type, std::move(*kept));
    }
}

const PasteboardData* PasteboardItemSnapshot::find(const std::string& type) const {
    for (const auto& [key, value] : dataMap_) {
        if (key == type) return &value;
    }
    return nullptr;
}

std::optional<Bytes> PasteboardItemSnapshot::provideData(const std::string& type) {
    const auto* data = find(type);
    if (!data) return std::nullopt;
    if (const auto* bytes = std::get_if<Bytes>(data)) return *bytes;
    return std::get<std::shared_ptr<SnapshotFile>>(*data)->read();
}

bool PasteboardItemSnapshot::provideDataInto(const std::string& type,
                                             const std::function<std::uint8_t*(std::size_t)>& allocate) {
    const auto* data = find(type);
    if (!data) return false;
    if (const auto* bytes = std::get_if<Bytes>(data)) {
        std::copy(bytes->begin(), bytes->end(), allocate(bytes->size()));
        return true;
    }
    return std::get<std::shared_ptr<SnapshotFile>>(*data)->readInto(allocate);
}

std::shared_ptr<const PasteboardDataProviding::Mapping> PasteboardItemSnapshot::mapData(const std::string& type) {
    const auto* data = find(type);
    if (!data) return nullptr;
    if (const auto* file = std::get_if<std::shared_ptr<SnapshotFile>>(data)) return (*file)->map();
    return nullptr;
}

} // namespace voxlet::app
