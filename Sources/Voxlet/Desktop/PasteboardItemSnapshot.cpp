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

PasteboardItemSnapshot::PasteboardItemSnapshot(PasteboardItem& item, std::int64_t threshold,
                                               const SnapshotFolder& folder) {
    const auto types = item.types();
    VLog::shared()->debug("Clipboard: Taking snapshot of item with types: " + joined(types));
    for (const auto& type : types) {
        // Small data is kept in memory; large data goes to a file straight
        // from the bytes as read, without a copy in between.
        std::optional<PasteboardData> kept;
        const auto keep = [&](const std::uint8_t* bytes, std::size_t size) {
            VLog::shared()->debug(fmt::format("Clipboard: Captured type {} ({} bytes)", type, size));
            if (static_cast<std::int64_t>(size) > threshold) {
                try {
                    kept = folder.write(bytes, size);
                    return;
                } catch (const std::exception& error) {
                    VLog::shared()->warning(std::string("Clipboard: Failed to swap large item to disk: ") + error.what());
                }
            }
            kept = Bytes(bytes, bytes + size);
        };
        if (!item.withData(type, keep) && hasStringFallback(type)) {
            if (auto text = item.string(type); text && !text->empty()) {
                VLog::shared()->debug(fmt::format("Clipboard: Captured type {} via string fallback ({} bytes)", type, text->size()));
                keep(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
            }
        }
        // A type without data (its owner refused the conversion, or did not
        // answer in time) is left out: kept as no bytes, it would be restored
        // as an empty value of that type.
        if (!kept) {
            VLog::shared()->warning("Clipboard: No data for type " + type + "; it is left out of the snapshot");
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

} // namespace voxlet::app
