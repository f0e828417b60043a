#include "VoxletCore/Audio/WavFileWriter.hpp"

#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>
#include <sys/mman.h>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::int16_t s16(const Bytes& b, std::size_t at) { return static_cast<std::int16_t>(b[at] | b[at + 1] << 8); }

TEST(WavFileWriterTests, WritesTheCanonicalHeaderAndTheSamples) {
    const auto path = test::freshFolder() / "five.wav";
    writeWavFile(path, std::vector<float>{0, 1, -1, 2, -2}, 16000);
    const Bytes expected{
        'R', 'I', 'F', 'F', 46, 0, 0, 0, 'W', 'A', 'V', 'E',  // RIFF size 36 + 10
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,          // PCM, one channel
        0x80, 0x3e, 0, 0,                                     // 16000 Hz
        0x00, 0x7d, 0, 0,                                     // 32000 bytes a second
        2, 0, 16, 0,                                          // 2 bytes a frame, 16 bits
        'd', 'a', 't', 'a', 10, 0, 0, 0,                      // 5 samples
        0x00, 0x00, 0xff, 0x7f, 0x01, 0x80, 0xff, 0x7f, 0x01, 0x80};
    EXPECT_EQ(contents(path), expected);
}

TEST(WavFileWriterTests, SamplesAreClampedScaledAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float sample;
        std::int16_t value;
    } cases[] = {{0.0f, 0},        {-0.0f, 0},         {1.0f, 32767},     {-1.0f, -32767}, {0.5f, 16383},
                 {-0.5f, -16383},  {2.0f, 32767},      {-3.0f, -32767},   {inf, 32767},    {-inf, -32767},
                 {0.99999f, 32766}, {1.0e-5f, 0},      {-1.0e-4f, -3},
                 {nan, 0}};  // a NaN is silence, not a full-scale click
    std::vector<float> samples;
    for (const auto& c : cases) samples.push_back(c.sample);
    const auto path = test::freshFolder() / "table.wav";
    writeWavFile(path, samples, 16000);
    const auto bytes = contents(path);
    ASSERT_EQ(bytes.size(), 44 + 2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(s16(bytes, 44 + 2 * i), cases[i].value) << cases[i].sample;
    }
}

TEST(WavFileWriterTests, HeaderSizesFollowTheSampleCountAndRate) {
    const struct {
        std::size_t count;
        std::int64_t rate;
        std::size_t fileSize;
    } cases[] = {{0, 16000, 44}, {1600, 16000, 3244}, {3, 0, 50}, {1, 44100, 46}, {2, 268'435'455, 48}};
    const auto folder = test::freshFolder();
    for (const auto& c : cases) {
        const auto path = folder / "sized.wav";
        writeWavFile(path, std::vector<float>(c.count, 0.25f), c.rate);
        const auto bytes = contents(path);
        ASSERT_EQ(bytes.size(), c.fileSize) << c.count << " at " << c.rate;
        EXPECT_EQ(u32(bytes, 4), 36 + 2 * c.count);
        EXPECT_EQ(u32(bytes, 24), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(u32(bytes, 28), static_cast<std::uint32_t>(2 * c.rate));
        EXPECT_EQ(u32(bytes, 40), 2 * c.count);
    }
}

TEST(WavFileWriterTests, AnExistingFileIsReplaced) {
    const auto path = test::freshFolder() / "again.wav";
    writeWavFile(path, std::vector<float>(1000, 0.1f), 16000);
    writeWavFile(path, std::vector<float>{0.5f}, 8000);
    const auto bytes = contents(path);
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(u32(bytes, 24), 8000u);
    EXPECT_EQ(s16(bytes, 44), 16383);
}

TEST(WavFileWriterTests, RatesOutsideTheHeaderFieldsAreRefusedBeforeTheFileIsTouched) {
    const auto path = test::freshFolder() / "kept.wav";
    writeWavFile(path, std::vector<float>{0.5f}, 16000);
    const auto before = contents(path);
    for (std::int64_t rate : {std::int64_t{-1}, std::int64_t{268'435'456}, std::int64_t{4'294'983'296}}) {
        try {
            writeWavFile(path, std::vector<float>{0.25f}, rate);
            ADD_FAILURE() << rate;
        } catch (const WavFileError& error) {
            EXPECT_EQ(error.code(), WavFileError::sampleRateOutOfRange) << rate;
            EXPECT_EQ(error.domain(), "AudioEngine");
        }
        EXPECT_EQ(contents(path), before) << rate;
    }
}

TEST(WavFileWriterTests, MoreSamplesThanTheSizeFieldsHoldAreRefused) {
    // One sample past the limit, as zero pages that are never touched.
    const std::size_t count = static_cast<std::size_t>(wavMaximumSampleCount) + 1;
    void* pages = ::mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const auto path = test::freshFolder() / "huge.wav";
    try {
        writeWavFile(path, {static_cast<const float*>(pages), count}, 16000);
        ADD_FAILURE() << "written";
    } catch (const WavFileError& error) {
        EXPECT_EQ(error.code(), WavFileError::tooManySamples);
    }
    ::munmap(pages, count * sizeof(float));
    EXPECT_FALSE(fs::exists(path));
}

TEST(WavFileWriterTests, AFailedWriteReachesTheCallerUnchanged) {
    const auto folder = test::freshFolder();
    test::FakeFileManager counting;
    writeWavFile(folder / "count.wav", std::vector<float>(100, 0.1f), 16000, counting);
    const std::size_t writes = counting.count("write");
    ASSERT_GE(writes, 1u);
    for (std::size_t failing = 1; failing <= writes; ++failing) {
        test::FakeFileManager files;
        files.onWrite = [&](const fs::path& path, std::size_t number) {
            if (number == failing) throw FileManagerError(ENOSPC, "No space left on device: " + path.string());
        };
        const auto path = folder / "full.wav";
        try {
            writeWavFile(path, std::vector<float>(100, 0.1f), 16000, files);
            ADD_FAILURE() << "write " << failing << " of " << writes;
        } catch (const FileManagerError& error) {
            EXPECT_EQ(error.code(), ENOSPC) << failing;
            EXPECT_EQ(error.description(), "No space left on device: " + path.string());
        }
    }
}

TEST(WavFileWriterTests, AMissingFolderIsTheFileManagersError) {
    const auto path = test::freshFolder() / "absent" / "file.wav";
    try {
        writeWavFile(path, std::vector<float>{0.0f}, 16000);
        ADD_FAILURE() << "written";
    } catch (const FileManagerError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

} // namespace
} // namespace voxlet
