// DesktopBenchmarks [hotkey|clipboard|selection]: timings of the desktop
// services on the running X server (all of them unless one is named).
//   hot key   a Super+5 press and release posted with XTest on a second
//             connection, from its flush to the key-up handler's call
//             (target: p99 at most 10 ms)
//   clipboard snapshot (as a Read takes it, in the background) and restore
//             of a 1 MiB and a 50 MiB item owned by xclip: the time of each
//             step, the longest stall of the main thread (target: under
//             16 ms; split into the main thread's time on a CPU, waiting
//             for one and neither, beside the loop's longest gap for as
//             long with nothing to serve) and the peak memory above the
//             start (target: under the item's size plus 8 MiB), beside the
//             time `xclip -o` takes for the same data from xclip and from us
//             (three reads each; target: from us at most 1.2 times from
//             xclip), and a second snapshot taken while the restored item is
//             ours; each served by our own selection owner and, for
//             comparison in the same run, by QClipboard
//   selection a Read's capture of the selected text of a Qt window with
//             5 000 accessible widgets (its field after them) through the
//             live desktop services: the read's p50 and p99 and the longest
//             stall of the main thread while reading (target: at most 16 ms)
#include "Voxlet/App/AppShortcutRegistration.hpp"
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/ClipboardUtils.hpp"
#include "Voxlet/Desktop/X11/DesktopApplications.hpp"
#include "Voxlet/Desktop/Routes/DesktopServicesPrivate.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/X11/HotKeyRegistrar.hpp"
#include "Voxlet/Desktop/X11/QtPasteboard.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Rigs/ThreadSchedule.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QProcess>
#include <QTimer>

#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using namespace voxlet;
using namespace voxlet::app;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the event loop as the program's own does, asleep between events (a
// loop that never sleeps is a CPU hog to the scheduler: on a busy machine
// it waits its turn behind the other hogs, which is the benchmark's cost,
// not the program's); a 1 ms timer wakes it to look at `done`.
void pump(int milliseconds, const std::function<bool()>& done = [] { return false; }) {
    QTimer wake;
    wake.setInterval(1);
    wake.start();
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// The peak resident size since the last reset, in bytes.
long peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    }
    return 0;
}
long currentResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    }
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Measures the longest gap between event-loop turns while `work` runs in
// slices the loop drives (a 1 ms timer notes each turn), and how the main
// thread spent that gap: on a CPU (its own work), waiting in the run queue
// for one (the machine's load), or neither: asleep (the wait for the next
// tick, or blocked), or on a virtual machine, its CPU lent to the host.
struct StallMeter {
    struct Stall {
        Clock::duration length{};
        bench::ThreadSchedule spent;
    };
    QTimer ticker;
    Clock::time_point last = Clock::now();
    bench::ThreadSchedule lastSchedule = bench::ThreadSchedule::now();
    Stall longest;
    StallMeter() {
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [this] { note(); });
        ticker.start();
    }
    void note() {
        const auto now = Clock::now();
        const auto schedule = bench::ThreadSchedule::now();
        if (now - last > longest.length) longest = {now - last, schedule - lastSchedule};
        last = now;
        lastSchedule = schedule;
    }
    void restart() {
        last = Clock::now();
        lastSchedule = bench::ThreadSchedule::now();
        longest = {};
    }
};

double ms(const StallMeter::Stall& stall) { return ms(stall.length); }

// "12.3 ms (on a CPU 1.0, waiting for one 10.2, neither 1.1)"
std::string describe(const StallMeter::Stall& stall) {
    char text[128];
    const double total = ms(stall.length);
    std::snprintf(text, sizeof text, "%.1f ms (on a CPU %.1f, waiting for one %.1f, neither %.1f)", total,
                  stall.spent.onCpuMs, stall.spent.waitingMs,
                  std::max(0.0, total - stall.spent.onCpuMs - stall.spent.waitingMs));
    return text;
}

void hotKeyBenchmark() {
    const auto session = *X11Session::current();
    auto settings = SettingsStore::open(std::filesystem::temp_directory_path() /
                                        ("voxlet-bench-" + std::to_string(::getpid()) + ".json"));
    HotKeyRegistrar registrar(session, *settings);
    Clock::time_point flushed;
    std::vector<double> latencies;
    bool called = false;
    AppShortcutRegistration::install(registrar, [&](AppShortcutEvent event) {
        if (event != AppShortcutEvent::listen) return;
        latencies.push_back(ms(Clock::now() - flushed));
        called = true;
    });
    xcb_connection_t* poster = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(poster)).data->root;
    const auto five = *session.keycodeOf(XK_5);
    const auto super = *session.keycodeOf(XK_Super_L);
    for (int i = 0; i < 300; ++i) {
        called = false;
        xcb_test_fake_input(poster, XCB_KEY_PRESS, super, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_test_fake_input(poster, XCB_KEY_PRESS, five, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_test_fake_input(poster, XCB_KEY_RELEASE, five, XCB_CURRENT_TIME, root, 0, 0, 0);
        flushed = Clock::now();
        xcb_flush(poster);
        pump(1000, [&] { return called; });
        xcb_test_fake_input(poster, XCB_KEY_RELEASE, super, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(poster);
        pump(2);
    }
    xcb_disconnect(poster);
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("hot key: no key-up reached the handler\n");
        return;
    }
    const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))]; };
    std::printf("hot key: %zu of 300 key-ups, XFlush to handler p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 10 ms)\n",
                latencies.size(), at(0.5), at(0.99), latencies.back());
}

// `xclip -o` of the clipboard while our loop serves; its time. Its output
// goes to a file, so the loop only serves (and copies nothing itself). The
// meter's last note is the reader's end: what follows (the output's 50 MiB
// let go of) is the benchmark's own work, not serving.
double readWithXclip(const char* type, std::size_t expected, StallMeter* meter) {
    const auto out = std::filesystem::temp_directory_path() / ("voxlet-bench-out-" + std::to_string(::getpid()));
    QProcess reader;
    reader.setStandardOutputFile(QString::fromStdString(out.string()));
    const auto start = Clock::now();
    reader.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                           QStringLiteral("-t"), QString::fromLatin1(type)});
    if (meter) meter->restart();
    pump(120000, [&] { return reader.state() == QProcess::NotRunning; });
    const double took = ms(Clock::now() - start);
    if (meter) meter->note();
    std::error_code error;
    const auto received = std::filesystem::file_size(out, error);
    std::filesystem::remove(out, error);
    if (received != expected) std::printf("  (xclip -o read %zu of %zu bytes)\n", static_cast<std::size_t>(received), expected);
    return took;
}

void clipboardBenchmark(std::size_t size, QtPasteboard::Serving serving) {
    const char* type = "application/octet-stream";
    const auto folder = std::filesystem::temp_directory_path() / ("voxlet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto source = folder / "data";
    {
        std::vector<char> bytes(size);
        std::mt19937 random(1);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    QtPasteboard pasteboard(QClipboard::Clipboard, serving);
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QString::fromLatin1(type), QStringLiteral("-i"),
                                          QString::fromStdString(source.string())});
    pump(5000, [&] { return !QGuiApplication::clipboard()->ownsClipboard() && pasteboard.pasteboardItems() &&
                            !pasteboard.pasteboardItems()->empty(); });
    std::vector<double> xclipFromXclip;
    for (int i = 0; i < 3; ++i) xclipFromXclip.push_back(readWithXclip(type, size, nullptr));

    StallMeter meter;
    pump(20);
    const long base = currentResident();
    resetPeak();
    meter.restart();
    const auto snapStart = Clock::now();
    // As a Read takes it: the transfer in the background, the loop serving.
    auto taking = concurrency::spawn(concurrency::MainActor::executor(), [&pasteboard, &folder]() {
        return ClipboardUtils::takePasteboardSnapshotInBackground(pasteboard, folder);
    });
    pump(30000, [&] { return taking.isDone(); });
    auto snapshot = taking.get();
    const auto snapTook = Clock::now() - snapStart;
    meter.note();
    const auto snapStall = meter.longest;
    const long snapPeak = peakResident() - base;

    pasteboard.clearContents();
    pasteboard.writeObjects({PasteboardWriting(std::string("in between"))});
    pump(2000, [&] { return owner.state() == QProcess::NotRunning; });
    if (owner.state() != QProcess::NotRunning) owner.kill();
    owner.waitForFinished(1000);

    resetPeak();
    const long restoreBase = currentResident();
    meter.restart();
    const auto restoreStart = Clock::now();
    ClipboardUtils::restorePasteboardSnapshot(snapshot, pasteboard);
    const auto restoreTook = Clock::now() - restoreStart;
    meter.note();
    const auto restoreStall = meter.longest;
    std::vector<double> xclipFromUs;
    StallMeter::Stall serveStall;
    for (int i = 0; i < 3; ++i) {
        xclipFromUs.push_back(readWithXclip(type, size, &meter));
        if (meter.longest.length > serveStall.length) serveStall = meter.longest;
    }
    // The loop for as long with nothing to serve: what the machine itself
    // costs it.
    meter.restart();
    pump(static_cast<int>(xclipFromUs[0] + xclipFromUs[1] + xclipFromUs[2]));
    meter.note();
    const auto idleStall = meter.longest;
    const long restorePeak = peakResident() - restoreBase;
    // A second Read's snapshot while the restored item is ours.
    meter.restart();
    const auto againStart = Clock::now();
    auto takingAgain = concurrency::spawn(concurrency::MainActor::executor(), [&pasteboard, &folder]() {
        return ClipboardUtils::takePasteboardSnapshotInBackground(pasteboard, folder);
    });
    pump(30000, [&] { return takingAgain.isDone(); });
    auto again = takingAgain.get();
    const auto againTook = Clock::now() - againStart;
    meter.note();
    const auto againStall = meter.longest;

    const double mib = static_cast<double>(size) / (1024 * 1024);
    const auto three = [](const std::vector<double>& t) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f/%.1f/%.1f", t[0], t[1], t[2]);
        return std::string(text);
    };
    const auto median = [](std::vector<double> t) {
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    std::printf("clipboard %.0f MiB served by %s: snapshot %.1f ms (stall %.1f ms, peak +%.1f MiB); restore %.1f ms "
                "(stall %.1f ms); xclip -o from us %s ms (longest stall while serving %s, idle for as long %s, "
                "peak +%.1f MiB); xclip -o "
                "from xclip %s ms; median from us / from xclip %.2fx (targets: stall < 16 ms, peak < %.0f MiB, "
                "<= 1.2x); snapshot again while ours %.1f ms (stall %.1f ms)\n",
                mib, serving == QtPasteboard::Serving::qt ? "QClipboard" : "our own owner", ms(snapTook), ms(snapStall),
                snapPeak / 1048576.0, ms(restoreTook), ms(restoreStall), three(xclipFromUs).c_str(), describe(serveStall).c_str(),
                describe(idleStall).c_str(), restorePeak / 1048576.0, three(xclipFromXclip).c_str(), median(xclipFromUs) / median(xclipFromXclip),
                mib + 8, ms(againTook), ms(againStall));
    again.items.clear();
    snapshot.items.clear();
    pasteboard.clearContents();
    std::filesystem::remove_all(folder);
}

// The window of the selection benchmark, run as a process of its own:
// 5 000 labels, then a line edit with its text selected and the focus.
int accessibleWindow(int widgets) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("voxlet-bench-window"));
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new QGridLayout();
    grid->setSpacing(0);
    for (int i = 0; i < widgets; ++i) {
        auto* label = new QLabel(QString::number(i % 10), &window);
        label->setFixedSize(12, 12);
        grid->addWidget(label, i / 100, i % 100);
    }
    layout->addLayout(grid);
    auto* edit = new QLineEdit(QStringLiteral("the words the user chose"), &window);
    layout->addWidget(edit);
    window.resize(1240, 720);
    window.move(0, 0);
    window.show();
    QTimer::singleShot(300, [&] {
        window.activateWindow();
        edit->setFocus();
        edit->selectAll();
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    return QApplication::exec();
}

void selectionBenchmark(const char* self) {
    constexpr int widgets = 5000;
    const auto folder = std::filesystem::temp_directory_path() / ("voxlet-bench-ax-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    DesktopServices::Options options;
    options.snapshotBase = folder;
    auto services = DesktopServices::make(SessionRoutesState::live(), std::move(options));
    QProcess window;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    window.setProcessEnvironment(environment);
    window.start(QString::fromLocal8Bit(self), {QStringLiteral("--accessible-window"), QString::number(widgets)});
    QByteArray said;
    // A window of 5 000 accessible widgets takes seconds to show.
    pump(60000, [&] {
        said += window.readAllStandardOutput();
        return said.contains("ready ") && said.endsWith('\n');
    });
    const auto at = said.indexOf("ready ");
    if (at < 0) {
        std::printf("selection: the window did not show\n");
        return;
    }
    const QString id = QString::fromLatin1(said.mid(at + 6).trimmed());
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});

    // Clears PRIMARY, so only the accessibility read can answer without keys.
    services->parts().primary->clearContents();
    auto& capture = services->textExtraction();
    const auto read = [&]() -> std::optional<SelectedText> {
        auto handle = concurrency::spawn(concurrency::MainActor::executor(), [&capture]() {
            return capture.extractSelectedTextWithSource(std::nullopt);
        });
        pump(30000, [&] { return handle.isDone(); });
        return handle.isDone() ? handle.get() : std::nullopt;
    };
    // Until the window is on the accessibility bus and its focus was seen.
    QElapsedTimer warming;
    warming.start();
    while (warming.elapsed() < 20000) {
        const auto first = read();
        if (first && first->source == SelectedTextSource::accessibility) break;
        pump(200);
    }

    StallMeter meter;
    pump(50);
    std::vector<double> times;
    int fromAccessibility = 0;
    meter.restart();
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        const auto selected = read();
        times.push_back(ms(Clock::now() - start));
        if (selected && selected->source == SelectedTextSource::accessibility) ++fromAccessibility;
        pump(5);
    }
    meter.note();
    const auto readingStall = meter.longest;
    // The same loop for as long without reading: what the machine itself costs.
    double total = 0;
    for (const double t : times) total += t + 5;
    meter.restart();
    pump(static_cast<int>(total));
    meter.note();
    const auto idleStall = meter.longest;
    // The parts of a capture that run on the main thread, each alone.
    double longestTarget = 0, longestTrust = 0;
    for (int i = 0; i < 200; ++i) {
        // The target lookup runs on its own executor: its time there.
        std::atomic<double> took{-1};
        services->parts().frontWindowLookup.executor().post([&services, &took] {
            const auto start = Clock::now();
            services->parts().frontWindowLookup.captureTarget();
            took = ms(Clock::now() - start);
        });
        pump(5000, [&] { return took >= 0; });
        longestTarget = std::max(longestTarget, took.load());
        auto start = Clock::now();
        services->parts().accessibility.isProcessTrusted();
        longestTrust = std::max(longestTrust, ms(Clock::now() - start));
        pump(2);
    }
    std::sort(times.begin(), times.end());
    const auto q = [&](double f) { return times[std::min(times.size() - 1, static_cast<std::size_t>(f * times.size()))]; };
    std::printf("selection (%d accessible widgets): %d of 200 reads from accessibility, read p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms; longest main-thread stall while reading %s (target <= 16 ms), idle for as long %s; "
                "longest target lookup (on its executor) %.2f ms, trust check %.2f ms\n",
                widgets, fromAccessibility, q(0.5), q(0.99), times.back(), describe(readingStall).c_str(),
                describe(idleStall).c_str(), longestTarget,
                longestTrust);
    window.kill();
    window.waitForFinished(2000);
    services.reset();
    std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--accessible-window") return accessibleWindow(std::atoi(argv[2]));
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    if (!X11Session::current()) {
        std::fprintf(stderr, "DesktopBenchmarks needs an X11 session (run it under scripts/with-desktop.sh)\n");
        return 1;
    }
    // One benchmark when named ("hotkey", "clipboard", "selection"), else all.
    const std::string only = argc == 2 ? argv[1] : "";
    if (only.empty() || only == "hotkey") hotKeyBenchmark();
    if (only.empty() || only == "clipboard") {
        for (const auto serving : {QtPasteboard::Serving::qt, QtPasteboard::Serving::ownConnection}) {
            clipboardBenchmark(1024 * 1024 + 1, serving);
            clipboardBenchmark(50 * 1024 * 1024, serving);
        }
    }
    if (only.empty() || only == "selection") selectionBenchmark(argv[0]);
    return 0;
}
