/*
 * Puts a transcript on the clipboard and sends the paste keys to the application the user is in.
 * copyText has to come first, since the paste takes the clipboard's change count as its reference.
 * Target and count are fixed at the start and compared again after waits, because focus and
 * clipboard can change whenever the coroutine is suspended. Where the pasteboard can report
 * requests for its data, requestAfterKeys closes the chain by racing such a request against a
 * timer.
 */
#include "Voxlet/Desktop/ClipboardService.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/KeyboardModifiers.hpp"
#include "Voxlet/Desktop/TerminalRules.hpp"

#include "Voxlet/Desktop/PasteboardDataRequests.hpp"
#include "Voxlet/Desktop/PostedKeys.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <atomic>
#include <memory>

namespace voxlet::app {

using namespace std::chrono_literals;

void ClipboardService::copyText(const std::string& text) {
    dependencies_.pasteboard->clearContents();
    dependencies_.pasteboard->writeObjects({PasteboardWriting(text)});
}

// Each false return leaves the clipboard untouched, so the transcript can still be pasted by hand.
// Cancellation in the opening wait leaves as an exception, not as false.
concurrency::Task<bool> ClipboardService::pasteIntoActiveField() {
    if (!dependencies_.extractionService->isAccessibilityTrusted()) {
        vlog(VLogLevel::warning, "Listen: Accessibility not trusted. Requesting permission.");
        dependencies_.extractionService->requestAccessibilityPermission();
        co_return false;
    }
    // Taken before the first wait. It serves twice: to notice that the clipboard was replaced, and
    // to name the contents whose requests are counted below.
    const auto count = dependencies_.pasteboard->changeCount();
    const auto target = dependencies_.targetForInsert ? dependencies_.targetForInsert() : std::nullopt;
    if (!target) co_return false;

    co_await dependencies_.clock->sleep(50ms);
    concurrency::checkCancellation();
    if (dependencies_.keysReady && !co_await dependencies_.keysReady(target->pid)) {
        vlog(VLogLevel::warning, "Listen: No paste keys can reach the target; the transcript stays on the clipboard");
        co_return false;
    }

    // What must still hold when the keys go out.
    const auto stillTargeted = [&] {
        // Without a known frontmost process the target counts as lost, so no keys go out on a
        // guess.
        const auto front = dependencies_.frontmostPID ? dependencies_.frontmostPID() : std::nullopt;
        if (!front || *front != target->pid) {
            vlog(VLogLevel::warning, "Listen: Target application changed before paste");
            return false;
        }
        if (dependencies_.pasteboard->changeCount() != count) {
            vlog(VLogLevel::warning, "Listen: Clipboard changed before paste");
            return false;
        }
        return true;
    };
    // keysReady may have waited for long, so the first check comes only after it.
    if (!stillTargeted()) co_return false;
    const auto flags = TerminalRules::pasteFlags(target->windowClass);
    if (!flags) {
        vlog(VLogLevel::warning, "{}", "Listen: " + target->windowClass +
                     " has no paste key by default; the transcript stays on the clipboard");
        co_return false;
    }

    auto& poster = *dependencies_.eventPoster;
    // Both events are made before either is posted, so a press is not sent without a release to
    // follow it.
    auto down = poster.makeKeyEvent(KeyCodeTable::keyV, true);
    auto up = poster.makeKeyEvent(KeyCodeTable::keyV, false);
    if (!down || !up) {
        // Nothing was pasted, so the caller must not say it was.
        vlog(VLogLevel::warning, "Listen: Paste key events could not be made");
        co_return false;
    }
    // The hot key's modifiers may still be down: the target must see Ctrl+V
    // alone, or nothing (and then the caller must not say it was pasted).
    if (!co_await KeyboardModifiers::releaseHeld(poster, *dependencies_.clock)) {
        vlog(VLogLevel::warning, "Listen: Paste keys could not be posted clean; the transcript stays on the clipboard");
        co_return false;
    }
    // Releasing the modifiers was another wait; this is the last check before the keys go out.
    if (!stillTargeted()) co_return false;
    // Where this program serves the transcript itself, the target's request
    // for it after the keys is what shows the paste: the requests before
    // them (a clipboard manager's copy) are not counted.
    const auto requests = dependencies_.pasteboard->dataRequests(count);
    // With one request counted before the keys, only a second one shows the paste. Without request
    // counts the zero is not used.
    const auto requestsBefore = requests ? requests->count() : 0;
    vlog(VLogLevel::debug, "{}", "Listen: Posting Paste command to PID: " + std::to_string(target->pid));
    // Press and release carry the same modifiers, so the target sees one consistent key
    // combination.
    down->flags = *flags;
    up->flags = *flags;
    const bool downTaken = co_await PostedKeys::post(poster, *down, *dependencies_.clock);
    // Only noted here: returning now would leave V pressed. The result is judged once the release
    // has gone.
    const bool targetedAtDown = stillTargeted();
    // The release goes even after a refused press, so no key stays down.
    const bool upTaken = co_await PostedKeys::post(poster, *up, *dependencies_.clock);
    if (!downTaken || !upTaken) {
        vlog(VLogLevel::warning, "Listen: The paste keys were not taken; the transcript stays on the clipboard");
        co_return false;
    }
    // Both moments count: a focus that left at the press and came back by the release still means
    // the keys may have gone elsewhere.
    if (!targetedAtDown || !stillTargeted()) co_return false;
    // Stands before the wait for a request, so a paste that cannot be confirmed in such a window
    // fails at once.
    if (!TerminalRules::pasteIsKnownToInsert(target->windowClass, target->holdsPseudoTerminal)) {
        vlog(VLogLevel::warning, "{}", "Listen: " + target->windowClass +
                     " holds a pseudo-terminal; the paste may not have inserted, the transcript stays on the clipboard");
        co_return false;
    }
    // Where requests cannot be seen this is skipped, and the checks above are all that the true
    // answer rests on.
    if (requests && !co_await requestAfterKeys(*requests, requestsBefore)) {
        vlog(VLogLevel::warning, "Listen: The target did not ask for the transcript within {} ms; it stays on the clipboard",
             pasteRequestBound.count());
        co_return false;
    }
    co_return true;
}

concurrency::Task<bool> ClipboardService::requestAfterKeys(PasteboardDataRequests& requests,
                                                           std::int64_t seen) {
    // The request and a timer race; the first to settle answers.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    // Copied out so that the timer's task holds the clock itself and does not reach through
    // `this`.
    concurrency::Clock* clock = dependencies_.clock;
    concurrency::TaskHandle<void> timer;
    auto race = [&](concurrency::CheckedContinuation<bool> continuation) {
        // The callback may come after the timer has answered, so it shares ownership of `settled`
        // instead of referring to this frame. The exchange lets one side through, as a
        // continuation may be resumed only once.
        requests.whenPast(seen, [settled, continuation] {
            if (!settled->exchange(true)) continuation.resume(true);
        });
        // whenPast may have called back at once, for a request that came before this point; a
        // timer would then have nothing to decide.
        if (settled->load()) return;
        timer = concurrency::spawn(concurrency::MainActor::executor(),
                                   [clock, settled, continuation]() -> concurrency::Task<void> {
                                       try {
                                           co_await clock->sleep(pasteRequestBound);
                                       } catch (const concurrency::CancellationError&) {
                                       }
                                       // Reached after a cancelled sleep as well. For a request
                                       // after 300 ms, the timer is cancelled, finds `settled`
                                       // already true and does nothing; if nothing had settled, it
                                       // would still answer, so the waiting paste is not left
                                       // hanging.
                                       if (!settled->exchange(true)) continuation.resume(false);
                                   });
    };
    const bool requested = co_await concurrency::withCheckedContinuation<bool>(race);
    // None was started when the request had come already.
    if (timer) timer.cancel();
    co_return requested;
}

} // namespace voxlet::app
