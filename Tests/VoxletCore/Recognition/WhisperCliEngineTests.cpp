/*
 * Exercises the engine that transcribes by running a whisper program, from its choice of program
 * and arguments to its handling of output, failures and cancellation. A configuration goes through
 * the engine to a shell provider, and the result comes back as text or an error. Providers that
 * record or refuse calls isolate the engine's own decisions, while the real provider runs a
 * scripted program or the bundled one. Helpers start each transcription as a task and wait for it
 * with a time limit, so a hang ends as a test failure.
 */
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

#include "Base/Error.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Audio/WavFileWriter.hpp"
#include "VoxletCore/Models/TaskTesting.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"
#include "VoxletCore/Recognition/WhisperProgram.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::filesystem::path fakeWhisper() { return std::filesystem::path(test::env("VOXLET_TEST_DATA")) / "data" / "fake-whisper"; }

// A shell provider that records what it is asked and answers from a script.
class ScriptedShell final : public ShellCommandProviding {
public:
    using ShellCommandProviding::run;
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> calls;
    ShellResult answer;

    // The using-declaration keeps the base's other overloads of run visible, which this override
    // would otherwise hide. The call is recorded when the coroutine body runs, and the answer is
    // copied, so the same one serves repeated calls.
    concurrency::Task<ShellResult> run(std::filesystem::path executable, std::vector<std::string> arguments,
                                       concurrency::Clock&) override {
        calls.emplace_back(std::move(executable), std::move(arguments));
        co_return answer;
    }
};

// Sets no program override, so a test that needs a particular program must add one. The defaults,
// "tiny" and "en", name a model the engine knows, which lets a test reach the steps after the
// model check.
WhisperTranscriptionConfig whisperConfig(const std::filesystem::path& recording, const std::filesystem::path& modelsDir,
                                         std::string model = "tiny", std::string language = "en") {
    WhisperTranscriptionConfig config;
    config.request.recordingURL = recording;
    config.request.languageCode = std::move(language);
    config.request.modelsDir = modelsDir;
    config.request.selectedTranscriptionEngine = "whisper";
    config.settings.modelName = std::move(model);
    return config;
}

std::string run(WhisperCliEngine& engine, WhisperTranscriptionConfig config) {
    // The lambda is a coroutine, so its captures live in the closure and not in the coroutine
    // frame. Keeping it in a local variable holds them alive until finish returns.
    auto body = [&engine, config]() -> concurrency::Task<std::string> { co_return co_await engine.transcribe(config); };
    return test::finish(test::startTask(body), std::chrono::seconds(120));
}

// Runs a transcription that is expected to fail and hands back its error for inspection. Other
// exception types pass through and fail the calling test.
TranscriptionError failure(WhisperCliEngine& engine, WhisperTranscriptionConfig config) {
    try {
        run(engine, std::move(config));
    } catch (const TranscriptionError& error) {
        return error;
    }
    // ADD_FAILURE is used because FAIL returns without a value and cannot stand in a function that
    // returns one. The error below only satisfies the return type; the test has already failed.
    ADD_FAILURE() << "no TranscriptionError";
    return TranscriptionError::audioEmpty();
}

// Creates an empty file with its parent folders and returns the path, so the call can be used
// inside an assignment. An existing file would be emptied.
std::filesystem::path touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "";
    return path;
}

TEST(WhisperCliEngine, passesTheTenArgumentsAndReturnsStandardOutputUnchanged) {
    // No model file is written: with a recording provider the engine passes on the path it derives
    // from the name, "base" becoming models/whisper/ggml-base.bin. The program file, however, has
    // to exist.
    const auto folder = test::freshFolder();
    auto shell = std::make_shared<ScriptedShell>();
    shell->answer = ShellResult{0, " Hello.\n", "", std::nullopt};
    WhisperCliEngine engine(shell, nullptr);
    auto config = whisperConfig(folder / "rec.wav", folder, "base", "auto");
    config.settings.binaryPathOverride = touch(folder / "bin" / "whisper");
    // The leading space and the final newline must survive, so the engine may not trim the
    // transcript.
    EXPECT_EQ(run(engine, config), " Hello.\n");
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].first, folder / "bin" / "whisper");
    // The thread count depends on the machine, so the expected value is asked from the same
    // function instead of being written as a number.
    const auto threads = std::to_string(WhisperCliEngine::getRecommendedThreadCount());
    EXPECT_THAT(shell->calls[0].second,
                ElementsAre("--model", (folder / "models/whisper/ggml-base.bin").string(), "--file",
                            (folder / "rec.wav").string(), "--no-timestamps", "--suppress-nst", "--threads", threads,
                            "--language", "auto"));
}

// Only the choice of path is tested. The override and provided paths are never created, so
// programLocation has to answer without looking for the file.
TEST(WhisperCliEngine, theProgramIsTheOverrideThenTheProvidersThenTheInstallations) {
    const auto folder = test::freshFolder();
    WhisperCliEngine engine(std::make_shared<ScriptedShell>(), [&] { return std::optional(folder / "provided"); });
    WhisperTranscriptionSettings settings;
    settings.binaryPathOverride = folder / "override";
    EXPECT_EQ(engine.programLocation(settings), folder / "override");
    settings.binaryPathOverride.reset();
    EXPECT_EQ(engine.programLocation(settings), folder / "provided");
    // With neither an override nor a provider, the choice falls to the program installed under the
    // build directory.
    WhisperCliEngine plain(std::make_shared<ScriptedShell>(), nullptr);
    EXPECT_EQ(plain.programLocation(settings), bundledWhisperProgram());
    EXPECT_EQ(bundledWhisperProgram(), test::buildDir() / "libexec/voxlet/whisper");
}

TEST(WhisperCliEngine, refusesUnknownModelsMissingProgramsAndThePlainRequest) {
    const auto folder = test::freshFolder();
    auto shell = std::make_shared<ScriptedShell>();
    WhisperCliEngine engine(shell, nullptr);
    auto unknown = whisperConfig(folder / "r.wav", folder, "huge");
    // Both the model name and the program are wrong here, so the kind of error reveals which check
    // comes first.
    unknown.settings.binaryPathOverride = folder / "absent";
    const auto notFound = failure(engine, unknown);
    EXPECT_EQ(notFound.kind(), TranscriptionError::Kind::modelNotFound) << "checked before the program";
    EXPECT_EQ(notFound.message(), "WhisperCliEngine: Selected model 'huge' not found in definitions.");

    auto missing = whisperConfig(folder / "r.wav", folder);
    missing.settings.binaryPathOverride = folder / "absent";
    const auto binary = failure(engine, missing);
    EXPECT_EQ(binary.kind(), TranscriptionError::Kind::binaryMissing);
    EXPECT_EQ(binary.message(), "WhisperCliEngine: Whisper binary missing at " + (folder / "absent").string());

    // A plain request has no model settings. The engine must refuse it with an error that names
    // the recording by file name alone, without its folder.
    TranscriptionRequest plain;
    plain.recordingURL = folder / "recording.wav";
    auto body = [&engine, plain]() -> concurrency::Task<std::string> { co_return co_await engine.transcribe(plain); };
    try {
        test::finish(test::startTask(body));
        FAIL() << "the plain request ran";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::engineError);
        EXPECT_EQ(error.message(),
                  "WhisperCliEngine: recording.wav requires a Whisper model, binary, and CoreML setting.");
    }
    // The one provider served all three refusals, so an empty list proves that none of them got as
    // far as starting a program.
    EXPECT_TRUE(shell->calls.empty());
}

// A shell provider that cannot start any program, as the real one reports it.
class RefusingShell final : public ShellCommandProviding {
public:
    using ShellCommandProviding::run;
    concurrency::Task<ShellResult> run(std::filesystem::path executable, std::vector<std::string>,
                                       concurrency::Clock&) override {
        // The co_return after the throw is never reached, but it makes this function a coroutine.
        // Without it the exception would leave the call itself instead of arising inside the task.
        throw std::system_error(EACCES, std::generic_category(), "posix_spawn " + executable.string());
        co_return ShellResult{};
    }
};

// Counterpart of failure() for programs that cannot be started. The engine must turn the system's
// exception into an Error, so a std::system_error arriving here fails the test.
Error launchFailure(WhisperCliEngine& engine, WhisperTranscriptionConfig config) {
    try {
        run(engine, std::move(config));
    } catch (const std::system_error&) {
        ADD_FAILURE() << "the system's error left the engine as it was thrown";
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "the program ran";
    return Error("", 0, "");
}

TEST(WhisperCliEngine, aProgramThatCannotStartFailsWithTheSystemsCodeAndText) {
    const auto folder = test::freshFolder();
    WhisperCliEngine engine(std::make_shared<RefusingShell>(), nullptr);
    auto config = whisperConfig(folder / "r.wav", folder);
    config.settings.binaryPathOverride = touch(folder / "bin" / "whisper");
    const auto error = launchFailure(engine, config);
    EXPECT_EQ(error.domain(), "POSIX");
    EXPECT_EQ(error.code(), EACCES);
    // Building the same exception gives the expected text, since the wording of what() is left to
    // the standard library.
    const std::system_error reported(EACCES, std::generic_category(), "posix_spawn " + (folder / "bin/whisper").string());
    EXPECT_EQ(error.description(), reported.what());
}

TEST(WhisperCliEngine, aProgramFileThatIsNotExecutableFailsWithPermissionDenied) {
    const auto folder = test::freshFolder();
    WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(), nullptr);
    auto config = whisperConfig(touch(folder / "r.wav"), folder);
    // The file exists, so the check for a missing program passes and the refusal comes from the
    // system when the file is to be executed.
    config.settings.binaryPathOverride = touch(folder / "bin" / "whisper"); // mode 0644
    const auto error = launchFailure(engine, config);
    EXPECT_EQ(error.domain(), "POSIX");
    EXPECT_EQ(error.code(), EACCES);
    EXPECT_THAT(error.description(), HasSubstr(std::strerror(EACCES)));
}

// One run of the scripted program. The name also serves as the folder name and the test's suffix,
// so it must be unique and consist of characters GoogleTest accepts in test names.
struct FakeRun {
    const char* name;
    const char* recording;
    bool succeeds;
    const char* text; // the transcript, or the processFailed message after the folder
};

class WhisperCliEngineOnTheFakeProgram : public ::testing::TestWithParam<FakeRun> {};

// The real shell provider runs the scripted program.
TEST_P(WhisperCliEngineOnTheFakeProgram, endsAsTheProgramDoes) {
    const auto folder = test::freshFolder(GetParam().name);
    WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(), nullptr);
    // Model, language and program are the same for every row; only the folder and the recording's
    // file name tell the runs apart. Renaming a recording can therefore change what the script
    // does.
    auto config = whisperConfig(touch(folder / GetParam().recording), folder);
    config.settings.binaryPathOverride = fakeWhisper();
    if (GetParam().succeeds) {
        EXPECT_EQ(run(engine, config), GetParam().text);
    } else {
        const auto error = failure(engine, config);
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::processFailed);
        EXPECT_EQ(error.message(), GetParam().text);
    }
}

// A failure message is the status or signal followed by the program's error output. The "status3"
// and "killed" rows end right after the colon and space because nothing was printed there. Empty
// output with a successful exit is an empty transcript, not an error.
INSTANTIATE_TEST_SUITE_P(
    Scripts, WhisperCliEngineOnTheFakeProgram,
    ::testing::Values(FakeRun{"transcript", "ok-1.wav", true, " Hello from the fake whisper.\n"},
                      FakeRun{"emptyOutput", "empty-1.wav", true, ""},
                      FakeRun{"status1", "status1-1.wav", false,
                              "WhisperCliEngine: process failed with status 1: whisper: the model is broken\n"},
                      FakeRun{"status3", "status3-1.wav", false, "WhisperCliEngine: process failed with status 3: "},
                      // A death by signal is a failure naming the signal.
                      FakeRun{"killed", "signal-1.wav", false, "WhisperCliEngine: process failed with signal 9: "},
                      // Output that is not UTF-8 reads as no text.
                      FakeRun{"notUTF8", "utf8-1.wav", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhisperCliEngine, cancellingTheRunStopsTheProgram) {
    const auto folder = test::freshFolder();
    WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(), nullptr);
    auto config = whisperConfig(touch(folder / "sleep-1.wav"), folder);
    config.settings.binaryPathOverride = fakeWhisper();
    auto body = [&engine, config]() -> concurrency::Task<std::string> { co_return co_await engine.transcribe(config); };
    auto handle = test::startTask(body);
    const auto pidFile = folder / "sleep-1.wav.pid";
    int pid = 0;
    // Waits until the program has written its process number, so the cancel hits a running program
    // and not a task still starting. Up to 5000 tries with a 1 ms pause give it at least five
    // seconds. A missing or empty file leaves pid at 0 and the loop goes on.
    for (int i = 0; i < 5000 && pid <= 0; ++i) {
        std::ifstream(pidFile) >> pid;
        if (pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(pid, 0);
    const auto started = std::chrono::steady_clock::now();
    handle.cancel();
    EXPECT_THROW(test::finish(handle, std::chrono::seconds(10)), concurrency::CancellationError);
    // finish would wait for up to ten seconds; this stricter limit makes a slow stop fail too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Signal 0 only asks whether the process exists. A process that has ended but has not been
    // waited for still counts as existing, so it must have been reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1) << "the program outlived the cancel";
}

TEST(WhisperCliEngineOnTheRealProgram, theEmptyModelAcceptsTheArgumentsAndGivesNoText) {
    const auto folder = test::freshFolder();
    std::filesystem::create_directories(folder / "models/whisper");
    // The fixture takes the file name the engine derives from "tiny". With no override and no
    // provider, the bundled program is the one that runs.
    std::filesystem::copy_file(test::fixture("whisper-empty.bin"), folder / "models/whisper/ggml-tiny.bin");
    const std::vector<float> silence(16000, 0.0F);
    writeWavFile((folder / "recording.wav").string(), silence, 16000);
    WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(), nullptr);
    EXPECT_EQ(run(engine, whisperConfig(folder / "recording.wav", folder, "tiny", "auto")), "");
}

// The engine does not look for the model file itself. A known model name without its file
// therefore reaches the program, whose own exit status and error output make up the message.
TEST(WhisperCliEngineOnTheRealProgram, aMissingModelFileIsAFailedProcessWithItsErrorOutput) {
    const auto folder = test::freshFolder();
    const std::vector<float> silence(16000, 0.0F);
    writeWavFile((folder / "recording.wav").string(), silence, 16000);
    WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(), nullptr);
    const auto error = failure(engine, whisperConfig(folder / "recording.wav", folder, "base"));
    EXPECT_EQ(error.kind(), TranscriptionError::Kind::processFailed);
    EXPECT_THAT(error.message(), ::testing::StartsWith("WhisperCliEngine: process failed with status 3: "));
    EXPECT_THAT(error.message(), HasSubstr("failed to initialize whisper context"));
}

TEST(WhisperCliEngine, languagesAreWhispersTableAfterAutoAndEnglish) {
    WhisperCliEngine engine(std::make_shared<ScriptedShell>(), nullptr);
    const auto languages = engine.getAvailableLanguages();
    // This must be an ASSERT: the lines below index into the list, and a short one would be read
    // past its end.
    ASSERT_GT(languages.size(), 90u);
    EXPECT_EQ(languages[0], (TranscriptionLanguage{"auto", "Auto-Detect"}));
    EXPECT_EQ(languages[1], (TranscriptionLanguage{"en", "English"}));
    EXPECT_NE(std::find(languages.begin(), languages.end(), TranscriptionLanguage{"yue", "Cantonese"}), languages.end());
    // The sorted part begins at index 2, so the first pair compared is 2 and 3. Starting one
    // earlier would include English, which has its place by rule and not by name.
    for (std::size_t i = 3; i < languages.size(); ++i) EXPECT_LE(languages[i - 1].name, languages[i].name);
}

// A known count of performance cores is used as it is, 6 of 16 giving 6. Without one, a processor
// is left free, so 8 gives 7, but a single processor still yields 1 and never 0.
TEST(WhisperCliEngine, threadsArePerformanceCoresElseAllButOneProcessor) {
    EXPECT_EQ(WhisperCliEngine::recommendedThreadCount(6, 16), 6);
    EXPECT_EQ(WhisperCliEngine::recommendedThreadCount(std::nullopt, 8), 7);
    EXPECT_EQ(WhisperCliEngine::recommendedThreadCount(std::nullopt, 1), 1);
}

} // namespace
} // namespace voxlet
