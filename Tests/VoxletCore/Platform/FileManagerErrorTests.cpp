/*
 * Pins down the wording of file errors, first on errors built by hand and then on ones thrown by
 * real calls. A description is made of the operation, the quoted paths and the system's text for
 * the errno value, while the reason is that last piece alone. The expected system texts are the
 * English ones.
 */
#include "VoxletCore/Platform/DefaultFileManager.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace voxlet {
namespace {

namespace fs = std::filesystem;

// The texts of a failed file call, as every message that names one quotes them.
TEST(FileManagerErrorTests, AFailedCallIsDescribedByItsOperationPathsAndTheSystemsWords) {
    struct Case {
        FileManagerError error;
        std::string description;
        std::string reason;
    };
    // The second path is optional: with it the text reads "/a" to "/b", without it one path is
    // quoted. Paths appear as given, so "settings.json" stays relative.
    const Case cases[] = {
        {FileManagerError::failed(ENOENT, "Could not read", "/a/b"),
         "Could not read \"/a/b\": No such file or directory", "No such file or directory"},
        {FileManagerError::failed(EEXIST, "Could not move", "/a", "/b"), "Could not move \"/a\" to \"/b\": File exists",
         "File exists"},
        {FileManagerError::failed(ENOSPC, "Could not write", "settings.json"),
         "Could not write \"settings.json\": No space left on device", "No space left on device"},
        // Without an errno value the system has no words for it: its own text stands in.
        {FileManagerError(0, "The file is gone"), "The file is gone", "The file is gone"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.domain(), "FileManager");
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.reason(), c.reason) << c.description;
        // The static form must agree with the member when it is handed a FileManagerError.
        EXPECT_EQ(FileManagerError::reasonOf(c.error), c.reason) << c.description;
    }
    // Any other exception has no separate reason, so its what() text is returned whole.
    EXPECT_EQ(FileManagerError::reasonOf(std::runtime_error("not a file call")), "not a file call");
}

TEST(FileManagerErrorTests, TheFileManagersFailuresSayWhatFailedOnWhichPaths) {
    const fs::path folder = test::freshFolder();
    DefaultFileManager manager;
    try {
        manager.moveItem(folder / "missing", folder / "there");
        // Returns from the test, so a move that wrongly succeeds also skips the listing check
        // below.
        FAIL() << "a missing item was moved";
    } catch (const FileManagerError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.description(), "Could not move \"" + (folder / "missing").string() + "\" to \"" +
                                           (folder / "there").string() + "\": No such file or directory");
        EXPECT_EQ(FileManagerError::reasonOf(error), "No such file or directory");
    }
    try {
        manager.contentsOfDirectory(folder / "missing");
        FAIL() << "a missing folder was listed";
    } catch (const FileManagerError& error) {
        // A call on one path names just that path, without the "to" part seen in the move above.
        EXPECT_EQ(error.description(), "Could not list \"" + (folder / "missing").string() +
                                           "\": No such file or directory");
    }
}

} // namespace
} // namespace voxlet
