#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"
#include "Voxlet/Desktop/PasteboardProviding.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

class ClipboardServicing {
public:
    virtual ~ClipboardServicing() = default;
    virtual bool isAccessibilityTrusted() = 0;
    virtual void requestAccessibilityPermission() = 0;
    virtual void copyText(const std::string& text) = 0;
    virtual concurrency::Task<bool> pasteIntoActiveField() = 0;
};

// Copies a transcript to the clipboard and pastes it into the focused field
// with posted keys: Ctrl+V, Ctrl+Shift+V in the terminals that bind it, and
// nothing in a terminal without a paste key. A paste answers true only when
// it was seen: where this program serves the clipboard itself, by the
// target's request for the transcript after the keys (within
// pasteRequestBound); where it cannot see requests, by every key taken
// while the target kept the focus. Anything else answers false, with the
// transcript left on the clipboard, so the user is told it is there.
// Main actor.
class ClipboardService final : public ClipboardServicing {
public:
    struct Dependencies {
        PasteboardProviding* pasteboard = nullptr;
        TextExtractionServicing* extractionService = nullptr;
        EventPosting* eventPoster = nullptr;
        concurrency::Clock* clock = nullptr;
        std::function<std::optional<std::int32_t>()> frontmostPID;
        std::function<std::optional<TargetApplication>()> targetForInsert;
        // Waits until keys can reach the target's process (a portal's
        // consent, the hot key's release, the focus back on the target);
        // without it keys go at once.
        std::function<concurrency::Task<bool>(std::int32_t pid)> keysReady;
    };

    explicit ClipboardService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    bool isAccessibilityTrusted() override { return dependencies_.extractionService->isAccessibilityTrusted(); }
    void requestAccessibilityPermission() override { dependencies_.extractionService->requestAccessibilityPermission(); }
    void copyText(const std::string& text) override;
    concurrency::Task<bool> pasteIntoActiveField() override;

    PasteboardProviding& pasteboard() { return *dependencies_.pasteboard; }

    // How long after its keys a paste waits for the target's request.
    static constexpr std::chrono::milliseconds pasteRequestBound{1000};

private:
    // Whether a request past `seen` comes within pasteRequestBound.
    concurrency::Task<bool> requestAfterKeys(PasteboardDataRequests& requests, std::int64_t seen);

    Dependencies dependencies_;
};

} // namespace voxlet::app
