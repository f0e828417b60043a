#include "VoxletCore/Audio/AudioFile.hpp"

#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

namespace voxlet {
namespace {

const AudioFormat mono16k{16000, 1};

std::vector<float> constant(float value, std::size_t count) { return std::vector<float>(count, value); }

TEST(AudioFileTests, WrittenFramesReadBackInTheirFormat) {
    const auto path = test::freshFolder() / "take.wav";
    {
        auto file = AudioFile::createForWriting(path, mono16k);
        const auto first = constant(0.25f, 100);
        const auto second = constant(-0.5f, 60);
        file->write(first.data(), 100);
        file->write(second.data(), 60);
        EXPECT_EQ(file->length(), 160);
    }
    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file->processingFormat().sampleRate, 16000);
    EXPECT_EQ(file->processingFormat().channelCount, 1u);
    ASSERT_EQ(file->length(), 160);
    const auto buffer = file->readAll();
    ASSERT_EQ(buffer->frameLength(), 160u);
    EXPECT_EQ(buffer->channel(0)[0], 0.25f);
    EXPECT_EQ(buffer->channel(0)[99], 0.25f);
    EXPECT_EQ(buffer->channel(0)[100], -0.5f);
    EXPECT_EQ(buffer->channel(0)[159], -0.5f);
}

// A refused write fails with the file system's own text; it does not spoil
// the writes after it, which land where the accepted frames end.
TEST(AudioFileTests, ARefusedWriteReportsTheFileSystemsTextAndTheNextWriteGoesOn) {
    const auto path = test::freshFolder() / "full.wav";
    test::FakeFileManager files;
    std::atomic<bool> full{false};
    files.onWrite = [&](const std::filesystem::path& at, std::size_t) {
        if (full) throw FileManagerError(ENOSPC, "No space left on device: " + at.string());
    };
    {
        auto file = AudioFile::createForWriting(path, mono16k, files);
        const auto accepted = constant(0.25f, 100);
        file->write(accepted.data(), 100);
        full = true;
        const auto refused = constant(0.75f, 50);
        try {
            file->write(refused.data(), 50);
            FAIL() << "the write was not refused";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.code(), AudioFileError::writeFailed);
            EXPECT_EQ(error.description(), "No space left on device: " + path.string());
        }
        EXPECT_EQ(file->length(), 100);
        full = false;
        const auto later = constant(-0.5f, 40);
        file->write(later.data(), 40);
        EXPECT_EQ(file->length(), 140);
    }
    auto file = AudioFile::openForReading(path);
    ASSERT_EQ(file->length(), 140);
    const auto buffer = file->readAll();
    EXPECT_EQ(buffer->channel(0)[99], 0.25f);
    EXPECT_EQ(buffer->channel(0)[100], -0.5f);
}

TEST(AudioFileTests, AFileThatIsNotAudioFailsToOpenWithTheDecodersText) {
    const auto path = test::freshFolder() / "notes.wav";
    std::ofstream(path) << "These are not samples, only words in a file with the wrong name.";
    try {
        AudioFile::openForReading(path);
        FAIL() << "the text opened as audio";
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.code(), AudioFileError::openFailed);
        EXPECT_FALSE(error.description().empty());
    }
}

TEST(AudioFileTests, AMissingFileFailsWithTheFileManagersError) {
    const auto path = test::freshFolder() / "absent.wav";
    try {
        AudioFile::openForReading(path);
        FAIL() << "a missing file opened";
    } catch (const FileManagerError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

} // namespace
} // namespace voxlet
