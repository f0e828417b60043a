#include "Voxlet/Desktop/PasteboardItemSnapshot.hpp"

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
                                               const SnapshotFolder& folder, const VLogClient& vlog) {
    const auto types = item.types();
    vlog.debug("Clipboard: Taking snapshot of item with types: " + joined(types));
    for (const auto& type : types) {
        auto data = item.data(type);
        if (!data && hasStringFallback(type)) {
            if (auto text = item.string(type)) {
                data = Bytes(text->begin(), text->end());
                vlog.debug(fmt::format("Clipboard: Captured type {} via string fallback ({} bytes)", type, data->size()));
            }
        }
        if (!data) continue;
        vlog.debug(fmt::format("Clipboard: Captured type {} ({} bytes)", type, data->size()));
        if (static_cast<std::int64_t>(data->size()) > threshold) {
            try {
                dataMap_.emplace_back(type, folder.write(*data));
                continue;
            } catch (const std::exception& error) {
                vlog.warning(std::string("Clipboard: Failed to swap large item to disk: ") + error.what());
            }
        }
        dataMap_.emplace_back(type, std::move(*data));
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

} // namespace voxlet::app
