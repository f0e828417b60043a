// A timed run of the model store against `openssl md5` and the loopback
// model host, from the release build (build/release/bin/ModelStoreBenchmark
// [--sizes 1,3,7] [--rounds 3]):
//
//   calculateMD5          the digest of a 1 GiB file from the page cache,
//                         beside `openssl md5` of the same file (target: at
//                         least 95 % of its rate)
//   start-up              construction and the launch sync of a store whose
//                         whole stack is on disk and in the manifest, with a
//                         sparse Parakeet encoder of 1, 3 and 7 GB, beside
//                         `openssl md5` over the same files (target: at most
//                         1.1 times its time plus 0.3 s), with the longest
//                         main-actor stall seen meanwhile (target: 16 ms),
//                         then a second start-up over the same files,
//                         unchanged (none is read again); rounds of each,
//                         with their median and spread
//   isReady               p50 of the readiness answer with the manifest
//                         loaded and the stack on disk (target: under 2 ms)
//   reservation waiter    the main thread's CPU while a request waits on the
//                         reservation through a 10 s trickle download
//                         (target: under 1 % of a core)

#include "Rigs/LoopbackModelHost.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Platform/ChildProcess.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/RunLoop.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using namespace voxlet;
using namespace voxlet::concurrency;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// The function-local static makes the folder on the first call and hands back the same path
// afterwards. Everything the run writes goes below it, so main can clean up by removing this one
// folder.
fs::path scratch() {
    static const fs::path folder = bench::processScratchFolder("voxlet-store-bench-");
    return folder;
}

// The status is what std::system returned, a wait status rather than a plain exit code; -1 stands
// until a program has run.
struct Output {
    int status = -1;
    std::string text;
};

// Runs the program through the shell and blocks until it ends. Each word is wrapped in single
// quotes, so spaces are fine but no path or argument may itself contain a single quote. Every call
// overwrites the same out.txt, so two calls must not overlap. Error output is discarded.
Output runProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    const auto out = scratch() / "out.txt";
    std::string command = "'" + program.string() + "'";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    command += " > '" + out.string() + "' 2>/dev/null";
    Output result;
    result.status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream buffer;
    buffer << in.rdbuf();
    result.text = buffer.str();
    return result;
}

// Wall time on the steady clock, so a change to the system's time cannot distort it. For a program
// started with runProgram it includes the shell, the process start and reading the output back.
double timed(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

void patternFile(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    std::vector<char> block(1 << 20);
    // The index is 64 bits wide, so the product does not wrap; the shift and the cast keep bits 17
    // to 24 of it. For i = 1 the shift gives 20251, whose low byte is 27.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 17);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        // The min cuts the last block to what is left: a size of 1.5 MiB writes 1048576 bytes and
        // then 524288.
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
    }
}

// ftruncate sets the length without writing data, so a file of several gigabytes takes almost no
// disk space, yet a reader still gets every byte, the holes as zeros. O_TRUNC drops whatever
// content the path had before.
void sparseFile(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::perror("sparse file");
    // The comma keeps the write and the close under the one condition. The write comes after
    // ftruncate and leaves the length alone as long as the size is at least 6.
    if (fd >= 0) ::pwrite(fd, "voxlet", 6, 0), ::close(fd);
}

// `openssl md5` of the files: the digests, by path.
std::map<fs::path, std::string> opensslDigests(const std::vector<fs::path>& files) {
    // With -r each line has the digest first and the name after it, which the loop below splits at
    // the first space. A name with spaces therefore stays whole.
    std::vector<std::string> arguments{"md5", "-r"};
    for (const auto& file : files) arguments.push_back(file.string());
    const auto output = runProgram("/usr/bin/openssl", arguments);
    std::map<fs::path, std::string> digests;
    std::istringstream lines(output.text);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        auto name = line.substr(space + 1);
        // The asterisk marks binary mode and is not part of the name. Without this step the keys
        // would not equal the paths passed in, and makeStack's lookup by path would miss.
        if (!name.empty() && name.front() == '*') name.erase(0, 1);
        digests[name] = line.substr(0, space);
    }
    return digests;
}

// Counts the CPU time of the calling thread alone. Two readings can be subtracted only if both
// were taken on the same thread.
double threadCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The loopback host over a folder, with the host's fault rules when given.
struct Host : bench::LoopbackModelHost {
    // The random part of the port file's name gives every host of the run its own file, so a new
    // host cannot pick up a port left by an earlier one. An empty faults path leaves the option
    // out altogether.
    explicit Host(const fs::path& root, const fs::path& faults = {})
        : LoopbackModelHost("model_host.py", root, scratch() / ("port-" + UUID::random().uuidString()),
                            faults.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"--faults", faults.string()}) {}
};

// The stack of the tool's fixture (Tools/modelhost/make_stack.py), its
// Parakeet encoder replaced by a sparse file of `bytes`; a manifest.json with
// the digests `openssl md5` gave, whose time is returned.
double makeStack(const fs::path& root, std::uint64_t bytes) {
    fs::remove_all(root);
    runProgram("/usr/bin/python3", {std::string(VOXLET_SOURCE_DIR) + "/Tools/modelhost/make_stack.py", root.string()});
    const auto encoder = root / "models/parakeet/encoder-model.int8.onnx";
    // The encoder must be replaced before the files are listed and hashed, or the manifest would
    // carry the size and digest of the fixture's own encoder.
    sparseFile(encoder, bytes);
    std::vector<fs::path> files;
    // The list is complete before manifest.json is written below, so the manifest does not list
    // itself.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::map<fs::path, std::string> digests;
    // Only the hashing is timed; building the fixture and the sparse file stays out of the anchor
    // that the store is compared with.
    const double seconds = timed([&] { digests = opensslDigests(files); });
    nlohmann::json manifest = nlohmann::json::array();
    for (const auto& file : files) {
        manifest.push_back({{"Path", fs::relative(file, root).string()},
                            {"Size", fs::file_size(file)},
                            {"Hashes", {{"md5", digests[file]}}},
                            {"IsDir", false}});
    }
    // The temporary stream closes at the end of this statement, so the manifest is fully written
    // before a host is started over the folder.
    std::ofstream(root / "manifest.json") << manifest.dump();
    return seconds;
}

// Both times count from the same start, so initializationSeconds is a part of seconds and not an
// addition to it. isReadyP50Ms stays 0 unless the caller asked for the measurement.
struct StoreRun {
    double seconds = 0;
    double initializationSeconds = 0;
    double longestStallMs = 0;
    bool ready = false;
    double isReadyP50Ms = 0;
};

// Construction plus the launch sync, on a run loop; a ticker measures how
// late the main actor answers.
StoreRun runStore(RunLoop& loop, const std::string& baseURL, const fs::path& modelsDir, bool measureIsReady) {
    StoreRun result;
    // A coroutine lambda reads its captures through the lambda object, so body has to be a named
    // local that lives until loop.run returns. The same holds for tick below.
    auto body = [&]() -> Task<void> {
        auto config = Config::make(SettingsStore::open(scratch() / "settings.json"), std::nullopt, false,
                                   voxlet::Constants::App::isRunningTests());
        ModelDownloaderConfiguration configuration;
        configuration.baseURL = baseURL;
        configuration.sessionId = "bench";
        auto clock = std::make_shared<ContinuousClock>();
        // A plain bool is enough only while the ticker and this coroutine share one thread, the
        // loop that main installs as the main actor.
        bool done = false;
        auto tick = [&, clock]() -> Task<void> {
            while (!done) {
                // The lateness is the time from the deadline to the actual resumption: due at 2 ms
                // and resumed at 20 ms counts as 18 ms. The part of a stall that falls before the
                // deadline is not seen, so a figure can be up to 2 ms short.
                const auto deadline = clock->now() + 2ms;
                co_await clock->sleepUntil(deadline);
                const double late = std::chrono::duration<double, std::milli>(clock->now() - deadline).count();
                result.longestStallMs = std::max(result.longestStallMs, late);
            }
        };
        auto ticker = spawn(MainActor::executor(), tick);
        const auto start = std::chrono::steady_clock::now();
        ModelManager::Options options;
        options.downloader = std::make_shared<HTTPModelDownloader>(configuration);
        options.modelsDir = modelsDir;
        options.config = config;
        options.enableNetworkMonitoring = false;
        options.clock = clock;
        auto manager = ModelManager::make(std::move(options));
        co_await manager->awaitInitialization();
        result.initializationSeconds = Seconds(std::chrono::steady_clock::now() - start).count();
        co_await manager->ensureRequiredModelsReady(false);
        result.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        result.ready = manager->state().isReady();
        // The ticker refers to done and result, so it must end before this frame does. Awaiting it
        // here also keeps the isReady loop below, which never suspends, from being counted as a
        // stall. The wait comes after the times are taken and adds nothing to them.
        done = true;
        co_await ticker.value();
        if (measureIsReady) {
            std::vector<double> samples;
            for (int i = 0; i < 1000; ++i) {
                const auto begin = std::chrono::steady_clock::now();
                const bool ready = manager->isReady();
                samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                                      .count());
                // A single negative answer among the thousand marks the whole run as not ready.
                if (!ready) result.ready = false;
            }
            std::sort(samples.begin(), samples.end());
            // Index 500 of the 1000 sorted samples, the upper of the two middle values.
            result.isReadyP50Ms = samples[samples.size() / 2];
        }
        manager->shutdown();
    };
    loop.run(body());
    return result;
}

// The main thread's CPU while a request waits on the reservation that a
// trickle download of about 10 s holds.
double waiterCPUPercent(RunLoop& loop, double& heldSeconds) {
    const auto root = scratch() / "trickle";
    fs::remove_all(root);
    runProgram("/usr/bin/python3", {std::string(VOXLET_SOURCE_DIR) + "/Tools/modelhost/make_stack.py", root.string()});
    const auto faults = scratch() / "faults.json";
    // The rules are on disk when this statement ends, before the host is given their path. The
    // encoder keeps the fixture's own size here, since no sparse file replaces it.
    std::ofstream(faults) << R"({"rules": [{"path": "models/parakeet/encoder-model.int8.onnx",
        "trickle": {"chunk": 3004, "interval": 1.0}}]})";
    Host host(root, faults);
    double percent = 0;
    auto body = [&]() -> Task<void> {
        auto config = Config::make(SettingsStore::open(scratch() / "settings-trickle.json"), std::nullopt, false,
                                   voxlet::Constants::App::isRunningTests());
        ModelDownloaderConfiguration configuration;
        configuration.baseURL = host.url();
        configuration.sessionId = "bench";
        ModelManager::Options options;
        options.downloader = std::make_shared<HTTPModelDownloader>(configuration);
        options.modelsDir = scratch() / "trickle-models";
        options.config = config;
        options.enableNetworkMonitoring = false;
        options.clock = std::make_shared<ContinuousClock>();
        auto manager = ModelManager::make(std::move(options));
        co_await manager->awaitInitialization();
        auto holding = [manager]() -> Task<void> { co_await manager->ensureParakeetModels(); };
        auto holder = spawn(MainActor::executor(), holding);
        // The waiter may start only once the download is under way, or it could take the
        // reservation itself. The sleep hands the thread back to the loop; a loop that only polled
        // would keep the holder from ever running.
        while (!manager->isDownloading()) {
            auto clock = std::make_shared<ContinuousClock>();
            co_await clock->sleep(1ms);
        }
        auto waiting = [manager]() -> Task<void> {
            co_await manager->ensureWhisperModel(WhisperModel::allModels().front(), nullptr, 0);
        };
        // Read before the waiter is spawned, so the cost of starting it is counted too. The window
        // closes when the holder finishes.
        const double cpuBefore = threadCPUSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto waiter = spawn(MainActor::executor(), waiting);
        co_await holder.value();
        heldSeconds = Seconds(std::chrono::steady_clock::now() - start).count();
        // CPU time over wall time: 0.05 s of CPU during a 10 s download gives 0.5 %. It is taken
        // before the cancel below, so ending the waiter is not counted.
        percent = 100.0 * (threadCPUSeconds() - cpuBefore) / heldSeconds;
        // Only the wait is of interest, not the Whisper model. The cancelled task is still
        // awaited, so it has ended before the manager shuts down, and whatever it throws is
        // dropped.
        waiter.cancel();
        try {
            co_await waiter.value();
        } catch (...) {
        }
        manager->shutdown();
    };
    loop.run(body());
    return percent;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{1, 3, 7};
    int rounds = 3;
    // Flags need a value after them, so one in last place is ignored, as are unknown words. The
    // values must be numbers, because std::stoi throws on anything else. Rounds are raised to at
    // least 1, which spread below relies on.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
        if (std::string(argv[i]) == "--sizes") {
            sizes.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoi(item));
        }
    }
    auto loop = std::make_shared<RunLoop>();
    // Must come before the first spawn on MainActor::executor(). The same loop then serves every
    // run.
    MainActor::install(loop);

    // calculateMD5 beside openssl md5, 1 GiB from the page cache.
    const auto big = scratch() / "md5-1GiB.bin";
    patternFile(big, 1ull << 30);
    runProgram("/usr/bin/openssl", {"md5", big.string()}); // into the page cache
    std::vector<double> ours, theirs;
    // The two alternate, so a slow spell of the machine tends to fall on both. The openssl time
    // includes starting a process; the digest runs inside this one.
    for (int round = 0; round < 3; ++round) {
        ours.push_back(timed([&] { ModelFileDigest::calculateMD5Synchronously(big); }));
        theirs.push_back(timed([&] { runProgram("/usr/bin/openssl", {"md5", big.string()}); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // One GiB in units of a million bytes, about 1073.7, so a median of 1.5 s prints as 716 MB/s.
    // The share of openssl's rate is the inverse ratio of the times: 1.5 s against 1.6 s is 93.8
    // %.
    const double gib = static_cast<double>(1ull << 30) / 1e6;
    std::printf("MD5 of 1 GiB from the page cache (median of 3):\n");
    std::printf("  %-28s %7.0f MB/s\n", "openssl md5", gib / theirs[1]);
    std::printf("  %-28s %7.0f MB/s  %5.1f %% of openssl (target >= 95 %%)\n", "calculateMD5", gib / ours[1],
                100.0 * theirs[1] / ours[1]);
    fs::remove(big);

    // Each round makes the files afresh (nothing of them in the page cache),
    // times openssl md5 over them, copies them into a models folder and
    // times the store's start-up over that copy; then a second start-up over
    // the same folder, nothing changed since.
    std::printf("\nStart-up to the final state, whole stack on disk and in the manifest (%d rounds):\n", rounds);
    std::printf("  %-8s %-6s %12s %12s %10s %15s %11s %6s %14s\n", "encoder", "round", "openssl md5", "store",
                "ratio", "limit 1.1x+0.3s", "max stall", "ready", "again, same");
    // Negative means not measured yet. The first run of all takes the samples and its result is 0
    // or more, so later rounds and sizes skip them.
    double isReadyP50 = -1;
    for (const int gigabytes : sizes) {
        std::vector<double> anchors, stores, ratios, agains, stalls;
        for (int round = 0; round < rounds; ++round) {
            const auto root = scratch() / ("host-" + std::to_string(gigabytes));
            // Sizes are decimal gigabytes: 3 means 3,000,000,000 bytes, not 3 GiB.
            const double openssl = makeStack(root, static_cast<std::uint64_t>(gigabytes) * 1000000000ull);
            const auto models = scratch() / ("models-" + std::to_string(gigabytes));
            // The target must not exist, because cp -r into an existing folder would place the
            // copy one level deeper, inside it.
            fs::remove_all(models);
            // Keeping the holes spares the disk the encoder's full size for the second copy.
            runProgram("/bin/cp", {"-r", "--sparse=always", root.string(), models.string()});
            // The manifest came along with the copy. The host's own folder keeps its one, and the
            // models folder is left with just the stack.
            fs::remove(models / "manifest.json");
            Host host(root);
            const auto run = runStore(*loop, host.url(), models, isReadyP50 < 0);
            if (isReadyP50 < 0) isReadyP50 = run.isReadyP50Ms;
            const auto again = runStore(*loop, host.url(), models, false);
            anchors.push_back(openssl);
            stores.push_back(run.seconds);
            ratios.push_back(run.seconds / openssl);
            agains.push_back(again.seconds);
            stalls.push_back(std::max(run.longestStallMs, again.longestStallMs));
            std::printf("  %-8s %-6d %10.2f s %10.2f s %9.2fx %13.2f s %8.1f ms %6s %12.2f s   (start-up task %.2f s)\n",
                        (std::to_string(gigabytes) + " GB").c_str(), round + 1, openssl, run.seconds,
                        run.seconds / openssl, 1.1 * openssl + 0.3, stalls.back(),
                        run.ready && again.ready ? "yes" : "NO", again.seconds, run.initializationSeconds);
            // Removed every round, so the next one starts from new files and the copies of
            // different sizes do not pile up on disk.
            fs::remove_all(root);
            fs::remove_all(models);
        }
        // Takes a copy, so sorting leaves the caller's round order alone, and returns median,
        // lowest and highest. It needs at least one value. With three rounds the median is the
        // second value, with two it is the higher one.
        auto spread = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return std::make_tuple(values[values.size() / 2], values.front(), values.back());
        };
        const auto [anchor, anchorLow, anchorHigh] = spread(anchors);
        const auto [store, storeLow, storeHigh] = spread(stores);
        // The median of the rounds' own ratios, which can differ from the ratio of the medians.
        // With openssl at 2, 3, 4 s and the store at 3, 3, 5 s the ratios are 1.5, 1 and 1.25, so
        // this gives 1.25 while the medians give 1.
        const auto [ratio, ratioLow, ratioHigh] = spread(ratios);
        const auto [again, againLow, againHigh] = spread(agains);
        const auto [stall, stallLow, stallHigh] = spread(stalls);
        std::printf("  %-8s median: openssl md5 %.2f s (%.2f-%.2f), store %.2f s (%.2f-%.2f), ratio %.2fx "
                    "(%.2f-%.2f), limit %.2f s; again, nothing changed: %.2f s (%.2f-%.2f); "
                    "max stall %.1f ms (%.1f-%.1f)\n",
                    (std::to_string(gigabytes) + " GB").c_str(), anchor, anchorLow, anchorHigh, store, storeLow,
                    storeHigh, ratio, ratioLow, ratioHigh, 1.1 * anchor + 0.3, again, againLow, againHigh, stall,
                    stallLow, stallHigh);
    }
    std::printf("\nisReady with the manifest loaded and the stack on disk: p50 %.3f ms (target < 2 ms)\n", isReadyP50);

    double held = 0;
    const double percent = waiterCPUPercent(*loop, held);
    std::printf("A request waiting on the reservation through a %.1f s trickle download: main thread %.2f %% of a "
                "core (target < 1 %%; includes the holder's own progress)\n",
                held, percent);

    // Services are stopped before their files are deleted. The error code keeps a failed removal
    // from throwing, and the exit status is 0 whether or not the targets were met.
    shutdownCoreServices();
    std::error_code error;
    fs::remove_all(scratch(), error);
    return 0;
}
