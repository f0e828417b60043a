#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <whisper.h>

#include <filesystem>
#include <set>
#include <string>

using namespace std::chrono_literals;
using voxlet::test::ExitStatus;
using voxlet::test::RunResult;
using voxlet::test::runProcess;
using ::testing::HasSubstr;

namespace {

std::filesystem::path whisperProgram() { return voxlet::test::buildDir() / "libexec" / "voxlet" / "whisper"; }

// The arguments the whisper engine passes.
// The time-out only catches a hang: on a loaded machine the random-weight
// model takes tens of seconds.
RunResult transcribe(const std::filesystem::path& model, const std::filesystem::path& wav, int threads,
                     const std::string& language) {
    return runProcess({whisperProgram().string(), "--model", model.string(), "--file", wav.string(),
                       "--no-timestamps", "--suppress-nst", "--threads", std::to_string(threads), "--language",
                       language},
                      300s);
}

} // namespace

TEST(WhisperLanguages, tableIsReadableFromTheLinkedLibrary) {
    const int maxId = whisper_lang_max_id();
    ASSERT_GT(maxId, 0);
    EXPECT_STREQ(whisper_lang_str(0), "en");
    EXPECT_EQ(whisper_lang_id("de"), 2);
    std::set<std::string> codes;
    for (int id = 0; id <= maxId; ++id) {
        const char* code = whisper_lang_str(id);
        ASSERT_NE(code, nullptr) << id;
        EXPECT_EQ(whisper_lang_id(code), id) << code;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(maxId) + 1) << "every id has its own code";
    EXPECT_EQ(whisper_lang_str(maxId + 1), nullptr);
}

struct EmptyModelRun {
    int threads;
    const char* language;
};

class WhisperProgramOnEmptyModel : public ::testing::TestWithParam<EmptyModelRun> {};

// The tensor-less model loads in a fraction of a second: enough to see that
// the staged program accepts every argument the engine passes.
TEST_P(WhisperProgramOnEmptyModel, acceptsTheEnginesArguments) {
    auto result = transcribe(voxlet::test::fixture("whisper-empty.bin"), VOXLET_JFK_WAV, GetParam().threads,
                             GetParam().language);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, ExitStatus::exited(0)) << result.errorOutput;
    EXPECT_THAT(result.errorOutput, HasSubstr("assuming empty model"));
}

INSTANTIATE_TEST_SUITE_P(Arguments, WhisperProgramOnEmptyModel,
                         ::testing::Values(EmptyModelRun{1, "en"}, EmptyModelRun{2, "fr"}, EmptyModelRun{4, "auto"}));

TEST(WhisperProgram, runsTheRandomWeightModelOnRealSpeech) {
    // One thread: OpenMP's spinning workers slow down badly when other tests
    // share the cores.
    auto result = transcribe(voxlet::test::fixture("whisper-random.bin"), VOXLET_JFK_WAV, 1, "en");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, ExitStatus::exited(0)) << result.errorOutput;
    // The weights are random, so the words are meaningless; but the whole
    // encoder and decoder ran and produced tokens of the generated vocabulary.
    EXPECT_THAT(result.output, HasSubstr("tok"));
    EXPECT_THAT(result.errorOutput, HasSubstr("11.0 sec"));
}

struct FailingRun {
    const char* name;
    bool modelExists;
    bool wavExists;
};

class WhisperProgramFailure : public ::testing::TestWithParam<FailingRun> {};

// The engine turns these exits into errors; a missing file must never exit 0.
TEST_P(WhisperProgramFailure, exitsWithAnErrorCode) {
    const auto folder = voxlet::test::freshFolder();
    const auto model = GetParam().modelExists ? voxlet::test::fixture("whisper-empty.bin") : folder / "absent.bin";
    const auto wav = GetParam().wavExists ? std::filesystem::path(VOXLET_JFK_WAV) : folder / "absent.wav";
    auto result = transcribe(model, wav, 1, "en");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status.signal, 0) << result.status.describe();
    EXPECT_NE(result.status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(MissingFiles, WhisperProgramFailure,
                         ::testing::Values(FailingRun{"model", false, true}, FailingRun{"recording", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });
