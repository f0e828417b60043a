/*
 * Runs the built voxlet-transcribe program as a child process and checks its exit status, standard
 * output and error output. Each test builds an argument list, starts the program with a time limit
 * and compares what came back. Status 0 goes with a transcript and its metadata, 1 with a failed
 * transcription, and 2 with arguments the program refuses.
 */
#include "Support/TestProcess.hpp"
#include "VoxletCore/Audio/WavFileWriter.hpp"
#include "VoxletCore/Recognition/ParakeetFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::ExitStatus;

std::string tool() { return (test::buildDir() / "bin" / "voxlet-transcribe").string(); }

TEST(VoxletTranscribe, printsTheParakeetTranscriptAndItsMetadata) {
    const auto root = test::parakeetModelsRoot();
    const auto recording = test::writeRecording(root / "hello.wav", {1, 2, 0, 3, 4});
    const auto result =
        test::runProcess({tool(), "--engine", "parakeet", "--models-dir", root.string(), "--language", "en",
                          recording.string()},
                         120s);
    EXPECT_EQ(result.status, ExitStatus::exited(0)) << result.errorOutput;
    EXPECT_THAT(result.output, StartsWith("Hello world.\n"));
    // The match stops after "time taken: " because the measured time differs from run to run.
    EXPECT_THAT(result.output, HasSubstr("engine: parakeet\nmodel identifier: Parakeet\nduration: 0.900 s\n"
                                         "language: en\ntime taken: "));
}

TEST(VoxletTranscribe, runsTheRealWhisperProgram) {
    const auto folder = test::freshFolder();
    std::filesystem::create_directories(folder / "models/whisper");
    std::filesystem::copy_file(test::fixture("whisper-empty.bin"), folder / "models/whisper/ggml-base.bin");
    // 16000 samples at 16000 Hz last one second, which the program must report as "duration: 1.000
    // s".
    const std::vector<float> silence(16000, 0.0F);
    writeWavFile((folder / "silence.wav").string(), silence, 16000);
    const auto result = test::runProcess({tool(), "--engine", "whisper", "--models-dir", folder.string(),
                                          "--whisper-model", "base", (folder / "silence.wav").string()},
                                         120s);
    EXPECT_EQ(result.status, ExitStatus::exited(0)) << result.errorOutput;
    EXPECT_THAT(result.output, HasSubstr("engine: whisper\nmodel identifier: Whisper (Base CPU)\nduration: 1.000 s\n"
                                         "language: auto\n"));
}

TEST(VoxletTranscribe, failuresExitWithTheErrorsText) {
    // The models folder lacks its encoder, so the arguments are valid and the failure comes from
    // the engine: status 1, with the program's name before the error text.
    const auto root = test::parakeetModelsRoot({.withEncoder = false});
    const auto recording = test::writeRecording(root / "r.wav", {1});
    const auto parakeet =
        test::runProcess({tool(), "--engine", "parakeet", "--models-dir", root.string(), recording.string()}, 120s);
    EXPECT_EQ(parakeet.status, ExitStatus::exited(1));
    EXPECT_EQ(parakeet.errorOutput, "voxlet-transcribe: encoder-model.int8.onnx missing\n");

    const auto whisper = test::runProcess({tool(), "--engine", "whisper", "--models-dir", root.string(),
                                           "--whisper-model", "huge", recording.string()},
                                          120s);
    EXPECT_EQ(whisper.status, ExitStatus::exited(1));
    EXPECT_THAT(whisper.errorOutput, HasSubstr("Selected model 'huge' not found in definitions."));

    // An engine name the program does not know counts as a usage error, so the status is 2 rather
    // than 1.
    EXPECT_EQ(test::runProcess({tool(), "--engine", "vosk", recording.string()}, 30s).status, ExitStatus::exited(2));
}

TEST(VoxletTranscribe, ASecondFileADoubleDashOrAnOptionWithoutItsValueIsAUsageError) {
    // Neither the models folder nor the recordings are created here. Status 2 instead of 1
    // therefore shows that the argument list itself was refused, not that a file was missed.
    const std::vector<std::string> common{tool(), "--engine", "parakeet", "--models-dir", "/nonexistent"};
    for (const auto& tail : std::vector<std::vector<std::string>>{
             {"a.wav", "b.wav"}, {"--", "a.wav"}, {"a.wav", "--language"}, {"a.wav", "--what", "x"}}) {
        auto argv = common;
        argv.insert(argv.end(), tail.begin(), tail.end());
        EXPECT_EQ(test::runProcess(argv, 30s).status, ExitStatus::exited(2)) << testing::PrintToString(tail);
    }
}

} // namespace
} // namespace voxlet
