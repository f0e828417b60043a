// The program's user-facing texts read in the source tree: each text that
// named another platform, the code or a thing the program does not do is
// gone from its file and its replacement is there; and no string literal of
// the windows, the overlay and their features names the overlay "HUD", an
// engine with its file format, the program "app", or another platform's page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads source and resource files as plain text and checks the wording a user would see. One test
// works through a table of replaced phrases, the next searches string literals under two folders
// for forbidden words, and the last checks the credits file. All three need VOXLET_SOURCE_DIR to
// point at the tree and stop at once without it. Since a file that cannot be read comes back as
// empty text, each test also checks that it really had something to look at.
fs::path sourceRoot() {
    const char* root = std::getenv("VOXLET_SOURCE_DIR");
    return root ? fs::path(root) : fs::path();
}

// A missing or unreadable file gives an empty string and no error, so callers have to test for
// that themselves.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adjacent literals ("a " "b") as one text, as the compiler joins them.
std::string joinedLiterals(const std::string& source) {
    // Matches a closing quote, a line break with any blanks around it, and the next opening quote.
    // Removing them turns "The app " and "stays" on two lines into "The app stays". Literals side
    // by side on one line are left alone.
    static const std::regex joint("\"\\s*\\n\\s*\"");
    return std::regex_replace(source, joint, "");
}

// Both texts are searched for as plain substrings of the source. An entry can therefore include
// the quotes of a literal, and the old text must be gone from comments too.
struct Change {
    const char* file;
    const char* before;
    const char* after;
};

TEST(UserTexts, EachChangedTextIsGoneFromItsFileAndItsReplacementIsThere) {
    ASSERT_FALSE(sourceRoot().empty()) << "VOXLET_SOURCE_DIR is not set";
    const std::vector<Change> changes = {
        {"Sources/Voxlet/UI/Maintenance/MaintenanceSettingsView.cpp", "Voxlet cannot delete its own app.",
         "Your package manager removes Voxlet itself."},
        {"Sources/Voxlet/UI/Maintenance/MaintenanceSettingsView.cpp", "The app stays installed.",
         "Voxlet stays installed."},
        {"Sources/Voxlet/UI/Maintenance/MaintenanceSettingsView.cpp", "The app itself stays installed.",
         "Voxlet itself stays installed."},
        {"Sources/Voxlet/UI/Maintenance/MaintenanceSettingsView.cpp", "The app may need a restart",
         "Voxlet may need a restart"},
        {"Sources/Voxlet/UI/Maintenance/MaintenanceSettingsView.cpp", "The app cannot delete itself.",
         "Remove Voxlet with your package manager."},
        {"Sources/Voxlet/UI/Help/HelpSettingsView.cpp", "Grant access, check status, and repair blocked apps.",
         "Check the microphone, posted keys, and shortcuts, and how to fix them."},
        {"Sources/Voxlet/UI/Updates/UpdatesSettingsView.hpp", "Manage how Voxlet checks for and installs updates.",
         "Manage how Voxlet checks for updates."},
        {"Sources/Voxlet/UI/General/GeneralSettingsView.cpp", "on the HUD to change rate",
         "on the overlay to change rate"},
        {"Sources/Voxlet/UI/Voices/VoicesSettingsView.cpp", "unsupported text is blocked.",
         "text in any other language is not read."},
        {"Sources/VoxletCore/Foundation/TranscriptionEngineType.cpp", "\"Parakeet (ONNX)\"", "\"Parakeet\""},
        {"Sources/VoxletCore/Session/detail/AudioEngineTranscriber+Engines.cpp", "\"Parakeet (ONNX)\"",
         "\"Parakeet\""},
        {"Sources/VoxletCore/Audio/RealSystemAudioEngine.cpp", "AVAudioEngine",
         "Starting the sound server's streams..."},
        {"Sources/VoxletCore/Foundation/PermissionGuidance.hpp", "guide.html#microphone",
         "Install PulseAudio Volume Control (the package pavucontrol)"},
    };
    for (const auto& change : changes) {
        // Adds the file name to each failure of this round; the messages below carry only the
        // phrase.
        SCOPED_TRACE(change.file);
        // Joined first, because a phrase wrapped over two source lines would be missed: the old
        // one would seem gone and the new one absent.
        const std::string text = joinedLiterals(read(sourceRoot() / change.file));
        // An empty text contains no old phrase, so a renamed file would pass the first check. This
        // stops the test there instead.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find(change.before), std::string::npos) << change.before;
        EXPECT_NE(text.find(change.after), std::string::npos) << change.after;
    }
}

TEST(UserTexts, NoLiteralOfTheWindowsOrTheOverlayNamesTheHUDAFileFormatTheAppOrAnotherPlatformsPage) {
    ASSERT_FALSE(sourceRoot().empty()) << "VOXLET_SOURCE_DIR is not set";
    // Captures what stands between two quotes. An escape counts as a pair, so an escaped quote
    // does not end the literal, and the captured text keeps its backslashes.
    static const std::regex literal("\"((?:[^\"\\\\\\n]|\\\\.)*)\"");
    // The word boundaries keep the patterns narrow: "the app" is caught, while "the application"
    // and "the apps" are not. The second half of each pair is the reason printed on failure.
    const std::vector<std::pair<std::regex, const char*>> forbidden = {
        {std::regex("\\bHUD\\b"), "the overlay is no HUD to a user"},
        {std::regex("\\(ONNX\\)"), "an engine without its file format"},
        {std::regex("\\b(the|its own|The) app\\b"), "the program is Voxlet"},
        {std::regex("installs updates"), "packages install updates here"},
        {std::regex("guide\\.html#microphone"), "no web page for the microphone"},
    };
    std::size_t files = 0;
    for (const char* folder : {"Sources/Voxlet/UI", "Sources/Voxlet/Logic"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sourceRoot() / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".hpp") continue;
            ++files;
            // Split into lines only after joining, so a forbidden phrase broken across two
            // literals is still found in one piece.
            std::istringstream lines(joinedLiterals(read(entry.path())));
            std::string line;
            // The history reads the engine names earlier versions stored.
            const bool readsOldRecords = entry.path().filename() == "HistoryListModel.cpp";
            while (std::getline(lines, line)) {
                const auto start = line.find_first_not_of(" \t");
                // Skips blank lines and lines that are wholly a comment. A comment after code is
                // not skipped, so quoted words in it are checked as well.
                if (start == std::string::npos || line.compare(start, 2, "//") == 0) continue;
                // An include path stands in quotes too but is no text for the user. The search is
                // anchored at position 0, so only an unindented directive matches.
                if (line.rfind("#include", 0) == 0) continue;
                for (std::sregex_iterator at(line.begin(), line.end(), literal), end; at != end; ++at) {
                    const std::string text = (*at)[1];
                    for (const auto& [pattern, why] : forbidden) {
                        // The exception is as small as it can be: this one literal, in this one
                        // file. The same words anywhere else still fail.
                        if (readsOldRecords && text == " (ONNX)") continue;
                        EXPECT_FALSE(std::regex_search(text, pattern))
                            << entry.path().string() << ": \"" << text << "\" (" << why << ")";
                    }
                }
            }
        }
    }
    // Without a lower bound, a tree with hardly any sources would pass with nothing checked.
    EXPECT_GT(files, 100u) << "the source tree was not found";
}

// The Acknowledgements tab renders inline Markdown only: an entry starting
// with a list marker would show it, and a copyright ending in "Inc." must
// not get a second full stop.
TEST(UserTexts, TheAcknowledgementsHaveNoListMarkersAndNoDoubleStops) {
    ASSERT_FALSE(sourceRoot().empty()) << "VOXLET_SOURCE_DIR is not set";
    std::istringstream lines(read(sourceRoot() / "Resources/CREDITS.md"));
    std::string line;
    std::size_t entries = 0;
    while (std::getline(lines, line)) {
        // A line that opens with bold marks counts as an entry; the total guards against an empty
        // or missing file at the end.
        if (line.rfind("**", 0) == 0) ++entries;
        // rfind at position 0 returns 0 only when the line starts with the marker, so a dash
        // inside a sentence is allowed.
        EXPECT_NE(line.rfind("- ", 0), 0u) << line;
        // An ellipsis is taken out first because it is a legitimate run of stops. After that
        // "Inc.." still holds two in a row and fails, while "and so on..." leaves none.
        EXPECT_EQ(std::regex_replace(line, std::regex("\\.\\.\\."), "").find(".."), std::string::npos) << line;
    }
    EXPECT_GT(entries, 20u);
}

} // namespace
