#pragma once

#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/TestClock.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {

// A model store client the test scripts: what is on disk, how an ensure call
// ends and how long it takes (on a test clock), which languages Whisper
// offers; it logs every call and feeds the streams the test yields into.
struct ScriptedModelClient {
    struct Script {
        std::map<std::string, WhisperModelArtifacts> artifacts; // by size name; none: nothing on disk
        bool parakeetOnDisk = false;
        // How an ensure call ends: with this error, or else the files land
        // (unless `ensureLeavesFilesMissing`).
        std::optional<ModelError> ensureError;
        std::optional<std::string> ensureThrowsOther; // a non-model error with this text
        bool ensureLeavesFilesMissing = false;
        std::chrono::seconds ensureTakes{0};
        std::vector<TranscriptionLanguage> whisperLanguages{{"auto", "Auto-Detect"}, {"en", "English"}};
        std::vector<std::string> calls;
        std::vector<concurrency::AsyncStream<ModelState>::Continuation> statusFeeds;
        std::vector<concurrency::AsyncStream<DownloadProgressUpdate>::Continuation> progressFeeds;
    };

    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();

    // The calls logged since the last take, and forgets them.
    std::vector<std::string> takeCalls() { return std::exchange(script->calls, {}); }

    static concurrency::Task<void> ensure(std::shared_ptr<Script> s, std::shared_ptr<concurrency::TestClock> clock,
                                          std::string what, std::optional<std::string> whisperName);

    ModelManagerClient client() const;
};

} // namespace voxlet::app::test
