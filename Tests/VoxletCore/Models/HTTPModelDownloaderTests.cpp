/*
 * Runs the model downloader against a local HTTP host whose answers can be bent by fault rules,
 * and checks the files on disk, the error returned and the requests sent. A download writes to a
 * temporary file beside the destination, may sample the head of a kept part and resume behind it,
 * checks size and digest, and then moves the file into place. Tests register a file, prepare the
 * temporary file, set faults, download, and read the host's request log. Derived fixtures put
 * hooks under the file operations or fetch the manifest.
 */
#include "VoxletCore/Extensions/DecodingError.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp" // the foundation tests' file manager with hooks
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Platform/HTTPTransfer.hpp"
#include "VoxletCore/Models/ModelError.hpp"

#include "ModelHost.hpp"
#include "ModelTestPrinters.hpp"
#include "Support/TestEnvironment.hpp"
#include "TaskTesting.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <fstream>
#include <mutex>
#include <sstream>

namespace voxlet {
namespace {

using namespace concurrency;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::int64_t MiB = 1024 * 1024;

// A missing file reads as an empty string instead of raising an error, so a comparison with real
// content simply fails.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates missing parent folders and replaces earlier content. The stream is a temporary object,
// so the file is closed when the statement ends and can be read at once.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The progress values one download reported.
class ProgressLog {
public:
    // The handler keeps a pointer to this log, so the log has to outlive the download that reports
    // to it. The lock allows calls from a thread other than the test's.
    ModelDownloading::ProgressHandler handler() {
        return [this](std::int64_t bytes) {
            std::lock_guard lock(mutex_);
            values_.push_back(bytes);
        };
    }
    // Returns a copy taken under the lock, which lets a test poll the values while the transfer is
    // still running.
    std::vector<std::int64_t> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int64_t> values_;
};

// Gives each test its own host, an empty models folder and a downloader that talks to that host.
class HTTPModelDownloaderTests : public testing::Test {
protected:
    // The host comes first because its port goes into the downloader's configuration.
    void SetUp() override {
        host = std::make_unique<test::ModelHost>(test::freshFolder("host"), test::ModelHost::Options{"lamp-oak"});
        modelsDir = test::freshFolder("models");
        // The configuration of a test run: local test mode, with the test
        // set-up's key and port.
        auto configuration = ModelDownloaderConfiguration::live(
            {{"LOCAL_S3_PORT", std::to_string(host->port())}}, true, std::nullopt, "session-under-test");
        downloader = std::make_unique<HTTPModelDownloader>(std::move(configuration));
    }

    // A file on the host and the options the model store would pass for it.
    DownloadOptions addFile(const std::string& key, std::int64_t size, std::uint32_t seed = 1) {
        // The host reports the digest of the bytes it made, and the same digest serves twice: in
        // quotes as the entity tag sent with If-Range, and plain as the MD5 the finished file must
        // have.
        const auto md5 = host->addFile(key, size, seed);
        return DownloadOptions(size, "\"" + md5 + "\"", false, md5);
    }

    // Key, options and handler are captured by value because the transfer goes on after this
    // function has returned. Without a progress log the handler does nothing.
    auto startDownload(const std::string& key, DownloadOptions options, ProgressLog* progress = nullptr) {
        auto handler = progress ? progress->handler() : ModelDownloading::ProgressHandler([](std::int64_t) {});
        auto call = [this, key, options, handler]() -> Task<void> {
            co_await downloader->downloadFile(key, modelsDir / key, options, handler);
        };
        return test::startTask(call);
    }

    // Waits for the end of the download, and an error of the download comes out of this call as an
    // exception.
    void download(const std::string& key, DownloadOptions options, ProgressLog* progress = nullptr) {
        test::finish(startDownload(key, std::move(options), progress));
    }

    // The error a download ends with (none when it succeeds).
    std::exception_ptr downloadError(const std::string& key, DownloadOptions options) {
        // Turns the thrown error into a value, so one test can compare several failures in a loop.
        try {
            download(key, std::move(options));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // The suffix is added to the full name, so models/a.bin goes through models/a.bin.tmp. Tests
    // write to this path to play an interrupted download.
    std::filesystem::path temporary(const std::string& key) const { return modelsDir / (key + ".tmp"); }
    std::string hostBytes(const std::string& key) const { return readFile(host->root() / key); }

    // Leaves out the requests for bytes 0 to 8191, the 8192 bytes of the head sample. What remains
    // are transfers, with a range when resumed and without one when started from the first byte.
    std::vector<json> transfersOf(const std::string& key) const {
        std::vector<json> transfers;
        for (auto& request : host->requests(key)) {
            const auto range = request["headers"].value("range", "");
            if (range != "bytes=0-8191") {
                transfers.push_back(std::move(request));
            }
        }
        return transfers;
    }
    // The counterpart of transfersOf: just the requests for the first 8 KiB, by which the
    // downloader compares a kept part with the remote file.
    std::vector<json> headSamplesOf(const std::string& key) const {
        std::vector<json> samples;
        for (auto& request : host->requests(key)) {
            if (request["headers"].value("range", "") == "bytes=0-8191") {
                samples.push_back(std::move(request));
            }
        }
        return samples;
    }

    std::unique_ptr<test::ModelHost> host;
    std::filesystem::path modelsDir;
    // Declared after the host, so it is destroyed before the server it talks to.
    std::unique_ptr<HTTPModelDownloader> downloader;
};

std::string md5OfFile(const std::filesystem::path& path) { return test::md5sum(path); }

// Unwraps the expected error type for a comparison. Success or another standard exception is
// recorded as a test failure, and the value returned then is a filler.
ModelError modelError(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const ModelError& modelError) {
        return modelError;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "not a ModelError: " << other.what();
    }
    ADD_FAILURE() << "no error";
    return ModelError::unknown("none");
}

TEST_F(HTTPModelDownloaderTests, DownloadsIntoPlaceThroughTheTemporaryFile) {
    const auto options = addFile("models/parakeet/vocab.txt", 300000);
    ProgressLog progress;
    download("models/parakeet/vocab.txt", options, &progress);
    EXPECT_EQ(readFile(modelsDir / "models/parakeet/vocab.txt"), hostBytes("models/parakeet/vocab.txt"));
    EXPECT_FALSE(std::filesystem::exists(temporary("models/parakeet/vocab.txt")));
    ASSERT_FALSE(progress.values().empty());
    // The last progress value equals the file size, so a caller can take it as completion.
    EXPECT_EQ(progress.values().back(), 300000);
    const auto transfers = transfersOf("models/parakeet/vocab.txt");
    ASSERT_EQ(transfers.size(), 1u);
    // A fresh download asks for the whole file and sends no Range header.
    EXPECT_FALSE(transfers[0]["headers"].contains("range"));
}

TEST_F(HTTPModelDownloaderTests, EveryRequestCarriesTheTestKeyAndOneSessionIdentifier) {
    auto options = addFile("models/a.bin", 6 * MiB);
    // A 1 MiB part of a 6 MiB file brings out the request kinds in one test: the manifest, then a
    // head sample, then the resumed transfer.
    writeFile(temporary("models/a.bin"), hostBytes("models/a.bin").substr(0, MiB));
    auto fetched = test::finish(test::startTask([this]() -> Task<std::vector<ManifestItem>> {
        co_return co_await downloader->fetchManifest();
    }));
    EXPECT_FALSE(fetched.empty());
    download("models/a.bin", options);

    const auto requests = host->requests();
    ASSERT_EQ(requests.size(), 3u) << "manifest, head sample, transfer";
    for (const auto& request : requests) {
        // Integer division keeps the hundreds, so 200 for whole answers and 206 for partial ones
        // both pass.
        EXPECT_EQ(request["status"].get<int>() / 100, 2) << request.dump();
        EXPECT_EQ(request["headers"].value("x-vx-auth-key", ""), "lamp-oak");
        EXPECT_EQ(request["headers"].value("x-vx-session-id", ""), "session-under-test");
    }
}

TEST_F(HTTPModelDownloaderTests, ARealHostNeverReceivesTheTestHeaders) {
    // Built by hand without a key. The session id is set all the same, to show that it stays out
    // of the headers when there is no key.
    ModelDownloaderConfiguration configuration;
    configuration.baseURL = host->baseURL();
    configuration.sessionId = "S";
    HTTPModelDownloader plain(configuration); // no key: the configuration of the real host
    auto options = addFile("models/a.bin", 1000);
    auto call = [&]() -> Task<void> { co_await plain.downloadFile("models/a.bin", modelsDir / "a.bin", options, {}); };
    EXPECT_THROW(test::finish(test::startTask(call)), ModelError) << "the test host refuses requests without its key";
    const auto requests = host->requests("models/a.bin");
    // A single logged request also shows that the refused download was not tried again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]["headers"].contains("x-vx-auth-key"));
    EXPECT_FALSE(requests[0]["headers"].contains("x-vx-session-id"));
}

TEST_F(HTTPModelDownloaderTests, ErrorStatusesFailAndKeepOrRemoveThePartialFileAsTheRulesSay) {
    struct Case {
        int status;
        ModelError error;
        bool partialKept;
    };
    // The 416 stands last because the retry after the loop relies on the state it leaves. Unlike
    // the other answers it says that the requested range does not fit the file, so the partial
    // file goes.
    const Case cases[] = {
        {500, ModelError::networkError("HTTP 500"), true},
        {404, ModelError::networkError("HTTP 404"), true},
        {403, ModelError::networkError("HTTP 403"), true},
        {302, ModelError::networkError("HTTP 302"), true}, // redirects are not followed in test mode
        {416, ModelError::rangeNotSatisfiable(), false},
    };
    // At 200000 bytes the file is below the size from which downloads resume, so no head sample
    // comes first and the transfer itself meets the fault.
    const auto options = addFile("models/a.bin", 200000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        writeFile(temporary("models/a.bin"), "partial bytes");
        host->setFaults({{{"path", "models/a.bin"}, {"status", c.status}}});
        EXPECT_EQ(modelError(downloadError("models/a.bin", options)), c.error);
        EXPECT_EQ(std::filesystem::exists(temporary("models/a.bin")), c.partialKept);
        if (c.partialKept) {
            EXPECT_EQ(readFile(temporary("models/a.bin")), "partial bytes");
        }
        // A failed download must not leave something at the final path that could pass for a
        // finished model.
        EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/a.bin"));
    }
    // After the 416 the next attempt starts from the first byte.
    host->clearFaults();
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
}

TEST_F(HTTPModelDownloaderTests, PartialAnswersWhoseRangeDoesNotFitFail) {
    const std::int64_t size = 6 * MiB;
    auto options = addFile("models/a.bin", size);
    // The kept part is 1 MiB, so the resumed transfer starts at byte 1048576 and a fitting answer
    // reads bytes 1048576-6291455/6291456.
    const std::string head = hostBytes("models/a.bin").substr(0, MiB);
    const std::string end = std::to_string(size - 1);
    const std::string total = std::to_string(size);
    struct Case {
        json fault;
        ModelError error;
    };
    // The first three answers do not confirm the offset: a range from 0, no header, and a value
    // without a total, which does not parse. The next two start correctly but end one byte early
    // or name a total one byte too large. In the last one the body is shorter than promised.
    const Case cases[] = {
        {{{"contentRange", "bytes 0-" + end + "/" + total}}, ModelError::unknown("Resume offset mismatch")},
        {{{"omitContentRange", true}}, ModelError::unknown("Resume offset mismatch")},
        {{{"contentRange", "bytes 1048576-" + end}}, ModelError::unknown("Resume offset mismatch")},
        {{{"contentRange", "bytes 1048576-" + std::to_string(size - 2) + "/" + total}},
         ModelError::unknown("Incomplete Content-Range")},
        {{{"contentRange", "bytes 1048576-" + end + "/" + std::to_string(size + 1)}},
         ModelError::unknown("Incomplete Content-Range")},
        {{{"shortBody", 1000}}, ModelError::unknown("Incomplete range response")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        writeFile(temporary("models/a.bin"), head);
        // Copied because the table is constant. The rule must apply once, to the transfer.
        auto fault = c.fault;
        fault["path"] = "models/a.bin";
        fault["times"] = 1;
        // The first request is the head sample, let through untouched by the
        // first rule; the second rule shapes the transfer's answer.
        host->setFaults({{{"path", "models/a.bin"}, {"times", 1}, {"headers", json::object()}}, fault});
        EXPECT_EQ(modelError(downloadError("models/a.bin", options)), c.error);
        EXPECT_TRUE(std::filesystem::exists(temporary("models/a.bin"))) << "the partial file is kept";
    }
}

TEST_F(HTTPModelDownloaderTests, PartialAnswerWithoutTotalNeedsTheRequiredSize) {
    host->addFile("models/a.bin", 100);
    // The host answers an unranged request with a partial answer. Bytes 0-99 are in fact the whole
    // file, but with a total of * and no required size nothing tells the downloader so.
    host->setFaults({{{"path", "models/a.bin"}, {"partial", true}, {"contentRange", "bytes 0-99/*"}}});
    EXPECT_EQ(modelError(downloadError("models/a.bin", DownloadOptions(std::nullopt, std::nullopt, false, std::nullopt))),
              ModelError::unknown("Incomplete Content-Range"));
}

TEST_F(HTTPModelDownloaderTests, BodyShorterThanTheRequiredSizeFails) {
    auto options = addFile("models/a.bin", 1000);
    // The host holds 1000 bytes while 1200 are demanded, and with the digest removed the size
    // check alone decides.
    options.requiredSize = 1200;
    options.md5.reset();
    // Announced shorter: the required size cannot be met, so nothing of the
    // file is kept, also not what an earlier transfer left.
    writeFile(temporary("models/a.bin"), "left by an earlier transfer");
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)),
              ModelError::unknown("Announced size 1000 differs from the expected 1200 bytes"));
    EXPECT_FALSE(std::filesystem::exists(temporary("models/a.bin")));
    // Ending early without a length (a cut looks the same): kept for a resume.
    host->setFaults({{{"path", "models/a.bin"}, {"noLength", true}}});
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)),
              ModelError::unknown("Incomplete download: received 1000 of 1200 bytes"));
    // The 1000 bytes received stay, unlike after the announced mismatch above, because a missing
    // length leaves open whether the rest can still come.
    EXPECT_EQ(std::filesystem::file_size(temporary("models/a.bin")), 1000u);
}

TEST_F(HTTPModelDownloaderTests, ATemporaryFileThatCannotBeOpenedFailsWithTheSystemsError) {
    const auto options = addFile("models/a.bin", 1000);
    std::filesystem::create_directories(temporary("models/a.bin")); // a folder where the file should go
    writeFile(modelsDir / "models/a.bin", "old");
    EXPECT_THROW(download("models/a.bin", options), std::system_error);
    // The old model at the destination survives a download that could not even open its temporary
    // file.
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), "old");
}

TEST_F(HTTPModelDownloaderTests, OnlyFilesOfAtLeastFiveMebibytesResume) {
    struct Case {
        std::int64_t size;
        bool resumes;
    };
    // The two sizes lie on either side of the limit: 5242879 bytes start over, 5242880 bytes
    // resume.
    for (const Case c : {Case{5 * MiB - 1, false}, Case{5 * MiB, true}}) {
        SCOPED_TRACE(c.size);
        // The size doubles as the seed, so the second round gets different content and cannot pass
        // with the file left by the first.
        auto options = addFile("models/a.bin", c.size, static_cast<std::uint32_t>(c.size));
        writeFile(temporary("models/a.bin"), hostBytes("models/a.bin").substr(0, 1000));
        // The host's log grows over both rounds, so requests are counted as a difference.
        const auto before = host->requests("models/a.bin").size();
        download("models/a.bin", options);
        EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
        const auto transfers = transfersOf("models/a.bin");
        const auto& last = transfers.back();
        if (c.resumes) {
            EXPECT_EQ(last["headers"].value("range", ""), "bytes=1000-");
            // If-Range makes the range conditional: the host sends the rest only if its file still
            // has this tag.
            EXPECT_EQ(last["headers"].value("if-range", ""), *options.etag);
            EXPECT_EQ(host->requests("models/a.bin").size() - before, 2u) << "a head sample, then the transfer";
        } else {
            EXPECT_FALSE(last["headers"].contains("range"));
            EXPECT_EQ(host->requests("models/a.bin").size() - before, 1u);
        }
    }
}

TEST_F(HTTPModelDownloaderTests, ResumeAfterACutAtSixMebibytesFinishesWithTheRightDigest) {
    auto options = addFile("models/whisper/ggml-tiny.bin", 9 * MiB);
    // The connection breaks after 6 MiB, which is 6291456 bytes, and does so once. The second
    // attempt must therefore ask for bytes=6291456- and gets the remaining 3 MiB.
    host->setFaults({{{"path", "models/whisper/ggml-tiny.bin"}, {"times", 1}, {"cutAfter", 6 * MiB}}});
    const auto first = downloadError("models/whisper/ggml-tiny.bin", options);
    ASSERT_TRUE(first);
    // A broken connection comes out as a transport error and not as a ModelError, and the bytes
    // received so far stay on disk.
    EXPECT_THROW(std::rethrow_exception(first), HTTPTransportError);
    EXPECT_EQ(std::filesystem::file_size(temporary("models/whisper/ggml-tiny.bin")), static_cast<std::uintmax_t>(6 * MiB));

    ProgressLog progress;
    download("models/whisper/ggml-tiny.bin", options, &progress);
    // The digest covers the whole file, so it would expose a gap or an overlap at the point where
    // the two transfers meet.
    EXPECT_EQ(test::md5sum(modelsDir / "models/whisper/ggml-tiny.bin"), *options.md5);
    EXPECT_EQ(transfersOf("models/whisper/ggml-tiny.bin").back()["headers"].value("range", ""), "bytes=6291456-");
    EXPECT_GT(progress.values().front(), 6 * MiB) << "progress counts the bytes already on disk";
    EXPECT_EQ(progress.values().back(), 9 * MiB);
}

TEST_F(HTTPModelDownloaderTests, AHostIgnoringTheRangeRewritesTheFileFromItsStart) {
    auto options = addFile("models/a.bin", 6 * MiB);
    writeFile(temporary("models/a.bin"), hostBytes("models/a.bin").substr(0, 2 * MiB));
    // Without a limit on its use, this rule shapes the head sample as well as the transfer.
    host->setFaults({{{"path", "models/a.bin"}, {"ignoreRange", true}}});
    ProgressLog progress;
    download("models/a.bin", options, &progress);
    // The whole body arrives although the rest was asked for. Appending it to the 2 MiB on disk
    // would give 8 MiB, so the file has to be rewritten from its start.
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    // Counting on from the kept part would make the first value larger than 2 MiB.
    EXPECT_LT(progress.values().front(), MiB) << "progress restarts near 0";
}

TEST_F(HTTPModelDownloaderTests, AChangedRemoteFileIsSentWholeThroughIfRange) {
    auto options = addFile("models/a.bin", 6 * MiB);
    writeFile(temporary("models/a.bin"), hostBytes("models/a.bin").substr(0, 2 * MiB));
    // A tag the host does not know. By the rules of If-Range the host then ignores the range and
    // sends the whole file with status 200 instead of 206.
    options.etag = "\"an older version\"";
    options.md5.reset();
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    const auto transfer = transfersOf("models/a.bin").back();
    EXPECT_EQ(transfer["headers"].value("if-range", ""), "\"an older version\"");
    EXPECT_EQ(transfer["status"], 200);
}

TEST_F(HTTPModelDownloaderTests, AHeadMismatchRestartsFromTheFirstByte) {
    auto options = addFile("models/a.bin", 6 * MiB);
    writeFile(temporary("models/a.bin"), test::patternBytes(2 * MiB, 99)); // another file's bytes
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    // The sample showed different bytes in the first 8 KiB, so the kept 2 MiB are given up and the
    // transfer asks for the whole file.
    EXPECT_FALSE(transfersOf("models/a.bin").back()["headers"].contains("range"));
}

TEST_F(HTTPModelDownloaderTests, FailedHeadSamplingStillResumesFromTheBytesOnDisk) {
    auto options = addFile("models/a.bin", 6 * MiB);
    // Two ways for sampling to fail without an answer: an error status, and a connection cut after
    // 100 of the 8192 bytes.
    for (const json& fault : {json{{"status", 500}}, json{{"cutAfter", 100}}}) {
        SCOPED_TRACE(fault.dump());
        writeFile(temporary("models/a.bin"), hostBytes("models/a.bin").substr(0, MiB));
        auto rule = fault;
        rule["path"] = "models/a.bin";
        // The sample is the first request of the download, so a rule used once hits it and leaves
        // the transfer alone.
        rule["times"] = 1;
        host->setFaults({rule});
        download("models/a.bin", options);
        EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
        // Failed sampling proves nothing against the kept part, so all of its 1 MiB is used. Only
        // a real difference leads to a restart.
        EXPECT_EQ(transfersOf("models/a.bin").back()["headers"].value("range", ""), "bytes=1048576-");
    }
}

TEST_F(HTTPModelDownloaderTests, ACompleteTemporaryFileCostsNoRequest) {
    auto options = addFile("models/a.bin", 6 * MiB);
    // All bytes are there already and the digest can vouch for them, so the file just needs
    // checking and moving.
    writeFile(temporary("models/a.bin"), hostBytes("models/a.bin"));
    host->setFaults({{{"path", "*"}, {"status", 500}}}); // any request would fail
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    EXPECT_EQ(transfersOf("models/a.bin").size(), 0u);
}

TEST_F(HTTPModelDownloaderTests, ALargerTemporaryFileIsDiscarded) {
    auto options = addFile("models/a.bin", 6 * MiB);
    // Eight bytes more than the required size: such a file cannot be the beginning of the remote
    // one, so there is no offset to resume from.
    writeFile(temporary("models/a.bin"), hostBytes("models/a.bin") + "trailing");
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    EXPECT_FALSE(transfersOf("models/a.bin").back()["headers"].contains("range"));
}

TEST_F(HTTPModelDownloaderTests, AFullSizeFileWithABadDigestIsDiscardedAndFetchedAgain) {
    auto options = addFile("models/a.bin", 6 * MiB);
    writeFile(modelsDir / "models/a.bin", "the old, valid model");
    // Full size, the right head (so head sampling passes), wrong bytes after it.
    writeFile(temporary("models/a.bin"), hostBytes("models/a.bin").substr(0, 8192) + test::patternBytes(6 * MiB - 8192, 7));
    // The size is complete, so nothing is transferred, and the digest finds the wrong bytes.
    // Removing the temporary file matters, because a kept one would fail the same way on the next
    // attempt.
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)), ModelError::integrityFailure("models/a.bin"));
    EXPECT_FALSE(std::filesystem::exists(temporary("models/a.bin")));
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), "the old, valid model") << "the destination is untouched";

    // With the damaged file gone, the same call now starts from the first byte and succeeds.
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
}

TEST_F(HTTPModelDownloaderTests, AFullSizeFileWithNothingToVerifyItIsFetchedAgain) {
    auto options = addFile("models/a.bin", 6 * MiB);
    // Without digest and tag the right size is the sole evidence, and wrong bytes of the right
    // length have that too. The file is therefore fetched again rather than accepted.
    options.md5.reset();
    options.etag.reset();
    writeFile(temporary("models/a.bin"), test::patternBytes(6 * MiB, 7));
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    ASSERT_EQ(transfersOf("models/a.bin").size(), 1u);
    EXPECT_FALSE(transfersOf("models/a.bin")[0]["headers"].contains("range"));
}

TEST_F(HTTPModelDownloaderTests, DigestsAreComparedExactly) {
    auto options = addFile("models/a.bin", 1000);
    std::string upper = *options.md5;
    for (auto& c : upper) {
        // The cast to unsigned char is required: toupper is undefined for negative values other
        // than EOF, and plain char may be signed.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    options.md5 = upper;
    // The bytes are right and just the letter case of the digest differs, yet the download fails.
    // Expected digests therefore have to be given in lower case.
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)), ModelError::integrityFailure("models/a.bin"));
}

TEST_F(HTTPModelDownloaderTests, ForcedRestartDiscardsThePartialFile) {
    auto options = addFile("models/a.bin", 6 * MiB);
    writeFile(temporary("models/a.bin"), hostBytes("models/a.bin").substr(0, MiB));
    options.forceRestart = true;
    download("models/a.bin", options);
    // A forced restart has no kept part to compare, so it saves the head sample as well.
    EXPECT_TRUE(headSamplesOf("models/a.bin").empty());
    EXPECT_FALSE(transfersOf("models/a.bin").back()["headers"].contains("range"));
}

TEST_F(HTTPModelDownloaderTests, AnExistingDestinationIsReplaced) {
    auto options = addFile("models/a.bin", 1000);
    writeFile(modelsDir / "models/a.bin", "old");
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
}

TEST_F(HTTPModelDownloaderTests, CancellingMidTransferReturnsPromptlyAndKeepsThePartialFile) {
    auto options = addFile("models/a.bin", 6 * MiB);
    // The first pace sends 96 pieces of 64 KiB, 0.05 s apart, so the cancel falls between arriving
    // data. The second sends 2 MiB and then nothing, so the cancel has to end a read that would
    // otherwise wait for a minute.
    for (const json& pace : {json{{"trickle", {{"chunk", 65536}, {"interval", 0.05}}}},
                             json{{"stallAfter", 2 * MiB}, {"stallSeconds", 60}}}) {
        SCOPED_TRACE(pace.dump());
        auto rule = pace;
        rule["path"] = "models/a.bin";
        rule["times"] = 1;
        host->setFaults({rule});
        // Nothing may be left from the round before: with a kept part the download would resume
        // and the progress would not start near 0.
        std::filesystem::remove(temporary("models/a.bin"));
        ProgressLog progress;
        auto handle = startDownload("models/a.bin", options, &progress);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // For the stalling host the test waits until the full 2 MiB have been reported, so the
        // cancel comes in the silent phase. For the trickling one the first byte is enough.
        while (progress.values().empty() || progress.values().back() < (pace.contains("stallAfter") ? 2 * MiB : 1)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(300ms);
        handle.cancel();
        // Promptly: long before the stalled server would send again (60 s)
        // or the trickle would end (4 s on). How fast is for the download
        // benchmarks to say: a bound of 200 ms here failed on a machine
        // loaded well past its cores.
        ASSERT_TRUE(test::finishesWithin(handle, 2s));
        EXPECT_THROW(handle.get(), CancellationError);
        const auto kept = std::filesystem::file_size(temporary("models/a.bin"));
        EXPECT_GT(kept, 0u);
        // The last reported value matches the file size, so progress speaks of bytes that are on
        // disk and a resume can build on them.
        EXPECT_EQ(static_cast<std::int64_t>(kept), progress.values().back());

        host->clearFaults();
        download("models/a.bin", options);
        EXPECT_EQ(test::md5sum(modelsDir / "models/a.bin"), *options.md5);
        EXPECT_EQ(transfersOf("models/a.bin").back()["headers"].value("range", ""), "bytes=" + std::to_string(kept) + "-");
        // Cleared for the next round, so its digest check reads a file that round has fetched
        // itself.
        std::filesystem::remove(modelsDir / "models/a.bin");
    }
}

TEST_F(HTTPModelDownloaderTests, ATaskCancelledBeforeTheTransferStartsDownloadsNothing) {
    auto options = addFile("models/a.bin", 1000);
    // With a manually driven main actor installed, the spawned task waits until the test drains
    // it, which makes it certain that the cancel comes first.
    auto main = MainActor::installManual();
    auto call = [this, options]() -> Task<void> {
        co_await downloader->downloadFile("models/a.bin", modelsDir / "models/a.bin", options, {});
    };
    auto handle = spawn(MainActor::executor(), call); // does not run before the main actor is drained
    handle.cancel();
    main->runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.get(), CancellationError);
    // The cancellation is noticed before the host is contacted, so not even a request goes out.
    EXPECT_TRUE(host->requests("models/a.bin").empty());
}

TEST_F(HTTPModelDownloaderTests, AStalledTransferEndsAtTheIdleTimeOut) {
    auto configuration = downloader->configuration();
    // The host stays silent for 30 s, so a limit of one second must strike first. The downloader
    // is rebuilt because it got its configuration when it was constructed.
    configuration.requestTimeout = 1s;
    downloader = std::make_unique<HTTPModelDownloader>(configuration);
    auto options = addFile("models/a.bin", 6 * MiB);
    host->setFaults({{{"path", "models/a.bin"}, {"stallAfter", MiB}, {"stallSeconds", 30}}});
    const auto error = downloadError("models/a.bin", options);
    // Only transport errors are caught here. Another type of exception leaves the test body and
    // makes the test fail.
    try {
        std::rethrow_exception(error);
    } catch (const HTTPTransportError& transport) {
        EXPECT_TRUE(transport.isTimeout()) << transport.what();
    }
    // A time-out counts as an interruption: the 1 MiB that arrived before the stall stays for a
    // resume.
    EXPECT_EQ(std::filesystem::file_size(temporary("models/a.bin")), static_cast<std::uintmax_t>(MiB));
}

TEST_F(HTTPModelDownloaderTests, UnsafeKeysAndAMissingBaseAreRefused) {
    // These keys would leave the models folder or cut the path short. An absolute key replaces the
    // folder when joined with it, and models/../../x climbs one level above it. The third needs
    // its explicit length of 10, since the literal would otherwise end at the embedded null
    // character.
    const std::vector<std::string> keys{"../escape.bin", "/etc/passwd", std::string("models/a\0b", 10), "models/../../x"};
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(modelError(downloadError(key, DownloadOptions())).kind(), ModelError::Kind::unknown);
    }
    // The keys are refused before the network is used.
    EXPECT_TRUE(host->requests().empty());

    // A default configuration has no usable base URL, and both the file download and the manifest
    // fetch must report that with the same error.
    ModelDownloaderConfiguration invalid;
    HTTPModelDownloader noBase(invalid);
    auto call = [&]() -> Task<void> { co_await noBase.downloadFile("models/a.bin", modelsDir / "a.bin", {}, {}); };
    try {
        test::finish(test::startTask(call));
        FAIL();
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::unknown("Invalid base URL"));
    }
    auto manifest = [&]() -> Task<std::vector<ManifestItem>> { co_return co_await noBase.fetchManifest(); };
    try {
        test::finish(test::startTask(manifest));
        FAIL();
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::unknown("Invalid base URL"));
    }
}

// Downloads whose every file call goes through a file manager with hooks.
class HTTPModelDownloaderFileFaultTests : public HTTPModelDownloaderTests {
protected:
    // The base set-up has to run first, since it creates the host and the configuration that is
    // reused here with another file system.
    void SetUp() override {
        HTTPModelDownloaderTests::SetUp();
        fileSystem = std::make_unique<FileSystemActor>(fileManager, clock);
        // The configuration is read from the old downloader before the assignment destroys it.
        downloader = std::make_unique<HTTPModelDownloader>(downloader->configuration(), *fileSystem);
    }
    // The downloader belongs to the base class and would outlive the members below, although it
    // refers to the file system among them. Resetting it here restores the right order.
    void TearDown() override { downloader.reset(); }

    // The host sends the body in small pieces some time apart, so the
    // temporary file takes one write per piece whatever the transport's
    // buffers: a download of `size` bytes makes size / 16 KiB writes.
    void trickleNextTransfer(const std::string& key) {
        // A file of 256 KiB becomes 16 pieces, 5 ms apart. The rule is used up by one request, so
        // a later retry gets the body at full speed.
        host->setFaults({{{"path", key}, {"times", 1}, {"trickle", {{"chunk", 16384}, {"interval", 0.005}}}}});
    }

    // Declared before the file system that uses it, and the clock likewise, so both are destroyed
    // after it.
    test::FakeFileManager fileManager;
    ContinuousClock clock;
    std::unique_ptr<FileSystemActor> fileSystem;
};

TEST_F(HTTPModelDownloaderFileFaultTests, AFailedWriteOfTheThirdChunkFailsTheDownloadAndARetryCompletesIt) {
    const auto options = addFile("models/a.bin", 256 * 1024);
    const auto partial = temporary("models/a.bin");
    trickleNextTransfer("models/a.bin");
    // The path check keeps the hook away from writes to other files, and the count picks the third
    // write, after two pieces have reached the disk.
    fileManager.onWrite = [partial](const std::filesystem::path& path, std::size_t writeNumber) {
        if (path == partial && writeNumber == 3) {
            throw FileManagerError(EIO, "Could not write \"" + path.string() + "\": " + std::strerror(EIO));
        }
    };
    // The message carries the system's text for the error code and leaves out the path that the
    // file manager's own message contains.
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)),
              ModelError::unknown("Write error: " + std::string(std::strerror(EIO))));
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/a.bin"));
    // The two chunks written before the failure stay: the host's first bytes.
    const std::string kept = readFile(partial);
    EXPECT_GT(kept.size(), 0u);
    // Two pieces of 16 KiB would be 32768 of 262144 bytes. The test asks just for a part that is
    // neither empty nor complete, and for the right bytes in it.
    EXPECT_LT(kept.size(), hostBytes("models/a.bin").size());
    EXPECT_EQ(kept, hostBytes("models/a.bin").substr(0, kept.size()));

    // Removing the hook lets the retry write. At 256 KiB the file is too small to resume, so it is
    // fetched from the start.
    fileManager.onWrite = nullptr;
    // The counters include the failed attempt, so the retry is measured as a difference.
    const auto movesBefore = fileManager.count("moveItem");
    const auto readsBefore = fileManager.count("openForReading");
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_EQ(fileManager.count("moveItem") - movesBefore, 1u) << "the finished file is moved through the manager";
    EXPECT_GE(fileManager.count("openForReading") - readsBefore, 1u) << "the digest reads through the manager";
}

TEST_F(HTTPModelDownloaderFileFaultTests, AFullDiskFailsWithTheWriteErrorAndRemovesThePartialFile) {
    const auto options = addFile("models/a.bin", 256 * 1024);
    const auto partial = temporary("models/a.bin");
    trickleNextTransfer("models/a.bin");
    // The same failure at the same write as in the test before, with ENOSPC in place of EIO. The
    // error code alone decides that the partial file is removed.
    fileManager.onWrite = [partial](const std::filesystem::path& path, std::size_t writeNumber) {
        if (path == partial && writeNumber == 3) {
            throw FileManagerError(ENOSPC, "Could not write \"" + path.string() + "\": " + std::strerror(ENOSPC));
        }
    };
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)),
              ModelError::unknown("Write error: " + std::string(std::strerror(ENOSPC))));
    EXPECT_FALSE(std::filesystem::exists(partial)) << "a partial file only keeps the disk full";
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/a.bin"));
}

TEST_F(HTTPModelDownloaderFileFaultTests, AResumedDownloadHashesItsKeptPartSoDamageThereIsCaught) {
    const std::int64_t size = 6 * MiB;
    auto options = addFile("models/a.bin", size);
    std::string kept = hostBytes("models/a.bin").substr(0, 2 * MiB);
    writeFile(temporary("models/a.bin"), kept);
    download("models/a.bin", options);
    // The digest of the finished file is right although just 4 of its 6 MiB were transferred now,
    // so the kept 2 MiB were included in the check.
    EXPECT_EQ(md5OfFile(modelsDir / "models/a.bin"), *options.md5);
    EXPECT_EQ(transfersOf("models/a.bin").back()["headers"].value("range", ""), "bytes=2097152-");

    // The head sample sees only the first 8 KiB: a byte changed behind it
    // is found by the digest that starts from the kept part.
    kept[MiB] = static_cast<char>(kept[MiB] ^ 0x5a);
    writeFile(temporary("models/a.bin"), kept);
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)), ModelError::integrityFailure("models/a.bin"));
    // A damaged part must not stay, because each later resume would build on it and fail again.
    EXPECT_FALSE(std::filesystem::exists(temporary("models/a.bin")));
    // The request still starts at byte 2097152, which shows that the head sample passed and the
    // digest found the damage.
    EXPECT_EQ(transfersOf("models/a.bin").back()["headers"].value("range", ""), "bytes=2097152-");
}

TEST_F(HTTPModelDownloaderTests, AWholeFileAnnouncedAtAnotherSizeIsRefusedBeforeAByteIsWritten) {
    const auto options = addFile("models/parakeet/vocab.txt", 300000);
    // The length header claims 42000000 bytes for a file of 300000. The mismatch is known from the
    // headers, before the body is read.
    host->setFaults({{{"path", "models/parakeet/vocab.txt"}, {"contentLength", 42000000}}});
    ProgressLog progress;
    try {
        download("models/parakeet/vocab.txt", options, &progress);
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::unknown("Announced size 42000000 differs from the expected 300000 bytes"));
    }
    EXPECT_FALSE(std::filesystem::exists(temporary("models/parakeet/vocab.txt")));
    EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/parakeet/vocab.txt"));
    // No progress was reported, which confirms that the refusal came before the first byte was
    // written.
    EXPECT_TRUE(progress.values().empty());
}

TEST_F(HTTPModelDownloaderTests, BodiesRunningPastTheExpectedSizeStopOneByteAfterItAndLeaveNothing) {
    struct Case {
        const char* name;
        json fault;
        ModelError error;
    };
    // Without an announced length the excess shows when byte 300001 arrives, and one byte is
    // enough to know. With one, the answer is refused from its headers: 300000 + 2 MiB (2097152)
    // makes 2397152.
    const Case cases[] = {
        {"longer, unannounced", {{"overlong", 2 * MiB}, {"noLength", true}},
         ModelError::unknown("Incomplete download: received 300001 of 300000 bytes")},
        {"endless", {{"endless", true}}, ModelError::unknown("Incomplete download: received 300001 of 300000 bytes")},
        {"longer, announced", {{"overlong", 2 * MiB}},
         ModelError::unknown("Announced size 2397152 differs from the expected 300000 bytes")},
    };
    const auto options = addFile("models/parakeet/vocab.txt", 300000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fault = c.fault;
        fault["path"] = "models/parakeet/vocab.txt";
        host->setFaults({fault});
        ProgressLog progress;
        auto handle = startDownload("models/parakeet/vocab.txt", options, &progress);
        ASSERT_TRUE(test::finishesWithin(handle, 30s)) << "an endless body must not keep the download going";
        try {
            handle.get();
            ADD_FAILURE() << "no error";
        } catch (const ModelError& error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(std::filesystem::exists(temporary("models/parakeet/vocab.txt")));
        EXPECT_FALSE(std::filesystem::exists(modelsDir / "models/parakeet/vocab.txt"));
        // The surplus byte is received and named in the error, but it must not be reported as
        // progress.
        for (const auto value : progress.values()) {
            EXPECT_LE(value, 300000) << "progress never passes the whole";
        }
    }
    // The last rule has no limit on its use and would spoil this download too. The retry shows
    // that a refused body leaves nothing behind that gets in its way.
    host->clearFaults();
    download("models/parakeet/vocab.txt", options);
    EXPECT_EQ(readFile(modelsDir / "models/parakeet/vocab.txt"), hostBytes("models/parakeet/vocab.txt"));
}

TEST_F(HTTPModelDownloaderFileFaultTests, AFailedFsyncBeforeTheMoveLeavesTheDestinationAlone) {
    const auto options = addFile("models/a.bin", 100000);
    const auto partial = temporary("models/a.bin");
    writeFile(modelsDir / "models/a.bin", "the old, valid model");
    // Fails the step that forces the temporary file's data to disk. That step has to come before
    // the move, or a crash could leave a destination whose content was not yet stored.
    fileManager.onSynchronize = [partial](const std::filesystem::path& path) {
        if (path == partial) {
            throw FileManagerError(EIO, "Could not write \"" + path.string() + "\": " + std::strerror(EIO));
        }
    };
    EXPECT_EQ(modelError(downloadError("models/a.bin", options)),
              ModelError::unknown("Failed to finalize download: " + std::string(std::strerror(EIO))));
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), "the old, valid model");
    // No move was tried after the failure, and the count below confirms that the synchronising
    // step was really reached.
    EXPECT_EQ(fileManager.count("moveItem"), 0u);
    EXPECT_GE(fileManager.count("synchronize"), 1u);

    fileManager.onSynchronize = nullptr;
    download("models/a.bin", options);
    EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
}

// Links at the paths a download writes ----------------------------------

TEST_F(HTTPModelDownloaderTests, ALinkAtTheTemporaryPathIsRemovedAndNeverWrittenThrough) {
    const auto options = addFile("models/a.bin", 3000);
    const auto elsewhere = test::freshFolder("elsewhere");
    const auto victim = elsewhere / "precious.txt";
    writeFile(victim, "the user's own bytes");
    struct Case {
        const char* name;
        std::filesystem::path target;
    };
    // A link to a file could let the download overwrite that file. A dangling one could let it
    // create a file elsewhere, and it also looks like a missing path to calls that follow links.
    for (const Case& c : {Case{"to a file", victim}, Case{"to nothing", elsewhere / "missing"}}) {
        SCOPED_TRACE(c.name);
        // Takes away the file downloaded in the round before, so the check below sees this round's
        // result.
        std::filesystem::remove(modelsDir / "models/a.bin");
        std::filesystem::create_directories(temporary("models/a.bin").parent_path());
        std::filesystem::create_symlink(c.target, temporary("models/a.bin"));
        download("models/a.bin", options);
        EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
        EXPECT_FALSE(std::filesystem::is_symlink(modelsDir / "models/a.bin"));
        // Looks at the link itself: symlink_status does not follow it. A plain exists would report
        // false for a dangling link that is still there.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary("models/a.bin"))));
    }
    EXPECT_EQ(readFile(victim), "the user's own bytes");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing")) << "nothing was created through the link";
}

TEST_F(HTTPModelDownloaderTests, AResumeNeverContinuesThroughALink) {
    const std::string key = "models/big.bin";
    // Size and content invite a resume: the file is above the 5 MiB limit and the link's target
    // holds its true first 1 MiB. Being a link is the one reason to start over.
    const auto options = addFile(key, 6 * MiB, 3);
    // What the link points to looks like a partial download of the file.
    const auto victim = test::freshFolder("elsewhere") / "partial.bin";
    const std::string head = hostBytes(key).substr(0, static_cast<std::size_t>(MiB));
    writeFile(victim, head);
    std::filesystem::create_directories(temporary(key).parent_path());
    std::filesystem::create_symlink(victim, temporary(key));
    download(key, options);
    // The target keeps its exact 1 MiB, so nothing was appended to it or cut from it.
    EXPECT_EQ(readFile(victim), head);
    EXPECT_EQ(md5OfFile(modelsDir / key), *options.md5);
    const auto transfers = transfersOf(key);
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_FALSE(transfers[0]["headers"].contains("range")) << "the download started from the first byte";
    // The kept part was not sampled either, so the link was dropped before its content counted for
    // anything.
    EXPECT_TRUE(headSamplesOf(key).empty());
}

TEST_F(HTTPModelDownloaderTests, ALinkWhereTheFileBelongsIsReplacedByTheFile) {
    const auto options = addFile("models/a.bin", 3000);
    const auto elsewhere = test::freshFolder("elsewhere");
    writeFile(elsewhere / "precious.txt", "the user's own bytes");
    for (const auto* target : {"precious.txt", "missing"}) {
        SCOPED_TRACE(target);
        // Removing a link deletes the link and leaves its target alone, so this also clears what
        // an earlier round put here.
        std::filesystem::remove(modelsDir / "models/a.bin");
        std::filesystem::create_directories(modelsDir / "models");
        std::filesystem::create_symlink(elsewhere / target, modelsDir / "models/a.bin");
        download("models/a.bin", options);
        // The finished file takes the place of the link. Writing through it would have left the
        // link standing and changed the file it points to.
        EXPECT_FALSE(std::filesystem::is_symlink(modelsDir / "models/a.bin"));
        EXPECT_EQ(readFile(modelsDir / "models/a.bin"), hostBytes("models/a.bin"));
    }
    EXPECT_EQ(readFile(elsewhere / "precious.txt"), "the user's own bytes");
}

// Sizes ----------------------------------------------------------------------

TEST_F(HTTPModelDownloaderTests, ExpectedSizesNoFileCanHaveAreRefusedBeforeAnyRequest) {
    const auto good = addFile("models/a.bin", 1000);
    // Negative sizes, the largest 64-bit value and the first value above the manifest's own
    // maximum, the edge where a check off by one would show.
    for (const std::int64_t size : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max(), ManifestItem::maximumSize + 1}) {
        SCOPED_TRACE(size);
        DownloadOptions options = good;
        // Tag and digest stay valid, so the size alone is the reason for the refusal.
        options.requiredSize = size;
        EXPECT_EQ(modelError(downloadError("models/a.bin", options)),
                  ModelError::unknown("Invalid expected size for models/a.bin: " + std::to_string(size) + " bytes"));
    }
    EXPECT_TRUE(host->requests("models/a.bin").empty());
    // Asks about the path itself without following a link, so the test proves that nothing at all
    // was created there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary("models/a.bin"))));
}

class ManifestTests : public HTTPModelDownloaderTests {
protected:
    // Runs the fetch to its end and returns the items; a failure comes out as an exception.
    std::vector<ManifestItem> fetchManifest() {
        auto call = [this]() -> Task<std::vector<ManifestItem>> { co_return co_await downloader->fetchManifest(); };
        return test::finish(test::startTask(call));
    }
};

TEST_F(ManifestTests, TheHostsManifestDecodesWithItsDigests) {
    const auto options = addFile("models/parakeet/vocab.txt", 1234);
    // The rule changes the digest of one entry and is used up by the first fetch, so the second
    // fetch sees the true manifest.
    host->setFaults({{{"path", "manifest.json"}, {"times", 1}, {"wrongMd5", {"models/parakeet/vocab.txt"}}}});
    const auto wrong = fetchManifest();
    const auto good = fetchManifest();
    // Returns a copy of the entry. A missing entry is recorded as a failure, and the empty item
    // returned then keeps the comparisons below running.
    auto find = [](const std::vector<ManifestItem>& items) {
        for (const auto& item : items) {
            if (item.path == "models/parakeet/vocab.txt") {
                return item;
            }
        }
        ADD_FAILURE() << "entry missing";
        return ManifestItem{};
    };
    EXPECT_EQ(find(good).md5(), options.md5);
    EXPECT_EQ(find(good).size.wrappedValue, 1234);
    EXPECT_NE(find(wrong).md5(), options.md5);
}

TEST_F(ManifestTests, AManifestLongerThanSixteenMebibytesIsRefused) {
    // The host sends the manifest as it re-encodes it; a long member that
    // the decoder passes over makes it as long as wanted.
    auto manifestOf = [](std::size_t noteBytes) {
        // One ordinary entry whose extra text sets the length, so the limit is tested by bytes and
        // not by the number of entries.
        return json::array({{{"Path", "models/a.bin"}, {"Size", 1}, {"IsDir", false},
                             {"Note", std::string(noteBytes, 'n')}}})
            .dump();
    };
    writeFile(host->root() / "manifest.json", manifestOf(17 * MiB));
    try {
        fetchManifest();
        FAIL() << "a manifest past the limit was read";
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::unknown("The manifest is larger than 16 MiB"));
    }
    // With 15 MiB of filler the few bytes around it stay well below the limit, and the one entry
    // must come through.
    writeFile(host->root() / "manifest.json", manifestOf(15 * MiB));
    EXPECT_EQ(fetchManifest().size(), 1u) << "a manifest under the limit is read";
}

TEST_F(ManifestTests, AManifestOfTensOfThousandsOfEntriesDecodes) {
    std::string body = "[";
    std::size_t count = 0;
    const std::string entry = R"({"Path": "models/x/0000000.bin", "Size": 1, "Hashes": {"md5": "0"}, "IsDir": false})";
    // Adds 83 characters and a comma for each entry, which gives nearly fifty thousand of them in
    // 4 MiB. The 2 leaves room for the comma and the closing bracket.
    while (body.size() + entry.size() + 2 < 4 * 1024 * 1024) {
        if (count > 0) body += ",";
        body += entry;
        ++count;
    }
    body += "]";
    writeFile(host->root() / "manifest.json", body);
    // The entries are identical, path included, so an equal count also shows that the decoder does
    // not merge repeated paths.
    EXPECT_EQ(fetchManifest().size(), count);
}

TEST_F(ManifestTests, FailuresOfTheManifestRequest) {
    host->setFaults({{{"path", "manifest.json"}, {"status", 503}}});
    try {
        fetchManifest();
        FAIL();
    } catch (const ModelError& error) {
        EXPECT_EQ(error, ModelError::networkError("Failed to fetch manifest: 503"));
    }
    // The status rule has no limit on its use, so it has to go before the malformed manifest can
    // be delivered.
    host->clearFaults();
    writeFile(host->root() / "manifest.json", R"([{"Path": "x", "Size": "many", "IsDir": false}])");
    // The text is valid JSON, but the size is a word. That is reported as a decoding error,
    // distinct from the ModelError for a failed request.
    EXPECT_THROW(fetchManifest(), DecodingError);
}

} // namespace
} // namespace voxlet
