// SetupBenchmarks: timings of the first-run setup's readings and window.
//   probes    the microphone and accessibility readings of the live
//             permission client, 3 rounds of 100 of each, with the sound
//             server, the X display and the session bus present (as run)
//             and absent (addresses where nothing answers); each line gives
//             the rounds' spread and how many readers ran on the main
//             thread (target: p99 at most 200 ms, none on the main thread)
//   window    the setup window shown to its first painted frame, the
//             process's first window apart (target: at most 150 ms); the
//             font database is filled off the main thread from the start,
//             as the program does, unless --fonts-when-asked is given
//   grant     a permission granted while the Permissions page polls, to the
//             page's state (target: at most 2.2 s)
#include "Voxlet/App/FontDatabaseWarmUp.hpp"
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/Logic/Permissions/PermissionsFeature.hpp"
#include "Voxlet/UI/Setup/SetupView.hpp"

#include "Concurrency/BlockingWait.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace voxlet;
using namespace voxlet::app;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Whether a reader ran on the main thread, counted over the readers the
// client is made of.
struct ThreadCheck {
    std::thread::id mainThread = std::this_thread::get_id();
    std::shared_ptr<std::atomic<int>> onMain = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> total = std::make_shared<std::atomic<int>>(0);

    template <class T>
    std::function<T()> wrap(std::function<T()> reader) const {
        return [reader, main = mainThread, onMain = onMain, total = total] {
            ++*total;
            if (std::this_thread::get_id() == main) ++*onMain;
            return reader();
        };
    }
};

constexpr int rounds = 3;
constexpr int readsPerRound = 100;
constexpr double probeTarget = 200;

template <class Read>
void probe(const std::string& name, Read read, const ThreadCheck& check) {
    check.onMain->store(0);
    check.total->store(0);
    std::vector<double> p50s, p99s, maxima;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> times;
        for (int i = 0; i < readsPerRound; ++i) {
            const auto start = Clock::now();
            read();
            times.push_back(ms(Clock::now() - start));
        }
        p50s.push_back(percentile(times, 0.5));
        p99s.push_back(percentile(times, 0.99));
        maxima.push_back(*std::max_element(times.begin(), times.end()));
    }
    const double worstP99 = *std::max_element(p99s.begin(), p99s.end());
    std::printf("%-34s p50 %6.2f..%6.2f  p99 %6.2f..%6.2f  max %7.2f ms  (target p99 <= %.0f ms: %s)  "
                "readers on the main thread: %d of %d\n",
                name.c_str(), *std::min_element(p50s.begin(), p50s.end()), *std::max_element(p50s.begin(), p50s.end()),
                *std::min_element(p99s.begin(), p99s.end()), worstP99, *std::max_element(maxima.begin(), maxima.end()),
                probeTarget, worstP99 <= probeTarget ? "met" : "MISSED", check.onMain->load(), check.total->load());
}

void probes(const char* condition) {
    // A client per condition, as the program has one per run.
    ThreadCheck check;
    auto parts = PermissionClient::liveParts();
    parts.readMicrophone = check.wrap(parts.readMicrophone);
    parts.readMissingTrust = check.wrap(parts.readMissingTrust);
    parts.readAccessibilityBus = check.wrap(parts.readAccessibilityBus);
    parts.log = [](const std::string&, bool) {};
    const auto client = PermissionClient::live(parts);
    probe(std::string("microphone, ") + condition, [&] { concurrency::blockingWait(client.microphonePermission()); },
          check);
    probe(std::string("accessibility, ") + condition,
          [&] { concurrency::blockingWait(client.isAccessibilityTrusted()); }, check);
    // What each reading was, so the figures can be told apart.
    const auto microphone = concurrency::blockingWait(client.microphonePermission());
    const bool trusted = concurrency::blockingWait(client.isAccessibilityTrusted());
    std::printf("%-34s microphone %s, accessibility %s\n", (std::string("  readings, ") + condition).c_str(),
                microphone == SetupMicrophonePermission::authorized     ? "authorized"
                : microphone == SetupMicrophonePermission::denied       ? "denied"
                : microphone == SetupMicrophonePermission::noMicrophone ? "noMicrophone"
                                                                        : "notDetermined",
                trusted ? "trusted" : "untrusted");
}

void pump(int milliseconds, const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void window(const char* fonts) {
    // The first window of the process pays for what Qt sets up once (fonts,
    // the style, the icons' renderer); it is shown apart from the later ones,
    // split into building the view and showing it to its first paint.
    std::vector<double> times, builds;
    for (int i = 0; i < 10; ++i) {
        SetupFeature::State state;
        Reducer<SetupFeature::State, SetupFeature::Action> still = [](SetupFeature::State&, const SetupFeature::Action&) {
            return Effect<SetupFeature::Action>::none();
        };
        const auto start = Clock::now();
        SetupView::SetupStore store(state, still);
        HelpClient help{[](std::string) {}, [] { return ShortcutDescriptions{}; }};
        SetupView view(store, SetupWindowClient{[] {}, [] {}, [] {}}, help);
        builds.push_back(ms(Clock::now() - start));
        FirstPaint paint;
        view.installEventFilter(&paint);
        view.show();
        pump(2000, [&] { return paint.painted; });
        times.push_back(ms(Clock::now() - start));
        view.hide();
    }
    const std::vector<double> later(times.begin() + 1, times.end());
    const double worst = *std::max_element(times.begin(), times.end());
    std::printf("%-34s first %6.2f (built %6.2f, shown to painted %6.2f; %s)  later min %6.2f p50 %6.2f max %6.2f ms  "
                "(target <= 150 ms: %s)\n",
                "setup window to first frame", times.front(), builds.front(), times.front() - builds.front(), fonts,
                *std::min_element(later.begin(), later.end()), percentile(later, 0.5),
                *std::max_element(later.begin(), later.end()), worst <= 150 ? "met" : "MISSED");
}

void grant() {
    // The page polls a client whose trust turns true at a moment of the
    // benchmark's choosing, as when the user logs into an X11 session.
    auto trusted = std::make_shared<std::atomic<bool>>(false);
    auto parts = PermissionClient::liveParts();
    parts.readMissingTrust = [trusted] { return trusted->load() ? std::string() : std::string("XTEST missing"); };
    parts.log = [](const std::string&, bool) {};
    const auto client = PermissionClient::live(parts);
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        trusted->store(false);
        PermissionsFeature::State initial;
        Store<PermissionsFeature::State, PermissionsFeature::Action> store(
            initial, reducer(PermissionsFeature{}), [&](DependencyValues& values) {
                values.set<PermissionClient>(client);
                values.set<ContinuousClockKey>(std::make_shared<concurrency::ContinuousClock>());
            });
        store.send(PermissionsFeature::view(PermissionsFeature::View::OnAppear{}));
        pump(100 + 480 * (i % 5), [] { return false; }); // the grant lands across the interval, once just after a poll
        const auto start = Clock::now();
        trusted->store(true);
        pump(5000, [&] { return store.state().isAccessibilityTrusted; });
        times.push_back(ms(Clock::now() - start));
        store.send(PermissionsFeature::view(PermissionsFeature::View::OnDisappear{}));
    }
    const double worst = *std::max_element(times.begin(), times.end());
    std::printf("%-34s min %6.0f  p50 %6.0f  max %6.0f ms over %zu  (target <= 2200 ms: %s)\n",
                "granted permission to the page", *std::min_element(times.begin(), times.end()), percentile(times, 0.5),
                worst, times.size(), worst <= 2200 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool fontsWhenAsked = argc > 1 && std::string(argv[1]) == "--fonts-when-asked";
    std::optional<FontDatabaseWarmUp> fonts;
    if (!fontsWhenAsked) fonts.emplace();
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    probes("present");
    window(fontsWhenAsked ? "fonts filled when asked" : "fonts filled at start");
    grant();
    // Addresses where nothing answers.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/voxlet-benchmark/native", 1);
    ::setenv("DISPLAY", ":987", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/voxlet-benchmark/bus", 1);
    probes("absent");
    return 0;
}
