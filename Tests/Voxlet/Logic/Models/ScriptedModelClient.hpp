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
                                          std::string what, std::optional<std::string> whisperName) {
        s->calls.push_back("ensure " + what);
        if (s->ensureTakes.count() > 0) {
            try {
                co_await clock->sleep(s->ensureTakes);
            } catch (const concurrency::CancellationError&) {
                s->calls.push_back("ensure " + what + " cancelled");
                throw;
            }
        }
        if (s->ensureError) throw *s->ensureError;
        if (s->ensureThrowsOther) throw std::runtime_error(*s->ensureThrowsOther);
        if (s->ensureLeavesFilesMissing) co_return;
        if (whisperName) {
            s->artifacts[*whisperName].hasBinary = true;
        } else {
            s->parakeetOnDisk = true;
        }
    }

    ModelManagerClient client() const {
        auto c = testValue<ModelManagerClient>();
        auto s = script;
        auto k = clock;
        c.ensureWhisperModel = [s, k](WhisperModel model) { return ensure(s, k, model.name, model.name); };
        c.ensureParakeetModels = [s, k] { return ensure(s, k, "parakeet", std::nullopt); };
        c.refreshDownloadedModels = [s]() -> concurrency::Task<void> {
            s->calls.push_back("refreshDownloadedModels");
            co_return;
        };
        c.whisperModelArtifacts = [s](WhisperModel model) -> concurrency::Task<WhisperModelArtifacts> {
            s->calls.push_back("artifacts " + model.name);
            const auto found = s->artifacts.find(model.name);
            co_return found == s->artifacts.end() ? WhisperModelArtifacts{} : found->second;
        };
        c.isParakeetDownloaded = [s]() -> concurrency::Task<bool> {
            s->calls.push_back("isParakeetDownloaded");
            co_return s->parakeetOnDisk;
        };
        c.getAvailableLanguages = [s](std::string engine) -> concurrency::Task<std::vector<TranscriptionLanguage>> {
            s->calls.push_back("languages " + engine);
            co_return engine == "whisper" ? s->whisperLanguages : std::vector<TranscriptionLanguage>{};
        };
        c.statusStream = [s] {
            auto [stream, continuation] = concurrency::AsyncStream<ModelState>::makeStream();
            s->statusFeeds.push_back(continuation);
            return std::move(stream);
        };
        c.downloadProgressStream = [s] {
            auto [stream, continuation] = concurrency::AsyncStream<DownloadProgressUpdate>::makeStream();
            s->progressFeeds.push_back(continuation);
            return std::move(stream);
        };
        c.cancelDownloads = [s]() -> concurrency::Task<void> {
            s->calls.push_back("cancelDownloads");
            co_return;
        };
        return c;
    }
};

} // namespace voxlet::app::test
