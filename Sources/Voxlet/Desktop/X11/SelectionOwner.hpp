#pragma once

#include "Voxlet/Desktop/SelectionOffer.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace voxlet::app {

// Owns an X11 selection ("CLIPBOARD", "PRIMARY") for this program on an X
// connection and a thread of its own, so serving it never waits on the GUI
// thread (and the GUI thread never waits on a slow requestor). It answers
// TARGETS, TIMESTAMP and MULTIPLE, gives a value larger than one piece in an
// INCR transfer (1 MiB pieces, each written from the bytes as they lie, a
// mapped file's too), finishes the transfers under way when another program
// takes the selection, and at its end hands CLIPBOARD over to a clipboard
// manager (SAVE_TARGETS) when one runs. Calls from any thread; each waits
// for the server's answer. The thread is the owner's own, not a job of the
// I/O executor: its loop lives as long as the owner (often to the process's
// end), and the executor's shutdown waits for every job it runs.
class SelectionOwner {
public:
    // To DISPLAY's display, or the one named.
    SelectionOwner(std::string displayName, std::string selection);
    // Hands CLIPBOARD over first when it is ours.
    ~SelectionOwner();
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // False when the display cannot be reached.
    bool connected() const;

    // Takes the selection with `offer`; false when the server did not give
    // it (or there is no connection).
    bool own(std::shared_ptr<SelectionOffer> offer);
    // Empties the selection: no one owns it then, whoever did (ours given
    // up, another program's taken from it); false when it had no owner.
    bool release();
    // Asks the server whether the selection is still ours (a change of
    // owner may be on its way to us yet); whether it is.
    bool confirm();
    // What is offered while the selection is ours; none once another
    // program took it.
    std::shared_ptr<SelectionOffer> offer() const;
    bool owns() const { return offer() != nullptr; }

    // Asks the clipboard manager to keep CLIPBOARD's contents, serving it
    // until the manager answers or `timeout` passes; whether it answered.
    // False at once when the selection is not ours or no manager runs.
    bool handOver(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    struct Loop;

private:
    std::shared_ptr<Loop> loop_;
};

} // namespace voxlet::app
