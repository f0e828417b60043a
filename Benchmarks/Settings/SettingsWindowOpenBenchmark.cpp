// A timed run of the settings window, from the release build
// (build/release/bin/SettingsWindowOpenBenchmark), offscreen unless
// QT_QPA_PLATFORM says otherwise, on a throw-away HOME:
//
//   open cold   a fresh process: the window made and shown until the
//               General page's first paint (target: at most 300 ms); each
//               sample is its own process, so fonts, icons and styles are
//               loaded anew
//   open warm   the same again in a process that opened it once (target:
//               at most 100 ms)
//   tab switch  a sidebar click until the new page's first paint, over
//               every page in turn (target: at most 50 ms)
//
// The store runs the window's own part (what the pages send reaches no
// page reducer), so the figures are the widgets' own cost.
// Prints the median, the fastest and the slowest of each, in milliseconds.
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsFeature.hpp"
#include "Voxlet/UI/SettingsWindow/SettingsWindow.hpp"

#include "Concurrency/MainActor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace voxlet;
using namespace voxlet::app;
using Clock = std::chrono::steady_clock;

constexpr int coldSamples = 7;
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
double openOnce(std::unique_ptr<SettingsWindow>& window) {
    const auto start = Clock::now();
    SettingsWindow::Pages pages;
    pages.generalDesktop = fixedDesktop;
    window = std::make_unique<SettingsWindow>(makeStore(), pages);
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

// One cold sample, in a child process that prints its figure.
double coldSample(const char* self) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::execl(self, self, "--cold-once", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out.empty() ? -1 : std::atof(out.c_str());
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
    const bool coldOnce = argc > 1 && std::string(argv[1]) == "--cold-once";
    if (!coldOnce) throwAwayHome();

    if (!coldOnce) {
        std::vector<double> cold;
        for (int i = 0; i < coldSamples; ++i) {
            const double ms = coldSample("/proc/self/exe");
            if (ms < 0) {
                std::fprintf(stderr, "a cold sample did not paint\n");
                return 1;
            }
            cold.push_back(ms);
        }
        print("open cold", cold, 300);
    }

    // The application is part of the cold cost: a first open includes it.
    const auto processStart = Clock::now();
    QApplication application(argc, argv);
    auto main = concurrency::MainActor::installManual();
    std::unique_ptr<SettingsWindow> window;
    const double first = openOnce(window);
    if (coldOnce) {
        std::printf("%.3f\n", millisecondsSince(processStart));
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
