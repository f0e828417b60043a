/*
 * Fetches speech models into a folder from the command line by driving a ModelManager on a run
 * loop of its own. main parses the command line, installs the loop as the main actor, makes a
 * throwaway settings file and runs the coroutine runStore to its end. runStore subscribes to the
 * manager's publishers, which print changes while it awaits the one request the command stands
 * for, and then asks the manager what is present. That last answer, not the download call, decides
 * the printed final word and the exit status.
 */
#include "ToolHelp.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/RunLoop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

using namespace voxlet;
using namespace voxlet::concurrency;

namespace {

// Printed alone for a bad command line and in front of helpText for the help, so the syntax is
// written once.
constexpr const char* usageText =
    "usage: voxlet-models sync|whisper SIZE|parakeet|voice ID --models-dir D [--base-url URL] "
    "[--engine E] [--whisper-model M]\n"
    "  without --base-url the source in force is used: VOXLET_MODELS_BASE_URL, else the\n"
    "  models' publishers (VOXLET_PUBLISHERS_URL, else https://huggingface.co/)\n";

constexpr const char* helpText =
    "Downloads and checks Voxlet's speech models in the folder D as the program does, printing each\n"
    "state of the model store as it changes, the progress, the notices and the last error.\n"
    "\n"
    "  sync                  the models the settings require (--engine, --whisper-model)\n"
    "  whisper SIZE          the Whisper model of that size (tiny, base, small, large-v3-turbo, ...)\n"
    "  parakeet              the Parakeet model\n"
    "  voice ID              the voice of that id\n"
    "  --models-dir D        the models folder\n"
    "  --base-url URL        the model host to download from\n"
    "  --engine E            the recognition engine for sync: parakeet or whisper\n"
    "  --whisper-model M     the Whisper size for sync\n"
    "  --help, --version     this text, or the version\n"
    "\n"
    "Exit status: 0 when the store ends ready, 1 when it does not, 2 for a bad command line.\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

// Flushes after each line, because stdout is fully buffered when it is a pipe or a file and the
// progress would otherwise show up late and in lumps.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The text is more than output: runStore drops a state whose text equals the last one, and a sync
// succeeds only if this returns exactly "ready". Rewording that case changes the exit status.
std::string describe(const ModelState& state) {
    switch (state.kind()) {
    case ModelState::Kind::missing: return "missing";
    case ModelState::Kind::downloading: {
        char text[32];
        // Relies on a downloading state having a progress value. Whole percents keep the output
        // short: 0.421 and 0.424 both give "downloading 42%", which the subscriber prints once.
        std::snprintf(text, sizeof(text), "downloading %.0f%%", *state.downloadProgress() * 100.0);
        return text;
    }
    case ModelState::Kind::error: return "error (" + state.modelError()->errorDescription() + ")";
    case ModelState::Kind::initializing: return "initializing";
    case ModelState::Kind::ready: return "ready";
    }
    // Reached only if the kind matches no case. With no default label in the switch, compilers can
    // warn when an enumerator is added.
    return "unknown";
}

// operand stays empty for sync and parakeet. The two optionals tell an option that was not given
// from one that was, so main overrides a setting only on request.
struct Arguments {
    std::string command;
    std::string operand;
    std::filesystem::path modelsDir;
    std::string baseURL;
    std::optional<std::string> engine;
    std::optional<std::string> whisperModel;
};

// Reads the command, then an operand for whisper and voice only, then options in pairs. For
// "whisper tiny --models-dir /m", argv[1] is the command, argv[2] the operand, and the loop starts
// at index 3. Any misfit gives nullopt, which main answers with the usage text; a repeated option
// keeps its last value.
std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    int i = 1;
    if (i >= argc) return std::nullopt;
    arguments.command = argv[i++];
    if (arguments.command == "whisper" || arguments.command == "voice") {
        if (i >= argc) return std::nullopt;
        arguments.operand = argv[i++];
    } else if (arguments.command != "sync" && arguments.command != "parakeet") {
        return std::nullopt;
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so one standing last is refused here before its name is
        // looked at.
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (option == "--models-dir") arguments.modelsDir = value;
        else if (option == "--base-url") arguments.baseURL = value;
        else if (option == "--engine") arguments.engine = value;
        else if (option == "--whisper-model") arguments.whisperModel = value;
        else return std::nullopt;
    }
    // The folder has no default; leaving the option out and giving it an empty value are refused
    // alike.
    if (arguments.modelsDir.empty()) return std::nullopt;
    return arguments;
}

// Takes its arguments by value, so they live in the coroutine's frame across every suspension.
Task<int> runStore(Arguments arguments, std::shared_ptr<Config> config) {
    ModelManager::Options options;
    // With no address given, options.downloader is left unset and the choice of source is the
    // manager's.
    if (!arguments.baseURL.empty()) {
        ModelDownloaderConfiguration configuration;
        configuration.baseURL = ModelDownloaderConfiguration::validatedBaseURL(arguments.baseURL);
        configuration.sessionId = UUID::random().uuidString();
        if (const char* key = std::getenv("LOCAL_S3_AUTH_KEY")) configuration.authKey = key;
        // An address that did not validate ends the run before a manager exists, with the status
        // of a bad command line.
        if (!configuration.baseURL) {
            say("error: not an http or https address: " + arguments.baseURL);
            co_return 2;
        }
        options.downloader = std::make_shared<HTTPModelDownloader>(configuration);
    }
    options.modelsDir = arguments.modelsDir;
    options.config = config;
    options.enableNetworkMonitoring = true;
    options.clock = std::make_shared<ContinuousClock>();
    options.presentModelSyncHUD = [](HUDEvent event, std::optional<std::string>) {
        say("notice: " + std::string(event.rawValue()));
    };
    auto manager = ModelManager::make(std::move(options));
    say("source: " + manager->sourceInForce());

    // The callbacks hold references to these last-seen strings. Each string is declared before its
    // subscription and is therefore destroyed after it; keep that order.
    std::string lastState;
    auto states = manager->statePublisher().subscribe([&](const ModelState& state) {
        auto text = describe(state);
        if (text != lastState) say("state: " + text);
        lastState = text;
    });
    std::string lastName;
    auto names = manager->currentDownloadNamePublisher().subscribe([&](const std::string& name) {
        // An empty name prints nothing but is still remembered, so the same name coming back after
        // it is printed again.
        if (!name.empty() && name != lastName) say("progress: " + name);
        lastName = name;
    });
    std::string lastBytes;
    auto bytes = manager->completedBytesTextPublisher().subscribe([&](const std::string& text) {
        // Byte counts are printed only while the manager has a speed to put beside them.
        if (!text.empty() && text != lastBytes && !manager->downloadSpeed().empty()) {
            say("progress: " + text + " (" + manager->downloadSpeed() + ")");
        }
        lastBytes = text;
    });

    co_await manager->awaitInitialization();
    std::optional<WhisperModel> whisperModel;
    if (arguments.command == "whisper") {
        // The size is looked up before any download is asked for; an unknown one shuts the manager
        // down and returns 2.
        whisperModel = WhisperModel::model(arguments.operand);
        if (!whisperModel) {
            say("error: no Whisper size named " + arguments.operand);
            manager->shutdown();
            co_return 2;
        }
    }
    if (arguments.command == "sync") {
        co_await manager->ensureRequiredModelsReady(false);
    } else if (arguments.command == "parakeet") {
        co_await manager->ensureParakeetModels();
    } else if (arguments.command == "whisper") {
        // whisperModel has a value here, since an unknown size has already returned.
        co_await manager->ensureWhisperModel(*whisperModel, nullptr, 0);
    } else {
        std::shared_ptr<Progress> noProgress;
        co_await manager->downloadVoice(VoiceInfo(arguments.operand), std::move(noProgress), 0);
    }
    // The final word is the state on disk now of what was asked for: the
    // selected stack for a sync, else the one model.
    co_await manager->refreshDownloadedModels();
    const auto& error = manager->lastError();
    if (error) say("error: " + *error);
    std::string final;
    if (arguments.command == "sync") {
        // Any word but "ready" counts as failure, including a sync that ends as "missing" or
        // "downloading 40%".
        final = describe(manager->state());
    } else if (whisperModel) {
        // Presence outranks the error: a model that is there gives "ready" even if lastError is
        // set. The error only decides between "error" and "missing" when it is not.
        final = (co_await manager->isWhisperBinaryReady(*whisperModel)) ? "ready" : error ? "error" : "missing";
    } else if (arguments.command == "voice") {
        const auto& voices = manager->downloadedVoices();
        const bool present = std::any_of(voices.begin(), voices.end(),
                                         [&](const VoiceInfo& voice) { return voice.name == arguments.operand; });
        final = present ? "ready" : error ? "error" : "missing";
    } else {
        // Parakeet's download checks every file it needs before it ends
        // without an error.
        final = error ? "error" : "ready";
    }
    say("final: " + final);
    manager->shutdown();
    co_return final == "ready" ? 0 : 1;
}

} // namespace

// Returns 2 for a bad command line or when no settings folder can be made, else what runStore
// returns.
int main(int argc, char** argv) {
    const std::string help = std::string(usageText) + helpText;
    if (const auto status = voxlet::tools::answerHelpOrVersion(argc, argv, "voxlet-models", help.c_str())) return *status;
    const auto arguments = parse(argc, argv);
    if (!arguments) return usage();

    auto loop = std::make_shared<RunLoop>();
    MainActor::install(loop);
    // The tool's own settings, kept beside nothing the user has.
    char folder[] = "/tmp/voxlet-models-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why folder is a writable array and not
    // a pointer to a literal.
    if (::mkdtemp(folder) == nullptr) return 2;
    const std::filesystem::path settingsFolder = folder;
    int status = 2;
    {
        // The enclosing block drops main's hold on the settings before the core services shut down
        // and the folder is deleted.
        auto config = Config::make(SettingsStore::open(settingsFolder / "settings.json"), std::nullopt, false,
                                   voxlet::Constants::App::isRunningTests());
        if (arguments->engine)
            config->selectedTranscriptionEngine = TranscriptionEngineType::fromPersisted(*arguments->engine);
        if (arguments->whisperModel) config->selectedWhisperModel = *arguments->whisperModel;
        config->hasCompletedSetup = true;
        status = loop->run(runStore(*arguments, config));
    }
    shutdownCoreServices();
    std::error_code ignored;
    // The error_code overload does not throw for a file system error, so a folder that cannot be
    // removed leaves the status as it is.
    std::filesystem::remove_all(settingsFolder, ignored);
    return status;
}
