/*
 * Builds Org text of at least a requested size from random filler, driven by a seed.
 * makeOrgNotesDocument() runs in rounds of one day, writing the month and day headings itself and
 * handing the parts of its entries to a NotesWriter. There task() and body() append to the one
 * output string they are given, while stamp() and words() return pieces for the others to join.
 * All of them draw from the same dice, so adding, dropping or moving a draw can change everything
 * after it for a given seed.
 */
#include "OrgBenchDocument.hpp"
#include "DocumentDice.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace voxlet::org::bench {

namespace {

// The stated length must match the list, since a larger one would leave empty words at the end for
// word() to pick.
constexpr std::array<std::string_view, 36> noteWords = {
    "call", "with", "Anna", "about", "the", "budget", "review", "draft", "for", "next", "week", "and",
    "send", "notes", "to", "team", "check", "invoice", "from", "client", "meeting", "moved", "because",
    "server", "release", "bug", "fix", "ask", "plan", "trip", "book", "read", "chapter", "on", "garden", "ideas"};

constexpr std::array<std::string_view, 12> months = {"January", "February", "March", "April", "May", "June",
                                                     "July", "August", "September", "October", "November",
                                                     "December"};
constexpr std::array<std::string_view, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// A personal notes file kept for a year: a date tree of days, each with a
// few entries; tasks with states, planning lines, clocked time in logbook
// drawers and state changes; short paragraphs and checklists with links,
// tags and the odd table or source block.
class NotesWriter : public DocumentDice {
public:
    using DocumentDice::DocumentDice;
    std::string_view word() { return noteWords[pick(noteWords.size())]; }

    // The weekday depends on day % 7 alone, whatever the month: day 9 gives index 2, so January 9,
    // inactive and without a time, reads [2024-01-09 Wed].
    std::string stamp(int month, int day, bool active, bool withTime) {
        char buf[64];
        // The temporary strings behind each c_str() last only until this full expression ends, so
        // they must be built inside the call. Minutes start at 10, which keeps them two digits
        // wide without padding.
        std::snprintf(buf, sizeof buf, "%c2024-%02d-%02d %s%s%c", active ? '<' : '[', month, day,
                      std::string(days[static_cast<std::size_t>(day % 7)]).c_str(),
                      withTime ? (" " + std::to_string(8 + pick(10)) + ":" + std::to_string(10 + pick(49))).c_str()
                               : "",
                      active ? '>' : ']');
        return buf;
    }

    std::string words(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) s += ' ';
            // 6 is beyond what pick(6) returns and so selects the default, a plain word; a further
            // markup case has to raise both numbers.
            switch (chance(10) ? pick(6) : 6) {
            case 0: s += "[[https://example.com/" + std::string(word()) + "][" + std::string(word()) + "]]"; break;
            case 1: s += "[[file:~/notes/" + std::string(word()) + ".org][" + std::string(word()) + "]]"; break;
            case 2: s += "*" + std::string(word()) + "*"; break;
            case 3: s += "=" + std::string(word()) + "=" ; break;
            case 4: s += "/" + std::string(word()) + "/"; break;
            case 5: s += "[[id:" + std::to_string(1000 + pick(9000)) + "][" + std::string(word()) + "]]"; break;
            default: s += word(); break;
            }
        }
        return s;
    }

    void task(std::string& out, int month, int day) {
        const bool done = chance(50);
        out += "**** " + std::string(done ? "DONE " : "TODO ");
        if (chance(20)) out += "[#" + std::string(1, static_cast<char>('A' + pick(3))) + "] ";
        out += words(3 + pick(6));
        if (chance(40)) out += " :" + std::string(word()) + ":";
        out += "\n";
        // Org takes planning keywords only from the line right under the heading, so they go out
        // before any drawer.
        if (done) {
            out += "CLOSED: " + stamp(month, day, false, true);
            if (chance(50)) out += " SCHEDULED: " + stamp(month, day, true, false);
            out += "\n";
        } else if (chance(60)) {
            // Capped at 28, a day every month has: day 27 plans for 28, not 29.
            out += (chance(50) ? "DEADLINE: " : "SCHEDULED: ") + stamp(month, std::min(day + 2, 28), true, false) + "\n";
        }
        if (chance(40)) {
            out += ":LOGBOOK:\n";
            if (done) out += "- State \"DONE\"       from \"TODO\"       " + stamp(month, day, false, true) + "\n";
            // The count is drawn once in the initialiser; drawn in the condition, it would change
            // on every pass. At least one clock line results.
            for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
                out += "CLOCK: " + stamp(month, day, false, true) + "--" + stamp(month, day, false, true) +
                       " =>  0:" + std::to_string(10 + pick(49)) + "\n";
            }
            out += ":END:\n";
        }
        if (chance(25)) out += ":PROPERTIES:\n:ID: " + std::to_string(1000 + pick(9000)) + "\n:END:\n";
    }

    void body(std::string& out) {
        // Draws 3 to 6 all reach the default, so paragraphs take four of the seven values.
        switch (pick(7)) {
        case 0:
            for (std::size_t i = 0, n = 2 + pick(4); i < n; ++i) {
                out += "- " + std::string(chance(40) ? (chance(50) ? "[X] " : "[ ] ") : "") + words(3 + pick(9)) + "\n";
                if (chance(15)) out += "  - " + words(2 + pick(6)) + "\n";
            }
            break;
        case 1:
            out += "| item | cost |\n|------+------|\n";
            for (std::size_t i = 0, n = 2 + pick(4); i < n; ++i) {
                out += "| " + std::string(word()) + " | " + std::to_string(pick(500)) + " |\n";
            }
            break;
        case 2:
            out += "#+begin_src shell\n" + std::string(word()) + " --" + std::string(word()) + "\n#+end_src\n";
            break;
        default:
            for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) out += words(8 + pick(10)) + ".\n";
            break;
        }
    }
};

} // namespace

std::string makeOrgNotesDocument(std::size_t bytes, std::uint64_t seed) {
    NotesWriter w(seed);
    std::string out = "#+TITLE: Notes\n#+STARTUP: overview\n#+TODO: TODO WAIT | DONE CANCELLED\n\n* 2024\n";
    for (int round = 0; out.size() < bytes; ++round) {
        // Each month has 28 rounds: round 30 is February 3, and round 336 starts January again
        // under the same year.
        const int month = 1 + round / 28 % 12;
        const int day = 1 + round % 28;
        if (day == 1) out += "** 2024-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + " " +
                             std::string(months[static_cast<std::size_t>(month - 1)]) + "\n";
        // Drops the opening bracket and keeps 14 characters, the date and weekday, as in
        // 2024-01-01 Tue.
        out += "*** " + w.stamp(month, day, false, false).substr(1, 14) + "\n";
        // Size is checked again before each entry, but an entry once begun is finished, so the
        // text may run past bytes.
        for (std::size_t i = 0, n = 1 + w.pick(4); i < n && out.size() < bytes; ++i) {
            if (w.chance(55)) {
                w.task(out, month, day);
            } else {
                out += "**** " + w.words(2 + w.pick(5)) + "\n" + w.stamp(month, day, false, true) + "\n";
            }
            if (w.chance(70)) w.body(out);
        }
    }
    return out;
}

} // namespace voxlet::org::bench
