#pragma once

#include "Voxlet/Desktop/PasteboardProviding.hpp"
#include "Voxlet/Desktop/X11/SelectionReader.hpp"

#include <QClipboard>
#include <QObject>

#include <memory>

namespace voxlet::app {

class SelectionOwner;

// The X11 CLIPBOARD (or PRIMARY) selection. X11 has one item per
// selection, with many types. What this program writes is served by a
// selection owner of its own, on its own connection and thread (QClipboard
// would serve it on the GUI thread); another program's contents are read
// through QClipboard. The change count is our own, one up for every owner
// change, ours or another program's. Another program's types that Qt hands
// over as they are (all but its text types) can also be read away from the
// GUI thread, on a connection of their own. GUI thread.
class QtPasteboard final : public QObject, public PasteboardProviding {
public:
    // Who serves what this program writes: its own selection owner, or
    // QClipboard (without an X11 session it is always QClipboard).
    enum class Serving { ownConnection, qt };

    explicit QtPasteboard(QClipboard::Mode mode = QClipboard::Clipboard, Serving serving = Serving::ownConnection);
    ~QtPasteboard() override;

    std::int64_t changeCount() override { return changeCount_; }
    std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override;
    std::optional<std::string> string(const std::string& type) override;
    std::int64_t clearContents() override;
    bool writeObjects(std::vector<PasteboardWriting> objects) override;
    // Seen where this program's own selection owner serves the contents.
    std::shared_ptr<PasteboardDataRequests> dataRequests(std::int64_t changeCount) override;

    // The plain text of the selection, when it holds any.
    std::optional<std::string> text();

    // Whether this program serves the selection now.
    bool ownsContents() const;

    // At the program's end: asks the clipboard manager, when one runs, to
    // keep what this program serves (it copies it meanwhile, for up to 5 s).
    void handOverToClipboardManager();

private:
    SelectionOwner* owner();

    QClipboard::Mode mode_;
    Serving serving_;
    std::int64_t changeCount_ = 0;
    // Owner changes of our own owner that Qt has yet to report: counted
    // when made, so Qt's report of each is not counted again.
    int unreportedOwnChanges_ = 0;
    std::shared_ptr<SelectionReader> reader_;
    std::unique_ptr<SelectionOwner> owner_;
};

} // namespace voxlet::app
