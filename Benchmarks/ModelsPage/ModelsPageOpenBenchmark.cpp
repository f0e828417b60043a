// A timed run of the Models page's store over the live model client, a real
// model store and the loopback model host, from the release build
// (build/release/bin/ModelsPageOpenBenchmark):
//
//   appearance   onAppear to the first installationStatesRefreshed with
//                seven Whisper sizes of 1 to 3 GB on disk (sparse files),
//                with the fingerprint cache cold (the files' fingerprints
//                changed since they were checked) and warm, beside `md5sum`
//                of the same files (target: warm at most 50 ms)
//   stalls       in each phase (target: at most 16 ms), three ways: the
//                main actor's longest gap seen by a 1 ms ticker that sleeps
//                on the clock (woken by the process's timer thread), split
//                into the main thread's and the timer thread's time on a CPU
//                and waiting for one (the scheduler's accounts); how late
//                the main loop came back to a 1 ms tick of its own (as a GUI
//                toolkit's timers wake its loop; with --launch and --bare
//                only, as it costs the thread about a percent of a core);
//                and the longest job the main loop ran, which is all the
//                program itself kept the thread busy with. Any digest read
//                opened on the main thread is counted too (target: none).
//
// With --launch only the launch runs and prints its lines (--launch small:
// over files a thousandth of the size), for a trace of its stalls: every
// stretch over 8 ms with its start on CLOCK_MONOTONIC, to match a
// `perf record -k CLOCK_MONOTONIC` of the process. With --bare SECONDS only
// the meters run, for that long: started beside a launch, they show what the
// machine's load alone makes of them.
//   download     the page open while a 1 GiB Whisper size downloads from the
//                host: installation passes and progress deliveries per
//                second, the main thread's CPU as a share of a core (target:
//                at most 5 %), and the most reads of one file's digest at
//                once (target: 1)

#include "Rigs/LoopbackModelHost.hpp"
#include "Rigs/MainThreadMeter.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Models/ModelsFeature.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Platform/ChildProcess.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TimerQueue.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace voxlet;
using namespace voxlet::app;
using namespace voxlet::concurrency;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;
using State = ModelsFeature::State;
using Action = ModelsFeature::Action;
using Internal = ModelsFeature::Internal;

fs::path scratch() {
    static const fs::path folder = bench::processScratchFolder("voxlet-page-bench-");
    return folder;
}

std::string runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const auto out = scratch() / "out.txt";
    std::string command = "'" + program + "'";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    command += " > '" + out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::ifstream in(out);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// `md5sum` of the files: the digests, by path.
std::map<fs::path, std::string> md5sums(const std::vector<fs::path>& files) {
    std::vector<std::string> arguments;
    for (const auto& file : files) arguments.push_back(file.string());
    std::map<fs::path, std::string> digests;
    std::istringstream lines(runProgram("/usr/bin/md5sum", arguments));
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos || line.size() < space + 2) continue;
        digests[line.substr(space + 2)] = line.substr(0, space);
    }
    return digests;
}

double mainThreadCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The platform's file manager, watching the reads a digest makes (they open
// the file for sequential reading): how many of one file are open at once,
// and whether any was opened on the main thread.
class WatchingFileManager final : public FileManagerProviding {
public:
    explicit WatchingFileManager(FileManagerProviding& base) : base_(base) {}

    struct Figures {
        int digestReads = 0;
        int mostAtOnce = 0;
        std::string mostAtOncePath;
        int onMainThread = 0;
    };
    Figures take() {
        std::lock_guard lock(mutex_);
        return std::exchange(figures_, Figures{});
    }
    std::thread::id mainThread = std::this_thread::get_id();

    bool fileExists(const std::string& path) const override { return base_.fileExists(path); }
    void moveItem(const fs::path& source, const fs::path& destination) override { base_.moveItem(source, destination); }
    void copyItem(const fs::path& source, const fs::path& destination) override { base_.copyItem(source, destination); }
    void removeItem(const fs::path& path) override { base_.removeItem(path); }
    void createDirectory(const fs::path& path, bool intermediate, std::optional<std::uint32_t> mode) override {
        base_.createDirectory(path, intermediate, mode);
    }
    FileAttributes attributesOfItem(const std::string& path) const override { return base_.attributesOfItem(path); }
    FileSystemAttributes attributesOfFileSystem(const std::string& path) const override {
        return base_.attributesOfFileSystem(path);
    }
    std::vector<fs::path> contentsOfDirectory(const fs::path& path, DirectoryEnumerationOptions options) const override {
        return base_.contentsOfDirectory(path, options);
    }
    bool createFile(const std::string& path, const std::optional<std::vector<std::uint8_t>>& contents,
                    std::optional<std::uint32_t> mode) override {
        return base_.createFile(path, contents, mode);
    }
    std::vector<fs::path> urls(SearchPathDirectory directory, SearchPathDomainMask domain) const override {
        return base_.urls(directory, domain);
    }
    fs::path temporaryDirectory() const override { return base_.temporaryDirectory(); }
    std::unique_ptr<FileHandle> openForWriting(const fs::path& path, FileOpenOptions options) override {
        return base_.openForWriting(path, options);
    }
    void replaceItem(const fs::path& destination, const fs::path& source) override {
        base_.replaceItem(destination, source);
    }
    void synchronizeDirectory(const fs::path& path) override { base_.synchronizeDirectory(path); }

    std::unique_ptr<FileHandle> openForReading(const fs::path& path, FileOpenOptions options) override {
        auto handle = base_.openForReading(path, options);
        if (!options.sequential) return handle;
        {
            std::lock_guard lock(mutex_);
            ++figures_.digestReads;
            const int open = ++open_[path];
            if (open > figures_.mostAtOnce) {
                figures_.mostAtOnce = open;
                figures_.mostAtOncePath = path.filename().string();
            }
            if (std::this_thread::get_id() == mainThread) ++figures_.onMainThread;
        }
        return std::make_unique<Watched>(std::move(handle), *this);
    }

private:
    class Watched final : public FileHandle {
    public:
        Watched(std::unique_ptr<FileHandle> base, WatchingFileManager& owner) : base_(std::move(base)), owner_(owner) {}
        ~Watched() override {
            std::lock_guard lock(owner_.mutex_);
            --owner_.open_[base_->path()];
        }
        std::size_t read(void* buffer, std::size_t count) override { return base_->read(buffer, count); }
        std::size_t readAt(std::int64_t offset, void* buffer, std::size_t count) override {
            return base_->readAt(offset, buffer, count);
        }
        void write(const void* data, std::size_t count) override { base_->write(data, count); }
        void writeAt(std::int64_t offset, const void* data, std::size_t count) override {
            base_->writeAt(offset, data, count);
        }
        std::int64_t offset() override { return base_->offset(); }
        void seek(std::int64_t offset) override { base_->seek(offset); }
        std::int64_t seekToEnd() override { return base_->seekToEnd(); }
        FileAttributes attributes() override { return base_->attributes(); }
        std::int64_t size() override { return base_->size(); }
        void truncate(std::int64_t size) override { base_->truncate(size); }
        void setPosixPermissions(std::uint32_t permissions) override { base_->setPosixPermissions(permissions); }
        void synchronize() override { base_->synchronize(); }
        void close() override { base_->close(); }
        const fs::path& path() const override { return base_->path(); }

    private:
        std::unique_ptr<FileHandle> base_;
        WatchingFileManager& owner_;
    };

    FileManagerProviding& base_;
    std::mutex mutex_;
    std::map<fs::path, int> open_;
    Figures figures_;
};

// What the page's store went through, counted by a reducer beside the page's.
struct Counters {
    int passesAsked = 0;      // RefreshInstallationStates
    int passesDelivered = 0;  // InstallationStatesRefreshed
    int progressDeliveries = 0;
    int statusDeliveries = 0; // ModelStateChanged
    std::chrono::steady_clock::time_point lastDelivery;
};

// The longest the main actor kept a 1 ms ticker waiting, since the last reset,
// with how the main thread and the timer thread that wakes the ticker spent
// that gap: on a CPU, or runnable but waiting for one (a loaded machine); the
// rest each was asleep.
struct Ticker {
    struct Gap {
        bench::Stretch main;
        bench::ThreadSchedule timer;
    };
    Gap longest;
    std::vector<Gap> listed; // over 8 ms
    bool done = false;
    Gap take() { return std::exchange(longest, Gap{}); }
};

// What one phase did to the main thread, by the three meters.
struct Stalls {
    Ticker::Gap tick;
    std::optional<bench::Stretch> loopTick; // when the loop ticks
    bench::Stretch job;
};
Stalls takeStalls(Ticker& ticker, bench::TimedRunLoop& loop) {
    auto loopTick = loop.ticks.take();
    return {ticker.take(), loop.ticking ? std::optional(loopTick) : std::nullopt, loop.jobs.take()};
}

std::string describe(const Stalls& stalls) {
    char tick[96] = "";
    if (stalls.loopTick) {
        std::snprintf(tick, sizeof(tick), "main loop's own tick %5.1f ms late (on a CPU %4.1f, waiting %4.1f); ",
                      stalls.loopTick->ms, stalls.loopTick->split.onCpuMs, stalls.loopTick->split.waitingMs);
    }
    char text[400];
    std::snprintf(text, sizeof(text),
                  "max stall %5.1f ms (main thread on a CPU %4.1f, waiting for one %4.1f; timer thread waiting %4.1f); "
                  "%slongest main-thread job %5.1f ms (on a CPU %4.1f, waiting %4.1f)",
                  stalls.tick.main.ms, stalls.tick.main.split.onCpuMs, stalls.tick.main.split.waitingMs,
                  stalls.tick.timer.waitingMs, tick, stalls.job.ms, stalls.job.split.onCpuMs,
                  stalls.job.split.waitingMs);
    return text;
}


// Starts the ticker on the main actor; it runs until its `done` is set.
TaskHandle<void> startTicker(std::shared_ptr<Ticker> ticker, std::shared_ptr<ContinuousClock> clock) {
    std::promise<pid_t> timerThread;
    concurrency::detail::TimerQueue::shared().schedule(std::chrono::steady_clock::now(),
                                                       [&timerThread] { timerThread.set_value(::gettid()); });
    auto timerSchedule = std::make_shared<bench::ScheduleReader>(timerThread.get_future().get());
    auto tick = [ticker, clock, timerSchedule]() -> Task<void> {
        const bench::ScheduleReader mainSchedule;
        while (!ticker->done) {
            const auto deadline = clock->now() + 1ms;
            const bench::ThreadSchedule before = mainSchedule.read(), timerBefore = timerSchedule->read();
            co_await clock->sleepUntil(deadline);
            const double late = Milliseconds(clock->now() - deadline).count();
            if (late <= 8 && late <= ticker->longest.main.ms) continue;
            const Ticker::Gap gap{{Seconds(deadline.time_since_epoch()).count(), late, mainSchedule.read() - before},
                                  timerSchedule->read() - timerBefore};
            if (late > ticker->longest.main.ms) ticker->longest = gap;
            if (late > 8) ticker->listed.push_back(gap);
        }
    };
    return spawn(MainActor::executor(), tick);
}

// How many of the ticker's gaps and of the main loop's ticks were over 8 ms
// late, and how many of them over the 16 ms target.
std::string overTarget(const Ticker& ticker, const bench::TimedRunLoop& loop) {
    const auto over16 = [](double ms) { return ms > 16; };
    const auto gaps = std::count_if(ticker.listed.begin(), ticker.listed.end(),
                                    [&](const Ticker::Gap& gap) { return over16(gap.main.ms); });
    const auto ticks = std::count_if(loop.ticks.listed.begin(), loop.ticks.listed.end(),
                                     [&](const bench::Stretch& tick) { return over16(tick.ms); });
    return "over 8 ms (16 ms): ticker " + std::to_string(ticker.listed.size()) + " (" + std::to_string(gaps) +
           "), main loop " + std::to_string(loop.ticks.listed.size()) + " (" + std::to_string(ticks) + ")";
}

// Every gap and late tick over 8 ms and every job over 4 ms, by its start.
void listStretches(const Ticker& ticker, const bench::TimedRunLoop& loop) {
    for (const auto& gap : ticker.listed) {
        std::printf("  ticker's gap           at %.6f %6.1f ms (main thread on a CPU %5.1f, waiting for one %5.1f; "
                    "timer thread on a CPU %5.1f, waiting %5.1f)\n",
                    gap.main.startS, gap.main.ms, gap.main.split.onCpuMs, gap.main.split.waitingMs, gap.timer.onCpuMs,
                    gap.timer.waitingMs);
    }
    const auto list = [](const char* what, const std::vector<bench::Stretch>& stretches) {
        for (const auto& stretch : stretches) {
            std::printf("  %-22s at %.6f %6.1f ms (main thread on a CPU %5.1f, waiting for one %5.1f)\n", what,
                        stretch.startS, stretch.ms, stretch.split.onCpuMs, stretch.split.waitingMs);
        }
    };
    list("main loop's tick late", loop.ticks.listed);
    for (const auto& job : loop.jobs.listed) {
        std::printf("  main-thread job        at %.6f %6.1f ms (on a CPU %5.1f, waiting for one %5.1f, blocked or asleep "
                    "%5.1f)\n",
                    job.startS, job.ms, job.split.onCpuMs, job.split.waitingMs,
                    std::max(0.0, job.ms - job.split.onCpuMs - job.split.waitingMs));
    }
}

void setModificationTime(const fs::path& file, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

} // namespace

int main(int argc, char** argv) {
    // --launch: the launch alone, for a trace; --launch small: over files a
    // thousandth of the size.
    const bool launchOnly = argc > 1 && std::string(argv[1]) == "--launch";
    const bool small = launchOnly && argc > 2 && std::string(argv[2]) == "small";
    auto loop = std::make_shared<bench::TimedRunLoop>();
    // The loop's own tick only where stalls are traced: in the whole run the
    // main thread's CPU share is a figure of its own.
    loop->ticking = launchOnly || (argc > 1 && std::string(argv[1]) == "--bare");
    loop->jobs.listedOverMs = 4;
    MainActor::install(loop);
    // --bare SECONDS: the meters alone for that long, in a process with
    // nothing else to do: run beside the launch, what the machine's load
    // makes of them.
    if (argc > 2 && std::string(argv[1]) == "--bare") {
        const auto length = std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000));
        auto ticker = std::make_shared<Ticker>();
        auto bare = [&]() -> Task<void> {
            auto clock = std::make_shared<ContinuousClock>();
            auto tickerTask = startTicker(ticker, clock);
            co_await clock->sleep(length);
            ticker->done = true;
            co_await tickerTask.value();
        };
        loop->run(bare());
        const auto stalls = takeStalls(*ticker, *loop);
        std::printf("bare meters, %.1f s: %s; %s\n", std::chrono::duration<double>(length).count(),
                    describe(stalls).c_str(), overTarget(*ticker, *loop).c_str());
        listStretches(*ticker, *loop);
        return 0;
    }

    // The host's folder: the small stack of the tool's fixture, and the seven
    // Whisper sizes as sparse files of 1 to 3 GB; the models folder holds the
    // same files (copied sparse).
    const auto hostRoot = scratch() / "host";
    const auto modelsDir = scratch() / "models";
    runProgram("/usr/bin/python3", {std::string(VOXLET_SOURCE_DIR) + "/Tools/modelhost/make_stack.py", hostRoot.string()});
    const auto whisperModels = WhisperModel::allModels();
    std::vector<std::uint64_t> sizes{1ull << 30, 1300000000, 1600000000, 2000000000,
                                     2300000000, 2600000000, 3000000000};
    if (small) {
        for (auto& size : sizes) size /= 1000;
    }
    std::vector<fs::path> hostWhisperFiles;
    for (std::size_t i = 0; i < whisperModels.size() && i < sizes.size(); ++i) {
        const auto file = hostRoot / whisperModels[i].filename;
        fs::create_directories(file.parent_path());
        runProgram("/usr/bin/truncate", {"-s", std::to_string(sizes[i]), file.string()});
        hostWhisperFiles.push_back(file);
    }
    fs::remove(hostRoot / "manifest.json");
    runProgram("/bin/cp", {"-r", "--sparse=always", hostRoot.string(), modelsDir.string()});
    std::vector<fs::path> diskWhisperFiles;
    for (std::size_t i = 0; i < hostWhisperFiles.size(); ++i) diskWhisperFiles.push_back(modelsDir / whisperModels[i].filename);

    // md5sum over the seven, timed; the manifest from its digests.
    const auto md5Start = std::chrono::steady_clock::now();
    auto digests = md5sums(diskWhisperFiles);
    const double md5sumSeconds = Seconds(std::chrono::steady_clock::now() - md5Start).count();
    std::vector<fs::path> others;
    for (const auto& entry : fs::recursive_directory_iterator(hostRoot)) {
        if (entry.is_regular_file() && entry.path().extension() != ".bin") others.push_back(entry.path());
    }
    for (auto& [path, digest] : md5sums(others)) digests[modelsDir / fs::relative(path, hostRoot)] = digest;
    nlohmann::json manifest = nlohmann::json::array();
    for (const auto& [path, digest] : digests) {
        manifest.push_back({{"Path", fs::relative(path, modelsDir).string()},
                            {"Size", fs::file_size(path)},
                            {"Hashes", {{"md5", digest}}},
                            {"IsDir", false}});
    }
    std::ofstream(hostRoot / "manifest.json") << manifest.dump();
    bench::LoopbackModelHost host("model_host.py", hostRoot, scratch() / ("port-" + UUID::random().uuidString()));

    WatchingFileManager files(liveFileManager());
    ContinuousClock actorClock;
    FileSystemActor fileSystem(files, actorClock);

    struct Phase {
        double seconds = 0;
        Stalls stall;
        WatchingFileManager::Figures reads;
    };
    Phase launch, cold, warm;
    struct DownloadRun {
        double seconds = 0;
        Stalls stall;
        double cpuShare = 0;
        int passesAsked = 0;
        int passesDelivered = 0;
        int progressDeliveries = 0;
        int statusDeliveries = 0;
        double idleCpuShare = 0; // the page open, nothing downloading: the ticker's own cost
        bool installed = false;
        WatchingFileManager::Figures reads;
    } download, closedDownload;

    auto body = [&]() -> Task<void> {
        auto config = Config::make(SettingsStore::open(scratch() / "settings.json"), std::nullopt, false,
                                   voxlet::Constants::App::isRunningTests());
        ModelDownloaderConfiguration configuration;
        configuration.baseURL = host.url();
        configuration.sessionId = "bench";
        auto clock = std::make_shared<ContinuousClock>();
        ModelManager::Options options;
        options.downloader = std::make_shared<HTTPModelDownloader>(configuration);
        options.modelsDir = modelsDir;
        options.config = config;
        options.enableNetworkMonitoring = false;
        options.clock = clock;
        options.fileSystem = &fileSystem;

        auto ticker = std::make_shared<Ticker>();
        auto tickerTask = startTicker(ticker, clock);
        auto settle = [clock](std::chrono::milliseconds time) { return clock->sleep(time); };

        // The launch: the store's start-up and sync, which check every file
        // against the manifest. The meters' own start (this job) is left out.
        co_await settle(20ms);
        takeStalls(*ticker, *loop);
        loop->jobs.listed.clear();
        auto start = std::chrono::steady_clock::now();
        auto manager = ModelManager::make(std::move(options));
        co_await manager->awaitInitialization();
        co_await manager->ensureRequiredModelsReady(false);
        launch.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        launch.stall = takeStalls(*ticker, *loop);
        launch.reads = files.take();
        if (launchOnly) {
            std::printf("launch (start-up and sync) %.3f s, %s; %s\n", launch.seconds, describe(launch.stall).c_str(),
                        overTarget(*ticker, *loop).c_str());
            std::printf("  launch began at %.6f\n", Seconds(start.time_since_epoch()).count());
            listStretches(*ticker, *loop);
            ticker->done = true;
            co_await tickerTask.value();
            manager->shutdown();
            co_return;
        }

        auto counters = std::make_shared<Counters>();
        auto counting = [counters](State&, const Action& action) -> Effect<Action> {
            if (const auto* internal = std::get_if<Internal>(&action)) {
                if (std::holds_alternative<Internal::RefreshInstallationStates>(internal->action)) ++counters->passesAsked;
                if (std::holds_alternative<Internal::InstallationStatesRefreshed>(internal->action)) {
                    ++counters->passesDelivered;
                    counters->lastDelivery = std::chrono::steady_clock::now();
                }
                if (std::holds_alternative<Internal::DownloadProgressUpdated>(internal->action)) {
                    ++counters->progressDeliveries;
                }
                if (std::holds_alternative<Internal::ModelStateChanged>(internal->action)) ++counters->statusDeliveries;
            }
            return Effect<Action>::none();
        };
        auto client = ModelManagerClient::live(manager);
        Store<State, Action> page(State::from(config->snapshot()),
                                  combine<State, Action>({Reducer<State, Action>(counting), ModelsFeature::body()}),
                                  [client, config](DependencyValues& values) {
                                      values.set<ModelManagerClient>(client);
                                      values.set<SettingsClient>(SettingsClient::live(config));
                                  });

        auto appear = [&](Phase& phase) -> Task<void> {
            const int before = counters->passesDelivered;
            takeStalls(*ticker, *loop);
            files.take();
            const auto opened = std::chrono::steady_clock::now();
            page.send(ModelsFeature::view(ModelsFeature::View::OnAppear{}));
            while (counters->passesDelivered == before) co_await settle(1ms);
            phase.seconds = Seconds(counters->lastDelivery - opened).count();
            co_await settle(300ms); // let any pass still under way finish
            phase.stall = takeStalls(*ticker, *loop);
            phase.reads = files.take();
            page.send(ModelsFeature::view(ModelsFeature::View::OnDisappear{}));
            co_await settle(50ms);
        };

        // Cold: every file changed since it was checked, so each needs its
        // digest again. Warm: the same page opened once more.
        const std::time_t later = std::time(nullptr) + 3600;
        for (const auto& file : diskWhisperFiles) setModificationTime(file, later);
        co_await appear(cold);
        co_await appear(warm);

        // The download: the smallest size gone from disk and fetched anew
        // (1 GiB from the host), first with the page closed (what the model
        // store itself costs the main thread), then with the page open.
        const WhisperModel tiny = whisperModels.front();
        auto fetchTiny = [&](DownloadRun& run, bool pageOpen) -> Task<void> {
            fs::remove(modelsDir / tiny.filename);
            if (pageOpen) page.send(ModelsFeature::view(ModelsFeature::View::OnAppear{}));
            co_await settle(500ms);
            const double idleBefore = mainThreadCPUSeconds();
            const auto idleStart = std::chrono::steady_clock::now();
            co_await settle(2s);
            run.idleCpuShare = (mainThreadCPUSeconds() - idleBefore) /
                               Seconds(std::chrono::steady_clock::now() - idleStart).count();
            *counters = Counters{};
            takeStalls(*ticker, *loop);
            files.take();
            const double cpuBefore = mainThreadCPUSeconds();
            const auto started = std::chrono::steady_clock::now();
            auto fetch = [client, tiny]() -> Task<void> { co_await client.ensureWhisperModel(tiny); };
            auto fetching = spawn(MainActor::executor(), fetch);
            try {
                co_await fetching.value();
                run.installed = true;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "download failed: %s\n", error.what());
            }
            run.seconds = Seconds(std::chrono::steady_clock::now() - started).count();
            run.cpuShare = (mainThreadCPUSeconds() - cpuBefore) / run.seconds;
            run.stall = takeStalls(*ticker, *loop);
            run.passesAsked = counters->passesAsked;
            run.passesDelivered = counters->passesDelivered;
            run.progressDeliveries = counters->progressDeliveries;
            run.statusDeliveries = counters->statusDeliveries;
            co_await settle(300ms);
            run.reads = files.take();
            if (pageOpen) page.send(ModelsFeature::view(ModelsFeature::View::OnDisappear{}));
            co_await settle(100ms);
        };
        co_await fetchTiny(closedDownload, false);
        co_await fetchTiny(download, true);

        ticker->done = true;
        co_await tickerTask.value();
        manager->shutdown();
    };
    loop->run(body());
    if (launchOnly) return 0;

    double totalGB = 0;
    for (const auto size : sizes) totalGB += static_cast<double>(size) / 1e9;
    auto reads = [](const WatchingFileManager::Figures& figures) {
        char text[160];
        std::snprintf(text, sizeof(text), "%d digest reads, most of one file at once %d%s%s, on the main thread %d",
                      figures.digestReads, figures.mostAtOnce, figures.mostAtOnce > 1 ? " (" : "",
                      figures.mostAtOnce > 1 ? (figures.mostAtOncePath + ")").c_str() : "", figures.onMainThread);
        return std::string(text);
    };
    std::printf("Seven Whisper sizes on disk, %.1f GB in all (sparse):\n", totalGB);
    std::printf("  %-34s %9.3f s\n", "md5sum of the seven", md5sumSeconds);
    std::printf("  %-34s %9.3f s   %s   %s\n", "launch (start-up and sync)", launch.seconds,
                describe(launch.stall).c_str(), reads(launch.reads).c_str());
    std::printf("  %-34s %9.1f ms  %s   %s\n", "onAppear to refreshed, cold cache", cold.seconds * 1e3,
                describe(cold.stall).c_str(), reads(cold.reads).c_str());
    std::printf("  %-34s %9.1f ms  %s   %s   (target warm <= 50 ms)\n", "onAppear to refreshed, warm cache",
                warm.seconds * 1e3, describe(warm.stall).c_str(), reads(warm.reads).c_str());
    std::printf("\nThe page open through a 1 GiB loopback download (%s in %.2f s):\n",
                download.installed ? "installed" : "NOT installed", download.seconds);
    std::printf("  installation passes   %d asked (%.1f/s), %d delivered (%.1f/s)\n", download.passesAsked,
                download.passesAsked / download.seconds, download.passesDelivered,
                download.passesDelivered / download.seconds);
    std::printf("  progress deliveries   %d (%.1f/s)\n", download.progressDeliveries,
                download.progressDeliveries / download.seconds);
    std::printf("  store states          %d delivered (%.1f/s)\n", download.statusDeliveries,
                download.statusDeliveries / download.seconds);
    std::printf("  main thread CPU       %.2f %% of a core, %.3f s (target <= 5 %%); idle page with the 1 ms ticker "
                "%.2f %%\n",
                100.0 * download.cpuShare, download.cpuShare * download.seconds, 100.0 * download.idleCpuShare);
    std::printf("  %s (target <= 16 ms)\n", describe(download.stall).c_str());
    std::printf("  the same download with the page closed (%s in %.2f s): main thread CPU %.2f %% of a core, "
                "%.3f s; idle with the ticker %.2f %%\n",
                closedDownload.installed ? "installed" : "NOT installed", closedDownload.seconds,
                100.0 * closedDownload.cpuShare, closedDownload.cpuShare * closedDownload.seconds,
                100.0 * closedDownload.idleCpuShare);
    std::printf("  digests               %s\n", reads(download.reads).c_str());

    shutdownCoreServices();
    std::error_code error;
    fs::remove_all(scratch(), error);
    return 0;
}
