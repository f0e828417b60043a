// The overlay's costs on a live X server, side by side in one run:
//   - show(recordingStarted) to the first frame at the X server (the window
//     exposed and painted, then a round trip after the flush), cold (the
//     window is made) and warm; targets 100 ms and 16 ms;
//   - level updates at the real 32 ms cadence: main-thread CPU time each,
//     layout requests and frame writes (targets 0.2 ms, 0 and 0);
//   - layoutPanel() with an unchanged size: time each, frame writes
//     (targets 20 µs and 0);
//   - the process while transcribing (the spinner): share of one core
//     (target 2 %);
//   - a click on the voice cluster to the menu's window exposed (50 ms).
// Usage: HUDBenchmarks [--levels N]   (default 1000 updates, 32 s)
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"
#include "Voxlet/UI/HUD/HUDPanel.hpp"
#include "Voxlet/UI/HUD/HUDService.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QThread>
#include <QWindow>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace voxlet;
using namespace voxlet::app;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool pump(int milliseconds, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The X server has everything we sent: a request answered after the flush.
void roundTrip() {
    if (auto session = X11Session::current()) {
        xcb_flush(session->connection());
        std::free(xcb_get_input_focus_reply(session->connection(), xcb_get_input_focus(session->connection()), nullptr));
    }
}

// Serves the event loop for a while, asleep in it between events.
void idle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool exposed(QWidget* window) { return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }

// Counts the layout requests that reach any widget.
class LayoutRequests final : public QObject {
public:
    LayoutRequests() { qApp->installEventFilter(this); }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

void report(const char* what, double value, const char* unit, double target) {
    std::printf("%-52s %10.3f %-3s (target %g %s) %s\n", what, value, unit, target, unit,
                value <= target ? "ok" : "MISSED");
}

double showToFirstFrame(HUDService& hud) {
    QElapsedTimer timer;
    timer.start();
    hud.show(HUDEvent::recordingStarted);
    pump(2000, [&] { return exposed(hud.panel()); });
    QCoreApplication::processEvents(); // the paint that follows the expose
    roundTrip();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    int levelCount = 1000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--levels") == 0) levelCount = std::atoi(argv[i + 1]);
    }
    QApplication application(argc, argv);
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());

    HUDService::Options options;
    options.enableVisualAlerts = [] { return true; };
    options.hudPosition = [] { return HUDPosition(HUDPosition::top); };
    options.clock = std::make_shared<concurrency::ContinuousClock>();
    auto hud = HUDService::make(std::move(options));

    report("show(recordingStarted) to first frame, cold", showToFirstFrame(*hud), "ms", 100);
    hud->hide();
    pump(600, [&] { return !hud->panel()->isVisible(); });
    double warm = 0;
    constexpr int warmRuns = 10;
    for (int i = 0; i < warmRuns; ++i) {
        warm += showToFirstFrame(*hud);
        hud->hide();
        pump(600, [&] { return !hud->panel()->isVisible(); });
    }
    report("show(recordingStarted) to first frame, warm", warm / warmRuns, "ms", 16);

    hud->show(HUDEvent::recordingStarted);
    idle(500);
    {
        LayoutRequests layouts;
        const int writes = hud->panel()->frameWrites();
        double cpu = 0;
        double own = 0;
        std::vector<float> levels(9);
        for (int i = 0; i < levelCount; ++i) {
            for (std::size_t b = 0; b < levels.size(); ++b) levels[b] = float((i * 7 + b * 13) % 100) / 100.0f;
            // The update, its repaint and the bars' animation frames until
            // the next one, 32 ms later.
            const double before = threadCpuSeconds();
            hud->updateAudioLevels(levels);
            QCoreApplication::processEvents(); // its own repaint
            own += threadCpuSeconds() - before;
            idle(32);
            cpu += threadCpuSeconds() - before;
        }
        report("level update, main-thread time each (update and its paint)", own / levelCount * 1000, "ms", 0.2);
        std::printf("%-52s %10.3f ms\n", "  with the bars' animation frames until the next", cpu / levelCount * 1000);
        // The same 32 ms without an update, and one frame of the bars alone:
        // what the event loop costs by itself, and what one repaint costs.
        double quiet = 0;
        for (int i = 0; i < 100; ++i) {
            const double before = threadCpuSeconds();
            idle(32);
            quiet += threadCpuSeconds() - before;
        }
        std::printf("%-52s %10.3f ms\n", "  the same 32 ms without an update", quiet / 100 * 1000);
        auto* waveform = hud->panel()->content()->findChild<QWidget*>(QStringLiteral("hud_recording_waveform"));
        double repaint = 0;
        for (int i = 0; i < 100; ++i) {
            const double before = threadCpuSeconds();
            waveform->repaint();
            roundTrip();
            repaint += threadCpuSeconds() - before;
        }
        std::printf("%-52s %10.3f ms\n", "  one repaint of the bars, flushed", repaint / 100 * 1000);
        report("level updates: layout requests", layouts.count, "", 0);
        report("level updates: frame writes", hud->panel()->frameWrites() - writes, "", 0);
    }

    {
        const int writes = hud->panel()->frameWrites();
        if (!hud->panel()->content() || !hud->panel()->isVisible()) std::printf("the overlay is not up\n");
        constexpr int runs = 10000;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < runs; ++i) hud->layoutPanel();
        report("layoutPanel() with an unchanged size, each", double(timer.nsecsElapsed()) / runs / 1000, "us", 20);
        report("layoutPanel(): frame writes", hud->panel()->frameWrites() - writes, "", 0);
    }

    hud->show(HUDEvent::transcribing);
    idle(500);
    {
        const double before = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        idle(5000);
        report("process while transcribing, share of a core",
               (processCpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9) * 100, "%", 2);
    }

    hud->show(HUDEvent::reading, std::string("Julian"));
    idle(500);
    {
        auto* cluster = hud->panel()->content()->findChild<QAbstractButton*>(QStringLiteral("hud_reading_voice"));
        QElapsedTimer timer;
        timer.start();
        cluster->click();
        pump(2000, [&] { return exposed(hud->voiceMenuPanel()); });
        QCoreApplication::processEvents();
        roundTrip();
        report("click on the voice cluster to the menu mapped", double(timer.nsecsElapsed()) / 1e6, "ms", 50);
    }
    hud->hide();
    pump(500);
    hud.reset();
    return 0;
}
