#include "Voxlet/Desktop/TextExtractionService.hpp"

#include "Voxlet/Desktop/ClipboardUtils.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/KeyboardModifiers.hpp"
#include "Voxlet/Desktop/TerminalRules.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Platform/ByteCountFormatter.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <fmt/format.h>

namespace voxlet::app {

namespace {

using namespace std::chrono_literals;
using Status = VTraceSpan::SpanStatus;

constexpr int maximumPolls = 200;
constexpr auto pollInterval = 50ms;
// The capture answers after this many polls without a copy, so that the
// user hears within a second that nothing is selected; a copy that lands
// later, within maximumPolls, is undone.
constexpr int answerPolls = 18;
// A copy has settled when the clipboard kept it for this many polls in a
// row (waiting at most maximumSettlePolls); a restore holds when the copy
// does not come back within verifyPolls, else it is restored again, at most
// maximumRestores times in all.
constexpr int settlePolls = 2;
constexpr int maximumSettlePolls = 20;
constexpr int verifyPolls = 6;
constexpr int maximumRestores = 3;

} // namespace

const char* rawValue(SelectedTextSource source) {
    switch (source) {
    case SelectedTextSource::accessibility: return "accessibility";
    case SelectedTextSource::primary: return "primary";
    case SelectedTextSource::clipboard: return "clipboard";
    }
    return "accessibility";
}

TextExtractionService::TextExtractionService(Dependencies dependencies)
    : trustChecker(dependencies.trustChecker),
      permissionRequester(dependencies.permissionRequester),
      accessibilityGuidance(dependencies.accessibilityGuidance),
      dependencies_(std::move(dependencies)) {}

TextExtractionService::~TextExtractionService() {
    if (lateCopyWatch_) lateCopyWatch_->cancel();
}

concurrency::Task<std::optional<std::string>> TextExtractionService::extractSelectedText(
    std::optional<VTraceContext> context) {
    auto selected = co_await extractSelectedTextWithSource(std::move(context));
    if (!selected) co_return std::nullopt;
    co_return std::move(selected->text);
}

std::string TextExtractionService::clipboardTooLargeNotice(const std::vector<SnapshotLeftOut>& leftOut) {
    std::uint64_t bytes = 0;
    for (const auto& type : leftOut) bytes += type.bytes;
    const std::string size = ByteCountFormatter().string(static_cast<std::int64_t>(
        std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
    std::string what = leftOut.empty() ? std::string("item") : leftOut.front().type;
    if (leftOut.size() == 2) what += " and 1 other type";
    if (leftOut.size() > 2) what += " and " + std::to_string(leftOut.size() - 1) + " other types";
    return "the selection was not copied, since the clipboard's " + size + " " + what +
           " is too large to set aside";
}

concurrency::Task<std::optional<SelectedText>> TextExtractionService::extractSelectedTextWithSource(
    std::optional<VTraceContext> context) {
    captureNotice_.reset();
    auto& collector = VTraceCollector::shared();
    const VTraceContext trace{context ? context->traceID : UUID::random().uuidString()};
    auto root = co_await collector.startSpan("TextExtraction", trace);
    const auto target = co_await lookUpTarget();

    if (!isAccessibilityTrusted()) {
        auto check = co_await collector.startSpan("AccessibilityCheck", trace, root.spanID);
        check.setMetadata("error", "Accessibility/InputMonitoring NOT trusted");
        co_await collector.endSpan(check, Status::error);
        vlog(VLogLevel::warning, "TES: Accessibility trust not granted");
        requestAccessibilityPermission();
        if (accessibilityGuidance) accessibilityGuidance();
        co_await collector.endSpan(root, Status::error);
        co_return std::nullopt;
    }

    auto accessibility = co_await collector.startSpan("AXExtraction", trace, root.spanID);
    bool accessibleSelectionIsEmpty = false;
    if (target && dependencies_.axService) {
        auto text = co_await readAccessibleSelection(target->pid);
        accessibleSelectionIsEmpty = text && text->empty();
        if (text && !text->empty()) {
            vlog(VLogLevel::debug, "TES: Via Accessibility API");
            co_await collector.endSpan(accessibility, Status::success);
            co_await collector.endSpan(root, Status::success);
            co_return SelectedText{std::move(*text), SelectedTextSource::accessibility};
        }
    }
    co_await collector.endSpan(accessibility, Status::error);

    // What is selected on X11 is the PRIMARY selection; reading it posts no key.
    auto primary = co_await collector.startSpan("PrimarySelection", trace, root.spanID);
    if (auto text = primaryOfTarget(target)) {
        vlog(VLogLevel::debug, "TES: Via PRIMARY selection");
        co_await collector.endSpan(primary, Status::success);
        co_await collector.endSpan(root, Status::success);
        co_return SelectedText{std::move(*text), SelectedTextSource::primary};
    }
    co_await collector.endSpan(primary, Status::error);

    // The focused text said it has nothing selected: that is the answer,
    // with no copy keys and no wait for a copy that cannot come.
    if (accessibleSelectionIsEmpty) {
        vlog(VLogLevel::debug, "TES: The focused text has nothing selected");
        co_await collector.endSpan(root, Status::error);
        co_return std::nullopt;
    }

    if (target && (TerminalRules::isTerminal(target->windowClass) || target->holdsPseudoTerminal)) {
        vlog(VLogLevel::debug, "{}", "TES: Target is a terminal (" + target->windowClass + "); no copy key is posted to it");
        co_await collector.endSpan(root, Status::error);
        co_return std::nullopt;
    }

    auto clipboard = co_await collector.startSpan("ClipboardExtraction", trace, root.spanID);
    std::optional<std::string> text;
    std::exception_ptr failure;
    try {
        text = co_await clipboardTransaction(target);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled capture still closes its spans, as failures.
    const Status status = text ? Status::success : Status::error;
    co_await collector.endSpan(clipboard, status);
    co_await collector.endSpan(root, status);
    if (lateCopyAfterAnswer_) {
        watchForLateCopy(lateCopyAfterAnswer_->first, lateCopyAfterAnswer_->second);
        lateCopyAfterAnswer_.reset();
    }
    if (failure) std::rethrow_exception(failure);
    if (!text) co_return std::nullopt;
    co_return SelectedText{std::move(*text), SelectedTextSource::clipboard};
}

std::optional<std::string> TextExtractionService::primaryOfTarget(const std::optional<TargetApplication>& target) {
    if (!dependencies_.primarySelection) return std::nullopt;
    if (!target && dependencies_.primaryNeedsTarget) {
        vlog(VLogLevel::debug, "TES: No known target; PRIMARY is not read");
        return std::nullopt;
    }
    if (dependencies_.primaryOwnerPID) {
        const auto owner = dependencies_.primaryOwnerPID();
        if (!target || !owner || *owner != target->pid) {
            if (owner) vlog(VLogLevel::debug, "TES: PRIMARY belongs to another program; not read");
            return std::nullopt;
        }
    }
    return dependencies_.primarySelection();
}

concurrency::Task<std::optional<TargetApplication>> TextExtractionService::lookUpTarget() {
    auto lookUp = dependencies_.targetApplication;
    if (!lookUp) co_return std::nullopt;
    if (!dependencies_.targetExecutor) co_return lookUp();
    concurrency::Executor& executor = *dependencies_.targetExecutor;
    auto post = [&](concurrency::CheckedContinuation<std::optional<TargetApplication>> continuation) {
        executor.post([lookUp, continuation] { continuation.resume(lookUp()); });
    };
    co_return co_await concurrency::withCheckedContinuation<std::optional<TargetApplication>>(post);
}

concurrency::Task<std::optional<std::string>> TextExtractionService::readAccessibleSelection(std::int32_t pid) {
    auto ax = dependencies_.axService;
    if (!dependencies_.accessibilityExecutor) co_return ax->extractSelectedText(pid);

    // The read and a timer race; the first to finish answers. The outer
    // absence means the timer won.
    using Answer = std::optional<std::optional<std::string>>;
    auto settled = std::make_shared<std::atomic<bool>>(false);
    concurrency::Executor& executor = *dependencies_.accessibilityExecutor;
    concurrency::Clock* clock = dependencies_.clock;
    const auto bound = dependencies_.accessibilityTimeout;
    concurrency::TaskHandle<void> timer;
    auto race = [&](concurrency::CheckedContinuation<Answer> continuation) {
        executor.post([ax, pid, settled, continuation] {
            auto text = ax->extractSelectedText(pid);
            if (!settled->exchange(true)) continuation.resume(Answer(std::move(text)));
        });
        timer = concurrency::spawn(concurrency::MainActor::executor(),
                                   [clock, bound, settled, continuation]() -> concurrency::Task<void> {
                                       try {
                                           co_await clock->sleep(bound);
                                       } catch (const concurrency::CancellationError&) {
                                       }
                                       if (!settled->exchange(true)) continuation.resume(Answer());
                                   });
    };
    Answer answer = co_await concurrency::withCheckedContinuation<Answer>(race);
    timer.cancel();
    if (!answer) {
        vlog(VLogLevel::warning, "AT-SPI: No answer from the accessibility bus within {} ms", bound.count());
        co_return std::nullopt;
    }
    co_return std::move(*answer);
}

bool TextExtractionService::restoreIfOwned(std::optional<std::int64_t> ownedCount) {
    auto& pasteboard = *dependencies_.pasteboard;
    if (!ownedCount || pasteboard.changeCount() != *ownedCount || !activeSnapshot_) return false;
    ClipboardUtils::restorePasteboardSnapshot(*activeSnapshot_, pasteboard);
    return true;
}

std::string TextExtractionService::clipboardSignature() {
    auto& pasteboard = *dependencies_.pasteboard;
    if (auto text = pasteboard.string(PasteboardType::plainText)) return "text:" + *text;
    std::string types = "types:";
    if (const auto items = pasteboard.pasteboardItems()) {
        for (const auto& item : *items) {
            for (const auto& type : item->types()) types += type + ";";
            types += "|";
        }
    }
    return types;
}

concurrency::Task<void> TextExtractionService::restoreWhenSettled(std::optional<std::int64_t> ownedCount,
                                                                  std::function<bool()> frontIsTarget) {
    auto& pasteboard = *dependencies_.pasteboard;
    if (!ownedCount) co_return;
    // Some owners claim the clipboard twice for one copy, and a clipboard
    // manager takes a new copy over: a restore before that would be
    // overwritten by the copy. So the copy must first stay put for a while.
    const auto copy = clipboardSignature();
    for (int quiet = 0, poll = 0; quiet < settlePolls && poll < maximumSettlePolls; ++poll) {
        try {
            co_await dependencies_.clock->sleep(pollInterval);
            concurrency::checkCancellation();
        } catch (const concurrency::CancellationError&) {
            restoreIfOwned(ownedCount);
            throw;
        }
        if (!frontIsTarget()) break;
        const auto count = pasteboard.changeCount();
        if (count == *ownedCount) {
            ++quiet;
            continue;
        }
        // Someone else's new contents stay, as after any later write.
        if (clipboardSignature() != copy) co_return;
        ownedCount = count;
        quiet = 0;
    }
    if (!restoreIfOwned(ownedCount)) co_return;
    co_await keepRestored(copy, [this]() -> const PasteboardSnapshot* {
        return activeSnapshot_ ? &*activeSnapshot_ : nullptr;
    });
}

concurrency::Task<void> TextExtractionService::keepRestored(std::string copy,
                                                            std::function<const PasteboardSnapshot*()> snapshot) {
    // The restore must hold: when the copy comes back over it (its owner
    // again, or a manager that took the copy over), it is restored again,
    // a bounded number of times. New contents of anyone else stay.
    auto& pasteboard = *dependencies_.pasteboard;
    auto restoredCount = pasteboard.changeCount();
    int restores = 1;
    for (int poll = 0; poll < verifyPolls; ++poll) {
        co_await dependencies_.clock->sleep(pollInterval);
        concurrency::checkCancellation();
        const auto count = pasteboard.changeCount();
        if (count == restoredCount) continue;
        if (clipboardSignature() != copy) co_return;
        if (restores == maximumRestores) {
            vlog(VLogLevel::warning, 
                "TES: The copy came back over the restored clipboard {} times; the clipboard is left as it is", restores);
            co_return;
        }
        // A later capture may have let go of this one's snapshot meanwhile.
        const auto* kept = snapshot();
        if (!kept) co_return;
        vlog(VLogLevel::debug, "TES: The copy came back over the restored clipboard; restoring again");
        ClipboardUtils::restorePasteboardSnapshot(*kept, pasteboard);
        ++restores;
        restoredCount = pasteboard.changeCount();
        poll = -1;
    }
}

void TextExtractionService::watchForLateCopy(std::int64_t startCount, int polls) {
    if (!activeSnapshot_ || polls <= 0) return;
    if (lateCopyWatch_) lateCopyWatch_->cancel();
    lateCopyWatch_ = concurrency::spawn(
        concurrency::MainActor::executor(),
        // The service may be gone before the watch first runs: until a
        // check of cancellation it touches only what it holds itself.
        [this, snapshot = *activeSnapshot_, startCount, polls, pasteboardOf = dependencies_.pasteboard,
         clock = dependencies_.clock]() -> concurrency::Task<void> {
            auto& pasteboard = *pasteboardOf;
            for (int poll = 0; poll < polls; ++poll) {
                co_await clock->sleep(pollInterval);
                concurrency::checkCancellation();
                if (pasteboard.changeCount() == startCount) continue;
                vlog(VLogLevel::debug, "TES: The copy landed after the capture had ended; restoring the clipboard");
                const auto copy = clipboardSignature();
                ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
                co_await keepRestored(copy, [&snapshot] { return &snapshot; });
                co_return;
            }
        });
}

concurrency::Task<std::optional<std::string>> TextExtractionService::clipboardTransaction(
    std::optional<TargetApplication> target) {
    auto& pasteboard = *dependencies_.pasteboard;
    // A watch of an earlier cancelled capture ends: this one takes over.
    if (lateCopyWatch_) lateCopyWatch_->cancel();
    lateCopyWatch_.reset();
    vlog(VLogLevel::debug, "{}", "TES: Via clipboard transaction targeting " + (target && target->name ? *target->name : "unknown"));

    // The previous snapshot (and the files of its large items) goes now.
    activeSnapshot_.reset();
    // Read in the background: a large item's transfer must not hold the
    // main thread, and the copy keys wait for it.
    activeSnapshot_ = co_await ClipboardUtils::takePasteboardSnapshotInBackground(
        pasteboard, dependencies_.clipboardTemporaryDirectory, dependencies_.clipboardSnapshotSpace);
    const auto startCount = pasteboard.changeCount();
    concurrency::checkCancellation();

    const std::function<bool()> frontIsTarget = [this, target] {
        const auto front = dependencies_.frontmostPID ? dependencies_.frontmostPID() : std::nullopt;
        return target && front && *front == target->pid;
    };
    if (!target) co_return std::nullopt;
    // A copy would replace what the clipboard holds now; when the snapshot
    // could not keep all of it, it could not be put back whole: no keys go.
    if (const auto leftOut = activeSnapshot_->leftOut(); !leftOut.empty()) {
        captureNotice_ = clipboardTooLargeNotice(leftOut);
        vlog(VLogLevel::warning, "{}", "TES: No copy keys posted: " + *captureNotice_);
        activeSnapshot_.reset();
        co_return std::nullopt;
    }
    // A portal's keyboard may first have to be granted (its dialog takes
    // the focus for a while).
    if (dependencies_.keysReady && !co_await dependencies_.keysReady(target->pid)) co_return std::nullopt;
    if (!frontIsTarget()) co_return std::nullopt;

    auto& poster = *dependencies_.eventPoster;
    auto down = poster.makeKeyEvent(KeyCodeTable::keyC, true);
    auto up = poster.makeKeyEvent(KeyCodeTable::keyC, false);
    if (down && up) {
        // The hot key's modifiers may still be down: the target must see
        // Ctrl+C alone, never Super+Ctrl+C.
        if (!co_await KeyboardModifiers::releaseHeld(poster, *dependencies_.clock)) {
            vlog(VLogLevel::warning, "TES: Copy keys could not be posted clean; none were posted");
            co_return std::nullopt;
        }
        if (!frontIsTarget()) co_return std::nullopt;
        down->flags = KeyCodeTable::controlFlag;
        up->flags = KeyCodeTable::controlFlag;
        const bool downTaken = co_await poster.post(*down);
        // The release goes even after a refused press, so no key stays down.
        const bool upTaken = co_await poster.post(*up);
        // A copy shows itself on the clipboard, so it is still waited for:
        // a route may take a key it answered too late for.
        if (!downTaken || !upTaken) vlog(VLogLevel::warning, "TES: The copy keys were not all taken");
    }

    std::optional<std::int64_t> ownedCount;
    if (pasteboard.changeCount() != startCount) ownedCount = pasteboard.changeCount();

    std::optional<std::string> text;
    for (int attempt = 1;; ++attempt) {
        try {
            co_await dependencies_.clock->sleep(pollInterval);
            concurrency::checkCancellation();
        } catch (const concurrency::CancellationError&) {
            if (!restoreIfOwned(ownedCount) && !ownedCount && down && up) {
                watchForLateCopy(startCount, maximumPolls - attempt + 1);
            }
            throw;
        }
        if (!frontIsTarget()) {
            restoreIfOwned(ownedCount);
            co_return std::nullopt;
        }
        const auto count = pasteboard.changeCount();
        if (ownedCount && count != *ownedCount) co_return std::nullopt;
        if (count != startCount) {
            text = pasteboard.string(PasteboardType::plainText);
            ownedCount = pasteboard.changeCount();
            vlog(VLogLevel::debug, "TES: Clipboard change detected after {}ms", attempt * 50);
            break;
        }
        if (attempt == answerPolls) break;
    }
    if (!text) {
        vlog(VLogLevel::warning, "TES: Clipboard timeout (no change detected)");
        if (down && up) lateCopyAfterAnswer_ = std::pair{startCount, maximumPolls - answerPolls};
        co_return std::nullopt;
    }
    co_await restoreWhenSettled(ownedCount, frontIsTarget);
    co_return text;
}

} // namespace voxlet::app
