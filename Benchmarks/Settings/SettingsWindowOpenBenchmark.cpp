// A timed run of the settings window, from the release build
// (build/release/bin/SettingsWindowOpenBenchmark), offscreen unless
// QT_QPA_PLATFORM says otherwise, on a throw-away HOME:
//
//   open cold   a fresh process: the window made and shown until the
//               General page's first paint (target: at most 300 ms); each
//               sample is its own process, so fonts, icons and styles are
//               loaded anew
//   first window  the same first window, from the moment it is asked for to
//               its first paint (target: at most 100 ms), asked at once and
//               250 ms after the application object (as the program asks
//               once its start is done): with the font database filled
//               when asked, filled off the main thread from the start
//               (FontDatabaseWarmUp), and as the program starts (fonts
//               filled from the start, Qt's raster fills kept on one
//               thread (keepRasterFillsOnOneThread) and the session bus
//               connected before the window); each with the main
//               thread's time on a CPU, waiting for one and neither
//
// With --load every core is kept busy (one `sha256sum /dev/zero` per core)
// while the cold samples run.
//   open warm   the same again in a process that opened it once (target:
//               at most 100 ms)
//   tab switch  a sidebar click until the new page's first paint, over
//               every page in turn (target: at most 50 ms)
//
// The store runs the window's own part (what the pages send reaches no
// page reducer), so the figures are the widgets' own cost.
// Prints the median, the fastest and the slowest of each, in milliseconds.
#include "Voxlet/App/FontDatabaseWarmUp.hpp"
#include "Voxlet/App/RasterFillThreads.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsFeature.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsWindow.hpp"

#include "Concurrency/MainActor.hpp"

#include "Rigs/ThreadSchedule.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace voxlet;
using namespace voxlet::app;
using Clock = std::chrono::steady_clock;

constexpr int coldSamples = 11;
constexpr int warmSamples = 15;
constexpr int switchRounds = 5;

// Sees the first paint of a widget or of anything inside it.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QWidget* watched) : watched_(watched) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool seen() const { return seen_; }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched_ && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget == watched_ || watched_->isAncestorOf(widget)) seen_ = true;
        }
        return false;
    }

private:
    QPointer<QWidget> watched_;
    bool seen_ = false;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop until the widget's first paint, at most 5 s.
bool untilPainted(const FirstPaint& paint) {
    QElapsedTimer limit;
    limit.start();
    while (!paint.seen() && limit.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return paint.seen();
}

SettingsWindow::SettingsStore makeStore() {
    return SettingsWindow::SettingsStore(SettingsFeature::State{},
                                         [](SettingsFeature::State& state, const SettingsFeature::Action& action) {
                                             return SettingsFeature::reduceWindow(state, action);
                                         });
}

GeneralSettingsView::Desktop fixedDesktop() {
    GeneralSettingsView::Desktop desktop;
    desktop.isLaunchAtLoginEnabled = [] { return false; };
    desktop.setLaunchAtLogin = [](bool) { return false; };
    desktop.shortcutDescription = [](std::string_view) -> std::optional<std::string> { return std::string("Super+5"); };
    return desktop;
}

// Made and shown until General's first paint; the window is left open.
double openOnce(std::unique_ptr<SettingsWindow>& window, double* built = nullptr) {
    const auto start = Clock::now();
    SettingsWindow::Pages pages;
    pages.generalDesktop = fixedDesktop;
    window = std::make_unique<SettingsWindow>(makeStore(), pages);
    if (built) *built = millisecondsSince(start);
    FirstPaint paint(window->page());
    window->show();
    if (!untilPainted(paint)) return -1;
    return millisecondsSince(start);
}

struct Summary {
    double median, fastest, slowest;
};

Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front(), samples.back()};
}

void print(const char* name, const std::vector<double>& samples, double target) {
    const auto s = summarise(samples);
    std::printf("%-12s median %7.2f ms   fastest %7.2f   slowest %7.2f   (%zu samples, target <= %.0f ms: %s)\n", name,
                s.median, s.fastest, s.slowest, samples.size(), target, s.median <= target ? "met" : "MISSED");
}

void throwAwayHome() {
    std::string pattern = "/tmp/voxlet-settings-window-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path home(pattern);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
}

// One cold sample's figures, in milliseconds: from the process's start and
// from the window's asking to its first paint; of the latter, the window's
// making, and the main thread's time on a CPU and waiting for one (the
// rest it was neither: waiting for the font fill, the display, a file);
// whether the fonts were filled when the window was asked for.
struct ColdSample {
    double fromStart = -1, fromAsked = -1, built = 0, onCpu = 0, waiting = 0;
    int fontsReady = 0;
};

// One cold sample, in a child process that prints its figures.
// `start` is the child's way of starting: --fonts-when-asked,
// --fonts-at-start or --as-the-program.
ColdSample coldSample(const char* self, const char* start, int openAfterMs) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const std::string after = std::to_string(openAfterMs);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::execl(self, self, "--cold-once", start, after.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ColdSample sample;
    if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %d", &sample.fromStart, &sample.fromAsked, &sample.built,
                    &sample.onCpu, &sample.waiting, &sample.fontsReady) != 6) {
        return {};
    }
    return sample;
}

// One busy loop per core, ended with the object.
struct Load {
    std::vector<pid_t> children;
    Load() {
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < cores; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::execlp("sha256sum", "sha256sum", "/dev/zero", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            children.push_back(child);
        }
    }
    ~Load() {
        for (const pid_t child : children) ::kill(child, SIGKILL);
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    }
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
    const bool coldOnce = argc == 4 && std::string(argv[1]) == "--cold-once";
    if (!coldOnce) throwAwayHome();

    if (!coldOnce) {
        std::optional<Load> load;
        if (argc > 1 && std::string(argv[1]) == "--load") load.emplace();
        // Each kind of sample in turn, so the machine's moods spread over all.
        struct Kind {
            const char* name;
            const char* start;
            int openAfterMs;
            std::vector<double> fromStart{}, fromAsked{}, built{}, onCpu{}, waiting{};
            int fontsReady = 0;
        };
        std::vector<Kind> kinds{{"fonts when asked, at once", "--fonts-when-asked", 0},
                                {"fonts at start, at once", "--fonts-at-start", 0},
                                {"as the program starts, at once", "--as-the-program", 0},
                                {"fonts when asked, at 250 ms", "--fonts-when-asked", 250},
                                {"fonts at start, at 250 ms", "--fonts-at-start", 250},
                                {"as the program starts, at 250 ms", "--as-the-program", 250}};
        for (int i = 0; i < coldSamples; ++i) {
            for (auto& kind : kinds) {
                const auto sample = coldSample("/proc/self/exe", kind.start, kind.openAfterMs);
                if (sample.fromStart < 0) {
                    std::fprintf(stderr, "a cold sample did not paint\n");
                    return 1;
                }
                kind.fromStart.push_back(sample.fromStart);
                kind.fromAsked.push_back(sample.fromAsked);
                kind.built.push_back(sample.built);
                kind.onCpu.push_back(sample.onCpu);
                kind.waiting.push_back(sample.waiting);
                kind.fontsReady += sample.fontsReady;
            }
        }
        load.reset();
        std::printf("cold samples%s\n", argc > 1 && std::string(argv[1]) == "--load" ? " with every core busy" : "");
        print("open cold", kinds.front().fromStart, 300);
        for (const auto& kind : kinds) {
            std::printf("first window, %-34s", kind.name);
            print("", kind.fromAsked, 100);
            const double median = summarise(kind.fromAsked).median, onCpu = summarise(kind.onCpu).median,
                         waiting = summarise(kind.waiting).median;
            std::printf("  of it, medians: made %.2f ms; the main thread on a CPU %.2f, waiting for one %.2f, "
                        "neither %.2f; fonts filled when asked in %d of %zu\n",
                        summarise(kind.built).median, onCpu, waiting, std::max(0.0, median - onCpu - waiting),
                        kind.fontsReady, kind.fromAsked.size());
        }
    }

    // The application is part of the cold cost: a first open includes it.
    const auto processStart = Clock::now();
    QApplication application(argc, argv);
    std::optional<FontDatabaseWarmUp> fonts;
    if (coldOnce && std::string(argv[2]) != "--fonts-when-asked") fonts.emplace();
    if (coldOnce && std::string(argv[2]) == "--as-the-program") {
        keepRasterFillsOnOneThread();
        // The program claims its name on the session bus before any window:
        // the accessibility bridge a first window starts finds it connected.
        QDBusConnection::sessionBus().isConnected();
    }
    auto main = concurrency::MainActor::installManual();
    if (coldOnce) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < std::atoi(argv[3])) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const auto asked = Clock::now();
    const auto scheduleAsked = bench::ThreadSchedule::now();
    const int fontsReady = fonts && fonts->finished() ? 1 : 0;
    std::unique_ptr<SettingsWindow> window;
    double built = 0;
    const double first = openOnce(window, &built);
    if (coldOnce) {
        const auto spent = bench::ThreadSchedule::now() - scheduleAsked;
        std::printf("%.3f %.3f %.3f %.3f %.3f %d\n", millisecondsSince(processStart), millisecondsSince(asked), built,
                    spent.onCpuMs, spent.waitingMs, fontsReady);
        return first < 0 ? 1 : 0;
    }

    std::vector<double> warm;
    for (int i = 0; i < warmSamples; ++i) {
        window.reset();
        QCoreApplication::processEvents();
        const double ms = openOnce(window);
        if (ms < 0) return 1;
        warm.push_back(ms);
    }
    print("open warm", warm, 100);

    std::vector<double> switches;
    std::map<std::string, double> slowestByTab;
    for (int round = 0; round < switchRounds; ++round) {
        for (const SettingsTab tab : SettingsTab::allCases()) {
            if (tab == window->shownTab()) continue;
            const auto start = Clock::now();
            window->tabButton(tab)->click();
            FirstPaint paint(window->page());
            if (!untilPainted(paint)) return 1;
            const double ms = millisecondsSince(start);
            switches.push_back(ms);
            auto& slowest = slowestByTab[std::string(tab.rawValue())];
            slowest = std::max(slowest, ms);
        }
    }
    print("tab switch", switches, 50);
    std::printf("slowest switch to each page:");
    for (const auto& [name, ms] : slowestByTab) std::printf("  %s %.1f", name.c_str(), ms);
    std::printf("\n");
    return 0;
}
