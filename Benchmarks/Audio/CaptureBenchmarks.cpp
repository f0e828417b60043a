// Timed checks of the recording path, side by side with the peers, on a
// private PulseAudio server. Run from the release build:
//
//   build/release/bin/CaptureBenchmarks [--seconds N] [--rounds N]
//   (or through Tests/Support/run-isolated.sh, which also points HOME away)
//
//   first buffer   startRecording() to the first buffer at the gate on the
//                  16 kHz null source (target: at most 100 ms), beside
//                  parec --latency-msec=20's time to its first byte
//   allocations    malloc/calloc/realloc/free/new/delete calls made inside
//                  our capture callback over an N-second recording (target: 0;
//                  glibc has no malloc hooks, so this binary interposes them
//                  and counts while a thread-local flag is set)
//   chain          the capture chain (slots, drain, levels, soxr, libsndfile)
//                  on 60 s of 48 kHz stereo, as a multiple of real time
//                  (target: at least 100x), beside sox converting the same file
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Audio/AudioConverter.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureHandoff.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Audio/RecordingLevelMonitor.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

// ---- Counting allocations (not under AddressSanitizer, which owns malloc)

namespace {
// Thread-local, so setting the flag in the capture callback counts that thread's allocations and
// leaves those made on other threads at the same time out of the tally.
thread_local bool countingAllocations = false;
// Relaxed ordering is enough for the increments: the number is a plain tally, and no other data is
// published through it.
std::atomic<long> allocationCalls{0};
inline void noteAllocation() {
    if (countingAllocations) allocationCalls.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Tells allocations() that the replacements below are built in; without it that function prints a
// notice instead of measuring.
#define VOXLET_COUNTS_ALLOCATIONS 1
extern "C" {
// glibc's own entry points. The replacements forward to these, because calling malloc or free from
// inside them would recurse.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
// The two factors go on unmultiplied, which leaves the check for an overflowing product to glibc.
void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
// Counts as one call whatever glibc does with it, whether the block grows in place, moves, or
// starts from a null pointer.
void* realloc(void* pointer, std::size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    // Freeing null does nothing, so it is not counted.
    if (pointer) noteAllocation();
    __libc_free(pointer);
}
}
void* operator new(std::size_t size) {
    noteAllocation();
    // A request for 0 bytes becomes 1, since operator new has to return a non-null pointer. Going
    // straight to __libc_malloc rather than malloc keeps one new expression at one count.
    if (void* p = __libc_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The array and sized forms all forward to the two plain operators, so each use is noted exactly
// once.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept {
    if (pointer) noteAllocation();
    // Calls __libc_free directly; going through free above would count the same delete twice.
    __libc_free(pointer);
}
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }
#endif

namespace {

using namespace voxlet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keeps the fraction: 1500 microseconds gives 1.5.
double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The settings file and the temporary files share one folder requested anew on each call, so a
// round of firstBuffer does not start from the settings of the round before.
std::shared_ptr<Config> benchConfig() {
    auto folder = test::freshFolder("bench");
    auto config = Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, true,
                               voxlet::Constants::App::isRunningTests());
    config->setTemporaryDirectory(folder);
    config->enableSoundFeedback = false;
    return config;
}

// Alternates one start of our engine with one run of parec in every round, so that a change in the
// machine's load falls on both sets of samples. A round in which no buffer or byte arrives in time
// adds no sample to its set.
void firstBuffer(int rounds) {
    std::vector<double> ours, peer;
    auto main = concurrency::MainActor::installManual();
    for (int round = 0; round < rounds; ++round) {
        auto config = benchConfig();
        AudioEngine engine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, config,
                           std::make_shared<concurrency::ContinuousClock>(), AudioNowPlayingHandling::noop(), nullptr);
        // The clock starts after the config and the engine are built, so their construction is not
        // part of the measured time.
        const auto start = Clock::now();
        auto begin = [&] { return engine.startRecording(); };
        auto handle = spawn(concurrency::MainActor::executor(), begin);
        // The main actor is a manual one here: this call runs its queued work, the start included,
        // on this thread until the handle is done or 10 s have passed.
        main->runUntil([&] { return handle.isDone(); }, 10s);
        // The start returns right after the first buffer reached the gate.
        if (engine.recordingCaptureGate()->hasSeenFirstBuffer()) ours.push_back(milliseconds(Clock::now() - start));
        engine.stop();
        // Lets work that stop() may have queued on the main actor run while the engine still
        // exists; the engine is destroyed at the end of the round.
        main->runUntilIdle();

        // Taken before the process is launched, so parec's figure includes its start-up. The
        // output is polled every millisecond, which limits the resolution to about that.
        const auto peerStart = Clock::now();
        test::TestProcess parec({"parec", "--latency-msec=20", "--raw", "--device=nullsrc"});
        while (parec.output().empty() && Clock::now() - peerStart < 5s) std::this_thread::sleep_for(1ms);
        if (!parec.output().empty()) peer.push_back(milliseconds(Clock::now() - peerStart));
    }
    // Takes its samples by value, so sorting leaves the caller's order alone. An even count gives
    // the upper of the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and index 2 gives 3. An
    // empty set gives NaN, which prints as nan.
    auto median = [](std::vector<double> v) {
        if (v.empty()) return std::nan("");
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("first buffer (median of %d): startRecording %.1f ms (target <= 100), parec --latency-msec=20 %.1f ms\n",
                rounds, median(ours), median(peer));
}

// Records for the given time through a real tap and counts the allocator calls made inside
// tryIngest. Everything the session needs is built before the tap is installed, outside the
// counted stretch.
void allocations(double seconds) {
#ifndef VOXLET_COUNTS_ALLOCATIONS
    std::printf("allocations: not counted in a sanitizer build (run the release build)\n");
    (void)seconds;
#else
    // The counter itself: one new and one delete under the flag count 2.
    countingAllocations = true;
    delete new int(1);
    countingAllocations = false;
    // Reads the self-check and sets the counter back to zero in one step, so those calls do not
    // appear in the recording's total.
    const long selfCheck = allocationCalls.exchange(0);
    test::PulseServer::useWhatIsPlayedAsMicrophone();
    auto main = concurrency::MainActor::installManual();
    RealSystemAudioEngine system;
    const AudioFormat tap = system.inputNodeOutputFormat();
    // Shared with the session through parts.file; this second reference lets the final report read
    // the length after the parts have been moved away.
    auto file = std::shared_ptr<AudioFile>(AudioFile::createForWriting(test::freshFolder("alloc") / "r.wav", {16000, 1}));
    RecordingCaptureSession::Parts parts;
    parts.handoff = RecordingCaptureHandoff::make(tap, 32, RecordingCaptureSession::slotCapacity(tap.sampleRate));
    parts.levelMonitor = std::make_shared<RecordingLevelMonitor>();
    parts.levelMonitor->prepare(tap.sampleRate);
    parts.captureGate = std::make_shared<RecordingCaptureGate>();
    // No AudioEngine takes part here, so the benchmark itself begins the gate's session and
    // enables writing.
    parts.captureGate->beginSession();
    parts.captureGate->setWriteEnabled(true);
    parts.converter = AudioConverter::make(tap.sampleRate, 16000);
    parts.convertedBuffer.emplace(RecordingCaptureSession::convertedCapacity(16000, tap.sampleRate));
    parts.file = file;
    auto session = std::make_shared<RecordingCaptureSession>(std::move(parts));
    session->start();
    std::atomic<long> callbacks{0};
    // The closure holds the session by shared pointer but callbacks by reference, so it must not
    // run once this function has returned.
    system.installTap(0, RecordingCaptureSession::tapBufferSize(tap.sampleRate), tap,
                      [session, &callbacks](const AudioBufferView& buffer) {
                          // Set here, on the thread that runs the callback, and cleared straight
                          // after tryIngest, so that what the audio system allocates around the
                          // callback stays out of the count.
                          countingAllocations = true;
                          session->tryIngest(buffer);
                          countingAllocations = false;
                          callbacks.fetch_add(1, std::memory_order_relaxed);
                      });
    system.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The source stops before the session finishes, and the frame counts are read after both.
    system.stop();
    session->finish();
    std::printf("allocations: %ld calls in %ld capture callbacks over %.0f s (target 0; the counter's self-check "
                "counted %ld of 2); %lld frames written, %lld dropped\n",
                allocationCalls.load(), callbacks.load(), seconds, selfCheck, static_cast<long long>(file->length()),
                static_cast<long long>(session->droppedFrames()));
#endif
}

// Pushes a minute of prepared audio through the session on this thread as fast as it will go, then
// times sox on the same samples. Speed is audio time over elapsed time: 60 s handled in 0.5 s is
// 120x.
void chain() {
    constexpr double rate = 48000;
    constexpr int seconds = 60;
    const AudioFormat stereo{rate, 2};
    const std::uint32_t tapFrames = RecordingCaptureSession::tapBufferSize(rate);
    const std::size_t total = static_cast<std::size_t>(rate) * seconds;
    // Interleaved stereo: 48000 * 60 = 2,880,000 frames, so 5,760,000 floats. Frame i has its left
    // sample at 2 * i and its right one at 2 * i + 1.
    std::vector<float> input(total * 2);
    for (std::size_t i = 0; i < total; ++i) {
        input[2 * i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
        input[2 * i + 1] = 0.1f * static_cast<float>(std::sin(2 * M_PI * 660 * static_cast<double>(i) / rate));
    }
    const auto folder = test::freshFolder("chain");
    {
        // The inner block destroys the writer before sox opens in.wav.
        auto source = AudioFile::createForWriting(folder / "in.wav", stereo);
        source->write(input.data(), static_cast<std::uint32_t>(total));
    }
    auto file = std::shared_ptr<AudioFile>(AudioFile::createForWriting(folder / "ours.wav", {16000, 1}));
    RecordingCaptureSession::Parts parts;
    parts.handoff = RecordingCaptureHandoff::make(stereo, 32, RecordingCaptureSession::slotCapacity(rate));
    parts.levelMonitor = std::make_shared<RecordingLevelMonitor>();
    parts.levelMonitor->prepare(rate);
    parts.captureGate = std::make_shared<RecordingCaptureGate>();
    parts.captureGate->beginSession();
    parts.captureGate->setWriteEnabled(true);
    parts.converter = AudioConverter::make(rate, 16000);
    parts.convertedBuffer.emplace(RecordingCaptureSession::convertedCapacity(16000, rate));
    parts.file = file;
    // Unlike in allocations(), start() is not called: the loop below drains the chunks itself.
    RecordingCaptureSession session(std::move(parts));
    const auto start = Clock::now();
    for (std::size_t at = 0; at < total; at += tapFrames) {
        // The last chunk is cut to the frames that are left when the total is not a multiple of
        // tapFrames.
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(tapFrames, total - at));
        // The offset is doubled because at counts frames while the pointer steps over single
        // floats.
        session.tryIngest(AudioBufferView{stereo, frames, input.data() + at * 2});
        session.drainAvailableChunks(); // the queue's work, inline: nothing else runs meanwhile
    }
    // Inside the timed stretch, so the work of finishing counts towards our figure.
    session.finish();
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();

    const auto peerStart = Clock::now();
    // "remix 1" keeps the first channel alone. The time includes launching sox and reading the
    // input file, whereas our side reads its samples from memory.
    auto sox = test::runProcess({"sox", (folder / "in.wav").string(), "-r", "16000", "-c", "1", "-e", "floating-point",
                                 (folder / "sox.wav").string(), "remix", "1"},
                                60s);
    const double peer = std::chrono::duration<double>(Clock::now() - peerStart).count();
    std::printf("chain: %d s of 48 kHz stereo in %.3f s = %.0fx real time (target >= 100x); sox %.3f s = %.0fx%s; "
                "%lld frames out\n",
                seconds, ours, seconds / ours, peer, seconds / peer,
                sox.status == test::ExitStatus::exited(0) ? "" : " (sox failed)", static_cast<long long>(file->length()));
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    int rounds = 10;
    // Options are read in pairs of name and value. A last name without a value is ignored, as is a
    // pair with an unknown name; text that is not a number becomes 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    // The harness's folders, when not run through Tests/Support/run-isolated.sh.
    ::setenv("VOXLET_SOURCE_DIR", VOXLET_BENCH_SOURCE_DIR, 0);
    if (!std::getenv("VOXLET_TEST_ROOT")) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char root[] = "/tmp/voxlet-bench.XXXXXX";
        if (::mkdtemp(root)) ::setenv("VOXLET_TEST_ROOT", root, 1);
    }
    // Lives until main returns, so it is there for all three benchmarks and is destroyed after the
    // IO executor has been shut down.
    test::PulseServer server;
    firstBuffer(rounds);
    allocations(seconds);
    chain();
    concurrency::shutdownIOExecutor();
    return 0;
}
