/*
 * Picks the application that a capture or a paste is aimed at, from the session's windows. The
 * choose functions are pure rules over windows already read; captureTarget and insertTarget read
 * the session, apply the rule and then add the terminal probe. When another process is in front,
 * both rules agree, and they differ only in which other window they take when this process is in
 * front.
 */
#include "Voxlet/Desktop/X11/DesktopApplications.hpp"

#include "Voxlet/Desktop/TerminalRules.hpp"

#include <algorithm>
#include <unistd.h>

namespace voxlet::app::DesktopApplications {

namespace {

// The class names the target, then the instance name; with both empty the name keeps its default.
// The window class is copied even when empty.
TargetApplication targetOf(const X11Window& window) {
    TargetApplication target;
    target.pid = window.pid;
    if (!window.className.empty()) {
        target.name = window.className;
    } else if (!window.instanceName.empty()) {
        target.name = window.instanceName;
    }
    target.windowClass = window.className;
    return target;
}

// Keeps the order of `clients`, which chooseInsertTarget relies on. Windows without a known
// process id are dropped along with this process's own.
std::vector<X11Window> others(const std::vector<X11Window>& clients, pid_t own) {
    std::vector<X11Window> result;
    for (const auto& window : clients) {
        if (window.pid > 0 && window.pid != own) result.push_back(window);
    }
    return result;
}

} // namespace

std::optional<TargetApplication> chooseCaptureTarget(const std::optional<X11Window>& front,
                                                     const std::vector<X11Window>& clients, pid_t own) {
    // No front window: no front application, so no target.
    if (!front) return std::nullopt;
    if (front->pid != own) {
        // A front window of unknown process gives no target; there is no falling back to another
        // window.
        if (front->pid <= 0) return std::nullopt;
        return targetOf(*front);
    }
    auto candidates = others(clients, own);
    // With clients kate, firefox, gedit behind this process, capture takes firefox, while insert
    // takes kate, the first in the list. Being stable, the sort leaves windows of one class in
    // their listed order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const X11Window& a, const X11Window& b) { return a.className < b.className; });
    if (candidates.empty()) return std::nullopt;
    return targetOf(candidates.front());
}

std::optional<TargetApplication> chooseInsertTarget(const std::optional<X11Window>& front,
                                                    const std::vector<X11Window>& clients, pid_t own) {
    // No front window: no front application, so no target.
    if (!front) return std::nullopt;
    if (front->pid != own) {
        if (front->pid <= 0) return std::nullopt;
        return targetOf(*front);
    }
    const auto candidates = others(clients, own);
    if (candidates.empty()) return std::nullopt;
    return targetOf(candidates.front());
}

namespace {

// Runs after the choice, so only the chosen process is probed; no target passes through unchanged.
std::optional<TargetApplication> withTerminalProbe(std::optional<TargetApplication> target) {
    if (target) target->holdsPseudoTerminal = TerminalRules::holdsPseudoTerminal(target->pid);
    return target;
}

// The other windows matter only when this process is in front; reading them
// costs two round trips to the X server per window, so only then are they read.
std::vector<X11Window> clientsWhenOwnInFront(const X11Session& session, const std::optional<X11Window>& front,
                                             pid_t own) {
    // The empty list cannot change the outcome, as the choose functions look at the clients only
    // under this same condition.
    if (!front || front->pid != own) return {};
    return session.clientWindows();
}

} // namespace

std::optional<TargetApplication> captureTarget(const X11Session& session) {
    const auto own = ::getpid();
    // Read once and used for both steps, so the client list and the choice rest on the same front
    // window.
    const auto front = session.frontWindow();
    return withTerminalProbe(chooseCaptureTarget(front, clientsWhenOwnInFront(session, front, own), own));
}

std::optional<TargetApplication> insertTarget(const X11Session& session) {
    const auto own = ::getpid();
    const auto front = session.frontWindow();
    return withTerminalProbe(chooseInsertTarget(front, clientsWhenOwnInFront(session, front, own), own));
}

// Unlike the targets, this answers this process's own id when it is in front.
std::optional<std::int32_t> frontmostPID(const X11Session& session) {
    const auto front = session.frontWindow();
    if (!front || front->pid <= 0) return std::nullopt;
    return front->pid;
}

} // namespace voxlet::app::DesktopApplications
