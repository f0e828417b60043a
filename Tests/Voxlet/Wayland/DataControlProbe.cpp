// voxlet-data-control-probe dump|watch clipboard|primary
//   dump   prints each type the selection offers and its bytes, one line
//          each: "TYPE<tab>SIZE<tab>HEX"; "no owner" when it has none
//   watch  prints "ready", waits up to ten seconds for another program to
//          take the selection, then dumps it
// The client's own view of a compositor's data-control selections, for the
// tests to set beside wl-paste's.
#include "Voxlet/Desktop/Wayland/DataControlClipboard.hpp"

#include <chrono>
#include <cstdio>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: voxlet-data-control-probe dump|watch clipboard|primary\n");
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
    return dump(*clipboard, selection);
}
