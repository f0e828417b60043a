/*
 * Checks how a ModelsFeature state and a Core ML flag are turned into what the model list shows.
 * Each test edits a plain State value, builds a ModelsRowPresentation over it and compares the
 * answers, so no store or effect runs here. The first test crosses states with rows in one table;
 * the later ones take up the active row, size texts, download figures, the split into two lists
 * and row identifiers. Size texts depend on the process-wide default QLocale, which the locale
 * test changes and puts back.
 */
#include "Voxlet/Logic/Models/ModelsRowPresentation.hpp"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

namespace voxlet::app::test {
namespace {

using State = ModelsFeature::State;
using Kind = ModelsRowKind;
using Tone = ModelsRowTone;
using Installation = ModelInstallationState;

// The baseline has the full catalogue and a Parakeet that was checked and found on disk. Engine
// and Whisper size keep the defaults of State: the cases below show that Parakeet then counts as
// active, and that large-v3-turbo is the current size once the engine is Whisper.
State catalogueState() {
    State state;
    state.availableWhisperModels = WhisperModel::allModels();
    state.parakeetStatusLoaded = true;
    state.parakeetDownloaded = true;
    return state;
}

// Keeps the order of the models, so comparing two of these lists checks the order as well as the
// members.
std::vector<std::string> names(const std::vector<WhisperModel>& models) {
    std::vector<std::string> out;
    for (const auto& model : models) out.push_back(model.name);
    return out;
}

// The expected text goes through the same formatter as the row, so a case checks which byte count
// was picked, with or without the encoder, and not how it is written. The id must be one the
// catalogue has, because the lookup result is dereferenced directly.
std::string size(const char* id, bool withEncoder) {
    return ModelsRowPresentation::formattedSize(WhisperModel::model(id)->approximateDownloadBytes(withEncoder));
}

// One row of the table: a state, a row, and all that row shows.
struct RowCase {
    std::string name;
    // Runs on a fresh catalogueState, so a case states just what differs from the baseline.
    std::function<void(State&)> arrange;
    TranscriptionSelection row;
    // Handed to the presentation beside the state. The stored enableCoreML switch has an effect on
    // the size just when this is true too, as the two Core ML switch cases show.
    bool coreMLAvailable;
    Kind kind;
    std::string title;
    std::string detail;
    // The full status line; together with title and detail it also yields the expected
    // accessibility label.
    std::string status;
    Tone tone;
    std::optional<ModelsRowAction> action;
    std::string hint;
};

// The row kind depends on more than the status text. An active model known to be missing becomes
// missingModel, a pending choice becomes downloading or downloadError, and the remaining cases
// stay a selection, even where their status reads "Not downloaded".
TEST(ModelsRowPresentation, EachRowShowsWhatItsSelectionAndInstallationStateCallFor) {
    const auto whisper = [](const char* id) { return TranscriptionSelection::whisper(id); };
    const auto parakeet = TranscriptionSelection::parakeet();
    const std::string missing(ModelsRowPresentation::missingFilesText);
    // Shown as the detail while Parakeet is a plain selection; when it is active and its files are
    // missing, the missing-files text takes this place.
    const std::string parakeetBlurb = "Fastest for everyday dictation. Detects the language automatically.";
    const ModelsRowAction download{"Download", Tone::accent};
    const ModelsRowAction use{"Use", Tone::accent};
    // The initialisers follow the field order of RowCase, so a new field has to be added at the
    // same position in each entry.
    const std::vector<RowCase> cases = {
        {"an unknown engine text counts as Parakeet",
         [](State& s) { s.selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted("Whisper"); }, parakeet,
         false, Kind::selection, "Parakeet V3", parakeetBlurb, "Installed \u00B7 670.6 MB", Tone::secondaryLabel, use,
         "Currently in use"},
        {"an empty engine leaves Whisper rows inactive",
         [](State& s) {
             // An empty stored text is not Whisper. Although tiny is both the selected size and
             // installed, its row is therefore inactive, and the hint offers to switch instead of
             // saying it is in use.
             s.selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted("");
             s.selectedWhisperModel = "tiny";
             s.installationStates["tiny"] = Installation::installedMetal;
         },
         whisper("tiny"), false, Kind::selection, "Tiny", "Fastest. Best for quick notes.", "Installed \u00B7 CPU",
         Tone::secondaryLabel, use, "Switches to this model"},
        {"a size the catalogue does not know",
         [](State& s) {
             // The catalogue has no huge-v9, so the title falls back to the raw name, the detail
             // to a general sentence and the status to "Unavailable". The row is still the active
             // one, since engine and size name both match.
             s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
             s.selectedWhisperModel = "huge-v9";
         },
         whisper("huge-v9"), false, Kind::selection, "huge-v9", "Multilingual transcription.", "Unavailable",
         Tone::secondaryLabel, download, "Currently in use"},
        {"a size with no entry needs no download",
         [](State& s) { s.selectedTranscriptionEngine = TranscriptionEngineType::whisper; },
         whisper("large-v3-turbo"), false, Kind::selection, "Large v3 Turbo",
         "High accuracy with faster transcription.", "Not downloaded \u00B7 " + size("large-v3-turbo", false),
         Tone::secondaryLabel, download, "Currently in use"},
        {"no entry and not the current size",
         [](State& s) { s.selectedTranscriptionEngine = TranscriptionEngineType::whisper; }, whisper("base"), false,
         Kind::selection, "Base", "Fast and light for everyday dictation.",
         "Not downloaded \u00B7 " + size("base", false),
         Tone::secondaryLabel, download, "Downloads and uses this model"},
        {"the active size is not installed",
         [](State& s) {
             s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
             s.selectedWhisperModel = "medium";
             // An explicit notInstalled entry makes the active row a missingModel. The earlier
             // large-v3-turbo case has no entry at all and stays a selection with the same kind of
             // status line.
             s.installationStates["medium"] = Installation::notInstalled;
         },
         whisper("medium"), false, Kind::missingModel, "Medium", missing, "Not downloaded \u00B7 " + size("medium", false),
         Tone::secondaryLabel, download, "Downloads the model files"},
        {"Parakeet active with its files missing",
         [](State& s) { s.parakeetDownloaded = false; }, parakeet, false, Kind::missingModel, "Parakeet V3", missing,
         "Not downloaded \u00B7 670.6 MB", Tone::secondaryLabel, download, "Downloads the model files"},
        {"Parakeet not checked yet",
         [](State& s) {
             s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
             // The baseline still says the files are present, but until the check has finished
             // that value is not shown: status and action both read "Checking…".
             s.parakeetStatusLoaded = false;
         },
         parakeet, false, Kind::selection, "Parakeet V3", parakeetBlurb, "Checking\u2026", Tone::secondaryLabel,
         ModelsRowAction{"Checking\u2026", Tone::secondaryLabel}, "Checking installation"},
        {"Parakeet not downloaded, Whisper in use",
         [](State& s) {
             // With Whisper as the engine the same missing files are no problem to report, so the
             // row is an ordinary selection offering a download, unlike the case where Parakeet is
             // active.
             s.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
             s.parakeetDownloaded = false;
         },
         parakeet, false, Kind::selection, "Parakeet V3", parakeetBlurb, "Not downloaded \u00B7 670.6 MB",
         Tone::secondaryLabel, download, "Downloads and uses this model"},
        {"a size being fetched by the store",
         [](State& s) { s.installationStates["small"] = Installation::downloading; }, whisper("small"), false,
         Kind::selection, "Small", "More accurate with a modest footprint.", "Downloading", Tone::accent,
         ModelsRowAction{"Downloading\u2026", Tone::secondaryLabel}, "Downloads and uses this model"},
        {"the pending choice while its download runs",
         [](State& s) { s.pendingSelection = TranscriptionSelection::whisper("tiny"); }, whisper("tiny"), false,
         Kind::downloading, "Tiny", "Fastest. Best for quick notes.", "Not downloaded \u00B7 " + size("tiny", false),
         Tone::secondaryLabel, download, "Downloads and uses this model"},
        {"the pending choice once it failed",
         [](State& s) {
             s.pendingSelection = TranscriptionSelection::whisper("tiny");
             // The error is what separates this from the previous case: the same pending row
             // changes from downloading to downloadError, while its texts, action and hint stay
             // the same.
             s.downloadError = ModelError::networkError("cut");
         },
         whisper("tiny"), false, Kind::downloadError, "Tiny", "Fastest. Best for quick notes.",
         "Not downloaded \u00B7 " + size("tiny", false), Tone::secondaryLabel, download,
         "Downloads and uses this model"},
        {"a stored Core ML switch on a system without Core ML",
         [](State& s) { s.enableCoreML = true; }, whisper("base"), false, Kind::selection, "Base",
         "Fast and light for everyday dictation.", "Not downloaded \u00B7 " + size("base", false),
         Tone::secondaryLabel, download, "Downloads and uses this model"},
        {"the Core ML switch where Core ML runs", [](State& s) { s.enableCoreML = true; }, whisper("base"), true,
         Kind::selection, "Base", "Fast and light for everyday dictation.",
         "Not downloaded \u00B7 " + size("base", true), Tone::secondaryLabel, download,
         "Downloads and uses this model"},
        {"an installed encoder", [](State& s) { s.installationStates["large-v3"] = Installation::installedNeural; },
         whisper("large-v3"), true, Kind::selection, "Large v3", "Very high accuracy. Needs more time and memory.",
         "Installed \u00B7 Neural Engine", Tone::secondaryLabel, use, "Switches to this model"},
        {"an encoder to fetch", [](State& s) { s.installationStates["large-v2"] = Installation::updateAvailable; },
         whisper("large-v2"), true, Kind::selection, "Large v2", "Very high accuracy. Needs more time and memory.",
         "Update available \u00B7 " + ModelsRowPresentation::formattedSize(
                                          WhisperModel::model("large-v2")->coreMLDownloadSizeBytes().value_or(0)),
         Tone::orange, ModelsRowAction{"Update", Tone::orange},
         "Downloads the Neural Engine encoder and uses this model"},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure below, since the assertions themselves are shared by
        // the whole table.
        SCOPED_TRACE(c.name);
        State state = catalogueState();
        c.arrange(state);
        // Built after the case has arranged its state, so the presentation is given the finished
        // state.
        const ModelsRowPresentation rows(state, c.coreMLAvailable);
        EXPECT_EQ(rows.kind(c.row), c.kind);
        const auto descriptor = rows.descriptor(c.row);
        EXPECT_EQ(descriptor.title, c.title);
        EXPECT_EQ(descriptor.detail, c.detail);
        EXPECT_EQ(descriptor.metadata.statusLine(), c.status);
        EXPECT_EQ(descriptor.metadata.tone, c.tone);
        EXPECT_EQ(rows.rowAction(c.row), c.action);
        EXPECT_EQ(rows.accessibilityHint(c.row), c.hint);
        // The expected label is joined from the three text columns, so a case needs no column of
        // its own for it.
        EXPECT_EQ(ModelsRowPresentation::accessibilityLabel(descriptor), c.title + ". " + c.detail + ". " + c.status + ".");
    }
}

// A Whisper row needs both the engine and the size name to match; the Parakeet row needs just the
// engine.
TEST(ModelsRowPresentation, OnlyTheRightRowIsActive) {
    State state = catalogueState();
    state.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    state.selectedWhisperModel = "small";
    const ModelsRowPresentation rows(state, false);
    EXPECT_FALSE(rows.isActive(TranscriptionSelection::parakeet()));
    EXPECT_TRUE(rows.isActive(TranscriptionSelection::whisper("small")));
    EXPECT_FALSE(rows.isActive(TranscriptionSelection::whisper("tiny")));
    // None of these texts is exactly "whisper", the upper-case one included, so they all count as
    // Parakeet. The selected size remains "small", which shows that the engine is decisive even
    // when the size matches.
    for (const char* engine : {"", "parakeet", "WHISPER"}) {
        state.selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted(engine);
        const ModelsRowPresentation others(state, false);
        EXPECT_TRUE(others.isActive(TranscriptionSelection::parakeet())) << engine;
        EXPECT_FALSE(others.isActive(TranscriptionSelection::whisper("small"))) << engine;
    }
}

// Units are decimal: 1,624,555,275 bytes divided by 10^9 gives 1.62 GB with two places, while
// megabytes get one place. Trailing zeros go ("3 GB"), 0.15 rounds up to 0.2, and a single byte
// reads "0 MB". Zero and negative counts mean the size is unknown.
TEST(ModelsRowPresentation, SizesReadInMegabytesOrGigabytesAndNothingBelowAByte) {
    EXPECT_EQ(ModelsRowPresentation::formattedSize(670'619'706), "670.6 MB");
    EXPECT_EQ(ModelsRowPresentation::formattedSize(1'624'555'275), "1.62 GB");
    EXPECT_EQ(ModelsRowPresentation::formattedSize(3'000'000'000), "3 GB");
    EXPECT_EQ(ModelsRowPresentation::formattedSize(150'000), "0.2 MB");
    EXPECT_EQ(ModelsRowPresentation::formattedSize(1), "0 MB");
    EXPECT_EQ(ModelsRowPresentation::formattedSize(0), "Unknown size");
    EXPECT_EQ(ModelsRowPresentation::formattedSize(-5), "Unknown size");
}

TEST(ModelsRowPresentation, SizesAndTheProgressLineTakeTheDecimalSeparatorOfTheUsersLocale) {
    // A default-constructed QLocale is the current default, kept here so that it can be put back
    // at the end.
    const QLocale before;
    for (const auto& [locale, parakeet, whisper, progress] :
         std::vector<std::tuple<QLocale, std::string, std::string, std::string>>{
             {QLocale(QLocale::German, QLocale::Germany), "670,6 MB", "1,62 GB", "643,2 MB of 1,53 GB, 42%"},
             {QLocale(QLocale::English, QLocale::UnitedStates), "670.6 MB", "1.62 GB", "643.2 MB of 1.53 GB, 42%"}}) {
        SCOPED_TRACE(locale.name().toStdString());
        // The expectations below hold only if the formatter looks up the default locale at the
        // time of the call, because both rounds run in one process.
        QLocale::setDefault(locale);
        EXPECT_EQ(ModelsRowPresentation::formattedSize(670'619'706), parakeet);
        EXPECT_EQ(ModelsRowPresentation::formattedSize(1'624'555'275), whisper);
        EXPECT_EQ(ModelsRowPresentation::formattedSize(0), "Unknown size");
        // The progress line reads its sizes the same way; other dots stay.
        State state;
        // The fraction becomes the "42%" at the end and the dots between digits become commas
        // under German. The third value, the speed, does not appear in the line.
        state.downloadUpdate = DownloadProgressUpdate{0.42, "643.2 MB of 1.53 GB", "12.4 MB/s"};
        EXPECT_EQ(ModelsRowPresentation(state, false).downloadDetail(), progress);
        // These dots do not stand between digits, so they must survive under German as well.
        state.downloadUpdate->completedText = "Preparing...";
        EXPECT_EQ(ModelsRowPresentation(state, false).downloadDetail(), "Preparing..., 42%");
    }
    // setDefault acts on the whole process, so without this later tests would inherit the last
    // locale of the loop.
    QLocale::setDefault(before);
}

TEST(ModelsRowPresentation, TheDownloadFiguresClampTheFractionAndRoundHalvesUp) {
    struct Case {
        double fraction;
        double expectedFraction;
        // The percentage alone; the update half of the test puts its size text and a comma before
        // it.
        std::string detail;
    };
    // NaN compares false with every number, so limiting by comparisons alone would let it through;
    // it has to come out as 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& c : std::vector<Case>{{0.4, 0.4, "40%"}, {1.7, 1.0, "100%"}, {-0.2, 0.0, "0%"},
                                           {0.125, 0.125, "13%"}, {nan, 0.0, "0%"}}) {
        SCOPED_TRACE(c.fraction);
        // Without a download update the fraction is taken from the model state.
        State fromState;
        fromState.modelState = ModelState::downloading(c.fraction);
        EXPECT_DOUBLE_EQ(ModelsRowPresentation(fromState, false).downloadFraction(), c.expectedFraction);
        EXPECT_EQ(ModelsRowPresentation(fromState, false).downloadDetail(), c.detail);

        State fromUpdate;
        // None of the cases uses 0.9, so a fraction read from the wrong source would show up.
        fromUpdate.modelState = ModelState::downloading(0.9); // the update wins
        fromUpdate.downloadUpdate = DownloadProgressUpdate{c.fraction, "12.3 MB of 75 MB", "2 MB/s"};
        EXPECT_DOUBLE_EQ(ModelsRowPresentation(fromUpdate, false).downloadFraction(), c.expectedFraction);
        EXPECT_EQ(ModelsRowPresentation(fromUpdate, false).downloadDetail(), "12.3 MB of 75 MB, " + c.detail);
        // With no size text the line must be the bare percentage, without a leading comma.
        fromUpdate.downloadUpdate->completedText.clear();
        EXPECT_EQ(ModelsRowPresentation(fromUpdate, false).downloadDetail(), c.detail);
    }
    State idle;
    // Neither an update nor a downloading state supplies a fraction, so it counts as zero.
    idle.modelState = ModelState::ready();
    EXPECT_EQ(ModelsRowPresentation(idle, false).downloadDetail(), "0%");
}

// Three sizes are in the main list from the start. Another size moves up when it is installed,
// being downloaded, pending, or the current size of the Whisper engine.
TEST(ModelsRowPresentation, InstalledPendingOrCurrentSizesMoveIntoTheMainList) {
    State state = catalogueState();
    const auto plain = ModelsRowPresentation(state, false);
    EXPECT_EQ(names(plain.primaryWhisperModels()), (std::vector<std::string>{"medium", "large-v2", "large-v3-turbo"}));
    EXPECT_EQ(names(plain.moreSizesWhisperModels()), (std::vector<std::string>{"tiny", "base", "small", "large-v3"}));

    state.installationStates["tiny"] = Installation::installedMetal;
    state.installationStates["base"] = Installation::notInstalled; // not installed: stays below
    // Tiny comes first although it was added last: the main list keeps the catalogue's order, not
    // the order of promotion.
    EXPECT_EQ(names(ModelsRowPresentation(state, false).primaryWhisperModels()),
              (std::vector<std::string>{"tiny", "medium", "large-v2", "large-v3-turbo"}));

    // With these edits each of the four extra sizes has its own reason to move up: tiny is
    // installed, small is pending, large-v3 is current and base is downloading.
    state.pendingSelection = TranscriptionSelection::whisper("small");
    state.selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    state.selectedWhisperModel = "large-v3";
    state.installationStates["base"] = Installation::downloading;
    const auto promoted = ModelsRowPresentation(state, false);
    EXPECT_EQ(names(promoted.primaryWhisperModels()), names(WhisperModel::allModels()));
    EXPECT_TRUE(promoted.moreSizesWhisperModels().empty());

    // The current size counts only while Whisper is the engine.
    state.selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
    // Changing just the engine sends large-v3 back down, while the other three keep their reasons.
    EXPECT_EQ(names(ModelsRowPresentation(state, false).moreSizesWhisperModels()), (std::vector<std::string>{"large-v3"}));
}

// The identifier is a function of the selection alone, with the size name appended unchanged.
TEST(ModelsRowPresentation, RowsAreNamedByTheirSelection) {
    EXPECT_EQ(ModelsRowPresentation::rowIdentifier(TranscriptionSelection::parakeet()), "model_row_parakeet");
    EXPECT_EQ(ModelsRowPresentation::rowIdentifier(TranscriptionSelection::whisper("large-v3-turbo")),
              "model_row_whisper_large-v3-turbo");
}

} // namespace
} // namespace voxlet::app::test
