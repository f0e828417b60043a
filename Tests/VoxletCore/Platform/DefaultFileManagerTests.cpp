/*
 * Runs the file manager and the handles it opens against real files, so that what is checked is
 * the state left on disk as well as the return values. The fixture tests share the manager from
 * DefaultFileManager::shared(), while the handle tests build their own. makeTree and expectTree
 * work as a pair: one builds a known tree, the other proves that a move or copy carried over its
 * bytes, link and permissions. Failed calls are expected to throw FileManagerError carrying an
 * errno value, and hasStagingLeftovers then checks that no half-finished work stays beside the
 * destination.
 */
#include "VoxletCore/Platform/DefaultFileManager.hpp"

#include "VoxletCore/Foundation/LogFiles.hpp"
#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using test::readText;

// Missing parent folders are created first, so a test can name a nested path straight away. An
// existing file is truncated, and the stream closes on return, so the bytes are there for the next
// call to read.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A small tree: a file, a subfolder with a file, and a relative link.
void makeTree(const fs::path& root) {
    writeText(root / "a.txt", "alpha");
    // The explicit length keeps all three bytes. Built from the literal alone, the string would
    // end at its leading NUL and be empty, and the test would no longer cover binary content.
    writeText(root / "sub" / "b.bin", std::string("\0\1\2", 3));
    // The link target is relative, so it resolves inside the tree wherever the tree ends up, and
    // expectTree can demand the same text after a move.
    fs::create_symlink("a.txt", root / "link");
    ::chmod((root / "a.txt").c_str(), 0640);
}

// The counterpart of makeTree: a change to one needs the same change in the other. A failing
// ASSERT in here leaves this helper but not the calling test, which carries on with its next line.
void expectTree(const fs::path& root) {
    EXPECT_EQ(readText(root / "a.txt"), "alpha");
    EXPECT_EQ(readText(root / "sub" / "b.bin"), std::string("\0\1\2", 3));
    // is_symlink looks at the link itself. A copy that followed the link and wrote a second
    // regular file would have the right bytes but fail here.
    ASSERT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_EQ(fs::read_symlink(root / "link"), "a.txt");
    struct stat info {};
    ASSERT_EQ(::stat((root / "a.txt").c_str(), &info), 0);
    // st_mode also holds the file type, so the mask is needed: a regular file with these
    // permissions has 0100640, and 0100640 & 0777 leaves 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Names starting ".voxlet-" are the manager's staging names.
bool hasStagingLeftovers(const fs::path& folder) {
    // Looks at the direct entries and not into subfolders, so callers pass the folder that holds
    // the destination. Calling rfind with position 0 can match at the start of the name alone,
    // which makes it a prefix test.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".voxlet-", 0) == 0) return true;
    }
    return false;
}

// GoogleTest builds a new fixture object for each test, so `folder` is fetched anew every time,
// while `manager` refers to the one shared instance throughout.
class DefaultFileManagerTest : public ::testing::Test {
protected:
    DefaultFileManager& manager = DefaultFileManager::shared();
    fs::path folder = test::freshFolder();
};

TEST_F(DefaultFileManagerTest, MoveNeverReplacesAnExistingDestination) {
    writeText(folder / "src", "new");
    writeText(folder / "dst", "old");
    try {
        manager.moveItem(folder / "src", folder / "dst");
        // FAIL records the failure and returns from the test, so the checks of both files below
        // run after the expected exception has been caught.
        FAIL() << "the move replaced the destination";
    } catch (const FileManagerError& error) {
        EXPECT_EQ(error.code(), EEXIST);
        EXPECT_THAT(error.description(), ::testing::HasSubstr("dst"));
    }
    // A refused move must leave both ends as they were: the old bytes at the destination and the
    // new ones still at the source.
    EXPECT_EQ(readText(folder / "dst"), "old");
    EXPECT_EQ(readText(folder / "src"), "new");
}

TEST_F(DefaultFileManagerTest, MovingAMissingItemFails) {
    EXPECT_THROW(manager.moveItem(folder / "missing", folder / "dst"), FileManagerError);
    EXPECT_FALSE(fs::exists(folder / "dst"));
}

TEST_F(DefaultFileManagerTest, MovesATreeWithinAFileSystem) {
    makeTree(folder / "tree");
    manager.moveItem(folder / "tree", folder / "moved");
    expectTree(folder / "moved");
    EXPECT_FALSE(fs::exists(folder / "tree"));
}

TEST_F(DefaultFileManagerTest, TheCrossFileSystemMoveCopiesThenRemovesTheSource) {
    makeTree(folder / "tree");
    fs::create_directory(folder / "out");
    // Calling this step directly exercises the copying move even though both ends lie under one
    // folder, so the test doesn't depend on a second file system being mounted.
    DefaultFileManager::moveAcrossFileSystems(folder / "tree", folder / "out" / "moved");
    expectTree(folder / "out" / "moved");
    EXPECT_FALSE(fs::exists(folder / "tree"));
    // The check looks in "out", the destination's own parent, rather than in the folder the source
    // came from.
    EXPECT_FALSE(hasStagingLeftovers(folder / "out"));

    writeText(folder / "src", "new");
    writeText(folder / "dst", "old");
    // The copying move has to keep the same promise as moveItem: an existing destination is
    // refused, and the source is not removed when that happens.
    EXPECT_THROW(DefaultFileManager::moveAcrossFileSystems(folder / "src", folder / "dst"), FileManagerError);
    EXPECT_EQ(readText(folder / "dst"), "old");
    EXPECT_EQ(readText(folder / "src"), "new");
}

TEST_F(DefaultFileManagerTest, MovesAcrossFileSystemsWhenTwoAreAtHand) {
    // /dev/shm is a separate memory file system on most machines.
    struct stat here {}, there {};
    // Equal st_dev values mean both paths are on one file system, where the move would not cross
    // anything. The two stat calls come first, so a failed one skips the test before its unfilled
    // struct is compared.
    if (::stat(folder.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system at hand";
    }
    // The process ID keeps test runs going on at the same time out of each other's way, because
    // /dev/shm is shared by the whole machine.
    const fs::path source = fs::path("/dev/shm") / ("voxlet-move-test-" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process ID may have left, since create_symlink
    // in makeTree throws when the link is already there. remove_all doesn't treat a missing path
    // as an error.
    fs::remove_all(source);
    makeTree(source);
    manager.moveItem(source, folder / "moved");
    expectTree(folder / "moved");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_FALSE(hasStagingLeftovers(folder));
}

TEST_F(DefaultFileManagerTest, CopiesATreeAndRefusesAnExistingDestination) {
    makeTree(folder / "tree");
    manager.copyItem(folder / "tree", folder / "copy");
    expectTree(folder / "copy");
    expectTree(folder / "tree");
    // The destination now exists from the first copy, so the same call must fail. The leftover
    // check after it covers both the successful and the refused copy.
    EXPECT_THROW(manager.copyItem(folder / "tree", folder / "copy"), FileManagerError);
    EXPECT_FALSE(hasStagingLeftovers(folder));
}

TEST_F(DefaultFileManagerTest, AFailedCopyLeavesNothingBehind) {
    makeTree(folder / "tree");
    // The FIFO is nested in "sub", below the top of the tree. The copy has to fail because of it
    // instead of skipping it, and must then leave neither a partial "copy" nor a staging item.
    ASSERT_EQ(::mkfifo((folder / "tree" / "sub" / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(manager.copyItem(folder / "tree", folder / "copy"), FileManagerError);
    EXPECT_FALSE(fs::exists(folder / "copy"));
    EXPECT_FALSE(hasStagingLeftovers(folder));
}

TEST_F(DefaultFileManagerTest, RemovesTreesButNotWhatALinkPointsTo) {
    makeTree(folder / "target");
    fs::create_directory_symlink(folder / "target", folder / "alias");
    manager.removeItem(folder / "alias");
    // symlink_status doesn't follow the link. A plain exists(alias) would also be false for a link
    // left dangling by the removal of its target, and so would hide exactly the mistake this test
    // is about.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "alias")));
    expectTree(folder / "target");
    manager.removeItem(folder / "target");
    EXPECT_FALSE(fs::exists(folder / "target"));
    EXPECT_THROW(manager.removeItem(folder / "target"), FileManagerError);
}

TEST_F(DefaultFileManagerTest, CreatesFolders) {
    // With true, missing parents are created and an existing folder is accepted. With false, both
    // an existing folder and a missing parent are errors, as the calls below show.
    manager.createDirectory(folder / "a" / "b", true);
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b"));
    EXPECT_NO_THROW(manager.createDirectory(folder / "a" / "b", true));
    EXPECT_THROW(manager.createDirectory(folder / "a" / "b", false), FileManagerError);
    EXPECT_THROW(manager.createDirectory(folder / "x" / "y", false), FileManagerError);
    writeText(folder / "file", "");
    // Accepting what exists goes no further than folders: a regular file at the path is still a
    // failure, even with true.
    EXPECT_THROW(manager.createDirectory(folder / "file", true), FileManagerError);
    manager.createDirectory(folder / "private", false, 0700);
    EXPECT_EQ(*manager.attributesOfItem((folder / "private").string()).posixPermissions, 0700u);
}

TEST_F(DefaultFileManagerTest, CreateFileReplacesTheWholeFile) {
    const std::string path = (folder / "f").string();
    // createFile reports through its return value, unlike the throwing calls around it. Passing
    // nullopt means empty contents, so the second call cuts "abc" down to nothing, and a missing
    // parent folder gives false.
    EXPECT_TRUE(manager.createFile(path, std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(readText(path), "abc");
    EXPECT_TRUE(manager.createFile(path, std::nullopt));
    EXPECT_EQ(readText(path), "");
    EXPECT_FALSE(manager.createFile((folder / "missing" / "f").string(), std::nullopt));
    EXPECT_FALSE(hasStagingLeftovers(folder));
}

TEST_F(DefaultFileManagerTest, DescribesAnItemWithoutFollowingALink) {
    writeText(folder / "f", "12345");
    fs::create_symlink(folder / "f", folder / "l");
    const auto file = manager.attributesOfItem((folder / "f").string());
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.type, FileType::regular);
    EXPECT_EQ(file.ownerAccountID, ::getuid());
    ASSERT_TRUE(file.modificationDate.has_value());
    EXPECT_EQ(manager.attributesOfItem((folder / "l").string()).type, FileType::symbolicLink);
    EXPECT_THROW(manager.attributesOfItem((folder / "missing").string()), FileManagerError);
    // fileExists follows the link where attributesOfItem does not. The link "l" therefore exists
    // as long as "f" does, and stops existing once "f" is removed, although the link itself is
    // still in the folder.
    EXPECT_TRUE(manager.fileExists((folder / "l").string()));
    fs::remove(folder / "f");
    EXPECT_FALSE(manager.fileExists((folder / "l").string()));  // a dangling link
}

TEST_F(DefaultFileManagerTest, ReportsTheVolume) {
    const auto volume = manager.attributesOfFileSystem(folder.string());
    // Tests that both optional values are present, which the dereferences below rely on.
    ASSERT_TRUE(volume.systemFreeSize && volume.systemSize);
    EXPECT_GT(*volume.systemSize, 0);
    EXPECT_LE(*volume.systemFreeSize, *volume.systemSize);
    EXPECT_THROW(manager.attributesOfFileSystem((folder / "missing").string()), FileManagerError);
}

TEST_F(DefaultFileManagerTest, ListsAFolderOptionallyWithoutHiddenEntries) {
    writeText(folder / "visible", "");
    writeText(folder / ".hidden", "");
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. The dot sorts before letters, which puts ".hidden" first.
    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> result;
        for (const auto& path : paths) result.push_back(path.filename().string());
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_THAT(names(manager.contentsOfDirectory(folder)), ::testing::ElementsAre(".hidden", "visible"));
    EXPECT_THAT(names(manager.contentsOfDirectory(folder, {.skipsHiddenFiles = true})),
                ::testing::ElementsAre("visible"));
    EXPECT_THROW(manager.contentsOfDirectory(folder / "missing"), FileManagerError);
}

TEST_F(DefaultFileManagerTest, StandardFoldersFollowTheXdgVariables) {
    // ElementsAre with one argument also demands that the list has exactly one entry. The expected
    // path is read from the environment, so the test holds for whatever folder the variable names.
    EXPECT_THAT(manager.urls(SearchPathDirectory::applicationSupportDirectory, SearchPathDomainMask::userDomainMask),
                ::testing::ElementsAre(fs::path(test::env("XDG_DATA_HOME"))));
}

TEST_F(DefaultFileManagerTest, TheTemporaryFolderIsPrivateToThisUser) {
    const fs::path temporary = manager.temporaryDirectory();
    EXPECT_EQ(temporary, fs::path(test::env("XDG_RUNTIME_DIR")) / "voxlet");
    const auto attributes = manager.attributesOfItem(temporary.string());
    EXPECT_EQ(attributes.type, FileType::directory);
    // Comparing the optional itself needs no dereference: an empty one is unequal to 0700 and
    // fails the check.
    EXPECT_EQ(attributes.posixPermissions, 0700u);
    EXPECT_EQ(attributes.ownerAccountID, ::getuid());
}

TEST(FileHandleTests, PositionedWritesAndReadsLeaveTheOffsetAlone) {
    const fs::path file = test::freshFolder() / "data.bin";
    DefaultFileManager manager;
    FileOpenOptions create;
    create.create = true;
    {
        auto out = manager.openForWriting(file, create);
        out->write("0123456789", 10);
        // The file holds "0123456789" with the offset at 10. This turns it into "01ab456789" and
        // leaves the offset there, so the "!" that follows is appended as the eleventh byte and
        // not written at position 4.
        out->writeAt(2, "ab", 2);
        EXPECT_EQ(out->offset(), 10);
        out->write("!", 1);
        EXPECT_EQ(out->size(), 11);
        out->synchronize();
        out->close();
        EXPECT_THROW(out->write("x", 1), FileManagerError) << "a closed handle refuses work";
    }
    auto in = manager.openForReading(file);
    char buffer[16] = {};
    // Positions 8 to 10 hold "89!", so 3 bytes come back though 16 were asked for. The offset
    // stays at 0, which is why the plain read after it starts with "01ab".
    EXPECT_EQ(in->readAt(8, buffer, sizeof buffer), 3u) << "a read stops only at the end of the file";
    EXPECT_EQ(std::string(buffer, 3), "89!");
    EXPECT_EQ(in->read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "01ab");
    in->seek(9);
    // From offset 9 the 11-byte file has 2 bytes left, so a request for 8 returns 2 and no error.
    EXPECT_EQ(in->read(buffer, 8), 2u);
    EXPECT_EQ(in->seekToEnd(), 11);
}

TEST(FileHandleTests, CreationOptionsAreHonoured) {
    const fs::path folder = test::freshFolder();
    DefaultFileManager manager;
    writeText(folder / "exists", "old");
    FileOpenOptions exclusive;
    exclusive.create = exclusive.exclusive = true;
    // Asking to create exclusively turns an existing file into a failure, where `create` by itself
    // would open it.
    EXPECT_THROW(manager.openForWriting(folder / "exists", exclusive), FileManagerError);

    FileOpenOptions append;
    append.append = true;
    // The handle is a temporary that is destroyed at the end of this statement, before readText
    // looks at the file.
    manager.openForWriting(folder / "exists", append)->write("+new", 4);
    EXPECT_EQ(readText(folder / "exists"), "old+new");

    FileOpenOptions truncate;
    truncate.truncate = true;
    // Without the truncation, writing one byte at the start of "old+new" would leave "tld+new".
    manager.openForWriting(folder / "exists", truncate)->write("t", 1);
    EXPECT_EQ(readText(folder / "exists"), "t");

    fs::create_symlink("exists", folder / "link");
    FileOpenOptions noFollow;
    noFollow.noFollow = true;
    // The link points to a readable file, so it is noFollow that makes this open fail. The next
    // line opens the same link without the option and reaches the target, whose size is 1.
    EXPECT_THROW(manager.openForReading(folder / "link", noFollow), FileManagerError);
    EXPECT_EQ(manager.openForReading(folder / "link")->size(), 1);

    FileOpenOptions created;
    created.create = true;
    created.posixPermissions = 0600;
    manager.openForWriting(folder / "private", created);
    EXPECT_EQ(manager.attributesOfItem((folder / "private").string()).posixPermissions, 0600u);
}

TEST(FileHandleTests, ANonBlockingOpenOfAFifoReturnsAndSaysWhatItIs) {
    const fs::path fifo = test::freshFolder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    DefaultFileManager manager;
    FileOpenOptions options;
    options.nonBlocking = true;
    auto handle = manager.openForReading(fifo, options); // a blocking open would wait for a writer forever
    EXPECT_EQ(handle->attributes().type, FileType::other);
}

TEST(FileHandleTests, ContentsOfFileStopsAtItsLimit) {
    const fs::path folder = test::freshFolder();
    DefaultFileManager manager;
    writeText(folder / "small", "hello");
    // The limit is inclusive: 5 bytes pass with a limit of 5.
    EXPECT_EQ(manager.contentsOfFile(folder / "small", 5), std::vector<std::uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    // /dev/zero never reports an end and shows a size of 0, so a check of the size beforehand
    // would let it through. The limit has to be applied to the bytes as they are read.
    fs::create_symlink("/dev/zero", folder / "endless");
    try {
        manager.contentsOfFile(folder / "endless", 1 << 20);
        FAIL() << "an endless file must not be read to the end";
    } catch (const FileManagerError& error) {
        EXPECT_EQ(error.code(), EFBIG);
    }
}

// A file another program could replace is read only when it is a regular
// file at the path itself, and no further than its bound; whatever else is
// there is refused, saying what it is, and never blocks the reader.
TEST(FileHandleTests, OnlyARegularFileAtThePathIsReadAndAnythingElseIsRefusedSayingWhatItIs) {
    struct Case {
        const char* name;
        // Puts the case's item at `path`. Its parent folder "inner" already exists by then, and
        // `folder` above it has room for link targets.
        std::function<void(const fs::path& path, const fs::path& folder)> make;
        std::optional<std::string> contents; // read: the bytes
        int refusal;                         // else the refusal's code; 0: absent
        const char* says;
    };
    // The bound used below is 8, so "12345678" just fits and the 9 bytes of "123456789" are
    // refused.
    const std::vector<Case> cases{
        {"a regular file of the bound's size", [](const fs::path& p, const fs::path&) { writeText(p, "12345678"); },
         "12345678", 0, ""},
        {"an empty regular file", [](const fs::path& p, const fs::path&) { writeText(p, ""); }, "", 0, ""},
        {"nothing", [](const fs::path&, const fs::path&) {}, std::nullopt, 0, ""},
        {"a file where a folder of the path should be",
         [](const fs::path& p, const fs::path&) {
             // Swaps the empty folder "inner" for a file of that name, so "inner/file" can't
             // exist. This counts as absent, like a missing file, and not as a refusal.
             fs::remove(p.parent_path());
             writeText(p.parent_path(), "x");
         },
         std::nullopt, 0, ""},
        {"a link to a private file",
         [](const fs::path& p, const fs::path& folder) {
             // The target exists and is readable, so a reader that followed the link would succeed
             // and return "secret".
             writeText(folder / "private", "secret");
             fs::create_symlink(folder / "private", p);
         },
         std::nullopt, ELOOP, "a symbolic link, which is not followed"},
        {"a link to a FIFO",
         [](const fs::path& p, const fs::path& folder) {
             ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
             fs::create_symlink(folder / "fifo", p);
         },
         std::nullopt, ELOOP, "a symbolic link, which is not followed"},
        {"a FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         std::nullopt, EINVAL, "not a regular file (a FIFO, a socket or a device)"},
        {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directories(p); }, std::nullopt, EISDIR,
         "a folder, not a regular file"},
        {"a file past the bound", [](const fs::path& p, const fs::path&) { writeText(p, "123456789"); },
         std::nullopt, EFBIG, "larger than 8 bytes"},
    };
    DefaultFileManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = test::freshFolder();
        const fs::path path = folder / "inner" / "file";
        fs::create_directories(path.parent_path());
        c.make(path, folder);
        try {
            const auto read = manager.contentsOfRegularFile(path, 8);
            // Reaching this line means nothing was thrown, so a case that expects a refusal fails
            // here.
            EXPECT_EQ(c.refusal, 0) << "refused: " << c.says;
            // Keeps an empty file apart from an absent one: the first gives a value with no bytes,
            // the second gives no value.
            ASSERT_EQ(read.has_value(), c.contents.has_value());
            if (read) EXPECT_EQ(std::string(read->begin(), read->end()), *c.contents);
        } catch (const FileManagerError& error) {
            // A case that expects contents or absence has refusal 0, so an unexpected exception
            // shows up as a mismatch of codes.
            EXPECT_EQ(error.code(), c.refusal) << error.description();
            EXPECT_EQ(error.description(), "Refused \"" + path.string() + "\": " + c.says);
        }
    }
}

TEST(FileHandleTests, WriteAtomicallyReplacesTheWholeFileAndLeavesNoStagingFile) {
    const fs::path folder = test::freshFolder();
    DefaultFileManager manager;
    writeText(folder / "settings.json", "old");
    manager.writeAtomically(folder / "settings.json", {'n', 'e', 'w'}, 0600);
    EXPECT_EQ(readText(folder / "settings.json"), "new");
    EXPECT_EQ(manager.attributesOfItem((folder / "settings.json").string()).posixPermissions, 0600u);
    // Counting the entries is stricter than looking for the staging prefix: any extra file would
    // make it 2, whatever its name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_THROW(manager.writeAtomically(folder / "missing" / "file", {'x'}), FileManagerError);
}

// The error code of a file call that must fail.
template <class Call>
int failureOf(Call call) {
    try {
        call();
    } catch (const FileManagerError& error) {
        return error.code();
    }
    // Zero stands for a call that didn't throw. Exceptions of other types are not caught and fail
    // the test that made the call.
    return 0;
}

TEST(FileHandleTests, AFileCreatedAfreshReplacesAFileOrALinkButNeverWritesThroughIt) {
    const fs::path folder = test::freshFolder();
    DefaultFileManager manager;
    writeText(folder / "target", "the user's own bytes");
    writeText(folder / "old", "a partial download");
    fs::create_symlink(folder / "target", folder / "link");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    // Covers a regular file, a link to an existing file, a link to nothing and a free name. All
    // four must end as a regular file with the same bytes and mode.
    for (const auto* name : {"old", "link", "dangling", "new"}) {
        SCOPED_TRACE(name);
        manager.createFileAfresh(folder / name, 0600)->write("fresh", 5);
        EXPECT_FALSE(fs::is_symlink(folder / name));
        EXPECT_EQ(readText(folder / name), "fresh");
        EXPECT_EQ(manager.attributesOfItem((folder / name).string()).posixPermissions, 0600u);
    }
    EXPECT_EQ(readText(folder / "target"), "the user's own bytes");
    // Writing through the dangling link would have created its target, so the target's absence
    // shows that the link itself was replaced.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    fs::create_directory(folder / "a folder");
    EXPECT_EQ(failureOf([&] { manager.createFileAfresh(folder / "a folder"); }), EEXIST);
    EXPECT_TRUE(fs::is_directory(folder / "a folder")) << "a folder is left alone";
}

TEST(FileHandleTests, OnlyARegularFileIsOpenedForWritingInPlace) {
    const fs::path folder = test::freshFolder();
    DefaultFileManager manager;
    writeText(folder / "target", "the user's own bytes");
    writeText(folder / "file", "abc");
    fs::create_symlink(folder / "target", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "a folder");

    // Position 3 is the end of "abc", so the result "abcd" also shows that opening in place
    // doesn't truncate.
    manager.openRegularFileForWriting(folder / "file")->writeAt(3, "d", 1);
    EXPECT_EQ(readText(folder / "file"), "abcd");
    EXPECT_EQ(failureOf([&] { manager.openRegularFileForWriting(folder / "link"); }), ELOOP);
    EXPECT_EQ(failureOf([&] { manager.openRegularFileForWriting(folder / "missing"); }), ENOENT);
    EXPECT_NE(failureOf([&] { manager.openRegularFileForWriting(folder / "fifo", true); }), 0)
        << "a FIFO without a reader is refused, not waited on";
    EXPECT_NE(failureOf([&] { manager.openRegularFileForWriting(folder / "a folder", true); }), 0);

    // With `create`, a link is replaced by a file of its own.
    manager.openRegularFileForWriting(folder / "link", true)->write("mine", 4);
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(readText(folder / "link"), "mine");
    EXPECT_EQ(readText(folder / "target"), "the user's own bytes");
    // The returned handle is dropped at once. Opening with `create` is enough to make the file,
    // even if nothing is written.
    manager.openRegularFileForWriting(folder / "missing", true);
    EXPECT_TRUE(fs::is_regular_file(folder / "missing"));
}

TEST(FileHandleTests, AnAdvisoryLockIsHeldByOneOpenAtATimeUntilItCloses) {
    const fs::path file = test::freshFolder() / "lock";
    DefaultFileManager manager;
    auto first = manager.openRegularFileForWriting(file, true);
    // Two separate opens of one file in one process stand in for two programs, because the lock
    // belongs to the open and not to the process.
    auto second = manager.openRegularFileForWriting(file, true);
    EXPECT_TRUE(first->tryLock());
    EXPECT_TRUE(first->tryLock()) << "the holder may ask again";
    EXPECT_FALSE(second->tryLock());
    first->close();
    // The same call failed three lines up, so the first handle's close is what released the lock.
    EXPECT_TRUE(second->tryLock());
}

} // namespace
} // namespace voxlet
