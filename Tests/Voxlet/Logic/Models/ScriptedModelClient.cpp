/*
 * Builds a model manager client that answers from a script held in shared memory. The closures
 * hold the script, and where needed the test clock, by shared pointer, so a test can change the
 * script after handing the client out and the next call sees it. Asynchronous calls note
 * themselves in the log before answering; the two stream functions instead store a continuation
 * for the test to yield into.
 */
#include "ScriptedModelClient.hpp"

#include "Concurrency/CancellationError.hpp"

#include <stdexcept>
#include <utility>

namespace voxlet::app::test {

// A coroutine, so its parameters are taken by value: the frame then owns them while it waits on
// the clock. The outcomes are tried in a fixed order, with ensureError ahead of ensureThrowsOther,
// and both ahead of leaving the files missing.
concurrency::Task<void> ScriptedModelClient::ensure(std::shared_ptr<Script> s,
                                                   std::shared_ptr<concurrency::TestClock> clock, std::string what,
                                                   std::optional<std::string> whisperName) {
    s->calls.push_back("ensure " + what);
    // With no scripted duration the call finishes without the test having to advance the clock.
    if (s->ensureTakes.count() > 0) {
        try {
            co_await clock->sleep(s->ensureTakes);
        } catch (const concurrency::CancellationError&) {
            s->calls.push_back("ensure " + what + " cancelled");
            // Rethrown so the awaiting side still sees the cancellation; the files do not land.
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

ModelManagerClient ScriptedModelClient::client() const {
    auto c = testValue<ModelManagerClient>();
    // Local copies let the closures capture the shared pointers rather than this, so they do not
    // depend on this object's lifetime.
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
        // Each call makes a new stream, so the feeds line up with the subscriptions in the order
        // they were made.
        s->statusFeeds.push_back(continuation);
        // A structured binding is not moved from implicitly on return, hence the explicit move.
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

} // namespace voxlet::app::test
