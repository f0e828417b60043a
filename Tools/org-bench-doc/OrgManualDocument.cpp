/*
 * Writes a long Org text in the style of a manual by appending pieces to one string, with its
 * choices drawn from one seeded generator. Headlines and sections alternate until the wanted size
 * is reached, and the footnote definitions follow at the end. The word helpers return views, while
 * the larger methods append to the string passed to them. Since each draw moves the generator on,
 * adding or reordering one can change all the text that follows for the same seed.
 */
#include "OrgBenchDocument.hpp"
#include "DocumentDice.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace voxlet::org::bench {

namespace {

// Every word has to start with a lowercase ASCII letter, since title() subtracts 32 from the first
// character without a test.
constexpr std::array<std::string_view, 40> proseWords = {
    "the", "outline", "entry", "headline", "command", "variable", "buffer", "file", "when", "you",
    "can", "with", "this", "agenda", "is", "to", "of", "a", "in", "that",
    "each", "export", "property", "tree", "option", "key", "value", "point", "subtree", "list",
    "table", "link", "as", "by", "for", "which", "items", "text", "mode", "default"};

constexpr std::array<std::string_view, 16> keys = {
    "C-c C-c", "TAB", "S-TAB", "C-c C-x C-w", "M-RET", "C-c C-t", "C-c C-s", "C-c C-d",
    "C-c /", "C-c C-e", "M-S-LEFT", "C-c C-l", "C-c C-o", "C-c '", "C-c C-x p", "C-c C-q"};

constexpr std::array<std::string_view, 12> functions = {
    "org-cycle", "org-ctrl-c-ctrl-c", "org-todo", "org-schedule", "org-deadline", "org-sparse-tree",
    "org-export-dispatch", "org-insert-link", "org-open-at-point", "org-edit-special", "org-set-property",
    "org-set-tags-command"};

// A document shaped as a reference manual written in Org: long filled prose,
// index entries before and inside items, description lists of key bindings
// written with a macro, verbatim and code markup, internal and info links,
// examples of Org syntax in example blocks, Lisp source blocks, property
// drawers with a description under most headlines, and a few tables.
class ManualWriter : public DocumentDice {
public:
    using DocumentDice::DocumentDice;
    // The views point into string literals, which live as long as the program, so they may be kept
    // without a copy. Joining them with + needs a std::string first, hence the conversions in the
    // methods below.
    std::string_view word() { return proseWords[pick(proseWords.size())]; }
    std::string_view key() { return keys[pick(keys.size())]; }
    std::string_view function() { return functions[pick(functions.size())]; }

    std::string inlineObject() {
        switch (pick(12)) {
        // The kbd and var macros used here are defined in the opening lines that
        // makeOrgManualDocument writes.
        case 0: return "{{{kbd(" + std::string(key()) + ")}}}";
        case 1: return "~" + std::string(function()) + "~";
        case 2: return "=" + std::string(word()) + "-" + std::string(word()) + "=";
        // The title is drawn afresh, so such a link matches a headline only by chance.
        case 3: return "[[*" + title() + "]]";
        case 4: return "[[info:emacs#" + title() + "][" + std::string(word()) + "]]";
        case 5: return "{{{var(" + std::string(word()) + ")}}}";
        case 6: return "/" + std::string(word()) + "/";
        case 7: return "=:" + std::string(word()) + ":=";
        case 8: return "[[https://orgmode.org/worg/" + std::string(word()) + ".html][Worg]]";
        case 9: return "*" + std::string(word()) + "*";
        // The upper bound of 200 is also the largest number of definitions makeOrgManualDocument
        // writes.
        case 10: return "[fn:" + std::to_string(1 + pick(200)) + "]";
        default: return "~" + std::string(word()) + "-" + std::string(word()) + "~";
        }
    }

    std::string title() {
        std::string t(word());
        t[0] = static_cast<char>(t[0] - 32);
        // Adds one to three words, so a title has two to four. The count is drawn once, in the
        // loop's first clause; in the condition it would be drawn again at each step.
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) t.append(" ").append(word());
        return t;
    }

    // Filled lines of prose near 70 columns, as a manual's paragraphs are.
    void paragraph(std::string& out, const std::string& indent = "") {
        // Between 25 and 94 pieces; an inline object counts as one, even when it holds several
        // words.
        const std::size_t words = 25 + pick(70);
        std::string line = indent;
        bool sentenceStart = true;
        for (std::size_t i = 0; i < words; ++i) {
            std::string w = chance(12) ? inlineObject() : std::string(word());
            // Markup starts with a character such as "=" or "{" and must stay as it is, so only a
            // lowercase letter is raised.
            if (sentenceStart && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
            sentenceStart = chance(10);
            if (sentenceStart) w += chance(20) ? "," : ".";
            // The break comes before the piece that would carry the line past 70 columns,
            // indentation included. A line holding nothing but its indentation is never broken, so
            // an overlong piece gets a line to itself, and no object is split across lines.
            if (line.size() > indent.size() && line.size() + 1 + w.size() > 70) {
                out += line + "\n";
                line = indent;
            }
            if (line.size() > indent.size()) line += sentenceStart && w.back() == '.' ? "  " : " ";
            line += w;
        }
        // The loop writes a line only when the next piece does not fit, so the last line is still
        // waiting here.
        out += line + ".\n";
    }

    void indexEntries(std::string& out, const std::string& indent) {
        static constexpr const char* kinds[] = {"cindex", "kindex", "findex", "vindex"};
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
            const char* kind = kinds[pick(4)];
            out += indent + "#+" + kind + ": ";
            // The first letter is enough to tell the kinds apart: "kindex" takes a key, "findex"
            // and "vindex" a name from the function list, and "cindex" two prose words.
            if (kind[0] == 'k') {
                out += std::string(key());
            } else if (kind[0] == 'f' || kind[0] == 'v') {
                out += std::string(function());
            } else {
                out += std::string(word()) + ", " + std::string(word());
            }
            out += "\n";
        }
    }

    // A table of key bindings: each item a key in the macro, the command in
    // code, then its own index entries and an indented paragraph.
    void bindings(std::string& out) {
        for (std::size_t i = 0, n = 2 + pick(5); i < n; ++i) {
            out += "- {{{kbd(" + std::string(key()) + ")}}} (~" + std::string(function()) + "~) ::\n\n";
            // Two spaces, the width of "- ", keep the entries and paragraphs inside the item; at
            // the first column they would end the list.
            indexEntries(out, "  ");
            paragraph(out, "  ");
            if (chance(25)) {
                out += "\n";
                paragraph(out, "  ");
            }
            if (chance(15)) {
                out += "\n  #+begin_example\n  ";
                out += std::string(word()) + " " + std::string(word()) + "\n  #+end_example\n";
            }
            // A single blank line separates the items, as two in a row would end the list in Org.
            out += "\n";
        }
    }

    void plainList(std::string& out) {
        for (std::size_t i = 0, n = 2 + pick(4); i < n; ++i) {
            out += chance(30) ? std::to_string(i + 1) + ". " : "- ";
            if (chance(40)) out += "=" + std::string(word()) + "= :: ";
            std::string item;
            paragraph(item, "  ");
            // Every line of the paragraph starts with two spaces. Cutting them from the first line
            // puts its text right behind the marker or term, while the later lines stay indented
            // and so belong to the item.
            out += item.substr(2);
        }
        out += "\n";
    }

    void example(std::string& out) {
        // Headline lines in an example are escaped with a comma, as they
        // would otherwise end the block.
        out += "#+begin_example\n";
        out += ",* TODO " + title() + " :" + std::string(word()) + ":\n";
        // The month is a single digit from 1 to 9 behind a fixed 0, and the day a digit from 0 to
        // 8 behind a fixed 1, giving 10 to 18.
        out += "  SCHEDULED: <2024-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(9)) + " Mon>\n";
        out += "  :PROPERTIES:\n  :CUSTOM_ID: " + std::string(word()) + "\n  :END:\n";
        out += "  - [ ] " + std::string(word()) + " " + std::string(word()) + "\n";
        if (chance(20)) out += "  <<<" + title() + ">>>\n";
        out += "#+end_example\n\n";
    }

    void lisp(std::string& out) {
        out += "#+begin_src emacs-lisp\n(setq " + std::string(function()) + "-" + std::string(word()) + " '(";
        for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) out += "(\"" + std::string(word()) + "\" . ?" + "a) ";
        // The first parenthesis closes the quoted list and the second the setq form.
        out += "))\n";
        if (chance(50)) out += "(add-hook 'org-mode-hook #'" + std::string(function()) + ")\n";
        out += "#+end_src\n\n";
    }

    void table(std::string& out) {
        // Org applies an attribute line to the element right below it, so the table has to follow
        // without a blank line.
        out += "#+attr_texinfo: :columns 0.3 0.7\n| " + std::string(word()) + " | " + std::string(word()) +
               " |\n|---+---|\n";
        for (std::size_t r = 0, n = 3 + pick(6); r < n; ++r) {
            out += "| =" + std::string(word()) + "= | " + std::string(word()) + " " + std::string(word()) + " |\n";
        }
        out += "\n";
    }

    void headline(std::string& out, int level) {
        out += std::string(static_cast<std::size_t>(level), '*') + " " + title() + "\n";
        if (chance(85)) {
            // The drawer must stand directly below the headline, or Org would not read it as the
            // headline's properties; the blank line therefore comes after it.
            out += ":PROPERTIES:\n:DESCRIPTION: " + title() + ".\n";
            if (chance(10)) out += ":ALT_TITLE: " + title() + "\n";
            out += ":END:\n";
        }
        out += "\n";
    }

    void section(std::string& out) {
        if (chance(70)) indexEntries(out, "");
        for (std::size_t i = 0, n = 2 + pick(5); i < n; ++i) {
            // Of ten equally likely values, two give key bindings and one each a list, an example
            // and a Lisp block. Value 5 gives a table in 40 of 100 cases and otherwise a
            // paragraph, and the last four give a paragraph, at times with index entries before
            // it.
            switch (pick(10)) {
            case 0: case 1: bindings(out); break;
            case 2: plainList(out); break;
            case 3: example(out); break;
            case 4: lisp(out); break;
            case 5: if (chance(40)) table(out); else paragraph(out); break;
            default:
                if (chance(30)) indexEntries(out, "");
                paragraph(out);
                out += "\n";
                break;
            }
        }
    }
};

} // namespace

// The size is checked only after a whole section, and the footnotes are added on top, so the
// result is longer than `bytes`.
std::string makeOrgManualDocument(std::size_t bytes, std::uint64_t seed) {
    ManualWriter w(seed);
    std::string out =
        "#+title: The Org Manual\n#+subtitle: Release 9.7\n#+author: The Org Mode Developers\n"
        "#+language: en\n#+options: ':t toc:t author:t\n#+texinfo_dir_category: Emacs editing modes\n"
        "#+macro: kbd (eval (let ((case-fold-search nil)) (format \"@@texinfo:@kbd{@@%s@@texinfo:}@@\" $1)))\n"
        "#+macro: var @@texinfo:@var{@@$1@@texinfo:}@@\n\n";
    int level = 1;
    while (out.size() < bytes) {
        w.headline(out, level);
        w.section(out);
        // Of 100 sections about 45 are followed by a level one deeper, at most 4, 11 by level 1,
        // and 44 by a level one higher, which stops at 1.
        level = w.chance(45) ? std::min(level + 1, 4) : (w.chance(20) ? 1 : std::max(level - 1, 1));
    }
    out += "* Footnotes\n:PROPERTIES:\n:UNNUMBERED: notoc\n:END:\n\n";
    // One definition for each 5000 bytes, but at least 1 and at most 200: 100000 bytes give 20,
    // and from 1000000 bytes on the number stays at 200.
    const std::size_t definitions = std::clamp<std::size_t>(bytes / 5000, 1, 200);
    for (std::size_t i = 1; i <= definitions; ++i) {
        out += "[fn:" + std::to_string(i) + "] ";
        // Without an indent the paragraph carries on right behind the label, which itself stands
        // in the first column, where Org looks for definitions.
        w.paragraph(out);
        out += "\n";
    }
    return out;
}

} // namespace voxlet::org::bench
