#pragma once

#include "Voxlet/Desktop/PasteboardProviding.hpp"
#include "Voxlet/Desktop/Wayland/DataControlClipboard.hpp"

#include "Concurrency/SerialExecutor.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace voxlet::app {

// A Wayland selection (the clipboard, or the primary selection) read and
// written over data-control: another program's types are read on a reader
// queue of its own, straight from the owner's pipe (a large one written to
// the snapshot file as it arrives); what this program writes is offered on
// the client's own connection and written to each program that asks on its
// writer queue, so neither ever waits on the GUI thread. Each selection has
// one item. The change count is the client's, one up for every change of
// owner, ours or another program's. GUI thread.
class DataControlPasteboard final : public PasteboardProviding {
public:
    DataControlPasteboard(std::shared_ptr<DataControlClipboard> clipboard, WaylandSelection selection);
    ~DataControlPasteboard() override;

    std::int64_t changeCount() override { return clipboard_->changeCount(selection_); }
    std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override;
    std::optional<std::string> string(const std::string& type) override;
    // An empty selection makes a clipboard manager put its last entry back
    // (Klipper does by default), over a restore that follows at once: so the
    // clear is carried out at the GUI thread's next turn, and a write before
    // then replaces the old owner in one step instead.
    std::int64_t clearContents() override;
    bool writeObjects(std::vector<PasteboardWriting> objects) override;
    // Each program's request comes to the client's own connection.
    std::shared_ptr<PasteboardDataRequests> dataRequests(std::int64_t changeCount) override;

    // At the program's end: the transfers to other programs that are under
    // way (a clipboard manager copying the item among them) are finished
    // first, for up to `timeout`; whether they were. False at once when
    // the selection is not ours.
    bool handOver(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Whether the selection holds what this program offered.
    bool ownsItem() const { return clipboard_->ownOffer(selection_) != nullptr; }

private:
    std::shared_ptr<DataControlClipboard> clipboard_;
    WaylandSelection selection_;
    std::shared_ptr<std::atomic<bool>> clearPending_ = std::make_shared<std::atomic<bool>>(false);
    // Destroyed first: a read under way ends before the client goes.
    concurrency::SerialExecutor reader_{std::string("com.voxlet.data-control.reader")};
};

// The types a text of `type` may be read from, in the order they are
// preferred (the UTF-8 names first); the type alone for any other.
std::vector<std::string> textTypesFor(const std::string& type);

} // namespace voxlet::app
