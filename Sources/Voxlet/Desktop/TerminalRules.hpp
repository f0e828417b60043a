#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace voxlet::app {

// Terminals read Ctrl+C as an interrupt of the user's program and most
// ignore Ctrl+V, so keys posted into one follow their own rules, decided by
// the front window's WM_CLASS class (compared without regard to case).
namespace TerminalRules {

// Whether the class is one of the known terminals.
bool isTerminal(std::string_view windowClass);

// Whether the process holds the master side of a pseudo-terminal (a link in
// /proc/<pid>/fd to /dev/ptmx or /dev/pts/ptmx): a terminal of a class the
// list does not know, or a program with a terminal inside (an IDE's panel).
// Such a window never gets the copy keys either.
bool holdsPseudoTerminal(std::int32_t pid);

// Whether a paste with Ctrl+V is known to insert into a window of this
// class although its process may hold a pseudo-terminal: a listed terminal
// (its own paste key is posted), or a program known to be no terminal (an
// editor or IDE with a terminal panel). In any other window whose process
// holds one, Ctrl+V may reach a shell's line editor, which takes it as the
// literal-insert key, so the paste cannot be said to have inserted.
bool pasteIsKnownToInsert(std::string_view windowClass, bool holdsPseudoTerminal);

// The modifier flags to post with the V key for a paste into a window of
// this class: Control elsewhere, Control+Shift in the terminals that bind
// it by default; none in a terminal that has no paste key by default
// (xterm, urxvt), where the user pastes by hand.
std::optional<std::uint64_t> pasteFlags(std::string_view windowClass);

} // namespace TerminalRules

} // namespace voxlet::app
