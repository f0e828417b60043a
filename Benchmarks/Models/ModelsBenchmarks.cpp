// Benchmarks of the model store's transfer paths, run from the release build:
//
//   BM_MD5                 the digest of a model file read from the page cache
//                          (target: at least 500 MB/s)
//   BM_Download1GiB        `curl -o` of a 1 GiB file from the loopback model
//                          host, then HTTPModelDownloader of the same file
//                          (target: at least 80 % of curl's rate), and again
//                          with the MD5 check
//   BM_PublisherDownload1GiB  one run: `curl -L -o` of a 1 GiB file through the
//                          publisher-shaped loopback hosts' redirect, then
//                          `sha256sum`; then PublisherModelSource of the same
//                          file with its SHA-256 check (targets: to the last
//                          byte at least 90 % of curl's rate; to a verified
//                          file at most 1.1 times curl then sha256sum)
//   BM_RunTrue             run("/bin/true") through the shell runner (target:
//                          under 5 ms), beside a bare posix_spawn and waitpid
//
// The download rates are printed side by side at the end.

#include "Rigs/LoopbackModelHost.hpp"

#include "Concurrency/BlockingWait.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/PublisherModelSource.hpp"
#include "VoxletCore/Platform/ChildProcess.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace voxlet;
using namespace std::chrono_literals;

fs::path scratchFolder() {
    static const fs::path folder = bench::processScratchFolder("voxlet-models-bench-");
    return folder;
}

// A file of `size` bytes of a repeating pattern, made once per run.
fs::path patternFile(const fs::path& path, std::uint64_t size) {
    std::error_code error;
    if (fs::exists(path, error) && fs::file_size(path, error) == size) {
        return path;
    }
    fs::create_directories(path.parent_path());
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 2654435761u) >> 17);
    }
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
    }
    return path;
}

// Runs a program to its end.
ChildProcess::Exit runProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    auto done = std::make_shared<std::promise<ChildProcess::Exit>>();
    auto future = done->get_future();
    auto child = ChildProcess::launch(program, arguments, [done](ChildProcess::Exit exit) { done->set_value(exit); });
    return future.get();
}

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Seconds a program takes to its end.
double timedRun(const fs::path& program, const std::vector<std::string>& arguments) {
    const auto start = Clock::now();
    runProgram(program, arguments);
    return secondsBetween(start, Clock::now());
}

// A rig made on first use and kept for the run.
template <class Rig>
Rig& startedOnce() {
    static Rig rig;
    return rig;
}

// The loopback host serving the 1 GiB file.
struct Host {
    static constexpr std::uint64_t fileSize = 1ull << 30;
    static constexpr const char* key = "models/whisper/ggml-bench.bin";

    fs::path root = scratchFolder() / "root";
    std::string md5;
    bench::LoopbackModelHost server;

    Host() {
        patternFile(root / key, fileSize);
        md5 = *ModelFileDigest::calculateMD5Synchronously(root / key);
        server.start("model_host.py", root, scratchFolder() / "port");
        // The host computes the file's entity tag once; do it before timing.
        runProgram("/usr/bin/curl", {"-s", "-o", "/dev/null", "-r", "0-0", server.url() + key});
    }
};

// One benchmark's copies of the 1 GiB file, curl's and the program's: each
// is removed and flushed (untimed) before the next one starts, so one
// copy's write-back does not slow the next.
struct Copies {
    fs::path destination;
    fs::path curlOutput = scratchFolder() / "curl.bin";

    void settle() const {
        std::error_code error;
        fs::remove(destination, error);
        fs::remove(curlOutput, error);
        ::sync();
    }

    // Seconds of a download to the last byte of the file written and to
    // the call's end.
    struct Timed {
        double lastByte = 0, whole = 0;
    };
    template <class Download>
    static Timed timed(Download download) {
        Clock::time_point lastByte;
        ModelDownloading::ProgressHandler onProgress = [&lastByte](std::int64_t bytes) {
            if (bytes == static_cast<std::int64_t>(Host::fileSize)) lastByte = Clock::now();
        };
        const auto start = Clock::now();
        concurrency::blockingWait(download(onProgress));
        const auto end = Clock::now();
        return {secondsBetween(start, lastByte), secondsBetween(start, end)};
    }
};

struct DownloadRates {
    // MB/s of each round: curl -o; the downloader up to its last byte
    // written; the whole call (flushed to disk and moved into place); the
    // whole call with the MD5 check.
    std::vector<double> curl, received, voxlet, verified;
};
DownloadRates downloadRates;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_MD5(benchmark::State& state) {
    const std::uint64_t size = 256ull << 20;
    const auto path = patternFile(scratchFolder() / "md5.bin", size);
    ModelFileDigest::calculateMD5Synchronously(path); // into the page cache
    for (auto _ : state) {
        benchmark::DoNotOptimize(ModelFileDigest::calculateMD5Synchronously(path));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Rounds of curl -o, then the downloader without and with verification, on
// the same file.
void BM_Download1GiB(benchmark::State& state) {
    auto& host = startedOnce<Host>();
    ModelDownloaderConfiguration configuration;
    configuration.baseURL = host.server.url();
    HTTPModelDownloader downloader(configuration);
    const Copies copies{scratchFolder() / "voxlet" / "ggml-bench.bin"};
    const auto megabytesPerSecond = [](double seconds) { return static_cast<double>(Host::fileSize) / seconds / 1e6; };
    for (auto _ : state) {
        copies.settle();
        downloadRates.curl.push_back(megabytesPerSecond(
            timedRun("/usr/bin/curl", {"-s", "-o", copies.curlOutput.string(), host.server.url() + Host::key})));
        copies.settle();
        for (bool verified : {false, true}) {
            DownloadOptions options(static_cast<std::int64_t>(Host::fileSize), "\"" + host.md5 + "\"", true,
                                    verified ? std::optional<std::string>(host.md5) : std::nullopt);
            const auto timed = Copies::timed([&](const ModelDownloading::ProgressHandler& onProgress) {
                return downloader.downloadFile(Host::key, copies.destination, options, onProgress);
            });
            (verified ? downloadRates.verified : downloadRates.voxlet).push_back(megabytesPerSecond(timed.whole));
            if (!verified) {
                downloadRates.received.push_back(megabytesPerSecond(timed.lastByte));
            }
            copies.settle();
        }
    }
    state.counters["curl_MBps"] = median(downloadRates.curl);
    state.counters["received_MBps"] = median(downloadRates.received);
    state.counters["voxlet_MBps"] = median(downloadRates.voxlet);
    state.counters["verified_MBps"] = median(downloadRates.verified);
}
BENCHMARK(BM_Download1GiB)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();


// The publisher-shaped hosts serving the same 1 GiB file as whisper.cpp's
// "ggml-bench.bin" at one commit.
struct Publishers {
    static constexpr const char* key = "models/whisper/ggml-bench.bin";
    fs::path root = scratchFolder() / "publishers";
    std::string sha256;
    bench::LoopbackModelHost server;

    Publishers() {
        const auto& host = startedOnce<Host>();
        const auto file = root / "ggerganov/whisper.cpp/c0ffee01/ggml-bench.bin";
        fs::create_directories(file.parent_path());
        std::error_code error;
        fs::create_hard_link(host.root / Host::key, file, error);
        if (error) fs::copy_file(host.root / Host::key, file, fs::copy_options::overwrite_existing);
        std::ofstream(root / "ggerganov/whisper.cpp/HEAD") << "c0ffee01\n";
        sha256 = *ModelFileDigest::calculateSynchronously(file, DigestKind::sha256);
        server.start("publisher_host.py", root, scratchFolder() / "publisher-ports");
    }

    std::string fileURL() const { return server.url() + "ggerganov/whisper.cpp/resolve/c0ffee01/ggml-bench.bin"; }
};

struct PublisherRates {
    double curl = 0, curlVerified = 0, received = 0, verified = 0; // seconds
};
std::optional<PublisherRates> publisherRates;

// One run: curl -L -o then sha256sum, then the publisher source with its
// SHA-256 taken as the bytes are written.
void BM_PublisherDownload1GiB(benchmark::State& state) {
    auto& publishers = startedOnce<Publishers>();
    PublisherModelSource::Configuration configuration;
    configuration.hubURL = publishers.server.url();
    configuration.modelsDir = scratchFolder() / "publisher-models";
    configuration.publishers = {ModelPublisher::catalogue().back()}; // whisper.cpp alone
    PublisherModelSource source(configuration);
    // The listing (and the host's SHA-256 of the file) before the clock runs.
    const auto items = concurrency::blockingWait(source.fetchManifest());
    const Copies copies{configuration.modelsDir / Publishers::key};
    for (auto _ : state) {
        PublisherRates rates;
        copies.settle();
        rates.curl = timedRun("/usr/bin/curl", {"-s", "-L", "-o", copies.curlOutput.string(), publishers.fileURL()});
        rates.curlVerified =
            rates.curl + timedRun("/bin/sh", {"-c", "sha256sum '" + copies.curlOutput.string() + "' > /dev/null"});
        copies.settle();
        const auto item = std::find_if(items.begin(), items.end(), [](const ManifestItem& i) { return i.path == Publishers::key; });
        DownloadOptions options(static_cast<std::int64_t>(Host::fileSize), item->etag(), true, item->digest());
        const auto timed = Copies::timed([&](const ModelDownloading::ProgressHandler& onProgress) {
            return source.downloadFile(Publishers::key, copies.destination, options, onProgress);
        });
        rates.verified = timed.whole;
        rates.received = timed.lastByte;
        publisherRates = rates;
        copies.settle();
    }
}
BENCHMARK(BM_PublisherDownload1GiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_RunTrue(benchmark::State& state) {
    RealShellCommandProvider provider;
    for (auto _ : state) {
        auto result = concurrency::blockingWait(provider.run("/bin/true", {}));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor under BM_RunTrue on this machine: posix_spawn and waitpid alone.
void BM_RunTrue_bareSpawn(benchmark::State& state) {
    char program[] = "/bin/true";
    char* arguments[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, program, nullptr, nullptr, arguments, environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
}
BENCHMARK(BM_RunTrue_bareSpawn)->Name("BM_RunTrue/bare-posix_spawn")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!downloadRates.curl.empty()) {
        const double curl = median(downloadRates.curl);
        std::printf("\n1 GiB from the loopback host (median of %zu rounds):\n", downloadRates.curl.size());
        std::printf("  %-50s %6.0f MB/s\n", "curl -o", curl);
        auto row = [curl](const char* name, const std::vector<double>& rates) {
            std::printf("  %-50s %6.0f MB/s  %5.1f %% of curl -o\n", name, median(rates), 100.0 * median(rates) / curl);
        };
        row("HTTPModelDownloader, to the last byte written", downloadRates.received);
        row("HTTPModelDownloader, flushed to disk and moved", downloadRates.voxlet);
        row("HTTPModelDownloader, also MD5 checked", downloadRates.verified);
        std::printf("  (curl -o leaves its file in the page cache; the downloader forces the\n"
                    "   file to disk before it moves it into place, so the flushed rates are\n"
                    "   bounded by the disk's write rate.)\n");
    }
    if (publisherRates) {
        const auto& r = *publisherRates;
        const double gigabyte = static_cast<double>(Host::fileSize) / 1e6;
        std::printf("\n1 GiB through the publisher's redirect (one run):\n");
        std::printf("  %-50s %6.0f MB/s\n", "curl -L -o", gigabyte / r.curl);
        std::printf("  %-50s %6.2f s\n", "curl -L -o, then sha256sum", r.curlVerified);
        std::printf("  %-50s %6.0f MB/s  %5.1f %% of curl -L -o\n", "PublisherModelSource, to the last byte written",
                    gigabyte / r.received, 100.0 * r.curl / r.received);
        std::printf("  %-50s %6.2f s  %5.2f x curl then sha256sum\n", "PublisherModelSource, SHA-256 checked and moved",
                    r.verified, r.verified / r.curlVerified);
    }
    std::error_code error;
    fs::remove_all(scratchFolder(), error);
    return 0;
}
