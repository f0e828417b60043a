/*
 * Pins down the values and the geometry of the HUD types. The event tests compare texts, accents,
 * durations and roles with a table and follow them into HUDPresentation::make. The layout tests
 * check HUDLayout with rectangles worked out by hand; y grows upwards, and a window is larger than
 * its visible capsule by a margin on each side. The last test calls HUDServicing through a class
 * that fills in only the required methods.
 */
#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Foundation/HUDLayout.hpp"
#include "VoxletCore/Foundation/HUDPosition.hpp"
#include "VoxletCore/Foundation/HUDPresentation.hpp"
#include "VoxletCore/Foundation/HUDServicing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace voxlet {
namespace {

using Rect = HUDLayout::Rect;
using Size = HUDLayout::Size;

// Rows are compared by index, so they must follow the order of HUDEvent::allCases(); a new event
// needs its row at the same place.
TEST(HUDEventTest, EveryCaseCarriesItsNoticeExactly) {
    using A = HUDAccent;
    using K = HUDStatusKind;
    struct Row {
        HUDEvent event;
        const char* raw;
        const char* message;
        const char* icon;
        HUDAccent accent;
        // It is 0 just on the rows with a status kind; the toasts have 1.5, 2 or 3.
        double duration;
        // Empty for a toast; a value makes the expected role a status of that kind.
        std::optional<HUDStatusKind> status;
        // Listed by hand because it does not follow from the duration: copiedToClipboard and
        // deviceChanged both have 2, yet only the first interrupts.
        bool interrupts;
    };
    const Row rows[] = {
        {HUDEvent::recordingStarted, "recordingStarted", "Recording...", "waveform.circle.fill", A::listen, 0, K::recording, true},
        {HUDEvent::recordingStopped, "recordingStopped", "Recording Stopped", "stop.circle.fill", A::listen, 1.5, {}, true},
        {HUDEvent::transcribing, "transcribing", "Transcribing", "sparkles", A::work, 0, K::transcribing, true},
        {HUDEvent::reading, "reading", "Reading Aloud", "speaker.wave.2.circle.fill", A::speak, 0, K::reading, true},
        {HUDEvent::readingStopped, "readingStopped", "Reading Stopped", "speaker.slash.circle.fill", A::speak, 1.5, {}, true},
        {HUDEvent::extractionFailed, "extractionFailed", "Nothing selected to read", "exclamationmark.triangle.fill", A::listen, 3, {}, true},
        {HUDEvent::transcriptionEmpty, "transcriptionEmpty", "No speech detected", "text.badge.minus", A::listen, 3, {}, true},
        {HUDEvent::copiedToClipboard, "copiedToClipboard", "Copied to Clipboard", "doc.on.doc.fill", A::success, 2, {}, true},
        {HUDEvent::insertedIntoActiveField, "insertedIntoActiveField", "Inserted", "textbox", A::success, 2, {}, true},
        {HUDEvent::microphoneDenied, "microphoneDenied", "Microphone Access Denied", "mic.slash.fill", A::danger, 3, {}, true},
        {HUDEvent::modelsMissing, "modelsMissing", "Models missing from disk", "shippingbox.fill", A::danger, 3, {}, true},
        {HUDEvent::downloadStarted, "downloadStarted", "Downloading Models...", "arrow.down.circle.fill", A::work, 2, {}, false},
        {HUDEvent::downloadCompleted, "downloadCompleted", "Models downloaded", "checkmark.circle.fill", A::success, 2, {}, false},
        {HUDEvent::deviceChanged, "deviceChanged", "Audio Device Changed", "speaker.wave.3.fill", A::speak, 2, {}, false},
        {HUDEvent::languageNotSupported, "languageNotSupported", "Language Not Supported", "globe.americas.fill", A::listen, 3, {}, true},
        {HUDEvent::error, "error", "An error occurred", "xmark.circle.fill", A::danger, 3, {}, true},
        {HUDEvent::initializationCompleted, "initializationCompleted", "Voxlet Ready", "checkmark.circle.fill", A::success, 2, {}, false},
        {HUDEvent::modelBusy, "modelBusy", "Model is Downloading", "arrow.down.circle.fill", A::work, 2, {}, false},
        {HUDEvent::alreadyRecording, "alreadyRecording", "Already Recording", "mic.fill.badge.plus", A::listen, 2, {}, false},
        {HUDEvent::alreadyTranscribing, "alreadyTranscribing", "Already Transcribing", "sparkles", A::work, 2, {}, false},
        {HUDEvent::playbackInProgress, "playbackInProgress", "Playback in Progress", "speaker.wave.2.fill", A::listen, 2, {}, false},
        {HUDEvent::interrupted, "interrupted", "Interrupted", "pause.circle.fill", A::listen, 2, {}, false},
        {HUDEvent::microphoneNotFound, "microphoneNotFound", "No microphone was found", "mic.slash.fill", A::listen, 3, {}, true},
    };
    // Has to stop the test on a mismatch: with more rows than cases, the loop would index past the
    // end of allCases().
    ASSERT_EQ(HUDEvent::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(HUDEvent::allCases()[i], row.event);
        EXPECT_EQ(row.event.rawValue(), row.raw);
        EXPECT_EQ(HUDEvent::fromRawValue(row.raw), std::optional<HUDEvent>(row.event));
        EXPECT_EQ(row.event.message(), row.message);
        EXPECT_EQ(row.event.icon(), row.icon);
        EXPECT_EQ(row.event.accent(), row.accent);
        EXPECT_EQ(row.event.duration(), row.duration);
        EXPECT_EQ(row.event.role(), row.status ? HUDRole::status(*row.status) : HUDRole::toast());
        EXPECT_EQ(row.event.interruptsStatus(), row.interrupts);
    }
    // Equal cases would collapse in the set, so a full size shows that they are all distinct.
    std::unordered_set<HUDEvent> distinct(HUDEvent::allCases().begin(), HUDEvent::allCases().end());
    EXPECT_EQ(distinct.size(), HUDEvent::caseCount);
}

// Wrong capitals, the display message, an empty string and a trailing space all give no value:
// nothing is trimmed or folded.
TEST(HUDEventTest, OnlyTheExactCaseNameConstructs) {
    for (const char* raw : {"RecordingStarted", "recordingstarted", "Recording...", "", "recordingStarted "}) {
        EXPECT_EQ(HUDEvent::fromRawValue(raw), std::nullopt) << raw;
    }
}

// Where the detail goes depends on the event: transcribing puts it in brackets before the dots,
// error in brackets without dots, and reading shows the detail alone. An empty detail still counts
// as given, hence "An error occurred ()".
TEST(HUDEventTest, ResolvesTheMessageWithADetail) {
    struct Case {
        HUDEvent event;
        std::optional<std::string_view> detail;
        std::string expected;
    };
    const Case cases[] = {
        {HUDEvent::transcribing, "Whisper", "Transcribing (Whisper)..."},
        {HUDEvent::alreadyTranscribing, "Parakeet", "Already Transcribing (Parakeet)..."},
        {HUDEvent::error, "disk full", "An error occurred (disk full)"},
        {HUDEvent::reading, "Sarah", "Sarah"},
        {HUDEvent::reading, std::nullopt, "Reading Aloud"},
        {HUDEvent::modelsMissing, std::nullopt, "Models missing from disk"},
        {HUDEvent::error, "", "An error occurred ()"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.event.resolvedMessage(c.detail), c.expected);
}

// Without a detail the event's plain message is kept; with one, the text is the same as
// resolvedMessage gives.
TEST(HUDPresentationTest, MakesThePresentationOfAnEvent) {
    const auto recording = HUDPresentation::make(HUDEvent::recordingStarted);
    EXPECT_EQ(recording.role, HUDRole::status(HUDStatusKind::recording));
    EXPECT_EQ(recording.duration, 0);
    EXPECT_TRUE(recording.isStatus());
    EXPECT_EQ(recording.message, "Recording...");

    const auto downloaded = HUDPresentation::make(HUDEvent::downloadCompleted);
    EXPECT_EQ(downloaded.role, HUDRole::toast());
    EXPECT_EQ(downloaded.duration, 2);
    EXPECT_FALSE(downloaded.interruptsStatus);
    EXPECT_FALSE(downloaded.isStatus());
    EXPECT_EQ(downloaded.icon, "checkmark.circle.fill");
    EXPECT_EQ(downloaded.accent, HUDAccent::success);

    EXPECT_EQ(HUDPresentation::make(HUDEvent::transcribing, "Whisper").message, "Transcribing (Whisper)...");
    // The event is the same and only the detail differs, so equality has to take in the resolved
    // message.
    EXPECT_NE(HUDPresentation::make(HUDEvent::error, "a"), HUDPresentation::make(HUDEvent::error, "b"));
}

// The raw name is lower case and is matched exactly; "Top" is the display name and is refused.
TEST(HUDPositionTest, RawValuesAndNames) {
    EXPECT_EQ(HUDPosition::allCases()[0], HUDPosition::top);
    EXPECT_EQ(HUDPosition::allCases()[1], HUDPosition::bottom);
    EXPECT_EQ(HUDPosition(HUDPosition::bottom).rawValue(), "bottom");
    EXPECT_EQ(HUDPosition(HUDPosition::bottom).id(), "bottom");
    EXPECT_EQ(HUDPosition(HUDPosition::top).displayName(), "Top");
    EXPECT_EQ(HUDPosition::fromRawValue("top"), std::optional<HUDPosition>(HUDPosition::top));
    EXPECT_EQ(HUDPosition::fromRawValue("Top"), std::nullopt);
    EXPECT_EQ(HUDPosition::fromRawValue("middle"), std::nullopt);
}

// The arguments after the position are the pixel scale, the edge inset 16 and the margin 24. For
// the top case the capsule is 224 - 48 = 176 wide and 44 high; its lower edge is at 900 - 16 - 44
// = 840, and taking off the margin gives 816. Across, 720 - 88 - 24 = 608.
TEST(HUDLayoutTest, PanelFrameCentresTheCapsuleInsideTheVisibleFrame) {
    const Rect visible{0, 25, 1440, 875};
    // The capsule is 176 x 44 centred at x 720, its top 16 below the top.
    EXPECT_EQ(HUDLayout::panelFrame({224, 92}, visible, HUDPosition::top, 2, 16, 24), (Rect{608, 816, 224, 92}));
    // At the bottom its lower edge is 16 above the visible frame's.
    EXPECT_EQ(HUDLayout::panelFrame({224, 92}, visible, HUDPosition::bottom, 2, 16, 24), (Rect{608, 17, 224, 92}));
    // A content narrower than the margins counts as a capsule of width 0.
    EXPECT_EQ(HUDLayout::panelFrame({30, 92}, visible, HUDPosition::top, 1, 16, 24), (Rect{696, 816, 30, 92}));
}

// Each value is multiplied by the scale, rounded with halves away from zero, and divided again:
// 10.26 at scale 2 gives 20.52, then 21, then 10.5. A scale below 1 counts as 1: at a true 0.5,
// 10.5 would give 10, not the expected 11.
TEST(HUDLayoutTest, SnapsToDevicePixels) {
    struct Case {
        double scale;
        Rect in;
        Rect out;
    };
    const Case cases[] = {
        {2, {10.26, 10.75, 0.25, -0.25}, {10.5, 11, 0.5, -0.5}},
        {1, {10.5, -10.5, 1.49, 2.5}, {11, -11, 1, 3}},
        {0, {10.5, 10.4, 0, 0}, {11, 10, 0, 0}},
        {0.5, {10.5, 10.4, 0, 0}, {11, 10, 0, 0}},
        {3, {1.0 / 6, 0, 0, 0}, {1.0 / 3, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(HUDLayout::snap(c.in, c.scale), c.out) << "scale " << c.scale;
}

// The width comes in without margins and grows by 2 x 24, from 300 to 348, while the height of 92
// already includes them and stays. Below the minimum the result is 176 + 48 = 224 by 44 + 48 = 92.
TEST(HUDLayoutTest, ClampWindowSizeKeepsWithinTheScreenAndAboveTheMinimum) {
    const Rect screen{0, 0, 1440, 900};
    EXPECT_EQ(HUDLayout::clampWindowSize({300, 92}, screen, 16, 24, 176, 44), (Size{348, 92}));
    EXPECT_EQ(HUDLayout::clampWindowSize({100, 50}, screen, 16, 24, 176, 44), (Size{224, 92}));
    // The capsule is held to the screen less 16 on each side, then the margins are added: 1440 -
    // 32 + 48 = 1456 and 900 - 32 + 48 = 916. The window may exceed the screen, since only its
    // margin hangs over.
    EXPECT_EQ(HUDLayout::clampWindowSize({5000, 5000}, screen, 16, 24, 176, 44), (Size{1456, 916}));
    // A tiny screen still gets the minimum capsule plus its margin.
    EXPECT_EQ(HUDLayout::clampWindowSize({5000, 5000}, Rect{0, 0, 50, 20}, 16, 24, 176, 44), (Size{224, 92}));
}

TEST(HUDLayoutTest, TheVisualCapsuleIsTheWindowWithoutItsMargin) {
    EXPECT_EQ(HUDLayout::visualCapsule({608, 816, 224, 92}, 24), (Rect{632, 840, 176, 44}));
}

// Both windows carry a margin of 24, so the menu's visible part is 200 x 300. Centred on x 720 it
// starts at 620, which puts the window at 596. The gap to the capsule is 8: the menu's top is at
// 840 - 8 = 832, its visible bottom at 532 and the window at 508.
TEST(HUDLayoutTest, TheVoiceMenuOpensBesideTheReadingCapsule) {
    const Rect visible{0, 25, 1440, 875};
    const Rect reading{608, 816, 224, 92};  // capsule (632, 840, 176, 44)
    // Top: below the capsule, centred on it.
    EXPECT_EQ(HUDLayout::voiceMenuFrame({248, 348}, reading, visible, HUDPosition::top, 2, 8, 24, 16),
              (Rect{596, 508, 248, 348}));
    // Bottom: above the capsule.
    const Rect low{608, 17, 224, 92};  // capsule (632, 41, 176, 44)
    // The capsule ends at 41 + 44 = 85; with the gap of 8 the visible menu starts at 93 and its
    // window at 69.
    EXPECT_EQ(HUDLayout::voiceMenuFrame({248, 348}, low, visible, HUDPosition::bottom, 2, 8, 24, 16),
              (Rect{596, 69, 248, 348}));
}

TEST(HUDLayoutTest, TheVoiceMenuMovesInFromTheScreenEdgeWhereItFits) {
    const Rect visible{0, 25, 1440, 875};
    // A reading capsule hard at the left edge: the menu's visible part
    // starts 16 from the edge.
    const Rect atLeft{-24, 816, 224, 92};
    // The capsule spans x 0 to 176, so a centred menu 200 wide would start at 88 - 100 = -12; it
    // is pushed in to 16.
    const Rect menu = HUDLayout::voiceMenuFrame({248, 348}, atLeft, visible, HUDPosition::top, 1, 8, 24, 16);
    EXPECT_EQ(menu.x + 24, 16);
    // A screen narrower than the menu and both insets: it stays centred.
    const Rect narrow{0, 25, 200, 875};
    // The menu needs 200 + 2 x 16 = 232 but the screen has 200, so no position keeps both insets
    // and the push is left out.
    const Rect centred = HUDLayout::voiceMenuFrame({248, 348}, {-12, 816, 224, 92}, narrow, HUDPosition::top, 1, 8, 24, 16);
    EXPECT_EQ(centred.x + 24 + 100, 100);  // visible part centred on the capsule's midX of 100
    // A menu taller than the room below: clamped to the visible frame.
    const Rect clamped = HUDLayout::voiceMenuFrame({248, 848}, {608, 816, 224, 92}, visible, HUDPosition::top, 1, 8, 24, 16);
    EXPECT_EQ(clamped.y + 24, 25 + 16);
}

// Implements only what it must.
class MinimalHUD : public HUDServicing {
public:
    using HUDServicing::show;
    // Calls without a detail arrive here too, with an empty optional. The using declaration above
    // keeps the base class's other show overloads visible on this type, which this override would
    // otherwise hide.
    void show(HUDEvent event, const std::optional<std::string>& detail) override { shown.emplace_back(event, detail); }
    void hide() override { ++hidden; }

    std::vector<std::pair<HUDEvent, std::optional<std::string>>> shown;
    int hidden = 0;
};

// The calls go through the base reference, as a caller that knows only the interface would make
// them, so the defaults of HUDServicing are what gets tested.
TEST(HUDServicingTest, AMinimalImplementationConformsAndTheRestDoNothing) {
    MinimalHUD hud;
    HUDServicing& service = hud;
    service.show(HUDEvent::copiedToClipboard);
    service.show(HUDEvent::error, "disk full");
    // This call and the three after it land in default bodies; that they return without effect on
    // shown or hidden is checked by the counts below.
    service.updateAudioLevels({0.1f, 0.5f});
    service.setReadingPaused(true);
    service.setReadingPlaySpeed(1.5);
    service.setReadingVoiceName("Sarah");
    service.hide();
    ASSERT_EQ(hud.shown.size(), 2u);
    EXPECT_EQ(hud.shown[0], std::make_pair(HUDEvent(HUDEvent::copiedToClipboard), std::optional<std::string>()));
    EXPECT_EQ(hud.shown[1].second, "disk full");
    EXPECT_EQ(hud.hidden, 1);
}

} // namespace
} // namespace voxlet
