#include "Voxlet/Desktop/ClipboardUtils.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Base/UTF8.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/Executor.hpp"
#include "Concurrency/MainActor.hpp"

#include <fmt/format.h>

namespace voxlet::app::ClipboardUtils {

PasteboardSnapshot takePasteboardSnapshot(PasteboardProviding& pasteboard,
                                          const std::filesystem::path& temporaryDirectory, SnapshotSpace space) {
    concurrency::MainActor::assertIsolated("ClipboardUtils.takePasteboardSnapshot");
    PasteboardSnapshot snapshot;
    const auto items = pasteboard.pasteboardItems();
    if (!items || items->empty()) return snapshot;
    const SnapshotFolder folder(temporaryDirectory, std::move(space));
    for (const auto& item : *items) {
        snapshot.items.push_back(std::make_shared<PasteboardItemSnapshot>(
            *item, Constants::Clipboard::swapThresholdBytes, folder));
    }
    return snapshot;
}

concurrency::Task<PasteboardSnapshot> takePasteboardSnapshotInBackground(PasteboardProviding& pasteboard,
                                                                         std::filesystem::path temporaryDirectory,
                                                                         SnapshotSpace space) {
    concurrency::MainActor::assertIsolated("ClipboardUtils.takePasteboardSnapshotInBackground");
    PasteboardSnapshot snapshot;
    const auto items = pasteboard.pasteboardItems();
    if (!items || items->empty()) co_return snapshot;
    const SnapshotFolder folder(temporaryDirectory, std::move(space));
    constexpr auto threshold = Constants::Clipboard::swapThresholdBytes;
    using Kept = SnapshotReading;
    for (const auto& item : *items) {
        const auto types = item->types();
        std::string names;
        for (const auto& type : types) names += (names.empty() ? "" : ", ") + type;
        vlog(VLogLevel::debug, "{}", "Clipboard: Taking snapshot of item with types: " + names);
        std::vector<std::pair<std::string, PasteboardData>> dataMap;
        std::vector<SnapshotLeftOut> leftOut;
        for (const auto& type : types) {
            Kept kept;
            auto background = item->backgroundRead(type);
            if (background && background->executor) {
                auto post = [&](concurrency::CheckedContinuation<Kept> continuation) {
                    background->executor->post([read = background->read, type, folder, continuation] {
                        SnapshotPieces pieces(type, threshold, folder);
                        if (!read([&pieces](const std::uint8_t* bytes, std::size_t size) { pieces.append(bytes, size); })) {
                            pieces.discard();
                        }
                        SnapshotReading reading;
                        reading.data = pieces.finish();
                        if (const auto bytes = pieces.leftOut()) reading.leftOut = SnapshotLeftOut{type, *bytes};
                        continuation.resume(std::move(reading));
                    });
                };
                kept = co_await concurrency::withCheckedContinuation<Kept>(post);
            } else {
                kept = readSnapshotType(*item, type, threshold, folder);
            }
            if (kept.leftOut) {
                leftOut.push_back(std::move(*kept.leftOut));
                continue;
            }
            // As in the snapshot taken in place: a type without data is left out.
            if (!kept.data) {
                vlog(VLogLevel::warning, "{}", "Clipboard: No data for type " + type + "; it is left out of the snapshot");
                continue;
            }
            dataMap.emplace_back(type, std::move(*kept.data));
        }
        snapshot.items.push_back(std::make_shared<PasteboardItemSnapshot>(std::move(dataMap), std::move(leftOut)));
    }
    co_return snapshot;
}

void restorePasteboardSnapshot(const PasteboardSnapshot& snapshot, PasteboardProviding& pasteboard) {
    concurrency::MainActor::assertIsolated("ClipboardUtils.restorePasteboardSnapshot");
    vlog(VLogLevel::debug, "Clipboard: restorePasteboardSnapshot called with {} items", snapshot.items.size());
    pasteboard.clearContents();

    if (snapshot.items.size() == 1 && snapshot.items.front()->dataMap().size() == 1) {
        const auto& [type, data] = snapshot.items.front()->dataMap().front();
        const auto* bytes = std::get_if<Bytes>(&data);
        if (type == PasteboardType::plainText && bytes) {
            const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            if (isValidUTF8(text)) {
                vlog(VLogLevel::debug, "Clipboard: Restoring single plain text item directly");
                pasteboard.writeObjects({PasteboardWriting(std::string(text))});
                return;
            }
        }
    }

    std::vector<PasteboardWriting> objects;
    for (const auto& item : snapshot.items) {
        PasteboardItemWriter writer;
        for (const auto& [type, data] : item->dataMap()) {
            vlog(VLogLevel::debug, "{}", "Clipboard: Restoring type " + type);
            if (const auto* bytes = std::get_if<Bytes>(&data)) {
                writer.data.emplace_back(type, *bytes);
            } else {
                writer.promisedTypes.push_back(type);
            }
        }
        if (!writer.promisedTypes.empty()) writer.provider = item;
        objects.emplace_back(std::move(writer));
    }
    if (objects.empty()) {
        vlog(VLogLevel::debug, "Clipboard: No items to restore");
        return;
    }
    vlog(VLogLevel::debug, "Clipboard: Writing {} items back to pasteboard", objects.size());
    if (pasteboard.writeObjects(std::move(objects))) {
        vlog(VLogLevel::debug, "Clipboard: writeObjects succeeded");
    } else {
        vlog(VLogLevel::error, "Clipboard: writeObjects failed");
    }
}

} // namespace voxlet::app::ClipboardUtils
