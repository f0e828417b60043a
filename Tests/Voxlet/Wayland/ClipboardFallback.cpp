// voxlet-clipboard-fallback COPIED [--serve SECONDS]
// Read's copy fallback over the Wayland clipboard through data-control, as
// the program runs it (the text-extraction service over the data-control
// pasteboard, a snapshot folder of its own, the continuous clock on a Qt
// main loop). The target is this process; the copy keys it posts are
// answered by another Wayland program copying COPIED (wl-copy), as a
// target's copy would be. Prints, in order:
//   "captured: TEXT" (or "captured: none")
//   "kept: TYPE SIZE memory|file" for each type of the snapshot
//   "stall: MS" the longest time the main loop did not run (2 ms ticks)
//   "slowest: CALL MS" for each kind of call the service made on the
//                     pasteboard, its slowest
//   "restored" once the user's item is offered back and verified
// then serves it for --serve seconds (default 10; the caller reads it
// meanwhile) or until a file "end-serving" appears in HOME, and prints
// "serving stall: MS" (the longest time the main loop did not run while it
// served) and "handed over: yes|no" at the end, after the transfers under way were
// finished (as the program does at exit), with the count of those before
// and after: "handed over: yes (1 under way before, 0 after)".
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/Desktop/AccessibilityExtractionService.hpp"
#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/TextExtractionService.hpp"
#include "Voxlet/Desktop/Wayland/DataControlPasteboard.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace voxlet;
using namespace voxlet::app;

// The target's copy: the C key's release makes another program the
// clipboard's owner with COPIED.
class CopyingPoster final : public EventPosting {
public:
    explicit CopyingPoster(std::string copied) : copied_(std::move(copied)) {}

    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        KeyEvent event;
        event.virtualKeyCode = virtualKeyCode;
        event.keyDown = keyDown;
        return event;
    }

    concurrency::Task<bool> post(KeyEvent event) override {
        if (event.keyDown || event.virtualKeyCode != KeyCodeTable::keyC) co_return true;
        // The target copies on its own time, not on this main loop's (its
        // start is no cost of the program's). wl-copy forks to serve the
        // text and its first process ends.
        std::thread([copied = copied_]() mutable {
            char program[] = "wl-copy";
            std::vector<char*> arguments{program, copied.data(), nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, program, nullptr, nullptr, arguments.data(), environ) == 0) {
                int status = 0;
                waitpid(pid, &status, 0);
            }
        }).detach();
        co_return true;
    }

private:
    std::string copied_;
};

// The pasteboard as the service uses it, each call timed: the slowest call
// of each kind is printed at the end ("slowest: NAME MS"), so a stall can be
// told apart (a wait on the compositor or on another program).
class TimedPasteboard final : public PasteboardProviding {
    // Defined first: the calls below deduce their results from it.
    template <class F> auto timed(const char* name, F call) {
        QElapsedTimer clock;
        clock.start();
        auto result = call();
        auto& slowest = slowest_[name];
        slowest = std::max(slowest, clock.nsecsElapsed() / 1e6);
        return result;
    }

public:
    explicit TimedPasteboard(PasteboardProviding& inner) : inner_(inner) {}

    std::int64_t changeCount() override {
        return timed("changeCount", [&] { return inner_.changeCount(); });
    }
    std::optional<std::vector<std::shared_ptr<PasteboardItem>>> pasteboardItems() override {
        return timed("pasteboardItems", [&] { return inner_.pasteboardItems(); });
    }
    std::optional<std::string> string(const std::string& type) override {
        return timed("string", [&] { return inner_.string(type); });
    }
    std::int64_t clearContents() override {
        return timed("clearContents", [&] { return inner_.clearContents(); });
    }
    bool writeObjects(std::vector<PasteboardWriting> objects) override {
        return timed("writeObjects", [&] { return inner_.writeObjects(std::move(objects)); });
    }

    void print() const {
        for (const auto& [name, ms] : slowest_) std::printf("slowest: %s %.1f\n", name.c_str(), ms);
    }

private:
    PasteboardProviding& inner_;
    std::map<std::string, double> slowest_;
};

class NoAccessibleSelection final : public AccessibilityExtractionServicing {
public:
    std::optional<std::string> extractSelectedText(std::int32_t) override { return std::nullopt; }
};

// The longest gap between two ticks of a 2 ms timer, less the tick.
class StallWatch {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto elapsed = clock_.nsecsElapsed();
            longest_ = std::max(longest_, elapsed - last_);
            last_ = elapsed;
        });
        clock_.start();
        timer_.start(2);
    }
    double longestMs() const { return std::max<double>(0, (longest_ - 2'000'000) / 1e6); }
    void restart() {
        last_ = clock_.nsecsElapsed();
        longest_ = 0;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: voxlet-clipboard-fallback COPIED [--serve SECONDS]\n");
        return 2;
    }
    const std::string copied = argv[1];
    double serve = 10;
    if (argc == 4 && std::strcmp(argv[2], "--serve") == 0) serve = std::atof(argv[3]);

    QCoreApplication application(argc, argv);
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    std::shared_ptr<DataControlClipboard> client = DataControlClipboard::connect();
    if (!client) {
        std::fprintf(stderr, "no data-control on this display\n");
        return 1;
    }
    DataControlPasteboard pasteboard(client, WaylandSelection::clipboard);
    concurrency::ContinuousClock clock;
    CopyingPoster poster(copied);
    const auto snapshots = std::filesystem::path(std::getenv("HOME")) / "snapshots";
    const auto ending = std::filesystem::path(std::getenv("HOME")) / "end-serving";

    TextExtractionService::Dependencies d;
    TimedPasteboard timedPasteboard(pasteboard);
    d.pasteboard = &timedPasteboard;
    d.clock = &clock;
    d.eventPoster = &poster;
    d.axService = std::make_shared<NoAccessibleSelection>();
    d.clipboardTemporaryDirectory = snapshots;
    d.targetApplication = [] { return std::optional<TargetApplication>(TargetApplication{getpid(), "copier", "", false}); };
    d.frontmostPID = [] { return std::optional<std::int32_t>(getpid()); };
    d.trustChecker = [] { return true; };
    d.permissionRequester = [] {};
    TextExtractionService service(std::move(d));

    StallWatch stalls;
    int status = 0;
    auto handle = concurrency::spawn(concurrency::MainActor::executor(),
                                     [&service]() { return service.extractSelectedTextWithSource(std::nullopt); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!handle.isDone()) return;
        poll.stop();
        const auto selected = handle.get();
        std::printf("captured: %s\n", selected ? selected->text.c_str() : "none");
        if (const auto& snapshot = service.activeSnapshot()) {
            for (const auto& item : snapshot->items) {
                for (const auto& [type, data] : item->dataMap()) {
                    if (const auto* bytes = std::get_if<Bytes>(&data)) {
                        std::printf("kept: %s %zu memory\n", type.c_str(), bytes->size());
                    } else {
                        const auto& file = std::get<std::shared_ptr<SnapshotFile>>(data);
                        std::printf("kept: %s %llu file\n", type.c_str(), static_cast<unsigned long long>(file->size()));
                    }
                }
            }
        }
        std::printf("stall: %.1f\n", stalls.longestMs());
        timedPasteboard.print();
        std::printf("%s\n", pasteboard.ownsItem() ? "restored" : "not restored");
        std::fflush(stdout);
        if (!selected || selected->text != copied) status = 1;
        auto* serving = new QTimer(&application);
        QElapsedTimer served;
        served.start();
        stalls.restart();
        QObject::connect(serving, &QTimer::timeout, [&, serving, served] {
            if (served.elapsed() < serve * 1000 && !std::filesystem::exists(ending)) return;
            serving->stop();
            std::printf("serving stall: %.1f\n", stalls.longestMs());
            const int before = client->transfersUnderWay();
            const bool handed = pasteboard.handOver();
            std::printf("handed over: %s (%d under way before, %d after)\n", handed ? "yes" : "no", before,
                        client->transfersUnderWay());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        serving->start(50);
    });
    poll.start(10);
    QCoreApplication::exec();
    return status;
}
