// voxlet-say with --out on the tiny generated models: the file holds what
// the player would play, preroll and pauses included.
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"
#include "SynthesisModelFolder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace voxlet {
namespace {

using namespace std::chrono_literals;

std::string tool() { return (test::buildDir() / "bin" / "voxlet-say").string(); }

struct Wav {
    std::uint32_t sampleRate = 0;
    std::vector<std::int16_t> samples;
};

// A 16-bit mono RIFF/WAVE file as the core writes it.
Wav readWav(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav wav;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return wav;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const char* body = bytes.data() + at + 8;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) std::memcpy(&wav.sampleRate, body + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            wav.samples.resize(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(wav.samples.data(), body, wav.samples.size() * 2);
        }
        at += 8 + size + (size & 1);
    }
    return wav;
}

// Lengths of the alternating runs of silence and sound, silence first.
std::vector<std::size_t> runs(const std::vector<std::int16_t>& samples) {
    std::vector<std::size_t> lengths;
    bool silent = true;
    std::size_t length = 0;
    for (const auto sample : samples) {
        if ((sample == 0) != silent) {
            lengths.push_back(length);
            silent = !silent;
            length = 0;
        }
        ++length;
    }
    lengths.push_back(length);
    return lengths;
}

TEST(VoxletSayTool, ThePausesAfterFullStopSemicolonAndCommaAreInTheFile) {
    const auto models = test::tinySynthesisModels(test::freshFolder("models"));
    const auto out = test::freshFolder("say") / "reading.wav";
    auto result = test::runProcess({tool(), "--models", models.string(), "--voice", "T1", "--speed", "1.0", "--out",
                                    out.string(), "One.\n\nTwo;\n\nThree,\n\nFour."},
                                   60s);
    ASSERT_EQ(result.status, test::ExitStatus::exited(0)) << result.output << result.errorOutput;
    const Wav wav = readWav(out);
    ASSERT_EQ(wav.sampleRate, 8000u);
    const auto lengths = runs(wav.samples);
    // Preroll, four chunks with three pauses between them; each chunk's
    // faded first and last samples are 0 as well.
    ASSERT_GE(lengths.size(), 8u) << testing::PrintToString(lengths);
    const auto seconds = [&](std::size_t run) { return static_cast<double>(lengths[run]) / wav.sampleRate; };
    EXPECT_NEAR(seconds(0), 0.080, 0.001);
    EXPECT_NEAR(seconds(2), 0.100, 0.001);
    EXPECT_NEAR(seconds(4), 0.050, 0.001);
    EXPECT_NEAR(seconds(6), 0.015, 0.001);
    // Inside its fades each chunk is the step count (8 of the default
    // preset), clamped to full scale.
    std::size_t at = lengths[0];
    for (const std::size_t sound : {1u, 3u, 5u, 7u}) {
        EXPECT_GT(seconds(sound), 0.2) << sound;
        EXPECT_EQ(wav.samples[at + lengths[sound] / 2], 32767) << sound;
        at += lengths[sound] + lengths[sound + 1];
    }
}

// The file grows as the reading goes instead of being written from the
// whole reading held at its end: the first second of audio is in the file
// while most of the reading is still to come.
TEST(VoxletSayTool, TheFileIsWrittenAsTheReadingGoes) {
    const auto models = test::tinySynthesisModels(test::freshFolder("models"));
    const auto out = test::freshFolder("say") / "long.wav";
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Sentence number " + std::to_string(i) + ".\n\n";
    test::TestProcess say({tool(), "--models", models.string(), "--voice", "T1", "--speed", "1.3", "--out",
                           out.string(), text});
    constexpr std::uintmax_t firstSecond = 44 + 8000 * 2;
    std::uintmax_t seen = 0;
    while (say.running()) {
        std::error_code error;
        const auto size = std::filesystem::file_size(out, error);
        if (!error && size >= firstSecond) {
            seen = size;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(say.wait(120s), test::ExitStatus::exited(0)) << say.output() << say.errorOutput();
    const Wav wav = readWav(out);
    ASSERT_EQ(wav.sampleRate, 8000u);
    const auto finalSize = std::filesystem::file_size(out);
    EXPECT_GT(finalSize, 20 * firstSecond) << "the reading is long";
    ASSERT_GT(seen, 0u) << "the file had no audio before the tool ended";
    EXPECT_LT(seen, finalSize / 2) << "the file appeared whole";
    // At 1.3 times the speed, the chunks are still there, faded and full.
    const auto lengths = runs(wav.samples);
    EXPECT_GE(lengths.size(), 2u * 200u);
}

TEST(VoxletSayTool, AFailedReadingExitsOneWithItsMessage) {
    const auto models = test::tinySynthesisModels(test::freshFolder("models"));
    const auto out = test::freshFolder("say") / "reading.wav";
    auto result = test::runProcess(
        {tool(), "--models", models.string(), "--voice", "NoSuchVoice", "--out", out.string(), "Hello."}, 60s);
    EXPECT_EQ(result.status, test::ExitStatus::exited(1));
    EXPECT_NE(result.errorOutput.find("Voice style missing"), std::string::npos) << result.errorOutput;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// After "--" every argument is text, even one that looks like an option;
// the words are read with one space between them.
TEST(VoxletSayTool, WordsAfterADoubleDashAreTextToRead) {
    const auto models = test::tinySynthesisModels(test::freshFolder("models"));
    const auto folder = test::freshFolder("say");
    const auto dashed = test::runProcess({tool(), "--models", models.string(), "--voice", "T1", "--out",
                                          (folder / "dashed.wav").string(), "Read", "--", "--out", "this."},
                                         60s);
    ASSERT_EQ(dashed.status, test::ExitStatus::exited(0)) << dashed.output << dashed.errorOutput;
    const auto plain = test::runProcess({tool(), "--models", models.string(), "--voice", "T1", "--out",
                                         (folder / "plain.wav").string(), "Read --out this."},
                                        60s);
    ASSERT_EQ(plain.status, test::ExitStatus::exited(0)) << plain.output << plain.errorOutput;
    const Wav a = readWav(folder / "dashed.wav");
    EXPECT_FALSE(a.samples.empty());
    EXPECT_EQ(a.samples, readWav(folder / "plain.wav").samples);
}

TEST(VoxletSayTool, BadArgumentsAreAUsageError) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--steps", "x", "Hi."}, {"--speed", "fast", "Hi."}, {"--speed", "nan", "Hi."}, {"--what", "Hi."},
             {"--out"}, {"   "}}) {
        std::vector<std::string> argv{tool()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(test::runProcess(argv, 10s).status, test::ExitStatus::exited(2)) << testing::PrintToString(args);
    }
}

} // namespace
} // namespace voxlet
