/*
 * Builds the text pieces that describe() puts together: short type names, escaped strings and
 * nested blocks. An item may itself be a finished block of several lines. joinBlock indents its
 * later lines too, so each level of nesting moves the text two spaces right.
 */
#include "Voxlet/Logic/Composable/Describe.hpp"

namespace voxlet::app::detail {

std::string cleanTypeName(std::string_view pretty) {
    // g++ and clang spell it "... rawTypeName() [with T = X; ...]" and
    // "... rawTypeName() [T = X]".
    std::string_view name = pretty;
    if (auto at = name.find("T = "); at != std::string_view::npos) {
        name.remove_prefix(at + 4);
    }
    if (auto end = name.find_first_of(";]"); end != std::string_view::npos) {
        name = name.substr(0, end);
    }
    std::string text(name);
    // The longer prefix goes first: erasing "voxlet::" from "voxlet::app::Tick" before it would
    // leave "app::Tick".
    for (std::string_view prefix : {"voxlet::app::", "voxlet::", "{anonymous}::", "(anonymous namespace)::"}) {
        for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix)) {
            text.erase(at, prefix.size());
        }
    }
    return text;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string indentTail(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out += "  ";
        }
    }
    return out;
}

std::string joinBlock(std::string_view open, const std::vector<std::string>& items, std::string_view close) {
    std::string out(open);
    if (items.empty()) {
        out += close;
        return out;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += "\n  ";
        out += indentTail(items[i]);
        // The last item gets no comma: a and b between brackets print as the lines "[", "  a,", "
        // b" and "]".
        if (i + 1 < items.size()) {
            out += ',';
        }
    }
    out += '\n';
    out += close;
    return out;
}

} // namespace voxlet::app::detail
