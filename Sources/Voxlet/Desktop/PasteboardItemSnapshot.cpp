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

SnapshotPieces::~SnapshotPieces() {
    // A type that was not finished gives its memory back; a finished one
    // handed it to the snapshot (and reserves nothing any more).
    folder_.releaseMemory(reserved_);
}

bool SnapshotPieces::reserve(std::size_t size) {
    if (!folder_.reserveMemory(size)) return false;
    reserved_ += size;
    return true;
}

void SnapshotPieces::fallBackToMemory(const std::exception& error) {
    vlog(VLogLevel::warning, "{}", std::string("Clipboard: Failed to swap large item to disk: ") + error.what());
    memoryOnly_ = true;
    if (file_) {
        Bytes written = file_->takeBack();
        file_.reset();
        written.insert(written.end(), memory_.begin(), memory_.end());
        memory_ = std::move(written);
    }
    if (!reserve(memory_.size())) leaveOut();
}

void SnapshotPieces::leaveOut() {
    vlog(VLogLevel::warning,
         "Clipboard: Type {} can be kept neither on disk nor in memory (at most {} bytes there); it is left out of "
         "the snapshot",
         type_, folder_.space().mostInMemory);
    leftOut_ = true;
    file_.reset();
    memory_ = Bytes();
    folder_.releaseMemory(reserved_);
    reserved_ = 0;
}

void SnapshotPieces::append(const std::uint8_t* bytes, std::size_t size) {
    size_ += size;
    if (leftOut_) return;
    if (!file_ && !memoryOnly_ && static_cast<std::int64_t>(size_) > threshold_) {
        try {
            file_.emplace(folder_.create());
            file_->append(memory_.data(), memory_.size());
            memory_ = Bytes();
        } catch (const std::exception& error) {
            fallBackToMemory(error);
            if (leftOut_) return;
        }
    }
    if (file_) {
        try {
            file_->append(bytes, size);
            return;
        } catch (const std::exception& error) {
            fallBackToMemory(error);
            if (leftOut_) return;
        }
    }
    if (memoryOnly_ && !reserve(size)) {
        leaveOut();
        return;
    }
    memory_.insert(memory_.end(), bytes, bytes + size);
}

void SnapshotPieces::discard() {
    file_.reset();
    memory_ = Bytes();
    folder_.releaseMemory(reserved_);
    reserved_ = 0;
    size_ = 0;
    leftOut_ = false;
}

std::optional<std::uint64_t> SnapshotPieces::leftOut() const {
    if (!leftOut_) return std::nullopt;
    return size_;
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
            fallBackToMemory(error);
            if (leftOut_) return std::nullopt;
        }
    }
    // The snapshot holds these bytes from now on, and with them what they
    // took of the memory allowance.
    reserved_ = 0;
    return PasteboardData(std::move(memory_));
}

SnapshotReading readSnapshotType(PasteboardItem& item, const std::string& type, std::int64_t threshold,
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
    SnapshotReading reading;
    reading.data = pieces.finish();
    if (const auto bytes = pieces.leftOut()) reading.leftOut = SnapshotLeftOut{type, *bytes};
    return reading;
}

PasteboardItemSnapshot::PasteboardItemSnapshot(PasteboardItem& item, std::int64_t threshold,
                                               const SnapshotFolder& folder) {
    const auto types = item.types();
    vlog(VLogLevel::debug, "{}", "Clipboard: Taking snapshot of item with types: " + joined(types));
    for (const auto& type : types) {
        auto kept = readSnapshotType(item, type, threshold, folder);
        if (kept.leftOut) {
            leftOut_.push_back(std::move(*kept.leftOut));
            continue;
        }
        // A type without data (its owner refused the conversion, or did not
        // answer in time) is left out: kept as no bytes, it would be restored
        // as an empty value of that type.
        if (!kept.data) {
            vlog(VLogLevel::warning, "{}", "Clipboard: No data for type " + type + "; it is left out of the snapshot");
            continue;
        }
        dataMap_.emplace_back(type, std::move(*kept.data));
    }
}

std::vector<SnapshotLeftOut> PasteboardSnapshot::leftOut() const {
    std::vector<SnapshotLeftOut> all;
    for (const auto& item : items) all.insert(all.end(), item->leftOut().begin(), item->leftOut().end());
    return all;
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
