#pragma once

#include "Voxlet/Desktop/PasteboardProviding.hpp"
#include "Voxlet/Desktop/X11/SelectionReader.hpp"

#include <QClipboard>
#include <QObject>

namespace voxlet::app {

// The X11 CLIPBOARD (or PRIMARY) selection through QClipboard. X11 has one
// item per selection, with many types; the change count is our own, one up
// for every owner change Qt reports, ours or another program's. Another
// program's types that Qt hands over as they are (all but its text types)
// can also be read away from the GUI thread, on a connection of their own.
// GUI thread.
class QtPasteboard final : public QObject, public PasteboardProviding {
public:
    explicit QtPasteboard(QClipboard::Mode mode = QClipboard::Clipboard);

    std::int64_t changeCount() override { return changeCount_; }
    std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override;
    std::optional<std::string> string(const std::string& type) override;
    std::int64_t clearContents() override;
    bool writeObjects(std::vector<PasteboardWriting> objects) override;

    // The plain text of the selection, when it holds any.
    std::optional<std::string> text();

private:
    QClipboard::Mode mode_;
    std::int64_t changeCount_ = 0;
    std::shared_ptr<SelectionReader> reader_;
};

} // namespace voxlet::app
