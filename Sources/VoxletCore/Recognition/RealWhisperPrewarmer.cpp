/*
 * Runs one background warm-up at a time: prewarm() checks the settings and files, then spawns a
 * main-actor task that applies the Core ML choice and enters run(). There a short silent WAV is
 * written on the I/O executor, the program is launched back on the main actor, and the coroutine
 * sleeps until the reaper's thread reports the exit through Process. The generation counter ties
 * these steps together: prewarm() and stop() both raise it, and a run holding an older number can
 * no longer change the shared state. Fields of the pre-warmer are touched on the main actor only,
 * while Process guards its hand-over with a mutex.
 */
#include "VoxletCore/Recognition/RealWhisperPrewarmer.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "VoxletCore/Audio/WavFileWriter.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Recognition/WhisperProgram.hpp"
#include "VoxletCore/Platform/ProcessReaper.hpp"
#include "VoxletCore/Platform/ProcessSpawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace voxlet {

using namespace concurrency;

namespace {

// A process's exit status, or its signal's number when a signal ended it.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    // Neither an exit nor a death by signal: the raw wait status is passed through for the log.
    return waitStatus;
}

// What one warm-up runs with: the settings of the moment it is asked for.
struct PrewarmParameters {
    bool enabled = false;
    std::filesystem::path modelsDir;
    bool enableCoreML = false;
    std::filesystem::path temporaryFolder;
};

// Copies the settings into plain values, so a warm-up already started is unaffected by later
// changes to them.
PrewarmParameters prewarmParameters(Config& settings) {
    PrewarmParameters parameters;
    parameters.enabled = settings.enableWhisperPrewarming.get();
    parameters.modelsDir = settings.modelsDir();
    parameters.enableCoreML = settings.enableCoreML.get();
    parameters.temporaryFolder = settings.temporaryDirectory();
    return parameters;
}

} // namespace

// The launched program and the meeting point of its exit (on the reaper's
// thread) with the task that waits for it.
struct RealWhisperPrewarmer::Process {
    std::optional<ProcessReaper::Watch> watch;
    std::mutex mutex;
    std::optional<int> waitStatus;
    std::optional<CheckedContinuation<int>> waiter;

    // Exit and wait can come in either order. If the program ends before await() is called, the
    // status is kept in waitStatus and handed over there; otherwise the stored continuation is
    // resumed here. The mutex makes sure that one side sees the other, so the waiter is neither
    // lost nor resumed twice.
    void exited(int status) {
        std::unique_lock lock(mutex);
        if (waiter) {
            auto continuation = std::move(*waiter);
            waiter.reset();
            // Resuming may run the waiting code at once, so the mutex is released first.
            lock.unlock();
            continuation.resume(status);
            return;
        }
        waitStatus = status;
    }
    void await(CheckedContinuation<int> continuation) {
        std::unique_lock lock(mutex);
        if (waitStatus) {
            const int status = *waitStatus;
            lock.unlock();
            continuation.resume(status);
            return;
        }
        waiter = std::move(continuation);
    }
    // Does nothing until the watch has been set, so it must be called after the reaper
    // registration to have an effect.
    void terminate() const {
        if (watch) watch->signalGroup(SIGTERM);
    }
};

std::shared_ptr<RealWhisperPrewarmer> RealWhisperPrewarmer::make(std::shared_ptr<Config> config,
                                                                 ApplyCoreMLPath applyCoreMLPathForModel,
                                                                 bool isRunningTests) {
    // The constructor is private, which rules out std::make_shared. Shared ownership is required,
    // because prewarm() and run() rely on weak_from_this().
    return std::shared_ptr<RealWhisperPrewarmer>(
        new RealWhisperPrewarmer(std::move(config), std::move(applyCoreMLPathForModel), isRunningTests));
}

RealWhisperPrewarmer::RealWhisperPrewarmer(std::shared_ptr<Config> config, ApplyCoreMLPath apply, bool isRunningTests)
    : config_(std::move(config)), applyCoreMLPathForModel_(std::move(apply)), isRunningTests_(isRunningTests) {}

RealWhisperPrewarmer::~RealWhisperPrewarmer() {
    // The program never outlives its pre-warmer.
    if (activeProcess_) activeProcess_->terminate();
}

// Process 812 in generation 3 gets "prewarm_silence_812_3.wav".
std::filesystem::path RealWhisperPrewarmer::silentFile(const std::filesystem::path& folder, std::uint64_t generation) {
    return folder / ("prewarm_silence_" + std::to_string(::getpid()) + "_" + std::to_string(generation) + ".wav");
}

std::optional<int> RealWhisperPrewarmer::activeProcessIdentifier() const {
    // Once the program is reaped, the system may give its number to another process, so the
    // identifier is withheld from then on.
    if (!activeProcess_ || !activeProcess_->watch || activeProcess_->watch->isReaped()) return std::nullopt;
    return activeProcess_->watch->pid();
}

void RealWhisperPrewarmer::prewarm(const std::string& modelID, std::shared_ptr<Config> appConfig,
                                   std::optional<std::filesystem::path> whisperBinaryPathOverride) {
    // A request made during a warm-up is dropped, not queued, even when it names another model.
    if (isPrewarming_) return;
    // Without settings from the caller config_ is dereferenced, so it must not be null in that
    // case.
    const PrewarmParameters parameters = prewarmParameters(appConfig ? *appConfig : *config_);
    if (!parameters.enabled) return;
    if (isRunningTests_ && !allowInTests) {
        vlog(VLogLevel::debug, "WhisperPrewarmer: Skipping prewarm in test environment");
        return;
    }
    const auto model = WhisperModel::model(modelID);
    if (!model) return;
    const std::filesystem::path& modelsDir = parameters.modelsDir;
    const std::filesystem::path modelPath = modelsDir / model->filename;
    if (!FileSystemActor::shared().fileExists(modelPath)) return;
    std::string encoder = model->filename;
    // Swaps the last four characters for the encoder suffix: "x.bin" becomes "x-encoder.mlmodelc".
    // The model's file name must therefore have at least four characters and end in a
    // four-character extension.
    encoder.replace(encoder.size() - 4, 4, "-encoder.mlmodelc");
    const auto encoderFolder = modelsDir / encoder;
    // A hidden encoder, renamed with ".disabled", counts as present too, since the callback
    // awaited before run() can make it usable again.
    const bool encoderPresent = FileSystemActor::shared().fileExists(encoderFolder) ||
                                FileSystemActor::shared().fileExists(encoderFolder.string() + ".disabled");
    const bool enableCoreML = parameters.enableCoreML;
    const bool useCoreML = encoderPresent && enableCoreML;
    if (enableCoreML && !encoderPresent) {
        vlog(VLogLevel::debug, "WhisperPrewarmer: Neural selected but encoder missing; priming Metal for {}", modelID);
    }
    // With a first warm-up numbered 1, stop() raises the counter to 2 and the next warm-up gets 3;
    // a late finishPrewarm(1) then matches nothing and leaves the new warm-up alone.
    const std::uint64_t generation = ++prewarmGeneration_;
    isPrewarming_ = true;

    std::weak_ptr<RealWhisperPrewarmer> weak = weak_from_this();
    auto body = [weak, generation, temporaryFolder = parameters.temporaryFolder, useCoreML, modelID, modelPath,
                 binary = std::move(whisperBinaryPathOverride)]() -> Task<void> {
        // The strong pointer is held until run() returns, which keeps the pre-warmer alive across
        // the suspensions below.
        auto self = weak.lock();
        if (!self) co_return;
        if (isCancelled()) {
            self->finishPrewarm(generation);
            co_return;
        }
        if (self->applyCoreMLPathForModel_) co_await self->applyCoreMLPathForModel_(useCoreML, modelID);
        // stop() may have run while the callback was awaited, so cancellation is looked at again
        // before any file is written.
        if (isCancelled()) {
            self->finishPrewarm(generation);
            co_return;
        }
        co_await self->run(generation, modelID, modelPath, temporaryFolder, binary);
    };
    prewarmTask_ = spawn(MainActor::executor(), std::move(body));
}

Task<void> RealWhisperPrewarmer::run(std::uint64_t generation, std::string modelID, std::filesystem::path modelPath,
                                     std::filesystem::path temporaryFolder, std::optional<std::filesystem::path> binary) {
    const VTraceContext context{UUID::random().uuidString()};
    auto span = co_await VTraceCollector::shared().startSpan("WhisperPrewarm", context);
    // Awaiting the collector may resume elsewhere; the main actor is needed again from here.
    co_await switchTo(MainActor::executor());
    vlog(VLogLevel::debug, "WhisperPrewarmer: Starting background pre-warming for {}", modelID);

    const auto silence = silentFile(temporaryFolder, generation);
    std::weak_ptr<RealWhisperPrewarmer> weak = weak_from_this();
    bool succeeded = false;
    bool wroteSomething = false;
    std::exception_ptr failure;
    try {
        // Set before the attempt, so that a partly written file is also removed below.
        wroteSomething = true;
        co_await FileSystemActor::shared().createDirectory(temporaryFolder);
        co_await switchTo(ioExecutor());
        // 1600 samples at 16000 per second make 0.1 s of silence.
        const std::vector<float> zeros(1600, 0.0F);
        writeWavFile(silence.string(), zeros, 16000, FileSystemActor::shared().fileManager());

        co_await switchTo(MainActor::executor());
        const std::filesystem::path program = binary.value_or(bundledWhisperProgram());
        if (!FileSystemActor::shared().fileExists(program)) {
            // A missing program throws nothing: succeeded stays false, the span ends as an error,
            // and the clean-up below still runs.
            vlog(VLogLevel::warning, "WhisperPrewarmer: Whisper binary not found at {}",
                                    program.string());
        } else {
            checkCancellation();
            std::vector<std::string> arguments{program.string()};
            // sleep takes just a duration, so with this override the process runs for one second
            // without model or audio.
            if (program == "/bin/sleep") {
                arguments.push_back("1");
            } else {
                for (const std::string& argument : {std::string("--model"), modelPath.string(), std::string("--file"),
                                                    silence.string(), std::string("--no-timestamps"),
                                                    std::string("--threads"), std::string("1")}) {
                    arguments.push_back(argument);
                }
            }
            // Launched on the main actor, where stop() runs: either stop()
            // came first and the task is cancelled, or the process is known
            // to it and gets terminated.
            checkCancellation();
            auto process = std::make_shared<Process>();
            // Close-on-exec keeps this descriptor out of other programs launched meanwhile; the
            // child gets its copies as descriptors 1 and 2. The parent's own copy is closed
            // whether or not the launch succeeds.
            const int nullOut = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (nullOut < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
            ProcessSpawn spawnSpec;
            spawnSpec.executable = program;
            spawnSpec.arguments = arguments;
            spawnSpec.standardInputFromNull = true;
            spawnSpec.descriptors = {{1, nullOut}, {2, nullOut}};
            int pid = -1;
            try {
                pid = spawnSpec.spawn();
            } catch (...) {
                ::close(nullOut);
                throw;
            }
            ::close(nullOut);
            // The callback holds the process weakly, so the registration does not prolong its
            // life; an exit reported after the last owner is gone is ignored.
            std::weak_ptr<Process> watched = process;
            process->watch = ProcessReaper::shared().watch(pid, -1, -1, [watched](ProcessReaper::Outcome outcome) {
                if (auto alive = watched.lock()) alive->exited(outcome.waitStatus);
            });
            auto self = weak.lock();
            // A superseded run must not overwrite the process of a newer one.
            if (self && generation == self->prewarmGeneration_) self->activeProcess_ = process;
            if (isCancelled()) process->terminate();

            auto onCancel = [process] { process->terminate(); };
            auto waitBody = [process](CheckedContinuation<int> continuation) { process->await(std::move(continuation)); };
            // A lambda coroutine reads its captures from the closure object, not from its own
            // frame, so waiting has to stay in scope until the await below is over.
            auto waiting = [waitBody]() -> Task<int> { co_return co_await withCheckedContinuation<int>(waitBody); };
            auto waitTask = waiting();
            // Cancellation only sends SIGTERM; the wait still lasts until the exit is reported.
            // The check that follows then turns a cancelled run into a failure instead of a
            // completion.
            const int waitStatus = co_await withTaskCancellationHandler(std::move(waitTask), onCancel);
            checkCancellation();
            vlog(VLogLevel::debug, "WhisperPrewarmer: Completed for {} with status {}", modelID,
                                  statusOf(waitStatus));
            // Reaching the exit uncancelled counts as success, whatever the exit status.
            succeeded = true;
        }
    } catch (...) {
        // The exception is kept for later because a coroutine cannot co_await inside a catch
        // handler, and the span has yet to be ended.
        failure = std::current_exception();
    }
    if (failure) {
        vlog(VLogLevel::warning, "WhisperPrewarmer: Pre-warming failed: {}",
                                errorDescription(failure));
    }
    co_await VTraceCollector::shared().endSpan(span, succeeded ? VTraceSpan::SpanStatus::success
                                                               : VTraceSpan::SpanStatus::error);
    if (wroteSomething) {
        try {
            // After an early failure the file may not exist; an exception from the removal is
            // swallowed so that finishing still takes place.
            FileSystemActor::shared().fileManager().removeItem(silence);
        } catch (const std::exception&) {
        }
    }
    // A failed write can leave this coroutine on the I/O executor, so the state is reset in a task
    // of its own on the main actor.
    auto finish = [weak, generation]() -> Task<void> {
        if (auto self = weak.lock()) self->finishPrewarm(generation);
        co_return;
    };
    spawn(MainActor::executor(), std::move(finish));
}

void RealWhisperPrewarmer::finishPrewarm(std::uint64_t generation) {
    if (generation != prewarmGeneration_ || !isPrewarming_) return;
    activeProcess_.reset();
    prewarmTask_.reset();
    isPrewarming_ = false;
    // Called last, with the state already cleared, so a callback that asks for another warm-up is
    // not turned away by isPrewarming_.
    if (onPrewarmFinished) onPrewarmFinished();
}

void RealWhisperPrewarmer::stop() {
    // Raised first, so that whatever the old run still does is out of date. stop() does not wait
    // for the program to exit: a new warm-up may start while the old run is still removing its own
    // silent file.
    ++prewarmGeneration_;
    if (prewarmTask_) {
        prewarmTask_->cancel();
        prewarmTask_.reset();
    }
    if (activeProcess_ && activeProcess_->watch && !activeProcess_->watch->isReaped()) {
        vlog(VLogLevel::debug, "WhisperPrewarmer: Terminating active pre-warming process");
        activeProcess_->terminate();
    }
    activeProcess_.reset();
    isPrewarming_ = false;
}

} // namespace voxlet
