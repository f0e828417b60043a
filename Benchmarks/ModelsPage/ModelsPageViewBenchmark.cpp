// The Models page's widgets as the user opens them, from the release build
// (build/release/bin/ModelsPageViewBenchmark), offscreen unless
// QT_QPA_PLATFORM says otherwise: the page's view over its store, the live
// model client and a real model store on an empty models folder, Whisper in
// use (so the language list is asked for and its picker built).
//
//   open        the page made and shown (one main-thread block, as a tab
//               click makes it), then run until the store's answers have
//               arrived and the page painted them: the block, the longest
//               main-actor job and the longest round of Qt events after it,
//               and the time to the complete page; the process's first
//               opening, then warm ones (a new page in the same process)
//   reappear    the same page hidden and shown again
//
// The page opens as a tab of the settings window, which has drawn its own
// text by then; so before the first opening a throw-away label is painted
// once (the process's font database and system font). Pass --cold to skip
// that and run just one opening, the first text the process draws (for a
// profile of that one-time cost).
//
// Target: no main-thread stall over 16 ms at any point.

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Models/ModelsFeature.hpp"
#include "Voxlet/UI/Models/ModelsSettingsView.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"

#include <QApplication>
#include <QLabel>
#include <QEvent>
#include <QPointer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace voxlet;
using namespace voxlet::app;
using Clock = std::chrono::steady_clock;
using State = ModelsFeature::State;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

fs::path scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/voxlet-models-view-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Counts the paints of a widget and of anything inside it.
class Paints final : public QObject {
public:
    explicit Paints(QWidget* watched) : watched_(watched) { qApp->installEventFilter(this); }
    ~Paints() override { qApp->removeEventFilter(this); }
    int count = 0;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched_ && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget == watched_ || watched_->isAncestorOf(widget)) ++count;
        }
        return false;
    }

private:
    QPointer<QWidget> watched_;
};

// Runs the manual main actor and Qt's events until `done`, timing each job
// and each round of events.
struct MainThread {
    concurrency::ManualExecutor& main;
    double worstJob = 0;
    double worstEvents = 0;

    bool drive(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > end) return false;
            auto start = Clock::now();
            if (main.runOne()) {
                worstJob = std::max(worstJob, ms(Clock::now() - start));
                continue;
            }
            start = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            worstEvents = std::max(worstEvents, ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    void reset() { worstJob = worstEvents = 0; }
};

struct Opening {
    double block = 0;    // made and shown, or shown again
    double made = 0;     // of it, the page made
    double worstJob = 0; // after the block
    double worstEvents = 0;
    double complete = 0; // to the page painted with every answer in
    bool done = false;
    double worst() const { return std::max({block, worstJob, worstEvents}); }
};

bool answered(const State& state) {
    return state.parakeetStatusLoaded && !state.installationStates.empty() && !state.languages.empty();
}

void print(const char* name, const std::vector<Opening>& runs, bool made) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& r = runs[i];
        char madeText[32] = "";
        if (made) std::snprintf(madeText, sizeof(madeText), " (made %5.1f)", r.made);
        std::printf("  %-10s #%zu  block %6.1f ms%s   then worst job %5.1f ms, worst event round %5.1f ms   complete "
                    "%6.1f ms%s   worst %6.1f ms (target <= 16 ms: %s)\n",
                    name, i + 1, r.block, madeText, r.worstJob, r.worstEvents, r.complete, r.done ? "" : " (TIMED OUT)",
                    r.worst(), r.worst() <= 16.0 ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool firstOnly = argc > 1 && std::strcmp(argv[1], "--cold") == 0;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    auto main = concurrency::MainActor::installManual();
    MainThread thread{*main};

    const fs::path folder = scratch();
    auto config = Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, false,
                               voxlet::Constants::App::isRunningTests());
    config->selectedTranscriptionEngine = TranscriptionEngineType::whisper;
    config->selectedWhisperModel = std::string("tiny");

    ModelDownloaderConfiguration downloads;
    downloads.baseURL = "http://127.0.0.1:9/"; // nothing is fetched here
    downloads.sessionId = "bench";
    ModelManager::Options options;
    options.downloader = std::make_shared<HTTPModelDownloader>(downloads);
    options.modelsDir = folder / "models";
    fs::create_directories(folder / "models");
    options.config = config;
    options.enableNetworkMonitoring = false;
    options.clock = std::make_shared<concurrency::ContinuousClock>();
    auto manager = ModelManager::make(std::move(options));
    bool initialised = false;
    auto waitInit = [&]() -> concurrency::Task<void> {
        co_await manager->awaitInitialization();
        initialised = true;
    };
    auto init = concurrency::spawn(concurrency::MainActor::executor(), waitInit);
    thread.drive([&] { return initialised; });
    auto client = ModelManagerClient::live(manager);

    double warmUp = 0;
    if (!firstOnly) {
        const auto start = Clock::now();
        QLabel label("Settings");
        label.show();
        label.repaint();
        warmUp = ms(Clock::now() - start);
    }

    std::vector<Opening> opens;
    std::vector<Opening> reappears;
    const int openings = firstOnly ? 1 : 6;
    for (int i = 0; i < openings; ++i) {
        ModelsSettingsView::ModelsStore store(State::from(config->snapshot()), ModelsFeature::body(),
                                              [client, config](DependencyValues& values) {
                                                  values.set<ModelManagerClient>(client);
                                                  values.set<SettingsClient>(SettingsClient::live(config));
                                              });
        Opening open;
        thread.reset();
        auto start = Clock::now();
        auto view = std::make_unique<ModelsSettingsView>(store);
        view->resize(640, 900);
        open.made = ms(Clock::now() - start);
        view->show();
        open.block = ms(Clock::now() - start);
        Paints paints(view.get());
        bool waitedPaint = false;
        int paintsAtAnswer = 0;
        open.done = thread.drive([&] {
            if (!waitedPaint && answered(store.state())) {
                waitedPaint = true;
                paintsAtAnswer = paints.count;
            }
            return waitedPaint && paints.count > paintsAtAnswer;
        });
        open.complete = ms(Clock::now() - start);
        // What is still on its way (the streams' first values) runs too.
        thread.drive([] { return false; }, std::chrono::milliseconds(200));
        open.worstJob = thread.worstJob;
        open.worstEvents = thread.worstEvents;
        opens.push_back(open);

        if (!firstOnly && i < 3) {
            view->hide();
            thread.drive([] { return false; }, std::chrono::milliseconds(100));
            Opening again;
            thread.reset();
            start = Clock::now();
            view->show();
            again.block = ms(Clock::now() - start);
            const int before = paints.count;
            again.done = thread.drive([&] { return paints.count > before && answered(store.state()); });
            again.complete = ms(Clock::now() - start);
            thread.drive([] { return false; }, std::chrono::milliseconds(200));
            again.worstJob = thread.worstJob;
            again.worstEvents = thread.worstEvents;
            reappears.push_back(again);
        }
        view.reset();
        thread.drive([] { return false; }, std::chrono::milliseconds(100));
    }

    std::printf("The Models page's view over the live client and a real model store (Whisper in use, %s):\n",
                std::getenv("QT_QPA_PLATFORM"));
    if (firstOnly) {
        std::printf("  the process's first text: the page's opening loads the font database\n");
    } else {
        std::printf("  the process's first text beforehand (a label shown and painted): %.1f ms\n", warmUp);
    }
    print("open", opens, true);
    print("reappear", reappears, false);

    manager->shutdown();
    thread.drive([] { return false; }, std::chrono::milliseconds(100));
    shutdownCoreServices();
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
