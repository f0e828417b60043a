/*
 * Checks two halves of the clipboard code against a fake pasteboard, a fake key poster and a test
 * clock: saving and restoring what the user had on the clipboard, and pasting a transcript into
 * the active window. The snapshot tests take contents in whole or piece by piece, then look at
 * whether the bytes ended up in memory, in a file or nowhere, and at what a restore gives back.
 * The paste tests copy a text first, start the paste as a task on a manually driven main actor,
 * and step the clock while focus, clipboard or keys change under it. Results are judged by the
 * returned answer, the keys the poster recorded and the captured log, so the wording of the log
 * messages is part of what is tested.
 */
#include "FakeEventPoster.hpp"
#include "FakePasteboard.hpp"
#include "TestSupport.hpp"

#include "Voxlet/Desktop/ClipboardService.hpp"
#include "Voxlet/Desktop/ClipboardUtils.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include "Support/TestEnvironment.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using concurrency::MainActor;

// One repeated value fills the whole buffer, so a test that gives each piece its own fill can tell
// from the result which piece a byte came from.
Bytes bytesOf(std::size_t size, std::uint8_t fill = 7) { return Bytes(size, fill); }

// A folder that does not exist gives an empty list rather than an exception, because the iterator
// is built with an error code. An "is empty" check therefore holds both when the files were
// removed and when the folder was never made.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. The mask drops the
// file type bits, which lets callers compare directly with values such as 0700.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Each test gets a fresh temporary folder, a fake pasteboard and a log capture of its own, so
// counts of files and warnings start from nothing.
class SnapshotTest : public ::testing::Test {
protected:
    // The manual executor runs main actor work only when a test drives it, and the fixture holds
    // on to it for the length of the test.
    void SetUp() override { main = MainActor::installManual(); }

    std::shared_ptr<concurrency::ManualExecutor> main;
    fs::path temporary = voxlet::test::freshFolder("snapshot");
    // Built from `temporary`, so it has to be declared after it: members are initialised in the
    // order of declaration. The name must match the folder that the snapshot code creates below
    // the path it is given.
    fs::path folder = temporary / "ClipboardSnapshots";
    FakePasteboard pasteboard;
    CapturedLog log;
};

// Pins both sides of the limit in one item: 1048576 bytes stay as plain bytes, while 1048577 bytes
// become a file. The second entry has its own fill and type, and the checks by index also rely on
// the types keeping their order.
TEST_F(SnapshotTest, KeepsAnItemOfExactlyTheThresholdInMemoryAndOneByteMoreInA0600FileOfA0700Folder) {
    pasteboard.set({{FakePasteboard::Entry{"image/png", bytesOf(1048576), std::nullopt},
                     FakePasteboard::Entry{"application/octet-stream", bytesOf(1048577, 9), std::nullopt}}});
    auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary);

    ASSERT_EQ(snapshot.items.size(), 1u);
    const auto& map = snapshot.items[0]->dataMap();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Bytes>(map[0].second));
    // An ASSERT, because the std::get below would throw if the entry held bytes instead.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SnapshotFile>>(map[1].second));
    const auto file = std::get<std::shared_ptr<SnapshotFile>>(map[1].second)->path();
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(fs::file_size(file), 1048577u);
    // The text form of a UUID is 32 hexadecimal digits and 4 hyphens, which makes 36 characters.
    EXPECT_EQ(file.filename().string().size(), 36u) << "named by a UUID";
}

// Follows the ownership of a snapshot file: first the snapshot holds it, then the restored
// pasteboard item does too, and the file goes only when the last of them is gone. Deleting it
// together with the snapshot would leave the restored item with nothing to serve.
TEST_F(SnapshotTest, DeletesALargeItemsFileOnlyWhenTheLastRestoredItemPromisingItLetsGo) {
    const Bytes large = bytesOf(2 * 1048576, 3);
    pasteboard.set({{FakePasteboard::Entry{"image/png", large, std::nullopt}}});
    // Kept behind a pointer so the test can destroy the snapshot at a chosen moment while the
    // pasteboard lives on.
    auto snapshot = std::make_unique<PasteboardSnapshot>(
        ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary));
    ASSERT_EQ(filesIn(folder).size(), 1u);

    // Replaces the original contents, so the bytes served later can only come from the restored
    // item.
    pasteboard.setText("something else");
    ClipboardUtils::restorePasteboardSnapshot(*snapshot, pasteboard);
    snapshot.reset();
    // The restored item still promises the bytes: the file stays, and serves them.
    ASSERT_EQ(filesIn(folder).size(), 1u);
    EXPECT_EQ(pasteboard.request("image/png"), large);

    // New contents drop the restored item, which by now is the last owner of the file.
    pasteboard.setText("another program's");
    EXPECT_TRUE(filesIn(folder).empty());
}

// A snapshot with nothing but plain text takes a shorter way back: the recorded write holds a
// std::string instead of a list of items.
TEST_F(SnapshotTest, RestoresALonePlainTextItemAsAText) {
    pasteboard.setText("hello");
    const auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary);
    pasteboard.setText("other");
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    ASSERT_EQ(pasteboard.writes().size(), 1u);
    EXPECT_EQ(std::get<std::string>(pasteboard.writes()[0]), "hello");
    EXPECT_TRUE(log.contains("DEBUG Clipboard: Restoring single plain text item directly"));
}

// Restoring an empty snapshot must still remove what was put there in between, but without a write
// call. The pasteboard therefore ends up with no items although `writeCalls` stays at 0.
TEST_F(SnapshotTest, AnEmptyClipboardRestoresEmpty) {
    const auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary);
    EXPECT_TRUE(snapshot.items.empty());
    pasteboard.setText("other");
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    EXPECT_EQ(pasteboard.writeCalls, 0);
    EXPECT_FALSE(pasteboard.pasteboardItems().value_or(std::vector<std::shared_ptr<PasteboardItem>>{}).size() > 0);
    EXPECT_TRUE(log.contains("DEBUG Clipboard: No items to restore"));
}

// Covers a type that has a string but no data, a type with neither, and a normal one. The string's
// bytes stand in for the missing data, and a type with neither is dropped without losing its
// neighbours.
TEST_F(SnapshotTest, KeepsHtmlWithoutDataThroughItsStringAndSkipsTypesWithoutAny) {
    pasteboard.set({{FakePasteboard::Entry{"text/html", std::nullopt, "<b>hi</b>"},
                     FakePasteboard::Entry{"image/png", std::nullopt, std::nullopt},
                     FakePasteboard::Entry{"text/plain", Bytes{'h', 'i'}, std::nullopt}}});
    const auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary);
    const auto& map = snapshot.items.at(0)->dataMap();
    // Three types went in and two remain. The image is gone and the order of the others is
    // unchanged, so text/html is still first.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].first, "text/html");
    // The 9 characters of the string become 9 bytes, the same count that the log message below
    // gives.
    EXPECT_EQ(std::get<Bytes>(map[0].second), (Bytes{'<', 'b', '>', 'h', 'i', '<', '/', 'b', '>'}));
    EXPECT_TRUE(log.contains("DEBUG Clipboard: Captured type text/html via string fallback (9 bytes)"));
    EXPECT_TRUE(log.contains("WARNING Clipboard: No data for type image/png; it is left out of the snapshot"));

    pasteboard.setText("other");
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    EXPECT_EQ(pasteboard.request("text/html"), std::get<Bytes>(map[0].second));
    EXPECT_EQ(pasteboard.request("text/plain"), (Bytes{'h', 'i'}));
}

// If the snapshot folder is a symbolic link, following it would put the user's data wherever the
// link leads. The item is one byte over the limit, so it would normally go to disk; here it stays
// in memory and the link's target stays empty.
TEST_F(SnapshotTest, NeverWritesThroughALinkedFolderAndKeepsTheItemInMemory) {
    const auto elsewhere = voxlet::test::freshFolder("elsewhere");
    fs::create_directories(temporary);
    fs::create_directory_symlink(elsewhere, folder);
    pasteboard.set({{FakePasteboard::Entry{"image/png", bytesOf(1048577), std::nullopt}}});
    const auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary);
    EXPECT_TRUE(std::holds_alternative<Bytes>(snapshot.items.at(0)->dataMap().at(0).second));
    EXPECT_TRUE(filesIn(elsewhere).empty());
    EXPECT_EQ(log.count("WARNING Clipboard: Failed to swap large item to disk: "), 1u);
}

// A folder that already exists with wide permissions is narrowed to 0700 and then used. Unlike a
// linked folder, it does not push the item back into memory.
TEST_F(SnapshotTest, TightensAFolderOpenToOthers) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    pasteboard.set({{FakePasteboard::Entry{"image/png", bytesOf(1048577), std::nullopt}}});
    const auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, temporary);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<SnapshotFile>>(snapshot.items.at(0)->dataMap().at(0).second));
    EXPECT_EQ(modeOf(folder), 0700u);
}

// Bytes that arrive in pieces (an INCR transfer): in memory up to the
// threshold, past it in one file with every piece in order, and in memory
// after all when the folder is unfit.
struct PiecesCase {
    const char* name;
    // Sizes of the pieces in order of arrival. Their sum decides whether the limit is passed, not
    // the size of a single piece.
    std::vector<std::size_t> pieces;
    // Puts a symbolic link where the snapshot folder should be, which makes the folder unfit for
    // use.
    bool linkedFolder;
    bool expectOnDisk;
};

class SnapshotPiecesTest : public SnapshotTest, public ::testing::WithParamInterface<PiecesCase> {};

// Feeds the pieces one by one and compares the result with the same bytes joined by hand, wherever
// they were kept.
TEST_P(SnapshotPiecesTest, KeepsEveryPieceInOrder) {
    const auto& c = GetParam();
    if (c.linkedFolder) {
        fs::create_directories(temporary);
        fs::create_directory_symlink(voxlet::test::freshFolder("pieces-elsewhere"), folder);
    }
    SnapshotPieces pieces("image/png", 1048576, SnapshotFolder(temporary));
    Bytes expected;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        // Piece 0 is filled with 1, piece 1 with 2 and so on, so a lost, repeated or swapped piece
        // makes the comparison fail.
        const Bytes piece = bytesOf(c.pieces[i], static_cast<std::uint8_t>(i + 1));
        pieces.append(piece.data(), piece.size());
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    auto kept = pieces.finish();
    ASSERT_TRUE(kept);
    if (c.expectOnDisk) {
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SnapshotFile>>(*kept));
        const auto& file = std::get<std::shared_ptr<SnapshotFile>>(*kept);
        EXPECT_EQ(modeOf(file->path()), 0600u);
        EXPECT_EQ(file->size(), expected.size());
        // Reading the file back checks the contents as well as the size, including the bytes that
        // were held in memory before the move to disk.
        EXPECT_EQ(file->read(), expected);
    } else {
        ASSERT_TRUE(std::holds_alternative<Bytes>(*kept));
        EXPECT_EQ(std::get<Bytes>(*kept), expected);
        // A linked folder gives one warning for the whole transfer, not one per piece. Staying
        // below the limit gives none.
        EXPECT_EQ(log.count("WARNING Clipboard: Failed to swap large item to disk: "), c.linkedFolder ? 1u : 0u);
    }
}

// Two pieces of 524288 make exactly 1048576 and stay in memory. With 700000 twice the sum is
// 1400000, so the limit is crossed during the second piece and the later ones must follow in the
// same file. The last case crosses it in the same way but finds a linked folder, so all 1400005
// bytes have to remain in memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotPiecesTest,
    ::testing::Values(PiecesCase{"UpToTheThreshold", {524288, 524288}, false, false},
                      PiecesCase{"PastTheThresholdInAFile", {700000, 700000, 1, 2000000}, false, true},
                      PiecesCase{"OneLargePiece", {3000000}, false, true},
                      PiecesCase{"PastTheThresholdWithAnUnfitFolder", {700000, 700000, 5}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up part way through a piece: the write limit of the
// process stands in for it (a write past it is cut short, the next one fails).
TEST_F(SnapshotTest, AWriteThatFailsPartWayThroughAPieceKeepsEveryByteOnceInOrder) {
    // The limit applies to the whole process, so the old value is saved here and put back before
    // the results are checked.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Passing the file size limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write returns an error that the code under test can handle.
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    SnapshotPieces pieces("image/png", 1048576, SnapshotFolder(temporary));
    Bytes expected;
    struct rlimit limited = before;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    limited.rlim_cur = 1572864; // a piece and a half
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (std::uint8_t i = 1; i <= 3; ++i) {
        // The sizes are 1048577, 1048578 and 1048579. The first piece fits under the limit of
        // 1572864, but the second would bring the file to 2097155, so its write stops in the
        // middle. The bytes already written must not be lost or added twice when everything moves
        // back to memory.
        const Bytes piece = bytesOf(1048576 + i, i);
        pieces.append(piece.data(), piece.size());
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    auto kept = pieces.finish();
    // Restored before the checks on the result, because a failing ASSERT leaves the test at once
    // and the lowered limit would then affect every later test in the process.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, ignored);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(std::holds_alternative<Bytes>(*kept));
    EXPECT_EQ(std::get<Bytes>(*kept).size(), expected.size());
    EXPECT_TRUE(std::get<Bytes>(*kept) == expected);
    EXPECT_EQ(log.count("WARNING Clipboard: Failed to swap large item to disk: "), 1u);
    // The file that was cut short must be gone as well, since the bytes are now held in memory.
    EXPECT_TRUE(filesIn(folder).empty());
}

// The snapshot files of one snapshot take at most their space: the total cap,
// a quarter of the disk's free space, less what the folder holds already. A
// large type that does not fit there is kept in memory, within the memory
// bound of the snapshot; only past that too is it left out, with a warning.
// Small types stay in memory whatever the space.
enum class Kept { onDisk, inMemory, leftOut };

struct SpaceCase {
    const char* name;
    // The total cap for snapshot files, one of the two disk limits. The other is a quarter of
    // `freeSpace`, and the smaller one counts.
    std::uint64_t mostInTotal;
    // Bounds only large types that found no room on disk; a type up to the limit of 1 MiB is kept
    // even when this is 0.
    std::uint64_t mostInMemory;
    // Reported to the code in place of the real disk's figure, so a case gives the same result on
    // any machine.
    std::uint64_t freeSpace;
    std::size_t heldAlready;       // bytes of a file an earlier snapshot left
    std::vector<std::size_t> types; // one type of each size, in order
    // The expected place of each type, matched by index with `types`, so both lists need the same
    // length.
    std::vector<Kept> kept;
};

class SnapshotSpaceTest : public SnapshotTest, public ::testing::WithParamInterface<SpaceCase> {};

// Sends several types through one shared SnapshotFolder and checks where each of them lands, so
// that what an earlier type used up affects the later ones.
TEST_P(SnapshotSpaceTest, KeepsWhatDoesNotFitOnDiskInMemoryWithinItsBound) {
    const auto& c = GetParam();
    if (c.heldAlready > 0) {
        fs::create_directories(folder);
        // Written straight into the snapshot folder, so it is there before the SnapshotFolder
        // below is made and has to count against the space.
        std::ofstream(folder / "held", std::ios::binary) << std::string(c.heldAlready, 'h');
    }
    const auto free = c.freeSpace;
    // One object serves all types of the case. `kept` leaves scope at the end of each pass, yet
    // the expected results still count the room that earlier types took.
    SnapshotFolder snapshots(temporary, SnapshotSpace{c.mostInTotal, c.mostInMemory, [free](const fs::path&) {
                                                          return std::optional<std::uint64_t>(free);
                                                      }});
    std::size_t leftOut = 0;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
        SCOPED_TRACE(i);
        SnapshotPieces pieces("type/" + std::to_string(i), 1048576, snapshots);
        // Two appends per type let the limit be passed at different moments. For 2 MiB the first
        // half is exactly 1 MiB and still within it, while for 3 MiB the first half of 1.5 MiB is
        // already over. Subtracting the half for the second part keeps odd sizes whole.
        const Bytes half = bytesOf(c.types[i] / 2, static_cast<std::uint8_t>(i));
        const Bytes rest = bytesOf(c.types[i] - half.size(), static_cast<std::uint8_t>(i));
        pieces.append(half.data(), half.size());
        pieces.append(rest.data(), rest.size());
        const auto kept = pieces.finish();
        switch (c.kept[i]) {
        case Kept::leftOut:
            ++leftOut;
            EXPECT_FALSE(kept);
            // The count covers the full size, so bytes that arrive after the type was given up are
            // still added.
            EXPECT_EQ(pieces.leftOut(), std::optional<std::uint64_t>(c.types[i])) << "every byte that came is counted";
            break;
        case Kept::inMemory:
            ASSERT_TRUE(kept);
            ASSERT_TRUE(std::holds_alternative<Bytes>(*kept));
            EXPECT_TRUE(std::get<Bytes>(*kept) == bytesOf(c.types[i], static_cast<std::uint8_t>(i)));
            EXPECT_FALSE(pieces.leftOut());
            break;
        case Kept::onDisk:
            ASSERT_TRUE(kept);
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SnapshotFile>>(*kept));
            EXPECT_EQ(std::get<std::shared_ptr<SnapshotFile>>(*kept)->size(), c.types[i]);
            break;
        }
    }
    // One warning for each type left out and none for a type that merely moved to memory.
    EXPECT_EQ(log.count("WARNING Clipboard: Type type/"), leftOut);
}

constexpr std::size_t MiB = 1048576;
// 2 to the power of 40 bytes, or 1 TiB. A quarter of it is far above every cap used with it, so
// the free space never decides those cases.
constexpr std::uint64_t lots = 1ull << 40;
constexpr std::uint64_t inMemory = SnapshotSpace::inMemoryByDefault;

// With a cap of 5 MiB, the first 3 MiB go to disk, the next 3 do not fit in the remaining 2 and
// stay in memory, and the last 2 fit exactly. With 12 MiB free the share is 3 MiB, so only one of
// two 2 MiB types fits. Under a memory bound of 5 MiB, 3 are kept, 3 more would make 6 and are
// left out, and 2 bring the total to exactly 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotSpaceTest,
    ::testing::Values(
        SpaceCase{"UnderTheCap", 8 * MiB, inMemory, lots, 0, {3 * MiB, 3 * MiB}, {Kept::onDisk, Kept::onDisk}},
        SpaceCase{"PastTheCapInMemory", 5 * MiB, inMemory, lots, 0, {3 * MiB, 3 * MiB, 2 * MiB},
                  {Kept::onDisk, Kept::inMemory, Kept::onDisk}},
        SpaceCase{"PastAQuarterOfTheFreeSpaceInMemory", SnapshotSpace::oneGiB, inMemory, 12 * MiB, 0,
                  {2 * MiB, 2 * MiB}, {Kept::onDisk, Kept::inMemory}},
        SpaceCase{"WhatTheFolderHoldsCounts", 5 * MiB, inMemory, lots, 3 * MiB, {3 * MiB}, {Kept::inMemory}},
        SpaceCase{"PastTheMemoryBoundTooLeftOut", 0, 5 * MiB, 0, 0, {3 * MiB, 3 * MiB, 2 * MiB},
                  {Kept::inMemory, Kept::leftOut, Kept::inMemory}},
        SpaceCase{"SmallTypesStayInMemory", 0, 0, 0, 0, {MiB, 2 * MiB}, {Kept::inMemory, Kept::leftOut}}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's clipboard item on a small, a full and an inode-less file system.
// Where the machine allows a private mount namespace this test binary runs
// this test again under `unshare -rm`, and that run mounts a tmpfs of its own
// per case; elsewhere stand-ins take the file system's place (its free space
// told, a folder in which nothing can be made). The output and the test's
// property "file_system" say which ran.
struct TinyFileSystemCase {
    const char* name;
    // Passed to mount as the tmpfs options; used only in the run on real file systems.
    const char* mountOptions;
    // Makes the file system as the case needs it (fills it); `real` false:
    // sets up its stand-in instead.
    std::function<void(const fs::path& base, bool real, SnapshotSpace& space)> prepare;
    std::size_t item;
    std::uint64_t mostInMemory;
    // True when the item must come back byte for byte; false when it must be reported as left out.
    bool keptWhole;
};

// Its presence tells the test that it is the inner run, and its value is the folder under which
// the file systems are mounted.
constexpr const char* tinyFileSystemVariable = "VOXLET_TEST_TINY_FILE_SYSTEM";

// Runs a program found through PATH, waits for it, and answers true only for a normal exit with
// code 0. A program that cannot be started and one ended by a signal both give false.
bool runs(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The extra variables come first, so a lookup that stops at the first match finds them before
    // an inherited variable of the same name.
    std::vector<std::string> environment(extraEnvironment);
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete, because adding strings can move the
    // earlier ones and leave their pointers dangling.
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait before the child has ended. Without another try, `status`
    // would still be 0 and read as a successful exit.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes until the file system says no; how many bytes went in.
std::uint64_t fill(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const Bytes block(1 << 16, 1);
    std::uint64_t written = 0;
    // A write may take fewer bytes than asked for near the end, so the real count is added up and
    // the loop goes on until a write takes nothing or fails.
    for (;;) {
        const auto n = ::write(fd, block.data(), block.size());
        if (n <= 0) break;
        written += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return written;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<TinyFileSystemCase>& tinyFileSystemCases() {
    static const std::vector<TinyFileSystemCase> cases{
        {"a 12 MB item on a 32 MiB file system", "size=32m",
         [](const fs::path&, bool real, SnapshotSpace& space) {
             // A quarter of 32 MiB is 8 MiB, or 8388608 bytes. The item of 12000000 bytes is
             // larger, so it has to be held in memory.
             if (!real) space.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(32 * MiB); };
         },
         12'000'000, inMemory, true},
        {"a 12 MB item on a full file system", "size=32m",
         [](const fs::path& base, bool real, SnapshotSpace& space) {
             if (real) {
                 // Makes sure the file system was really filled, since otherwise the case would
                 // pass without testing a full one.
                 EXPECT_GT(fill(base / "filler"), 30 * MiB);
             } else {
                 space.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(0); };
             }
         },
         12'000'000, inMemory, true},
        {"a 12 MB item on a file system with no inode left", "size=32m,nr_inodes=16",
         [](const fs::path& base, bool real, SnapshotSpace&) {
             if (real) {
                 // Made first, while there is still an inode for it; the loop then uses up the
                 // rest.
                 fs::create_directories(base / "ClipboardSnapshots");
                 int made = 0;
                 // The file system has 16 inodes, so creation has to fail well before 64. The
                 // bound keeps the loop finite if the mount option had no effect.
                 for (; made < 64; ++made) {
                     const auto file = base / ("inode-" + std::to_string(made));
                     const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                     if (fd < 0) break;
                     ::close(fd);
                 }
                 EXPECT_LT(made, 64) << "the inodes ran out";
             } else {
                 // Nothing can be made where the snapshot files go.
                 std::ofstream(base / "ClipboardSnapshots") << "not a folder";
             }
         },
         12'000'000, inMemory, true},
        {"a 12 MB item past the memory bound on a 32 MiB file system", "size=32m",
         [](const fs::path&, bool real, SnapshotSpace& space) {
             // Here the memory bound is 8 MiB as well, so the item fits neither on disk nor in
             // memory and must be reported as left out.
             if (!real) space.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(32 * MiB); };
         },
         12'000'000, 8 * MiB, false},
    };
    return cases;
}

// One case: the snapshot of a clipboard holding one large image, and the
// clipboard after that snapshot went back.
void checkTinyFileSystemCase(const TinyFileSystemCase& c, const fs::path& base, bool real) {
    SCOPED_TRACE(c.name);
    FakePasteboard pasteboard;
    Bytes image(c.item);
    // Neighbouring bytes differ (0, 7, 14 and so on, wrapping at 256), so a shift by a few bytes
    // shows up, which a buffer of one value would hide.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    pasteboard.set({{FakePasteboard::Entry{"image/png", image, std::nullopt}}});
    SnapshotSpace space;
    space.mostInMemory = c.mostInMemory;
    // Runs before the snapshot, because it may fill the file system or replace the free space
    // function in `space`.
    c.prepare(base, real, space);
    const auto snapshot = ClipboardUtils::takePasteboardSnapshot(pasteboard, base, space);
    if (!c.keptWhole) {
        // The report names the type together with its full size. There is nothing to restore in
        // this case, so the check ends here.
        EXPECT_EQ(snapshot.leftOut(), (std::vector<SnapshotLeftOut>{{"image/png", c.item}}));
        return;
    }
    EXPECT_TRUE(snapshot.leftOut().empty());
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    const auto back = pasteboard.request("image/png");
    ASSERT_TRUE(back) << "the user's item is on the clipboard again";
    EXPECT_EQ(back->size(), image.size());
    EXPECT_TRUE(*back == image);
}

TEST_F(SnapshotTest, KeepsTheUsersItemOnASmallAFullAndAnInodelessFileSystem) {
    if (const char* root = std::getenv(tinyFileSystemVariable)) {
        // The run inside the private mount namespace.
        int index = 0;
        for (const auto& c : tinyFileSystemCases()) {
            // Each case gets a numbered folder to mount on, so a full file system from one case
            // cannot affect the next.
            const fs::path base = fs::path(root) / std::to_string(index++);
            fs::create_directories(base);
            ASSERT_EQ(::mount("tmpfs", base.c_str(), "tmpfs", 0, c.mountOptions), 0) << std::strerror(errno);
            checkTinyFileSystemCase(c, base, true);
            ::umount2(base.c_str(), MNT_DETACH);
        }
        return;
    }
    // The path of the running test binary, needed so that the inner run starts exactly the same
    // program.
    const auto self = fs::read_symlink("/proc/self/exe");
    if (runs({"unshare", "-rm", "true"})) {
        RecordProperty("file_system", "tmpfs in a private mount namespace");
        std::cout << "[ file system ] each case on a tmpfs of its own (unshare -rm)" << std::endl;
        // The filter limits the inner run to this one test, and the variable sends it into the
        // first branch, so it does not start a further run. Its exit code carries the result back.
        EXPECT_TRUE(runs({"unshare", "-rm", self.string(),
                          "--gtest_filter=SnapshotTest.KeepsTheUsersItemOnASmallAFullAndAnInodelessFileSystem"},
                         {std::string(tinyFileSystemVariable) + "=" + voxlet::test::freshFolder("tiny").string()}))
            << "the run on real small file systems failed (its output is above)";
        return;
    }
    RecordProperty("file_system", "stand-ins");
    std::cout << "[ file system ] no private mount namespace here: stand-ins for the free space and for a "
                 "folder in which nothing can be made"
              << std::endl;
    int index = 0;
    for (const auto& c : tinyFileSystemCases()) {
        const fs::path base = temporary / ("stand-in-" + std::to_string(index++));
        fs::create_directories(base);
        checkTinyFileSystemCase(c, base, false);
    }
}

// Breaks off a transfer after its bytes have already reached the disk, and expects neither a
// result nor a file.
TEST_F(SnapshotTest, APieceWiseReadThatFailsPartWayKeepsNothingAndLeavesNoFile) {
    SnapshotPieces pieces("image/png", 1048576, SnapshotFolder(temporary));
    const Bytes piece = bytesOf(2000000);
    pieces.append(piece.data(), piece.size());
    // 2000000 bytes are over the limit, so the file exists before `finish` is called. This shows
    // that `discard` has something to remove.
    ASSERT_EQ(filesIn(folder).size(), 1u);
    pieces.discard();
    EXPECT_FALSE(pieces.finish());
    EXPECT_TRUE(filesIn(folder).empty());
}

// The cleanup must delete the plain file in the folder, but must not follow the link and delete
// the file outside.
TEST_F(SnapshotTest, RemovesLeftoversOfAnEarlierRunButNotWhatALinkPointsAt) {
    fs::create_directories(folder);
    const auto outside = voxlet::test::freshFolder("outside") / "keep";
    { std::ofstream(outside) << "x"; }
    { std::ofstream(folder / "old") << "x"; }
    fs::create_symlink(outside, folder / "link");
    SnapshotFolder(temporary).removeLeftovers();
    EXPECT_FALSE(fs::exists(folder / "old"));
    EXPECT_TRUE(fs::exists(outside));
}

// The paste, over fakes.

struct PasteCase {
    // The cases fill these fields by position, so a new field belongs at the end, or every row
    // below has to change.
    const char* name;
    bool trusted = true;
    bool hasTarget = true;
    // Decides which paste keys are sent, or that none are: a terminal may need Shift as well, and
    // for some classes no keys go out.
    const char* windowClass = "Gedit";
    bool frontChangesDuringWait = false;
    bool clipboardChangesDuringWait = false;
    bool canMakeEvents = true;
    bool expected = true;
    std::uint64_t expectedFlags = 0; // of the posted V, when posted
    // Text expected after "WARNING " in the log. Null means the log is not checked, not that it
    // must hold no warning.
    const char* expectedWarning = nullptr;
    // A Wayland session's portal keyboard: whether keys can reach the
    // target (none: an X11 session, keys go at once).
    std::optional<bool> keysReady;
    bool holdsPseudoTerminal = false;
    // Ctrl+V goes out although the paste does not answer inserted.
    bool postedAnyway = false;
};

class PasteTest : public ::testing::TestWithParam<PasteCase> {};

// Answers the permission question as the case wants and counts how often permission is requested.
// Text extraction plays no part in a paste, so it gives nothing.
struct FakeExtraction final : TextExtractionServicing {
    bool trusted = true;
    int requests = 0;
    bool isAccessibilityTrusted() override { return trusted; }
    void requestAccessibilityPermission() override { ++requests; }
    concurrency::Task<std::optional<std::string>> extractSelectedText(std::optional<VTraceContext>) override {
        co_return std::nullopt;
    }
};

// Starts from a target that would accept the paste; each case then breaks or alters one condition.
// The answer, the posted keys and the log must agree with each other.
TEST_P(PasteTest, PostsThePasteKeysOnlyWhenEveryCheckPasses) {
    const auto& c = GetParam();
    auto main = MainActor::installManual();
    concurrency::TestClock clock;
    FakePasteboard pasteboard;
    FakeEventPoster poster;
    poster.canMakeEvents = c.canMakeEvents;
    FakeExtraction extraction;
    extraction.trusted = c.trusted;
    CapturedLog log;
    // Equal to the process id of the target below, so the focus check passes until a case changes
    // it.
    std::int32_t front = 42;

    // The service gets the addresses of the fakes, so it is declared after them and destroyed
    // before them.
    ClipboardService service({&pasteboard, &extraction, &poster, &clock,
                              [&]() -> std::optional<std::int32_t> { return front; },
                              [&]() -> std::optional<TargetApplication> {
                                  if (!c.hasTarget) return std::nullopt;
                                  return TargetApplication{42, "app", c.windowClass, c.holdsPseudoTerminal};
                              },
                              c.keysReady ? std::function<concurrency::Task<bool>(std::int32_t)>(
                                                [ready = *c.keysReady](std::int32_t pid) -> concurrency::Task<bool> {
                                                    // Checks the process id too, so asking about
                                                    // anything but the target counts as not ready.
                                                    co_return ready && pid == 42;
                                                })
                                          : nullptr});
    // Has to come before the paste: the check for a changed clipboard needs a copy of its own to
    // compare with.
    service.copyText("transcript");
    auto handle = concurrency::spawn(MainActor::executor(), [&]() { return service.pasteIntoActiveField(); });
    // The callback makes its change while the paste is under way, after the target was chosen,
    // which is what the checks just before the keys must catch.
    driveToEnd(*main, clock, handle, std::chrono::milliseconds(50), 10, [&](int) {
        if (c.frontChangesDuringWait) front = 7;
        if (c.clipboardChangesDuringWait) pasteboard.setText("someone else");
    });
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.get(), c.expected);
    // Keys sent and paste confirmed are separate results. For an unknown window class that holds a
    // pseudo-terminal, the keys go out but the answer is still false.
    if (c.expected || c.postedAnyway) {
        ASSERT_EQ(poster.posted.size(), 2u);
        EXPECT_EQ(poster.posted[0].virtualKeyCode, KeyCodeTable::keyV);
        EXPECT_TRUE(poster.posted[0].keyDown);
        EXPECT_FALSE(poster.posted[1].keyDown);
        EXPECT_EQ(poster.posted[0].flags, c.expectedFlags);
        // The release must carry the same modifiers as the press.
        EXPECT_EQ(poster.posted[1].flags, c.expectedFlags);
        EXPECT_TRUE(log.contains("DEBUG Listen: Posting Paste command to PID: 42"));
    } else {
        EXPECT_TRUE(poster.posted.empty());
    }
    if (c.expectedWarning) {
        EXPECT_TRUE(log.contains(std::string("WARNING ") + c.expectedWarning)) << c.name;
    }
    // A missing permission is asked for once, and a permission already given is not asked for
    // again.
    EXPECT_EQ(extraction.requests, c.trusted ? 0 : 1);
}

constexpr std::uint64_t ctrl = KeyCodeTable::controlFlag;
constexpr std::uint64_t ctrlShift = KeyCodeTable::controlFlag | KeyCodeTable::shiftFlag;

// A pseudo-terminal alone does not make the answer false: kitty, Code and jetbrains-idea hold one
// and still succeed, while Cool-retro-term does not. The bare prefix "jetbrains-" with nothing
// after it is not taken as a member of that family, so the keys go out but the answer is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasteTest,
    ::testing::Values(
        PasteCase{"plainWindow", true, true, "Gedit", false, false, true, true, ctrl},
        PasteCase{"gnomeTerminal", true, true, "Gnome-terminal", false, false, true, true, ctrlShift},
        PasteCase{"kitty", true, true, "kitty", false, false, true, true, ctrlShift},
        PasteCase{"xterm", true, true, "XTerm", false, false, true, false, 0,
                  "Listen: XTerm has no paste key by default; the transcript stays on the clipboard"},
        PasteCase{"urxvt", true, true, "URxvt", false, false, true, false, 0, nullptr},
        PasteCase{"untrusted", false, true, "Gedit", false, false, true, false, 0,
                  "Listen: Accessibility not trusted. Requesting permission."},
        PasteCase{"noTarget", true, false, "Gedit", false, false, true, false, 0, nullptr},
        PasteCase{"frontChanged", true, true, "Gedit", true, false, true, false, 0,
                  "Listen: Target application changed before paste"},
        PasteCase{"clipboardChanged", true, true, "Gedit", false, true, true, false, 0,
                  "Listen: Clipboard changed before paste"},
        PasteCase{"eventsNotMade", true, true, "Gedit", false, false, false, false, 0,
                  "Listen: Paste key events could not be made"},
        PasteCase{"portalGranted", true, true, "", false, false, true, true, ctrl, nullptr, true},
        // Declined, or the focus never came back: the transcript stays on
        // the clipboard and the paste answers false (never "Inserted").
        PasteCase{"portalRefused", true, true, "", false, false, true, false, 0,
                  "Listen: No paste keys can reach the target; the transcript stays on the clipboard", false},
        PasteCase{"unlistedTerminal", true, true, "Cool-retro-term", false, false, true, false, ctrl,
                  "Listen: Cool-retro-term holds a pseudo-terminal; the paste may not have inserted, the transcript "
                  "stays on the clipboard",
                  std::nullopt, true, true},
        PasteCase{"listedTerminalWithItsPseudoTerminal", true, true, "kitty", false, false, true, true, ctrlShift,
                  nullptr, std::nullopt, true},
        PasteCase{"editorWithATerminalPanel", true, true, "Code", false, false, true, true, ctrl, nullptr, std::nullopt,
                  true},
        PasteCase{"ideOfAKnownFamily", true, true, "jetbrains-idea", false, false, true, true, ctrl, nullptr,
                  std::nullopt, true},
        PasteCase{"theFamilyPrefixAlone", true, true, "jetbrains-", false, false, true, false, ctrl, nullptr,
                  std::nullopt, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The hot key's modifiers while the paste keys go out: the user lets them go
// within the bound, or they are released for them, or they stay down.
struct HeldModifierCase {
    const char* name;
    int heldForQueries;  // -1: held for good
    // True means that the release is sent but the keys still count as held afterwards.
    bool releaseSticks;
    bool expected;
    bool expectRelease;
};

class PasteWithHeldModifiers : public ::testing::TestWithParam<HeldModifierCase> {};

// A modifier still held down would turn Ctrl+V into another shortcut. The paste therefore waits,
// then releases the key itself, and sends nothing if that does not help.
TEST_P(PasteWithHeldModifiers, PostsPlainCtrlVOrNothing) {
    const auto& c = GetParam();
    auto main = MainActor::installManual();
    concurrency::TestClock clock;
    FakePasteboard pasteboard;
    FakeEventPoster poster;
    poster.held = {133};  // Super_L of the usual keymap
    poster.heldForQueries = c.heldForQueries;
    poster.releaseSticks = c.releaseSticks;
    FakeExtraction extraction;
    CapturedLog log;
    ClipboardService service({&pasteboard, &extraction, &poster, &clock,
                              [] { return std::optional<std::int32_t>(42); },
                              [] { return std::optional<TargetApplication>(TargetApplication{42, "app", "Gedit"}); }});
    service.copyText("transcript");
    const auto start = clock.now();
    auto handle = concurrency::spawn(MainActor::executor(), [&]() { return service.pasteIntoActiveField(); });
    driveToEnd(*main, clock, handle, std::chrono::milliseconds(10), 200);
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.get(), c.expected);
    // Measured on the test clock: 560 ms at most, of which the last 10 match the step given to
    // `driveToEnd`.
    EXPECT_LE(clock.now() - start, std::chrono::milliseconds(50 + 500 + 10)) << "the wait is bounded";
    EXPECT_EQ(!poster.released.empty(), c.expectRelease);
    if (c.expectRelease) {
        EXPECT_EQ(poster.released.front(), std::vector<std::uint32_t>{133});
        // Counts the keys that were already posted when the release came, so 0 proves the order.
        EXPECT_EQ(poster.postedBeforeRelease, 0u) << "the release goes out before the keys";
    }
    if (c.expected) {
        ASSERT_EQ(poster.posted.size(), 2u);
        EXPECT_EQ(poster.posted[0].flags, ctrl);
        EXPECT_EQ(poster.posted[1].flags, ctrl);
    } else {
        EXPECT_TRUE(poster.posted.empty());
        EXPECT_TRUE(log.contains(
            "WARNING Listen: Paste keys could not be posted clean; the transcript stays on the clipboard"));
    }
}

// In the first case the key is let go after a few queries and no release is needed. The other two
// never let go: one release works and the paste succeeds, the other changes nothing and the paste
// is given up.
INSTANTIATE_TEST_SUITE_P(Cases, PasteWithHeldModifiers,
                         ::testing::Values(HeldModifierCase{"letGoWithinTheBound", 5, false, true, false},
                                           HeldModifierCase{"heldPastTheBoundIsReleased", -1, false, true, true},
                                           HeldModifierCase{"aReleaseThatDoesNotTake", -1, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cancelling must surface as an exception from the task and not as a plain false, and no key may
// be sent after it.
TEST(PasteCancellation, ACancelDuringTheWaitIsThrownAndPostsNothing) {
    auto main = MainActor::installManual();
    concurrency::TestClock clock;
    FakePasteboard pasteboard;
    FakeEventPoster poster;
    FakeExtraction extraction;
    ClipboardService service({&pasteboard, &extraction, &poster, &clock,
                              [] { return std::optional<std::int32_t>(1); },
                              [] { return std::optional<TargetApplication>(TargetApplication{1, "a", "Gedit"}); }});
    auto handle = concurrency::spawn(MainActor::executor(), [&]() { return service.pasteIntoActiveField(); });
    // Waits until the paste is asleep on the clock, so the cancel arrives in the middle of the
    // wait and not before the task has started.
    main->runUntil([&] { return clock.sleeperCount() > 0; });
    handle.cancel();
    main->runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.get(), concurrency::CancellationError);
    EXPECT_TRUE(poster.posted.empty());
}

// A paste answers inserted only when it was seen: the target's request for
// the transcript after the keys, where this program serves the clipboard;
// else every key taken while the target kept the focus. Every other case
// answers false and leaves the transcript on the clipboard.
struct ProofCase {
    const char* name;
    // Chooses the kind of proof. When true, the target must ask for the text; when false, accepted
    // keys and an unchanged focus have to do.
    bool seesRequests;
    // Left empty, every key counts as accepted, as the cases that succeed with an empty list show.
    std::vector<bool> answers;      // the route's answer to each key, in order
    bool answerNeverComes = false;  // the route never answers
    enum class Request { never, atTheKeys, beforeTheKeys } request = Request::never;
    bool focusLeavesAtTheFirstKey = false;
    bool expected = false;
    const char* expectedWarning = nullptr;
};

class PasteProof : public ::testing::TestWithParam<ProofCase> {};

// Checks the answer, and also that every outcome sends both press and release and leaves the
// transcript in place.
TEST_P(PasteProof, SaysInsertedOnlyWhenThePasteWasSeen) {
    const auto& c = GetParam();
    auto main = MainActor::installManual();
    concurrency::TestClock clock;
    FakePasteboard pasteboard;
    pasteboard.seesRequests = c.seesRequests;
    FakeEventPoster poster;
    poster.answers = c.answers;
    poster.holdAnswers = c.answerNeverComes;
    FakeExtraction extraction;
    CapturedLog log;
    std::int32_t front = 42;
    poster.onPost = [&](const KeyEvent& event) {
        // Acts on the press only, so the request or the change of focus happens once per paste.
        if (!event.keyDown) return;
        if (c.request == ProofCase::Request::atTheKeys) pasteboard.serveRequest();
        // The focus moves after the first key has gone out, so the check before the keys has
        // already passed and only a later one can notice.
        if (c.focusLeavesAtTheFirstKey) front = 7;
    };
    ClipboardService service({&pasteboard, &extraction, &poster, &clock,
                              [&]() -> std::optional<std::int32_t> { return front; },
                              [] { return std::optional<TargetApplication>(TargetApplication{42, "app", "Gedit"}); }});
    service.copyText("transcript");
    // A clipboard manager's copy as the transcript lands is no paste.
    if (c.request == ProofCase::Request::beforeTheKeys) pasteboard.serveRequest();
    auto handle = concurrency::spawn(MainActor::executor(), [&]() { return service.pasteIntoActiveField(); });
    driveToEnd(*main, clock, handle, std::chrono::milliseconds(50), 400);
    ASSERT_TRUE(handle.isDone()) << c.name << ": the paste ends within its bounds";
    EXPECT_EQ(handle.get(), c.expected) << c.name;
    // Pressed or refused, the release goes too: no key stays down.
    ASSERT_EQ(poster.posted.size(), 2u) << c.name;
    EXPECT_TRUE(poster.posted[0].keyDown);
    EXPECT_FALSE(poster.posted[1].keyDown);
    EXPECT_EQ(pasteboard.string(PasteboardType::plainText), std::optional<std::string>("transcript"))
        << c.name << ": the transcript stays on the clipboard";
    // The single clear belongs to `copyText`. A second one would mean that the paste had changed
    // the clipboard.
    EXPECT_EQ(pasteboard.clears, 1) << c.name << ": nothing but the copy touched the clipboard";
    if (c.expectedWarning) EXPECT_TRUE(log.contains(std::string("WARNING ") + c.expectedWarning)) << c.name;
    // A route that never answered is answered now, so its post ends.
    while (poster.answerPending(false)) main->runUntilIdle();
}

// A request counts only after the keys and only if both keys were accepted: with answers {true,
// false} the result is false although the target asked. Losing the focus also outweighs a request
// that was seen. With no way to see requests, accepted keys are enough as long as the focus
// stayed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasteProof,
    ::testing::Values(
        ProofCase{"theTargetAsksAfterTheKeys", true, {}, false, ProofCase::Request::atTheKeys, false, true},
        ProofCase{"theKeysAreTakenButNoOneAsks", true, {}, false, ProofCase::Request::never, false, false,
                  "Listen: The target did not ask for the transcript within 1000 ms; it stays on the clipboard"},
        ProofCase{"aRequestBeforeTheKeysIsNoProof", true, {}, false, ProofCase::Request::beforeTheKeys, false, false,
                  "Listen: The target did not ask for the transcript within 1000 ms; it stays on the clipboard"},
        ProofCase{"theSecondKeyIsRefused", true, {true, false}, false, ProofCase::Request::atTheKeys, false, false,
                  "Listen: The paste keys were not taken; the transcript stays on the clipboard"},
        ProofCase{"theFirstKeyIsRefused", false, {false, true}, false, ProofCase::Request::never, false, false,
                  "Listen: The paste keys were not taken; the transcript stays on the clipboard"},
        ProofCase{"theRouteNeverAnswers", false, {}, true, ProofCase::Request::never, false, false,
                  "Keys: the route gave no answer to a key within 2000 ms"},
        ProofCase{"unseenEveryKeyTakenInTheTarget", false, {}, false, ProofCase::Request::never, false, true},
        ProofCase{"unseenTheFocusLeftDuringTheKeys", false, {}, false, ProofCase::Request::never, true, false,
                  "Listen: Target application changed before paste"},
        ProofCase{"seenTheFocusLeftDuringTheKeys", true, {}, false, ProofCase::Request::atTheKeys, true, false,
                  "Listen: Target application changed before paste"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace voxlet::app::test
