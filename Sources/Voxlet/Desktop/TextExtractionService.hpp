#pragma once

#include "Voxlet/Desktop/AccessibilityExtractionService.hpp"
#include "Voxlet/Desktop/EventPosting.hpp"
#include "Voxlet/Desktop/PasteboardItemSnapshot.hpp"
#include "Voxlet/Desktop/PasteboardProviding.hpp"

#include "VoxletCore/Foundation/VTraceContext.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Executor.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace voxlet::app {

// The application a capture or a paste aims at: its process, its name, the
// class of its window (which tells a known terminal) and whether its process
// holds a pseudo-terminal (which tells any other).
struct TargetApplication {
    std::int32_t pid = 0;
    std::optional<std::string> name;
    std::string windowClass;
    bool holdsPseudoTerminal = false;
};

// Where a captured selection came from.
enum class SelectedTextSource { accessibility, primary, clipboard };
const char* rawValue(SelectedTextSource source);

struct SelectedText {
    std::string text;
    SelectedTextSource source = SelectedTextSource::accessibility;
};

class TextExtractionServicing {
public:
    virtual ~TextExtractionServicing() = default;
    virtual bool isAccessibilityTrusted() = 0;
    virtual void requestAccessibilityPermission() = 0;
    virtual concurrency::Task<std::optional<std::string>> extractSelectedText(std::optional<VTraceContext> context) = 0;
};

// The text the user selected in another application: the accessibility
// tree's selected text first (read on the accessibility executor and waited
// for a bounded time, so a bus that does not answer never holds the main
// thread or the capture), then the X11 PRIMARY selection (what is
// selected), then a clipboard transaction that posts the copy keys and
// polls for the copy. A terminal (a known class, or a process holding a
// pseudo-terminal) never gets the copy keys (Ctrl+C would interrupt its
// program): its capture ends after PRIMARY. Main actor.
class TextExtractionService final : public TextExtractionServicing {
public:
    struct Dependencies {
        PasteboardProviding* pasteboard = nullptr;
        concurrency::Clock* clock = nullptr;
        EventPosting* eventPoster = nullptr;
        std::shared_ptr<AccessibilityExtractionServicing> axService;
        // Where the accessibility read runs: the executor that owns the
        // accessibility connection (its calls block on the bus). Without one
        // the read runs in place.
        concurrency::Executor* accessibilityExecutor = nullptr;
        // How long a capture waits for that read (on `clock`) before it goes
        // on without it; the read itself is left to finish on its executor.
        std::chrono::milliseconds accessibilityTimeout{200};
        // The folder "ClipboardSnapshots" goes below (the cache folder).
        std::filesystem::path clipboardTemporaryDirectory;
        // What the clipboard's snapshot may take on disk and in memory. A
        // clipboard it cannot hold whole is never copied over: that capture
        // ends after PRIMARY, and captureNotice() says why.
        SnapshotSpace clipboardSnapshotSpace;
        std::function<std::optional<TargetApplication>()> targetApplication;
        // Where targetApplication runs: its lookups wait for the X server
        // and /proc, so not on the main thread. Without one it runs in place.
        concurrency::Executor* targetExecutor = nullptr;
        std::function<std::optional<std::int32_t>()> frontmostPID;
        // The X11 PRIMARY selection's text; none when it is empty.
        std::function<std::optional<std::string>()> primarySelection;
        // The process owning PRIMARY. When set, PRIMARY is taken only when
        // it belongs to the target's process: the last text selected in
        // another program (a terminal line, a password shown there) is not
        // what the front program has selected.
        std::function<std::optional<std::int32_t>()> primaryOwnerPID;
        std::function<bool()> trustChecker;
        std::function<void()> permissionRequester;
        // Presents the accessibility guidance alert.
        std::function<void()> accessibilityGuidance;
        // On a Wayland session PRIMARY is XWayland's bridge, owned by the X
        // client that last selected, not by the program the user is in: it
        // is read only for a target something identified.
        bool primaryNeedsTarget = false;
        // Waits until keys can reach the target's process (a portal's
        // consent, the hot key's release, the focus back on the target);
        // without it keys go at once.
        std::function<concurrency::Task<bool>(std::int32_t pid)> keysReady;
    };

    explicit TextExtractionService(Dependencies dependencies);
    ~TextExtractionService() override;
    TextExtractionService(const TextExtractionService&) = delete;
    TextExtractionService& operator=(const TextExtractionService&) = delete;

    bool isAccessibilityTrusted() override { return trustChecker ? trustChecker() : false; }
    void requestAccessibilityPermission() override {
        if (permissionRequester) permissionRequester();
    }
    concurrency::Task<std::optional<std::string>> extractSelectedText(std::optional<VTraceContext> context) override;
    // The same, with the source of the text.
    concurrency::Task<std::optional<SelectedText>> extractSelectedTextWithSource(std::optional<VTraceContext> context);

    const std::optional<PasteboardSnapshot>& activeSnapshot() const { return activeSnapshot_; }

    // Why the last capture did not use the copy fallback, for the user's
    // notice, said once; none when it did or did not need it.
    std::optional<std::string> takeCaptureNotice() { return std::exchange(captureNotice_, std::nullopt); }
    // The notice for a clipboard whose snapshot left types out.
    static std::string clipboardTooLargeNotice(const std::vector<SnapshotLeftOut>& leftOut);

    std::function<bool()> trustChecker;
    std::function<void()> permissionRequester;
    std::function<void()> accessibilityGuidance;

private:
    concurrency::Task<std::optional<TargetApplication>> lookUpTarget();
    // PRIMARY's text when it is the target's (see primaryOwnerPID).
    std::optional<std::string> primaryOfTarget(const std::optional<TargetApplication>& target);
    concurrency::Task<std::optional<std::string>> readAccessibleSelection(std::int32_t pid);
    concurrency::Task<std::optional<std::string>> clipboardTransaction(std::optional<TargetApplication> target);
    // Writes the snapshot back when nothing wrote to the clipboard since the
    // owned change; whether it did.
    bool restoreIfOwned(std::optional<std::int64_t> ownedCount);
    // Once the copy has settled, restores if owned and sees that it holds.
    concurrency::Task<void> restoreWhenSettled(std::optional<std::int64_t> ownedCount,
                                               std::function<bool()> frontIsTarget);
    // What the clipboard holds, to tell the copy from anyone else's contents.
    std::string clipboardSignature();
    // After the snapshot went back: when the copy comes back over it, it is
    // restored again, a bounded number of times. `snapshot` answers the
    // snapshot to restore (none: a later capture let go of it).
    concurrency::Task<void> keepRestored(std::string copy, std::function<const PasteboardSnapshot*()> snapshot);
    // A capture cancelled after its copy keys went out but before the copy
    // was seen: the copy may still land, over the user's clipboard. For the
    // rest of the copy's bound (`polls` checks) the clipboard is watched, and
    // the snapshot restored at the first change.
    void watchForLateCopy(std::int64_t startCount, int polls);

    Dependencies dependencies_;
    std::optional<PasteboardSnapshot> activeSnapshot_;
    std::optional<std::string> captureNotice_;
    std::optional<concurrency::TaskHandle<void>> lateCopyWatch_;
    // A capture that answered before its copy came: the watch for that copy
    // (the clipboard's count at the start, the polls left), started once the
    // capture has answered.
    std::optional<std::pair<std::int64_t, int>> lateCopyAfterAnswer_;
};

} // namespace voxlet::app
