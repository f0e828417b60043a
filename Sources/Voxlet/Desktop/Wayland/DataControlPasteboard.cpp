/*
 * Serves one Wayland selection as a pasteboard, with the transfers themselves done by
 * DataControlClipboard. A read first asks for ownOffer: what this program offers is taken from the
 * offer directly, and otherwise the owner's type list is wrapped in an item that fetches bytes
 * through the client when asked. Clearing is put off: a flag shared with a task posted to the main
 * actor says whether the clear is still wanted, and a write lowers that flag before it offers, so
 * the old contents are replaced without an empty moment between.
 */
#include "Voxlet/Desktop/Wayland/DataControlPasteboard.hpp"

#include "Voxlet/Desktop/SelectionOffer.hpp"

#include "Concurrency/MainActor.hpp"

#include <algorithm>

namespace voxlet::app {

namespace {

// Another program's item: each read goes to the current owner (it may have
// changed since the list was made); no bytes are no data, as on X11.
class DataControlItem final : public PasteboardItem {
public:
    DataControlItem(std::shared_ptr<DataControlClipboard> clipboard, WaylandSelection selection,
                    std::vector<std::string> types, concurrency::Executor* reader)
        : clipboard_(std::move(clipboard)), selection_(selection), types_(std::move(types)), reader_(reader) {}

    std::vector<std::string> types() const override { return types_; }

    // The pieces are joined in one buffer on the calling thread. When the read fails partway, the
    // bytes gathered so far are dropped, so a caller never gets a cut-off value as if it were
    // whole.
    std::optional<Bytes> data(const std::string& type) override {
        Bytes bytes;
        const bool read = clipboard_->read(selection_, type, [&bytes](const std::uint8_t* piece, std::size_t size) {
            bytes.insert(bytes.end(), piece, piece + size);
        });
        if (!read || bytes.empty()) return std::nullopt;
        return bytes;
    }

    // Tries each name of the text in textTypesFor's order, not the owner's: an owner listing
    // STRING before UTF8_STRING is still read as UTF8_STRING. A name that is offered but yields
    // nothing gives way to the next. The bytes become the string as they are, with no conversion.
    std::optional<std::string> string(const std::string& type) override {
        for (const auto& offered : textTypesFor(type)) {
            if (std::find(types_.begin(), types_.end(), offered) == types_.end()) continue;
            auto bytes = data(offered);
            if (!bytes) continue;
            return std::string(bytes->begin(), bytes->end());
        }
        return std::nullopt;
    }

    std::optional<BackgroundRead> backgroundRead(const std::string& type) override {
        if (std::find(types_.begin(), types_.end(), type) == types_.end()) return std::nullopt;
        BackgroundRead read;
        read.executor = reader_;
        // The closure holds its own share of the client, so it may outlive this item. The executor
        // is only a borrowed pointer to the pasteboard's reader queue.
        read.read = [clipboard = clipboard_, selection = selection_,
                     type](const std::function<void(const std::uint8_t*, std::size_t)>& piece) {
            return clipboard->read(selection, type, piece);
        };
        return read;
    }

private:
    std::shared_ptr<DataControlClipboard> clipboard_;
    WaylandSelection selection_;
    std::vector<std::string> types_;
    // Not owned; null in the short-lived item that DataControlPasteboard::string makes, which
    // reads on the calling thread.
    concurrency::Executor* reader_;
};

} // namespace

std::vector<std::string> textTypesFor(const std::string& type) {
    if (type == PasteboardType::plainText) {
        return {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};
    }
    return {type};
}

DataControlPasteboard::DataControlPasteboard(std::shared_ptr<DataControlClipboard> clipboard,
                                             WaylandSelection selection)
    : clipboard_(std::move(clipboard)), selection_(selection) {}

DataControlPasteboard::~DataControlPasteboard() = default;

std::optional<std::vector<std::shared_ptr<PasteboardItem>>> DataControlPasteboard::pasteboardItems() {
    // Ours: read from what is offered, with no round trip to ourselves.
    if (auto offer = clipboard_->ownOffer(selection_)) {
        if (offer->types().empty()) return std::vector<std::shared_ptr<PasteboardItem>>{};
        return std::vector<std::shared_ptr<PasteboardItem>>{std::make_shared<OfferedItem>(std::move(offer), &reader_)};
    }
    auto types = clipboard_->types(selection_);
    // No owner and an owner without types both give an empty list, not nullopt.
    if (!types || types->empty()) return std::vector<std::shared_ptr<PasteboardItem>>{};
    return std::vector<std::shared_ptr<PasteboardItem>>{
        std::make_shared<DataControlItem>(clipboard_, selection_, std::move(*types), &reader_)};
}

std::optional<std::string> DataControlPasteboard::string(const std::string& type) {
    if (auto offer = clipboard_->ownOffer(selection_)) {
        OfferedItem item(std::move(offer), nullptr);
        for (const auto& offered : textTypesFor(type)) {
            if (auto text = item.string(offered)) return text;
        }
        // While the selection is ours its offer decides alone; the compositor is not asked as
        // well.
        return std::nullopt;
    }
    auto types = clipboard_->types(selection_);
    if (!types) return std::nullopt;
    return DataControlItem(clipboard_, selection_, std::move(*types), nullptr).string(type);
}

std::int64_t DataControlPasteboard::clearContents() {
    // Of several clears before the task runs, only the first finds the flag down and posts; the
    // others join it.
    if (!clearPending_->exchange(true)) {
        concurrency::MainActor::executor().post([pending = clearPending_, clipboard = clipboard_, selection = selection_] {
            // The flag is asked again when the task runs. After clear then write it is down, and
            // the new contents stay. After clear, write, clear, two tasks are queued: the first
            // clears and the second finds nothing to do. The captured shares keep flag and client
            // alive if the pasteboard goes first.
            if (pending->exchange(false)) clipboard->clear(selection);
        });
    }
    // The clear has not happened yet, so this count does not include it.
    return changeCount();
}

bool DataControlPasteboard::writeObjects(std::vector<PasteboardWriting> objects) {
    // A Wayland selection holds one item: the first is written, with its types.
    if (objects.empty()) return false;
    // Has to come before the offer: a flag left up would let the queued task empty what is written
    // here.
    clearPending_->store(false);
    auto& first = objects.front();
    if (auto* text = std::get_if<std::string>(&first)) {
        // Wayland programs ask for a text by any of its names: it is offered
        // under each.
        PasteboardItemWriter writer;
        for (const auto& type : textTypesFor(PasteboardType::plainText)) {
            writer.data.emplace_back(type, Bytes(text->begin(), text->end()));
        }
        return clipboard_->offer(selection_, std::make_shared<SelectionOffer>(std::move(writer)));
    }
    return clipboard_->offer(selection_,
                             std::make_shared<SelectionOffer>(std::move(std::get<PasteboardItemWriter>(first))));
}

std::shared_ptr<PasteboardDataRequests> DataControlPasteboard::dataRequests(std::int64_t changeCount) {
    // A count that has moved on belongs to other contents, and contents with a clear pending are
    // treated as gone already.
    if (changeCount != this->changeCount() || clearPending_->load()) return nullptr;
    const auto offer = clipboard_->ownOffer(selection_);
    return offer ? offer->requests() : nullptr;
}

bool DataControlPasteboard::handOver(std::chrono::milliseconds timeout) {
    if (!clipboard_->ownOffer(selection_)) return false;
    return clipboard_->finishTransfers(timeout);
}

} // namespace voxlet::app
