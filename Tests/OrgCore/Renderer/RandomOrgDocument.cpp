#include "RandomOrgDocument.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace voxlet::org::test {

namespace {

// A small generator of its own (not std's distributions, whose results differ
// between standard libraries), so a seed names one document everywhere.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& options) {
        return options[below(N)];
    }

private:
    std::uint32_t state_;
};

constexpr std::array<std::string_view, 12> words{"alpha", "beta", "gamma", "tea", "notes", "plan",
                                                 "été", "漢字", "x", "release", "cost", "zeta"};

class Writer {
public:
    explicit Writer(std::uint32_t seed) : dice_(seed) {}

    std::string document() {
        if (dice_.chance(40)) out_ += "#+TITLE: " + phrase(2) + "\n";
        if (dice_.chance(20)) out_ += "#+TODO: TODO NEXT | DONE\n";
        if (dice_.chance(50)) body(0);
        const std::size_t headlines = dice_.below(5);
        for (std::size_t i = 0; i < headlines; ++i) headline(1 + dice_.below(3));
        return out_;
    }

private:
    std::string word() { return std::string(dice_.pick(words)); }
    std::string phrase(std::size_t most) {
        std::string text = word();
        const std::size_t more = dice_.below(most);
        for (std::size_t i = 0; i < more; ++i) text += " " + word();
        return text;
    }

    std::string date() {
        static constexpr std::array<std::string_view, 4> dates{"2024-05-06 Mon", "2023-12-31 Sun", "0999-01-02 Thu",
                                                               "2024-02-29 Thu"};
        std::string text(dice_.pick(dates));
        if (dice_.chance(50)) {
            static constexpr std::array<std::string_view, 3> times{" 09:05", " 14:30", " 9:05"};
            text += dice_.pick(times);
        }
        return text;
    }
    std::string timestamp() {
        const bool active = dice_.chance(50);
        const char open = active ? '<' : '[';
        const char close = active ? '>' : ']';
        std::string text(1, open);
        switch (dice_.below(4)) {
        case 0:
            text += date();
            break;
        case 1:
            text += "2024-05-06 Mon 09:00-10:30";
            break;
        case 2:
            text += date() + (dice_.chance(50) ? " +1w" : " .+2d -1d");
            break;
        default:
            text += date() + std::string(1, close) + "--" + std::string(1, open) + "2024-06-01 Sat";
            break;
        }
        return text + close;
    }

    std::string object() {
        switch (dice_.below(14)) {
        case 0: return "*" + phrase(2) + "*";
        case 1: return "/" + word() + "/";
        case 2: return "_" + word() + "_";
        case 3: return "+" + word() + "+";
        case 4: return "~code " + word() + "~";
        case 5: return "=verb=";
        case 6: return "[[https://example.org/" + word() + "][" + phrase(2) + "]]";
        case 7: return "[[file:notes.org]]";
        case 8: return "<https://example.org>";
        case 9: return timestamp();
        case 10: return "[fn:" + std::to_string(dice_.below(3)) + "]";
        case 11: return "\\alpha" + std::string(dice_.chance(50) ? "{}" : "");
        case 12: return "x_{" + word() + "}";
        default: return "[cite:@" + word() + ";@key]";
        }
    }
    std::string inlineText(std::size_t most) {
        std::string text = phrase(3);
        const std::size_t count = dice_.below(most);
        for (std::size_t i = 0; i < count; ++i) text += " " + (dice_.chance(50) ? object() : phrase(2));
        return text;
    }

    void blanks() {
        if (dice_.chance(30)) out_ += "\n";
    }

    void list(std::size_t indent, std::size_t depth) {
        const bool ordered = dice_.chance(40);
        const bool descriptive = !ordered && dice_.chance(20);
        const std::size_t items = 1 + dice_.below(3);
        for (std::size_t i = 0; i < items; ++i) {
            std::string bullet = ordered ? std::to_string(i + 1) + ". " : (dice_.chance(80) ? "- " : "+ ");
            out_ += std::string(indent, ' ') + bullet;
            if (ordered && i == 0 && dice_.chance(20)) out_ += "[@" + std::to_string(1 + dice_.below(9)) + "] ";
            if (dice_.chance(30)) out_ += dice_.chance(50) ? "[X] " : (dice_.chance(50) ? "[ ] " : "[-] ");
            if (descriptive) out_ += word() + " :: ";
            out_ += inlineText(3) + "\n";
            const std::size_t child = indent + bullet.size();
            if (depth < 2 && dice_.chance(25)) list(child, depth + 1);
            // Shapes the renderer does not write inside items yet.
            if (dice_.chance(1)) out_ += std::string(child, ' ') + ":NOTE:\n" + std::string(child, ' ') + "x\n" +
                                         std::string(child, ' ') + ":END:\n";
            if (dice_.chance(1)) out_ += std::string(child, ' ') + "| " + word() + " |\n";
            if (dice_.chance(10)) {
                out_ += std::string(child, ' ') + "#+begin_src sh\n" + std::string(child, ' ') + "echo " + word() +
                        "\n" + std::string(child, ' ') + "#+end_src\n";
            }
        }
        blanks();
    }

    void table() {
        if (dice_.chance(30)) out_ += "#+NAME: " + word() + "\n";
        const std::size_t columns = 1 + dice_.below(3);
        const std::size_t rows = 1 + dice_.below(4);
        for (std::size_t r = 0; r < rows; ++r) {
            if (r == 1 && dice_.chance(50)) {
                out_ += "|---+---|\n";
            }
            if (dice_.chance(2)) {  // a row of no cells, or of one empty cell
                out_ += dice_.chance(50) ? "|\n" : "||\n";
                continue;
            }
            out_ += "|";
            for (std::size_t c = 0; c < columns; ++c) {
                if (dice_.chance(10)) {
                    out_ += "|";  // an empty cell without blanks
                } else {
                    out_ += " " + (dice_.chance(20) ? std::string() : word()) + " |";
                }
            }
            out_ += "\n";
        }
        if (dice_.chance(40)) out_ += "#+TBLFM: $2=$1*2\n";
        if (dice_.chance(20)) out_ += "#+TBLFM: @1$1=3\n";
        if (dice_.chance(2)) out_ += dice_.chance(50) ? "#+TBLFM:\n" : "#+TBLFM:\t$1=1\n";
        blanks();
    }

    void block() {
        switch (dice_.below(5)) {
        case 0:
            out_ += "#+begin_src python :results output\nprint(1)\n,* starred\n#+end_src\n";
            break;
        case 1:
            out_ += "#+begin_example\n* not a headline\n#+end_example\n";
            break;
        case 2:
            out_ += "#+begin_quote\n" + inlineText(2) + "\n#+end_quote\n";
            break;
        case 3:
            out_ += "#+begin_verse\n  " + inlineText(2) + "\n#+end_verse\n";
            break;
        default:
            out_ += "#+begin_center\n" + phrase(3) + "\n#+end_center\n";
            break;
        }
        blanks();
    }

    void element() {
        switch (dice_.below(11)) {
        case 0:
        case 1:
        case 2:
            out_ += inlineText(5) + "\n";
            if (dice_.chance(30)) out_ += inlineText(3) + "\n";
            blanks();
            break;
        case 3:
            list(0, 0);
            break;
        case 4:
            table();
            break;
        case 5:
            block();
            break;
        case 6:
            if (dice_.chance(3)) {  // blanks the clock line is written without
                out_ += dice_.chance(50) ? "CLOCK: [2024-05-06 Mon 9:00]--[2024-05-06 Mon 9:35]  =>  0:35\n"
                                         : "CLOCK: [2023-12-31 Sun 9:05]  \n";
            } else {
                out_ += dice_.chance(50) ? ":LOGBOOK:\nCLOCK: [2024-05-06 Mon 09:00]--[2024-05-06 Mon 10:05] =>  1:05\n:END:\n"
                                         : ":LOGBOOK:\nCLOCK: [2024-05-06 Mon 9:00]--[2024-05-06 Mon 9:35] =>  0:35\n:END:\n";
            }
            break;
        case 7:
            out_ += "# a comment " + word() + "\n";
            break;
        case 8:
            out_ += ": fixed " + word() + "\n";
            break;
        case 9:
            out_ += "[fn:" + std::to_string(dice_.below(3)) + "] " + phrase(3) + "\n";
            blanks();
            break;
        default:
            out_ += "-----\n";
            break;
        }
    }

    void body(std::size_t) {
        const std::size_t count = 1 + dice_.below(4);
        for (std::size_t i = 0; i < count; ++i) element();
    }

    void headline(std::size_t level) {
        static constexpr std::array<std::string_view, 4> keywords{"TODO ", "DONE ", "", ""};
        std::string line = std::string(level, '*') + " " + std::string(dice_.pick(keywords));
        if (dice_.chance(20)) line += "[#A] ";
        if (dice_.chance(10)) line += "COMMENT ";
        const bool emptyTitle = dice_.chance(2);
        if (!emptyTitle) line += inlineText(2);
        const bool tagged = dice_.chance(40);
        if (tagged) line += " :" + word() + ":work:";
        // An empty title mostly ends the line at its keyword, cookie or COMMENT.
        if (emptyTitle && !tagged && line.size() > level + 1 && dice_.chance(70)) {
            while (line.back() == ' ') line.pop_back();
        }
        out_ += line + "\n";
        if (dice_.chance(30)) {
            out_ += dice_.chance(50) ? "SCHEDULED: <2024-05-06 Mon>" : "DEADLINE: <2024-05-10 Fri 10:00 +1w>";
            if (dice_.chance(30)) out_ += " CLOSED: [2024-05-07 Tue 9:15]";
            out_ += "\n";
            if (dice_.chance(30)) out_ += dice_.chance(50) ? "\n" : "\n  \n";
        }
        if (dice_.chance(20)) out_ += ":PROPERTIES:\n:ID: " + word() + "\n:END:\n";
        if (dice_.chance(70)) body(level);
        if (level < 4 && dice_.chance(30)) headline(level + 1);
    }

    Dice dice_;
    std::string out_;
};

} // namespace

std::string randomOrgDocument(std::uint32_t seed) { return Writer(seed).document(); }

} // namespace voxlet::org::test
