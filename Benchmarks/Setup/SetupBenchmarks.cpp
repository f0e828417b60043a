// SetupBenchmarks: timings of the first-run setup's readings and window.
//   probes    the microphone and accessibility readings of the live
//             permission client, 100 of each, with the sound server, the X
//             display and the session bus present (as run) and absent
//             (addresses where nothing answers), answered off the main
//             thread (target: p99 at most 200 ms)
//   window    the setup window shown to its first painted frame
//             (target: at most 150 ms)
//   grant     a permission granted while the Permissions page polls, to the
//             page's state (target: at most 2.2 s)
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/Logic/Settings/PermissionsFeature.hpp"
#include "Voxlet/UI/SetupView.hpp"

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

template <class Read>
void probe(const char* name, Read read) {
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        read();
        times.push_back(ms(Clock::now() - start));
    }
    std::printf("%-40s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", name, percentile(times, 0.5),
                percentile(times, 0.99), *std::max_element(times.begin(), times.end()));
}

void probes(const char* condition) {
    // A client per condition, as the program has one per run.
    const auto client = PermissionClient::live();
    probe((std::string("microphone, ") + condition).c_str(),
          [&] { concurrency::blockingWait(client.microphonePermission()); });
    probe((std::string("accessibility, ") + condition).c_str(),
          [&] { concurrency::blockingWait(client.isAccessibilityTrusted()); });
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

void window() {
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        SetupFeature::State state;
        Reducer<SetupFeature::State, SetupFeature::Action> still = [](SetupFeature::State&, const SetupFeature::Action&) {
            return Effect<SetupFeature::Action>::none();
        };
        const auto start = Clock::now();
        SetupView::SetupStore store(state, still);
        HelpClient help{[](std::string) {}, [] { return ShortcutDescriptions{}; }};
        SetupView view(store, SetupWindowClient{[] {}, [] {}, [] {}}, help);
        FirstPaint paint;
        view.installEventFilter(&paint);
        view.show();
        pump(2000, [&] { return paint.painted; });
        times.push_back(ms(Clock::now() - start));
        view.hide();
    }
    std::printf("%-40s p50 %7.2f ms  max %7.2f ms\n", "setup window to first frame", percentile(times, 0.5),
                *std::max_element(times.begin(), times.end()));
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
    for (int i = 0; i < 5; ++i) {
        trusted->store(false);
        PermissionsFeature::State initial;
        Store<PermissionsFeature::State, PermissionsFeature::Action> store(
            initial, reducer(PermissionsFeature{}), [&](DependencyValues& values) {
                values.set<PermissionClient>(client);
                values.set<ContinuousClockKey>(std::make_shared<concurrency::ContinuousClock>());
            });
        store.send(PermissionsFeature::view(PermissionsFeature::View::OnAppear{}));
        pump(100 + 480 * i, [] { return false; }); // the grant lands across the interval, once just after a poll
        const auto start = Clock::now();
        trusted->store(true);
        pump(5000, [&] { return store.state().isAccessibilityTrusted; });
        times.push_back(ms(Clock::now() - start));
        store.send(PermissionsFeature::view(PermissionsFeature::View::OnDisappear{}));
    }
    std::printf("%-40s max %7.0f ms\n", "granted permission to the page", *std::max_element(times.begin(), times.end()));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    probes("present");
    window();
    grant();
    // Addresses where nothing answers.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/voxlet-benchmark/native", 1);
    ::setenv("DISPLAY", ":987", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/voxlet-benchmark/bus", 1);
    probes("absent");
    return 0;
}
