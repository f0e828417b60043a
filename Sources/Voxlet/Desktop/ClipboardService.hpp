#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"
#include "Voxlet/Desktop/PasteboardProviding.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <functional>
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
// nothing in a terminal without a paste key. A paste that could not be
// posted answers false, so the user is told the text is on the clipboard.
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

private:
    Dependencies dependencies_;
};

} // namespace voxlet::app
