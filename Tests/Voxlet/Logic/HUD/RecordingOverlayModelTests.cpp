#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Levels = std::array<float, RecordingOverlayModel::barCount>;

// A recording model whose every bar stands at 0.3: one update of nine 1.0s.
RecordingOverlayModel& warmedUp(RecordingOverlayModel& model) {
    model.updateLevels(std::vector<float>(9, 1.0f));
    return model;
}

struct SmoothingCase {
    const char* name;
    std::vector<float> input;
    Levels expected;
};

TEST(RecordingOverlayModel, SmoothingMovesEachBarThirtyPercentTowardsItsInputAndDecaysTheRest) {
    const float kept = 0.7f * 0.3f + 0.3f * 0.5f; // 0.36
    const float decayed = 0.7f * 0.3f;           // 0.21
    std::vector<float> twelve(9, 0.5f);
    twelve.insert(twelve.end(), {100.0f, 100.0f, 100.0f}); // past the ninth: ignored
    const std::vector<SmoothingCase> cases{
        {"no input", {}, {decayed, decayed, decayed, decayed, decayed, decayed, decayed, decayed, decayed}},
        {"four inputs", std::vector<float>(4, 0.5f), {kept, kept, kept, kept, decayed, decayed, decayed, decayed, decayed}},
        {"nine inputs", std::vector<float>(9, 0.5f), {kept, kept, kept, kept, kept, kept, kept, kept, kept}},
        {"twelve inputs", twelve, {kept, kept, kept, kept, kept, kept, kept, kept, kept}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOverlayModel model(HUDStatusKind::recording, "Recording...");
        warmedUp(model);
        int notifications = 0;
        unsigned seen = 0;
        auto subscription = model.observe([&](unsigned changes) {
            ++notifications;
            seen |= changes;
        });
        model.updateLevels(c.input);
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(model.levels()[i], c.expected[i]) << i;
        EXPECT_EQ(notifications, 1) << "one publication per update, however many bars move";
        EXPECT_EQ(seen, unsigned(RecordingOverlayModel::levelsChanged));
        EXPECT_TRUE(model.captureReady());
    }
}

TEST(RecordingOverlayModel, TheFirstEmptyUpdateMarksTheCaptureReadyAndLeavesNineZeros) {
    RecordingOverlayModel model(HUDStatusKind::recording, "Recording...");
    EXPECT_FALSE(model.captureReady());
    unsigned seen = 0;
    auto subscription = model.observe([&](unsigned changes) { seen |= changes; });
    model.updateLevels({});
    EXPECT_TRUE(model.captureReady());
    EXPECT_EQ(model.levels(), Levels{});
    EXPECT_TRUE(seen & RecordingOverlayModel::captureReadyChanged);
}

// Where a model stands before apply(kind:message:).
enum class Start { recordingWithLevels, transcribing, pausedReading };

struct ApplyCase {
    const char* name;
    Start start;
    HUDStatusKind kind;
    std::string message;
    bool levelsKept;
    bool captureReady;
    bool paused;
    std::string voiceID;
    std::string voiceName;
};

std::unique_ptr<RecordingOverlayModel> startingAt(Start start) {
    switch (start) {
    case Start::recordingWithLevels: {
        auto model = std::make_unique<RecordingOverlayModel>(HUDStatusKind::recording, "Recording...");
        warmedUp(*model);
        return model;
    }
    case Start::transcribing: {
        auto model = std::make_unique<RecordingOverlayModel>(HUDStatusKind::recording, "Recording...");
        warmedUp(*model);
        model->apply(HUDStatusKind::transcribing, "Transcribing");
        return model;
    }
    case Start::pausedReading: {
        auto model = std::make_unique<RecordingOverlayModel>(HUDStatusKind::reading, "Maya");
        model->setPaused(true);
        model->setPlaySpeed(1.5);
        model->setVoiceMenuExpanded(true);
        return model;
    }
    }
    return nullptr;
}

TEST(RecordingOverlayModel, ApplyAcrossTheKinds) {
    const std::vector<ApplyCase> cases{
        {"recording again keeps the levels", Start::recordingWithLevels, HUDStatusKind::recording, "Recording...",
         true, true, false, "M1", "Julian"},
        {"recording after transcribing starts over", Start::transcribing, HUDStatusKind::recording, "Recording...",
         false, false, false, "M1", "Julian"},
        {"transcribing after a paused reading unpauses", Start::pausedReading, HUDStatusKind::transcribing,
         "Transcribing", true, false, false, "F4", "Maya"},
        {"reading again leaves a paused reading paused", Start::pausedReading, HUDStatusKind::reading, "Liam", true,
         false, true, "M3", "Liam"},
        {"a reading name that matches no voice keeps the voice id", Start::pausedReading, HUDStatusKind::reading,
         "Narrator", true, false, true, "F4", "Narrator"},
        {"recording after a paused reading resets the pause", Start::pausedReading, HUDStatusKind::recording,
         "Recording...", false, false, false, "F4", "Maya"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = startingAt(c.start);
        const auto before = model->levels();
        const double speed = model->playSpeed();
        model->apply(c.kind, c.message);
        EXPECT_EQ(model->kind(), c.kind);
        EXPECT_EQ(model->message(), c.message);
        EXPECT_EQ(model->levels(), c.levelsKept ? before : Levels{});
        EXPECT_EQ(model->captureReady(), c.captureReady);
        EXPECT_EQ(model->isPaused(), c.paused);
        EXPECT_EQ(model->voiceID(), c.voiceID);
        EXPECT_EQ(model->voiceName(), c.voiceName);
        EXPECT_EQ(model->playSpeed(), speed) << "the speed is the reading's own";
        if (c.kind != HUDStatusKind::recording) EXPECT_FALSE(model->isVoiceMenuExpanded());
    }
}

TEST(RecordingOverlayModel, AReadingModelMatchesItsMessageToAVoiceOrKeepsTheDefault) {
    RecordingOverlayModel maya(HUDStatusKind::reading, "Maya");
    EXPECT_EQ(maya.voiceID(), "F4");
    EXPECT_EQ(maya.voiceName(), "Maya");
    // Every built-in id has a persona, so "Reading" names none of them.
    RecordingOverlayModel unnamed(HUDStatusKind::reading, "Reading");
    EXPECT_EQ(unnamed.voiceID(), "M1");
    EXPECT_EQ(unnamed.voiceName(), "Reading");
    RecordingOverlayModel recording(HUDStatusKind::recording, "Recording...");
    EXPECT_EQ(recording.voiceName(), "Julian");
}

TEST(RecordingOverlayModel, TheMenuOffersTheTenBuiltInVoicesInCatalogueOrder) {
    RecordingOverlayModel model(HUDStatusKind::reading, "Julian");
    std::vector<std::string> ids;
    for (const auto& entry : model.voicePickerEntries()) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}));
    EXPECT_EQ(model.voicePickerEntries()[7].name, "Liam");
}

TEST(RecordingOverlayModel, PickingAVoiceChangesItAtOnceThenSendsTheCommandAndAsksForALayout) {
    RecordingOverlayModel model(HUDStatusKind::reading, "Julian");
    model.setVoiceMenuExpanded(true);
    std::vector<std::string> events;
    model.onReadingCommand = [&](HUDReadingCommand command) {
        events.push_back(describeValue(command) + " with " + model.voiceName());
    };
    model.onNeedsLayout = [&] { events.push_back("layout"); };
    model.selectVoice({"M3", "Liam"});
    EXPECT_EQ(model.voiceID(), "M3");
    EXPECT_EQ(model.message(), "Liam");
    EXPECT_FALSE(model.isVoiceMenuExpanded());
    EXPECT_EQ(events, (std::vector<std::string>{"HUDReadingCommand.voiceSelected(\"M3\") with Liam", "layout"}));
}

TEST(RecordingOverlayModel, ACommandWithoutABindingGoesNowhere) {
    RecordingOverlayModel model(HUDStatusKind::reading, "Julian");
    model.send(HUDReadingCommand::pause); // no binding: nothing happens, nothing breaks
    model.toggleVoiceMenu();
    EXPECT_TRUE(model.isVoiceMenuExpanded());
}

} // namespace
} // namespace voxlet::app::test
