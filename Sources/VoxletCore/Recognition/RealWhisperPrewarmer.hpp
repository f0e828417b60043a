#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Models/WhisperPrewarmer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {

class Config;

// The pre-warmer of the process: runs the whisper program once in the
// background on 0.1 s of silence, so that the program and the model file
// have been loaded before the first real Whisper run. Build one per process
// (the composition root does) and share it. Its state lives on the main
// actor, where every member is called.
//
// A warm-up writes its own silent file (named after the process and the
// warm-up's generation, so a stopped warm-up's clean-up cannot delete the
// next one's), starts the program with an argument vector (no shell) in a
// process group of its own with its output sent to the null device, and
// waits for it through the process reaper. stop() makes any later result
// of the running warm-up count for nothing and sends its process group
// SIGTERM; the reaper reaps it.
class VOXLET_CORE_EXPORT RealWhisperPrewarmer final : public WhisperPrewarmer,
                                                     public std::enable_shared_from_this<RealWhisperPrewarmer> {
public:
    // Makes the model's Core ML encoder folder usable (true) or hides it.
    using ApplyCoreMLPath = std::function<concurrency::Task<void>(bool useCoreML, std::string modelID)>;

    // `config` is read by a warm-up that brings no settings of its own;
    // `isRunningTests` says whether the process is a test run, where
    // warm-ups are skipped unless allowed.
    static std::shared_ptr<RealWhisperPrewarmer> make(std::shared_ptr<Config> config,
                                                      ApplyCoreMLPath applyCoreMLPathForModel, bool isRunningTests);
    ~RealWhisperPrewarmer() override;

    void prewarm(const std::string& modelID, std::shared_ptr<Config> appConfig = nullptr,
                 std::optional<std::filesystem::path> whisperBinaryPathOverride = std::nullopt) override;
    void stop() override;

    bool isPrewarming() const noexcept { return isPrewarming_; }
    void setIsPrewarming(bool value) noexcept { isPrewarming_ = value; }
    // Lets warm-ups run while the process is a test run.
    bool allowInTests = false;
    // Called after a warm-up that ends normally (not after stop()).
    std::function<void()> onPrewarmFinished;
    // The process id of the current warm-up's program, while it runs.
    std::optional<int> activeProcessIdentifier() const;
    const std::optional<concurrency::TaskHandle<void>>& prewarmTask() const noexcept { return prewarmTask_; }
    std::uint64_t prewarmGeneration() const noexcept { return prewarmGeneration_; }

    // The silent file of one warm-up in `folder`.
    static std::filesystem::path silentFile(const std::filesystem::path& folder, std::uint64_t generation);

    struct Process; // the running program, as the process reaper watches it

private:
    RealWhisperPrewarmer(std::shared_ptr<Config> config, ApplyCoreMLPath apply, bool isRunningTests);
    concurrency::Task<void> run(std::uint64_t generation, std::string modelID, std::filesystem::path modelPath,
                                std::filesystem::path temporaryFolder, std::optional<std::filesystem::path> binary);
    void finishPrewarm(std::uint64_t generation);

    std::shared_ptr<Config> config_;
    ApplyCoreMLPath applyCoreMLPathForModel_;
    const bool isRunningTests_;
    bool isPrewarming_ = false;
    std::shared_ptr<Process> activeProcess_;
    std::optional<concurrency::TaskHandle<void>> prewarmTask_;
    std::uint64_t prewarmGeneration_ = 0;
};

} // namespace voxlet
