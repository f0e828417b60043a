// voxlet-transcribe: transcribes one audio file with the engines Listen uses
// and prints the text, the metadata and the time taken.
//
//   voxlet-transcribe --engine parakeet|whisper --models-dir D
//                     [--whisper-model M] [--whisper-binary P] [--language C] FILE
//
// Exit status 0 on success; 1 with the error's text on standard error; 2 for
// a bad command line.

#include "Base/Error.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/RunLoop.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"
#include "VoxletCore/Recognition/WhisperCliEngine.hpp"

#include "ToolOptionReader.hpp"

#include <fmt/format.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

using namespace voxlet;

namespace {

struct Options {
    std::string engine;
    std::filesystem::path modelsDir;
    std::string whisperModel = "large-v3-turbo";
    std::optional<std::filesystem::path> whisperBinary;
    std::string language = "auto";
    std::filesystem::path file;
};

int usage(const char* message) {
    std::fprintf(stderr,
                 "voxlet-transcribe: %s\n"
                 "usage: voxlet-transcribe --engine parakeet|whisper --models-dir D [--whisper-model M]\n"
                 "                         [--whisper-binary P] [--language C] FILE\n",
                 message);
    return 2;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    const auto into = [](auto& field) {
        return [&field](const std::string& value) {
            field = value;
            return true;
        };
    };
    tools::ToolOptionReader reader;
    reader.option("--engine", into(options.engine))
        .option("--models-dir", into(options.modelsDir))
        .option("--whisper-model", into(options.whisperModel))
        .option("--whisper-binary", into(options.whisperBinary))
        .option("--language", into(options.language))
        .words([&](const std::string& word) {
            if (!options.file.empty()) return false;
            options.file = word;
            return true;
        });
    if (!reader.read(argc, argv)) return std::nullopt;
    if ((options.engine != "parakeet" && options.engine != "whisper") || options.modelsDir.empty() ||
        options.file.empty()) {
        return std::nullopt;
    }
    return options;
}

// Seconds of audio in the file; 0 when it cannot be measured.
double audioDuration(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return 0;
    sf_close(sound);
    return info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
}

concurrency::Task<int> transcribe(Options options) {
    TranscriptionRequest request;
    request.recordingURL = options.file;
    request.languageCode = options.language;
    request.modelsDir = options.modelsDir;
    request.audioDuration = audioDuration(options.file);
    request.selectedTranscriptionEngine = options.engine;
    const auto started = std::chrono::steady_clock::now();
    std::string text;
    std::string engineID;
    std::optional<std::string> failure;
    try {
        if (options.engine == "parakeet") {
            ParakeetOnnxEngine engine(options.modelsDir);
            engineID = engine.engineID();
            text = co_await engine.transcribe(request);
        } else {
            WhisperCliEngine engine(std::make_shared<RealShellCommandProvider>(), nullptr);
            engineID = engine.engineID();
            WhisperTranscriptionConfig config{request, {options.whisperModel, options.whisperBinary, false}};
            text = co_await engine.transcribe(config);
        }
    } catch (const TranscriptionError& error) {
        failure = error.message().empty() ? error.description() : error.message();
    } catch (const Error& error) {
        failure = fmt::format("{} ({} {})", error.description(), error.domain(), error.code());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (failure) {
        std::fprintf(stderr, "voxlet-transcribe: %s\n", failure->c_str());
        co_return 1;
    }
    // The metadata a Listen run with this engine would carry.
    const auto metadata = AudioEngine::createTranscriptionMetadata(engineID, request, options.whisperModel, std::nullopt);
    std::printf("%s\n", text.c_str());
    std::printf("engine: %s\nmodel identifier: %s\nduration: %.3f s\nlanguage: %s\ntime taken: %.3f s\n",
                metadata.engine.value_or("").c_str(), metadata.modelIdentifier.value_or("").c_str(),
                metadata.audioDuration.value_or(0), metadata.languageCode.value_or("").c_str(), seconds);
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) return usage("missing or unknown arguments");
    auto loop = std::make_shared<concurrency::RunLoop>();
    concurrency::MainActor::install(loop);
    const int status = loop->run(transcribe(*options));
    shutdownCoreServices();
    return status;
}
