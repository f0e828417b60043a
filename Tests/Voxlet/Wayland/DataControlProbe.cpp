// voxlet-data-control-probe dump|watch clipboard|primary
// voxlet-data-control-probe restore clipboard|primary
// voxlet-data-control-probe tables|front
//   dump   prints each type the selection offers and its bytes, one line
//          each: "TYPE<tab>SIZE<tab>HEX"; "no owner" when it has none
//   watch  prints "ready", waits up to ten seconds for another program to
//          take the selection, then dumps it
//   restore reads every type of the selection (a snapshot), offers them all
//          again as the selection's new owner, reads its own offer back
//          ("restored N types, own read alike"), then serves the item until
//          another program takes the selection (thirty seconds at most)
//   tables prints each global interface the client's own tables describe
//          and their version: "NAME VERSION"
//   front  prints the activated toplevel's app id and what the terminal
//          rules make of it as a target: "APPID terminal|application
//          paste=ctrl|ctrl+shift|none" ("none" without one)
// The client's own view of a compositor's data-control selections, for the
// tests to set beside wl-paste's.
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/TerminalRules.hpp"
#include "Voxlet/Desktop/Wayland/DataControlClipboard.hpp"
#include "Voxlet/Desktop/Wayland/ForegroundToplevel.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/DataControlProtocol.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/ForeignToplevelProtocol.hpp"
#include "Voxlet/Desktop/Wayland/Protocols/VirtualKeyboardProtocol.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using voxlet::app::DataControlClipboard;
using voxlet::app::WaylandSelection;

int dump(DataControlClipboard& clipboard, WaylandSelection selection) {
    const auto types = clipboard.types(selection);
    if (!types) {
        std::printf("no owner\n");
        return 0;
    }
    for (const auto& type : *types) {
        std::string hex;
        std::size_t size = 0;
        const bool read = clipboard.read(selection, type, [&](const std::uint8_t* bytes, std::size_t count) {
            static const char digits[] = "0123456789abcdef";
            for (std::size_t i = 0; i < count; ++i) {
                hex += digits[bytes[i] >> 4];
                hex += digits[bytes[i] & 15];
            }
            size += count;
        });
        std::printf("%s\t%zu\t%s%s\n", type.c_str(), size, hex.c_str(), read ? "" : "\t(unread)");
    }
    return 0;
}

int restore(DataControlClipboard& clipboard, WaylandSelection selection) {
    const auto types = clipboard.types(selection);
    if (!types) {
        std::fprintf(stderr, "nothing to restore\n");
        return 1;
    }
    DataControlClipboard::Item snapshot;
    for (const auto& type : *types) {
        std::vector<std::uint8_t> bytes;
        clipboard.read(selection, type, [&](const std::uint8_t* piece, std::size_t count) {
            bytes.insert(bytes.end(), piece, piece + count);
        });
        snapshot.emplace_back(type, std::move(bytes));
    }
    const auto before = clipboard.changeCount(selection);
    if (!clipboard.offer(selection, snapshot)) {
        std::fprintf(stderr, "the offer was refused\n");
        return 1;
    }
    const auto ours = clipboard.waitForChange(selection, before, std::chrono::seconds(10));
    const auto listed = clipboard.types(selection);
    std::vector<std::uint8_t> own;
    const auto& [firstType, firstBytes] = snapshot.front();
    clipboard.read(selection, firstType, [&](const std::uint8_t* piece, std::size_t count) {
        own.insert(own.end(), piece, piece + count);
    });
    if (ours == before || listed != *types || own != firstBytes) {
        std::fprintf(stderr, "our own offer reads otherwise\n");
        return 1;
    }
    std::printf("restored %zu types, own read alike\n", snapshot.size());
    std::fflush(stdout);
    clipboard.waitForChange(selection, ours, std::chrono::seconds(30));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "tables") {
        for (const auto* table : {&voxlet::app::wlr::dataControlManagerInterface,
                                  &voxlet::app::wlr::foreignToplevelManagerInterface,
                                  &voxlet::app::wlr::virtualKeyboardManagerInterface}) {
            std::printf("%s %d\n", table->name, table->version);
        }
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "front") {
        using namespace voxlet::app;
        const auto toplevels = ForegroundToplevel::connect();
        const auto front = toplevels ? toplevels->front() : std::nullopt;
        if (!front) {
            std::printf("none\n");
            return 0;
        }
        const auto target = toplevelTarget(*front);
        const auto flags = TerminalRules::pasteFlags(target.windowClass);
        const char* paste = !flags                                ? "none"
                            : (*flags & KeyCodeTable::shiftFlag) != 0 ? "ctrl+shift"
                                                                      : "ctrl";
        std::printf("%s %s paste=%s\n", front->appId.c_str(),
                    TerminalRules::isTerminal(target.windowClass) || target.holdsPseudoTerminal ? "terminal" : "application",
                    paste);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: voxlet-data-control-probe dump|watch|restore clipboard|primary | tables | front\n");
        return 2;
    }
    const std::string mode = argv[1];
    const auto selection = std::string(argv[2]) == "primary" ? WaylandSelection::primary : WaylandSelection::clipboard;
    auto clipboard = DataControlClipboard::connect();
    if (!clipboard) {
        std::fprintf(stderr, "no data-control on this display\n");
        return 1;
    }
    if (selection == WaylandSelection::primary && !clipboard->followsPrimary()) {
        std::fprintf(stderr, "the compositor does not report the primary selection\n");
        return 1;
    }
    if (mode == "watch") {
        const auto seen = clipboard->changeCount(selection);
        std::printf("ready\n");
        std::fflush(stdout);
        if (clipboard->waitForChange(selection, seen, std::chrono::seconds(10)) == seen) {
            std::fprintf(stderr, "no change came\n");
            return 1;
        }
    }
    if (mode == "restore") return restore(*clipboard, selection);
    return dump(*clipboard, selection);
}
