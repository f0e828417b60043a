// The settings pages under load, timed on the main thread the way a user
// meets them. Every main-actor job and every round of Qt events (paints
// included) is timed; the worst one is the longest the window froze.
//
//   History with 100 000 records: the history's load beside SQLite's bare
//   read of the same rows, the first paint after the records arrive (target
//   200 ms), each frame of a scroll through the whole list (target 16 ms),
//   and each keystroke of a search until its results show (target 16 ms).
//   A 60-step drag of the time-out slider (target: no stall over 16 ms, the
//   last value in the settings file within 1 s).
//   A factory reset of a 5 GB data folder (sparse models and 10 000 small
//   files): no main-thread stall over 16 ms.
//
// Run from the release build:  build/release/bin/SettingsPageTimings
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/General/GeneralFeature.hpp"
#include "Voxlet/Logic/History/HistoryFeature.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"
#include "Voxlet/UI/General/GeneralSettingsView.hpp"
#include "Voxlet/UI/History/HistoryView.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/DatabaseQueue.hpp"
#include "VoxletCore/Platform/SQLiteConnection.hpp"
#include "VoxletCore/Platform/SQLiteStatement.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/BlockingWait.hpp"
#include "Concurrency/ImmediateClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSlider>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace voxlet;
using namespace voxlet::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used both to fill the fixture and as the count the page's state must reach before the first
// paint is timed, so changing it here keeps the two in step.
constexpr int recordCount = 100000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// An empty TMPDIR counts as unset. mkdtemp writes the real name over the X's in place, so the
// pattern has to be a mutable string. The folder is left for the caller to remove.
fs::path scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/voxlet-pages-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Runs the manual main actor and Qt's events until `done`, timing each job
// and each round of events.
struct MainThread {
    concurrency::ManualExecutor& main;
    double worstJob = 0;
    double worstEvents = 0;
    int jobs = 0;

    // Returns true once `done` holds and false on timeout. `done` is asked before the deadline, so
    // it runs at least once, and its own cost goes into neither worst figure. The deadline is
    // checked between rounds, so one long job can overrun it. A `done` that returns false in every
    // case makes this a plain "run for this long".
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > end) return false;
            auto start = Clock::now();
            // One job per pass, then back to `done`. Qt's events get their turn when no job was
            // ready, so a job and a round of events are not added together in one figure.
            if (main.runOne()) {
                worstJob = std::max(worstJob, ms(Clock::now() - start));
                ++jobs;
                continue;
            }
            start = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            worstEvents = std::max(worstEvents, ms(Clock::now() - start));
            // Reached when no job was ready, to keep the wait from spinning. It lies outside both
            // timed spans.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    double worst() const { return std::max(worstJob, worstEvents); }
    void reset() { worstJob = worstEvents = 0, jobs = 0; }
};

// ---- History

std::string dictation(std::mt19937& random) {
    static const char* words[] = {"the",    "meeting", "tomorrow", "please", "send",    "report",  "project",
                                  "call",   "email",   "budget",   "team",   "review",  "draft",   "notes",
                                  "client", "invoice", "design",   "fix",    "release", "weekend", "doctor"};
    std::string text;
    // 20 to 80 words: the remainder of 61 runs from 0 to 60.
    const int count = 20 + static_cast<int>(random() % 61);
    for (int i = 0; i < count; ++i) {
        if (!text.empty()) text += ' ';
        text += words[random() % std::size(words)];
        // About one word in nine gets a number from 0 to 999 stuck to it without a space, such as
        // "budget417", which varies the tokens beyond the short word list.
        if (random() % 9 == 0) text += std::to_string(random() % 1000);
    }
    return text;
}

std::string filledHistory(const fs::path& folder) {
    const std::string file = (folder / "history.db").string();
    { DatabaseManager create(file); }
    // The manager opened and closed just above has set up the database file, so the insert below
    // finds its table. The rows then go in through a plain queue, past the manager.
    DatabaseQueue queue(file);
    // The fixed seed gives the same texts on every run, so timings can be compared between runs.
    // The record ids are still random.
    std::mt19937 random(42);
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    queue.write([&](SQLiteConnection& db) {
        auto insert = db.prepare("INSERT INTO transcriptions VALUES (?1, ?2, ?3, ?4, ?5)");
        for (int i = 0; i < recordCount; ++i) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset. On
            // the first pass this does nothing.
            insert.reset();
            const auto raw = dictation(random);
            TranscriptionMetadata metadata;
            metadata.engine = "parakeet";
            metadata.languageCode = "en";
            metadata.audioDuration = 5.0 + i % 30;
            // Records lie seven minutes apart, so the times are distinct and rising: the last, i =
            // 99999, is 699993 minutes after the first, about 486 days. The second text is the
            // first with a full stop added.
            TranscriptionRecord(UUID::random(), raw, raw + ".", start + std::chrono::minutes(7 * i), metadata)
                .bindRow(insert, 1);
            insert.run();
        }
    });
    return file;
}

double bareRead(const std::string& file) {
    DatabaseQueue queue(file);
    // Taken after the queue is open, so opening the file is not part of the figure.
    const auto start = Clock::now();
    std::size_t bytes = 0;
    queue.read([&](SQLiteConnection& db) {
        auto select = db.prepare("SELECT * FROM transcriptions");
        while (select.step()) {
            // Every column is asked for as text and its size summed, so each value is really
            // fetched and the loop has a result that is used.
            for (int c = 0; c < select.columnCount(); ++c) bytes += select.text(c).size();
        }
    });
    const double took = ms(Clock::now() - start);
    // No bytes means the fixture is empty, and a comparison against it would mean nothing.
    if (bytes == 0) std::abort();
    return took;
}

void history(concurrency::ManualExecutor& main, const fs::path& folder, std::shared_ptr<Config> config) {
    const auto file = filledHistory(folder);
    const double bare = bareRead(file);
    auto database = DatabaseManager::recovering(file);
    auto started = Clock::now();
    // Blocks this thread, which is also the one that runs main-actor jobs, so the figure has no
    // page work mixed in. The page loads the records again for itself below.
    const auto all = concurrency::blockingWait(database->fetchAll());
    const double fetch = ms(Clock::now() - started);
    std::printf("history: %zu records; fetchAll %.1f ms, SQLite's bare read of the same rows %.1f ms\n", all.size(),
                fetch, bare);

    // The moment the records reach the page's reducer.
    auto arrived = std::make_shared<std::optional<Clock::time_point>>();
    // Wraps the page's own reducer and passes each action on unchanged. The time is noted before
    // the feature runs, so the reducer's work on the records counts towards the first paint. A
    // later load overwrites it.
    Reducer<HistoryFeature::State, HistoryFeature::Action> timed =
        [arrived, feature = reducer(HistoryFeature{})](HistoryFeature::State& state, const HistoryFeature::Action& action) {
            if (const auto* internal = std::get_if<HistoryFeature::Internal>(&action);
                internal && std::holds_alternative<HistoryFeature::Internal::RecordsLoadedForQuery>(internal->action)) {
                *arrived = Clock::now();
            }
            return feature(state, action);
        };
    HistoryView::HistoryStore store(HistoryFeature::State{}, timed, [&](DependencyValues& values) {
        values.set<DatabaseClient>(DatabaseClient::live(database));
        values.set<SettingsClient>(SettingsClient::live(config));
    });
    auto view = std::make_unique<HistoryView>(store);
    view->resize(520, 700);
    MainThread thread{main};
    view->show();
    QCoreApplication::processEvents();
    // The load, then one synchronous paint of the list as it stands then.
    std::optional<double> firstPaint;
    // The paint happens inside the predicate, so it shows in firstPaint and not in the worst job
    // or event round. The size check holds it back until the full list is in the state, not just
    // the first answer. If that takes over 60 s, firstPaint stays empty and -1 is printed.
    thread.drive([&] {
        if (!*arrived || store.state().records.size() < static_cast<std::size_t>(recordCount)) return false;
        view->list()->viewport()->repaint();
        firstPaint = ms(Clock::now() - **arrived);
        return true;
    });
    std::printf("history: first paint %.1f ms after the records arrived (target 200); worst main-thread job during "
                "the load %.1f ms\n",
                firstPaint.value_or(-1), thread.worstJob);

    // Scrolling as a wheel does, three rows a notch, ten notches at each of
    // 40 places spread over the whole list (the jumps between them are not
    // timed), one paint per notch.
    auto* bar = view->list()->verticalScrollBar();
    const int places = 40, notches = 10;
    double worstFrame = 0, total = 0;
    for (int p = 0; p < places; ++p) {
        // The product is widened because a maximum above about 55 million times 39 would overflow
        // an int. The last place is 39/40 of the way down, not the very end, which leaves room for
        // notches below it.
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * p / places));
        view->list()->viewport()->repaint();
        for (int n = 0; n < notches; ++n) {
            const auto start = Clock::now();
            bar->setValue(bar->value() + 3 * bar->singleStep());
            // repaint() paints before it returns, where update() would queue the paint and leave
            // it out of the frame's time.
            view->list()->viewport()->repaint();
            const double frame = ms(Clock::now() - start);
            worstFrame = std::max(worstFrame, frame);
            total += frame;
        }
    }
    std::printf("history: scrolling by wheel notches at %d places over %d rows: worst frame %.2f ms, mean %.2f ms "
                "(target 16)\n",
                places, recordCount, worstFrame, total / (places * notches));

    // A search typed a key at a time; each keystroke and each answer.
    const std::string query = "invoice";
    double worstKey = 0;
    // Drops the figures of the load, so the worst values printed below belong to the search.
    thread.reset();
    for (std::size_t n = 1; n <= query.size(); ++n) {
        const auto start = Clock::now();
        // Times what runs inside setText itself. Work it queues is caught by the drive that
        // follows, as jobs and event rounds.
        view->searchField()->setText(QString::fromStdString(query.substr(0, n)));
        worstKey = std::max(worstKey, ms(Clock::now() - start));
        // Gives each keystroke 60 ms of jobs and events before the next, whether or not its answer
        // has come.
        thread.drive([] { return false; }, std::chrono::milliseconds(60));
    }
    // The prefixes match nothing; the whole word's answer comes last.
    thread.drive([&] { return store.state().searchQuery == query && !store.state().records.empty(); },
                 std::chrono::seconds(30));
    // The results are in the state by now, or the wait ran out. The extra 300 ms lets the paints
    // they cause count in the worst event round.
    thread.drive([] { return false; }, std::chrono::milliseconds(300));
    std::printf("history: search \"%s\" typed key by key: worst keystroke %.2f ms, worst main-thread job %.1f ms, "
                "worst event round %.1f ms (target 16); %zu results\n",
                query.c_str(), worstKey, thread.worstJob, thread.worstEvents, store.state().records.size());
    // The view goes first, then the jobs still queued are run while the store and database they
    // may use are alive.
    view.reset();
    main.runUntilIdle();
}

// ---- The slider

std::string readText(const fs::path& file) {
    // A file that is missing or can't be opened gives an empty string, so a caller that polls
    // simply tries again.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void slider(concurrency::ManualExecutor& main, std::shared_ptr<Config> config, const fs::path& file) {
    GeneralSettingsView::GeneralStore store(
        GeneralFeature::State{}, reducer(GeneralFeature{}),
        [&](DependencyValues& values) { values.set<SettingsClient>(SettingsClient::live(config)); });
    GeneralSettingsView::Desktop desktop;
    auto view = std::make_unique<GeneralSettingsView>(store, desktop);
    view->resize(520, 900);
    view->show();
    QCoreApplication::processEvents();
    MainThread thread{main};
    auto* slider = view->timeoutSlider();
    double worstStep = 0;
    // Puts the slider in Qt's pressed state, so the value changes below come as part of a drag.
    slider->setSliderDown(true);
    for (int i = 1; i <= 60; ++i) {
        const auto start = Clock::now();
        slider->setValue(i);
        worstStep = std::max(worstStep, ms(Clock::now() - start));
        // At least 2 ms of jobs and events between steps, so the whole drag lasts 120 ms or more.
        thread.drive([] { return false; }, std::chrono::milliseconds(2));
    }
    slider->setSliderDown(false);
    // Taken after the release, so the time to disk includes neither the last step nor the release
    // handling.
    const auto last = Clock::now();
    // The last position, 60, is expected in the file as 600, ten per step. The match is on raw
    // text, so it depends on the single space the file has after the colon.
    const std::string expected = "\"recordingTimeout\": 600";
    std::optional<double> onDisk;
    // The file is read again on each pass, outside the timed spans. After 5 s without the value,
    // onDisk stays empty and -1 is printed.
    thread.drive(
        [&] {
            if (readText(file).find(expected) == std::string::npos) return false;
            onDisk = ms(Clock::now() - last);
            return true;
        },
        std::chrono::seconds(5));
    std::printf("slider: 60 steps of the time-out: worst step %.2f ms, worst main-thread job %.1f ms, worst event "
                "round %.1f ms (target 16); last value in the file %.0f ms after the last step (target 1000)\n",
                worstStep, thread.worstJob, thread.worstEvents, onDisk.value_or(-1));
    view.reset();
    main.runUntilIdle();
}

// ---- The factory reset

void reset(concurrency::ManualExecutor& main, std::shared_ptr<Config> config, const fs::path& dataHome) {
    const fs::path support = dataHome / "Voxlet";
    for (int i = 0; i < 5; ++i) {
        const auto model = support / "models" / ("model-" + std::to_string(i) + ".onnx");
        fs::create_directories(model.parent_path());
        const int fd = ::open(model.c_str(), O_CREAT | O_WRONLY, 0600);
        // Extending with ftruncate sets the size without writing data, so on a file system with
        // holes five files of 1 GiB take up almost no disk.
        if (fd < 0 || ::ftruncate(fd, 1LL << 30) != 0) std::abort();
        ::close(fd);
    }
    for (int i = 0; i < 10000; ++i) {
        // Spreads the files over 100 folders of 100 each: i = 4217 becomes cache/17/4217.json.
        const auto small = support / "cache" / std::to_string(i % 100) / (std::to_string(i) + ".json");
        fs::create_directories(small.parent_path());
        std::ofstream(small) << std::string(512, 'x');
    }
    // The fixture's own writes reach the disk first: they are not the reset's.
    ::sync();
    // Points the config at the fixture before the manager is made from it, so the cleanup works on
    // the scratch folder.
    config->setAppSupportDir(support);
    MaintenanceManager::Hooks hooks;
    hooks.clock = std::make_shared<concurrency::ImmediateClock>();
    hooks.shutdownLogger = [] {};
    // Both paths lie in the scratch root: dataHome is root/data, so its parent is the root, and
    // root/home was made in main.
    hooks.bounds = MaintenanceSupportPathValidation::Bounds{dataHome, dataHome.parent_path() / "home"};
    auto manager = std::make_shared<MaintenanceManager>(config, VLogClient{}, nullptr, hooks);
    MainThread thread{main};
    const auto start = Clock::now();
    // The cleanup starts on the main actor, which is this thread, so it makes progress while drive
    // below runs its jobs. The lambda keeps its own share of the manager.
    auto handle = concurrency::spawn(concurrency::MainActor::executor(), [manager] { return manager->fullCleanup(); });
    thread.drive([&] { return handle.isDone(); }, std::chrono::seconds(120));
    const double took = ms(Clock::now() - start);
    bool failed = false;
    try {
        // A failed cleanup comes out here as an exception. The timings are still printed, marked
        // FAILED, since they would otherwise look like those of a full removal.
        handle.get();
    } catch (const std::exception& error) {
        failed = true;
        std::printf("reset: failed: %s\n", error.what());
    }
    std::printf("reset: 5 GB (sparse) and 10 000 small files removed in %.0f ms%s: worst main-thread job %.1f ms, "
                "worst event round %.1f ms (target 16)\n",
                took, failed ? " (FAILED)" : "", thread.worstJob, thread.worstEvents);
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin when constructed. It
    // replaces a value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path root = scratch();
    const fs::path dataHome = root / "data";
    fs::create_directories(dataHome);
    fs::create_directories(root / "home");
    VLog::updateDirectory(root / "logs");
    VLog::shared()->setDefaults([] { return false; });
    QApplication application(argc, argv);
    // With the manual executor, main-actor jobs run when this program asks for them, which is what
    // lets drive time them one by one.
    auto main = concurrency::MainActor::installManual();
    const fs::path settingsFile = root / "config" / "settings.json";
    auto settings = SettingsStore::open(settingsFile);
    auto config = Config::make(settings, std::nullopt, /*isMockMode=*/true, voxlet::Constants::App::isRunningTests());
    config->setTemporaryDirectory(root / "tmp");

    history(*main, root, config);
    slider(*main, config, settingsFile);
    // Runs last because it moves the shared config's support folder and then deletes its contents.
    reset(*main, config, dataHome);
    std::error_code ignored;
    // The error_code overload doesn't throw: a folder that can't be removed is left behind. Missed
    // targets don't change the exit code either; they are there to be read.
    fs::remove_all(root, ignored);
    return 0;
}
