/*
 * Builds a random Org document for benchmarks by appending markup to one string until it is long
 * enough. Writer takes its choices from the seeded DocumentDice, so the order of the draws is part
 * of the result: one more pick, or one moved, can change all the text after it. Small pieces such
 * as words and sentences are returned as strings, while larger ones such as lists and tables are
 * appended to the caller's string.
 */
#include "OrgBenchDocument.hpp"
#include "DocumentDice.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace voxlet::org::bench {

namespace {

// Each word must start with a lowercase ASCII letter, because sentence() capitalises without a
// test. The size has to match the list: with fewer words than 24 the rest would be empty views,
// and s[0] in sentence() would have no letter to change.
constexpr std::array<std::string_view, 24> words = {
    "the", "parser", "reads", "notes", "about", "speech", "models", "and", "keeps", "every",
    "span", "in", "scalars", "while", "lists", "nest", "by", "indentation", "with", "tables",
    "of", "numbers", "for", "review"};

class Writer : public DocumentDice {
public:
    using DocumentDice::DocumentDice;

    std::string word() { return std::string(words[pick(words.size())]); }

    std::string date() {
        char buf[64];
        static constexpr const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        // Days stop at 28 so that they exist in every month. The weekday is a draw of its own, not
        // worked out from the date.
        std::snprintf(buf, sizeof buf, "2024-%02zu-%02zu %s", 1 + pick(12), 1 + pick(28), days[pick(7)]);
        return buf;
    }

    std::string inlineObject() {
        switch (pick(14)) {
        case 0: return "*" + word() + " " + word() + "*";
        case 1: return "/" + word() + "/";
        case 2: return "=" + word() + ".cpp=";
        case 3: return "~" + word() + "()~";
        case 4: return "[[https://example.org/" + word() + "][" + word() + " " + word() + "]]";
        case 5: return "[[file:" + word() + ".org::*" + word() + "]]";
        case 6: return "https://example.com/" + word() + "/" + word();
        // The minutes run from 10 to 58, which keeps them at two digits without padding.
        case 7: return "<" + date() + " 10:" + std::to_string(10 + pick(49)) + ">";
        case 8: return "[" + date() + "]";
        case 9: return "[fn:" + std::to_string(1 + pick(9)) + "]";
        case 10: return "_" + word() + "_";
        case 11: return "+" + word() + "+";
        case 12: return "$x_" + std::to_string(pick(9)) + "$";
        default: return "\\alpha";
        }
    }

    std::string sentence() {
        std::string s = word();
        // Lower and upper case lie 32 apart in ASCII: 't' is 116 and 'T' is 84.
        s[0] = static_cast<char>(s[0] - 32);
        const std::size_t n = 6 + pick(10);
        for (std::size_t i = 0; i < n; ++i) {
            s += ' ';
            s += chance(18) ? inlineObject() : word();
        }
        return s + ".";
    }

    void paragraph(std::string& out, const std::string& indent = "") {
        const std::size_t lines = 1 + pick(4);
        for (std::size_t i = 0; i < lines; ++i) out += indent + sentence() + (chance(50) ? " " + sentence() : "") + "\n";
    }

    // Writes items at two spaces per depth, so a nested list lines up with the text of the "- "
    // item above it. Starting from depth 0, the check below lets lists nest to depth 2, three
    // levels in all, which also bounds the recursion.
    void list(std::string& out, int depth) {
        const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
        const std::size_t items = 2 + pick(4);
        const bool ordered = chance(30);
        for (std::size_t i = 0; i < items; ++i) {
            out += indent + (ordered ? std::to_string(i + 1) + ". " : "- ");
            if (chance(25)) out += chance(50) ? "[X] " : "[ ] ";
            // Org knows the "term ::" form only in unordered lists, and it expects the checkbox
            // before the term.
            if (!ordered && chance(15)) out += word() + " :: ";
            out += sentence() + "\n";
            if (depth < 2 && chance(20)) list(out, depth + 1);
        }
    }

    void table(std::string& out) {
        out += "| " + word() + " | " + word() + " | total |\n|--------+--------+-------|\n";
        const std::size_t rows = 3 + pick(6);
        for (std::size_t r = 0; r < rows; ++r) {
            out += "| " + word() + " | " + std::to_string(pick(1000)) + " | *" + std::to_string(pick(100)) + "* |\n";
        }
        // Org ties a formula line to the table directly above it, so nothing may come between
        // them.
        if (chance(50)) out += "#+TBLFM: $3=$2*2\n";
    }

    void block(std::string& out) {
        if (chance(60)) {
            out += "#+begin_src cpp -n :tangle yes\n";
            for (std::size_t i = 0; i < 3 + pick(6); ++i) out += "int " + word() + " = " + std::to_string(pick(99)) + ";\n";
            out += "#+end_src\n";
        } else {
            out += "#+begin_quote\n";
            paragraph(out);
            out += "#+end_quote\n";
        }
    }

    void headline(std::string& out, int level) {
        out += std::string(static_cast<std::size_t>(level), '*') + " ";
        // Keyword, priority, title and tags have to come in this order for Org to recognise them.
        if (chance(30)) out += chance(50) ? "TODO " : "DONE ";
        if (chance(15)) out += "[#" + std::string(1, static_cast<char>('A' + pick(3))) + "] ";
        out += sentence();
        if (chance(30)) out += " :" + word() + ":" + word() + ":";
        out += "\n";
        // Org reads a planning line only straight below the headline, and the property drawer only
        // after it, so these two steps cannot be swapped.
        if (chance(30)) out += "SCHEDULED: <" + date() + " +1w>\n";
        if (chance(20)) out += ":PROPERTIES:\n:ID: " + word() + "-" + std::to_string(pick(9999)) + "\n:END:\n";
    }
};

} // namespace

// The size is checked only between sections, so the text usually runs past `bytes` by part of a
// section.
std::string makeOrgBenchDocument(std::size_t bytes, std::uint64_t seed) {
    Writer w(seed);
    std::string out = "#+TITLE: Benchmark notes\n#+TODO: TODO NEXT | DONE\n\n";
    int level = 1;
    while (out.size() < bytes) {
        w.headline(out, level);
        const std::size_t parts = 1 + w.pick(4);
        for (std::size_t i = 0; i < parts; ++i) {
            // Three of the six values fall to the default, so about half of the parts are
            // paragraphs.
            switch (w.pick(6)) {
            case 0: w.list(out, 0); break;
            case 1: w.table(out); break;
            case 2: w.block(out); break;
            default: w.paragraph(out); break;
            }
            out += "\n";
        }
        // A footnote definition must start in the first column.
        if (w.chance(15)) out += "[fn:" + std::to_string(1 + w.pick(9)) + "] " + w.sentence() + "\n\n";
        // Of 100 sections about 40 are followed by a level one deeper, at most 4, 30 by level 1
        // and 30 by the same level. Going down one step at a time means no level is skipped.
        level = w.chance(40) ? std::min(level + 1, 4) : (w.chance(50) ? 1 : level);
    }
    return out;
}

} // namespace voxlet::org::bench
