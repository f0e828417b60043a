#include "Voxlet/App/VoxletAppEntryPoint.hpp"

#include "Voxlet/App/FontDatabaseWarmUp.hpp"
#include "Voxlet/App/RasterFillThreads.hpp"

#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/App/ShutdownWatchdog.hpp"
#include "Voxlet/App/TerminationSignals.hpp"
#include "Voxlet/App/VoxletApp.hpp"
#include "Voxlet/Desktop/AutostartEntry.hpp"
#include "Voxlet/Desktop/InstanceLock.hpp"
#include "Voxlet/Desktop/Routes/SessionProbeReader.hpp"
#include "Voxlet/Desktop/VoxletDBusService.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Foundation/TimingMarks.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <string_view>
#include <thread>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

namespace {

// The file this program runs from, as ps and task managers should name it:
// /proc/self/exe resolved (not the link itself, whose name "exe" they would
// show), unless the file is gone since (an upgrade replaced it).
std::string programFile() {
    const auto path = MainBundle::executablePath().string();
    if (path.empty() || path.ends_with(" (deleted)") || ::access(path.c_str(), X_OK) != 0) return std::string();
    return path;
}

// Starts this program again as a process of its own session and group, with
// no arguments and its output to /dev/null, and leaves it running; its
// process id, or 0 when it could not be started. Through /proc/self/exe only
// where its file cannot be named; the program then names itself (prctl).
pid_t startDetached() {
    const std::string file = programFile();
    std::string path = file.empty() ? std::string("/proc/self/exe") : file;
    std::string name = file.empty() ? std::string("voxlet") : file;
    char* arguments[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int status = posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? pid : 0;
}

// Waits until the started program holds the bus name; it is this process's
// child, so its end is seen at once rather than at the time-out.
std::optional<std::string> waitForStartedProgram(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!VoxletDBusService::isNameTaken()) {
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            // One that handed over to an instance started meanwhile ended
            // after that one took the name.
            if (VoxletDBusService::isNameTaken()) return std::nullopt;
            if (WIFSIGNALED(status)) return "it ended by signal " + std::to_string(WTERMSIG(status));
            return "it exited with status " + std::to_string(WEXITSTATUS(status));
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// The steps that reach the running instance over the session bus, with the
// bus's start of the program where its service file is installed.
VoxletAppEntryPoint::CommandSteps busSteps() {
    VoxletAppEntryPoint::CommandSteps steps;
    steps.instanceRuns = [] { return VoxletDBusService::isNameTaken(); };
    steps.activatable = [] { return VoxletDBusService::isActivatable(); };
    steps.activate = [](std::string& error) {
        QString reason;
        const bool started = VoxletDBusService::activate(&reason);
        error = reason.toStdString();
        return started;
    };
    return steps;
}

std::optional<std::string> refusal(VoxletDBusService::Forwarding forwarding, const QString& error) {
    if (forwarding == VoxletDBusService::Forwarding::delivered) return std::nullopt;
    return error.toStdString();
}

// A text handed to the running instance: the D-Bus method and its argument.
// A reading starts the program by the bus when none runs; an intent does not.
int forward(int argc, char** argv, const VoxletAppEntryPoint::Arguments& arguments) {
    QCoreApplication application(argc, argv);
    const bool read = arguments.request == VoxletAppEntryPoint::Arguments::Request::readText;
    const QString method = read ? QStringLiteral("ReadSelectionFromService") : QStringLiteral("ProcessText");
    const QString text = arguments.text ? QString::fromStdString(*arguments.text) : QString();
    auto steps = busSteps();
    steps.subject = "the text";
    if (!read) steps.activatable = [] { return false; };
    steps.forward = [&method, &text] {
        QString error;
        return refusal(VoxletDBusService::forward(method, text, &error), error);
    };
    return VoxletAppEntryPoint::command(steps);
}

// The hot keys' command route: the method of the running instance, which is
// started first when none runs.
int runCommand(int argc, char** argv, const VoxletAppEntryPoint::Arguments& arguments) {
    QCoreApplication application(argc, argv);
    const QString method = arguments.request == VoxletAppEntryPoint::Arguments::Request::toggleListen
                               ? QStringLiteral("ToggleListen")
                               : QStringLiteral("ReadSelection");
    if (!VoxletDBusService::sessionBusConfigured()) {
        std::fprintf(stderr, "Voxlet needs the session bus for this command\n");
        return 1;
    }
    auto steps = busSteps();
    auto started = std::make_shared<pid_t>(0);
    steps.startDetached = [started] {
        *started = startDetached();
        return *started > 0;
    };
    steps.waitForInstance = [started](std::chrono::milliseconds timeout) {
        return waitForStartedProgram(*started, timeout);
    };
    steps.forward = [&method] {
        QString error;
        return refusal(VoxletDBusService::forward(method, QString(), &error, false), error);
    };
    return VoxletAppEntryPoint::command(steps);
}

// Runs what is posted to the main actor until nothing more comes for a
// moment (at most a second).
void drainMainActor() {
    QElapsedTimer timer;
    timer.start();
    int quiet = 0;
    while (quiet < 5 && timer.elapsed() < 1000) {
        QCoreApplication::sendPostedEvents();
        const bool busy = QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
        quiet = busy ? 0 : quiet + 1;
        if (!busy) QThread::msleep(10);
    }
}

// For the timed tools only (TimingMarks enabled): a 2 ms timer on the main
// thread for the first seconds of the event loop. Whatever holds the thread
// late delays its tick, so the longest gap between two ticks bounds the
// longest stall of the start (less the period). Marks the loop's first turn
// and each new longest gap.
void startStallMeter(QObject* owner) {
    constexpr int period = 2;
    constexpr std::int64_t watchMicroseconds = 8'000'000;
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(period);
    struct Watch {
        std::int64_t began = 0;
        std::int64_t last = 0;
        std::int64_t longest = 0;
    };
    auto watch = std::make_shared<Watch>();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, watch] {
        const auto now = TimingMarks::now();
        if (watch->began == 0) {
            watch->began = watch->last = now;
            TimingMarks::mark("loop.first");
            return;
        }
        const auto gap = now - watch->last;
        watch->last = now;
        if (gap > watch->longest) {
            watch->longest = gap;
            TimingMarks::mark("loop.gap", gap);
        }
        if (now - watch->began > watchMicroseconds) {
            TimingMarks::mark("loop.watchEnded", watch->longest);
            timer->stop();
            timer->deleteLater();
        }
    });
    // The teardown's drain of the main actor would count its ticks as work.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, timer, &QTimer::stop);
    timer->start();
}

// The command line handed to Qt: the process's own, with "-platform xcb"
// added where the session's routes want XWayland (SessionProbeReader::qtPlatform).
// Qt keeps pointers into it for the application's life.
struct QtArguments {
    int argc = 0;
    std::vector<char*> argv;
    std::string platformOption = "-platform";
    std::string platform;

    QtArguments(int count, char** values) : argv(values, values + count) {
        if (auto chosen = SessionProbeReader::qtPlatform(SessionProbeReader::processEnvironment())) {
            platform = std::move(*chosen);
            argv.push_back(platformOption.data());
            argv.push_back(platform.data());
        }
        argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
    }
};

// The login item follows the program: an entry of the earlier name moves to
// the current one, and one that names a program path gone since names this
// program.
void updateAutostartEntry(bool isRunningTests) {
    const auto entry = AutostartEntry::path(isRunningTests);
    if (!entry) return;
    try {
        switch (AutostartEntry::update(*entry, MainBundle::executablePath())) {
        case AutostartEntry::Update::none: break;
        case AutostartEntry::Update::moved:
            vlog(VLogLevel::info, "Autostart: moved {} to {}", AutostartEntry::legacyFileName, entry->string());
            break;
        case AutostartEntry::Update::rewritten:
            vlog(VLogLevel::info, "Autostart: {} now starts {}", entry->string(), MainBundle::executablePath().string());
            break;
        }
    } catch (const std::exception& error) {
        vlog(VLogLevel::error, "Autostart: {}", error.what());
    }
}

// Qt aborts a process it finds no display for: false when there is none
// (said on stderr); the default Wayland socket is named for what follows.
bool prepareDisplay() {
    const auto environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const auto isSocket = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
    };
    switch (VoxletAppEntryPoint::findDisplay(environment, isSocket)) {
    case VoxletAppEntryPoint::Display::none:
        std::fprintf(stderr, "%s\n", VoxletAppEntryPoint::noDisplayMessage);
        return false;
    case VoxletAppEntryPoint::Display::defaultWaylandSocket:
        // What the Wayland client library connects to without a name, named,
        // so the session's probe and Qt read the same session. No thread runs
        // yet.
        ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        break;
    case VoxletAppEntryPoint::Display::named:
    case VoxletAppEntryPoint::Display::notNeeded: break;
    }
    return true;
}

// The application from the single-instance decision to the end of its
// event loop; its windows and tray are gone when this returns. The
// application object comes first: the bus needs it, and it reads no setting.
int runApplication(int argc, char** argv, const VoxletAppEntryPoint::Arguments& arguments) {
    // Without a display this start says why and leaves (a command that had
    // the bus start it then starts it itself).
    if (!prepareDisplay()) return 1;
    // ps and task managers show the program by this name however it was
    // started (through /proc/self/exe the kernel's name is "exe").
    ::prctl(PR_SET_NAME, "voxlet", 0, 0, 0);
    QtArguments qtArguments(argc, argv);
    QApplication application(qtArguments.argc, qtArguments.argv.data());
    QApplication::setApplicationName(QStringLiteral("Voxlet"));
    QApplication::setApplicationVersion(QStringLiteral(VOXLET_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.voxlet.Voxlet")); // the windows name their entry
    QApplication::setQuitOnLastWindowClosed(false);
    // Fonts are filled while the rest of the program starts.
    const FontDatabaseWarmUp fonts;
    keepRasterFillsOnOneThread();
    // Whether the process runs under tests, read here once and handed down.
    const bool isRunningTests = Constants::App::isRunningTests();

    // The bus object, claimed with its name before anything of the program
    // exists; calls wait until the store runs.
    VoxletDBusService bus;
    InstanceLock lock;
    auto& watchdog = ShutdownWatchdog::shared();

    VoxletAppEntryPoint::Steps steps;
    steps.claimInstance = [&] {
        switch (bus.claimOnSessionBus()) {
        case VoxletDBusService::Claim::owned: return VoxletAppEntryPoint::InstanceClaim::owned;
        case VoxletDBusService::Claim::heldElsewhere: return VoxletAppEntryPoint::InstanceClaim::heldElsewhere;
        case VoxletDBusService::Claim::noBus: break;
        }
        // No session bus: the lock file decides, and nothing can be handed
        // over.
        return lock.acquire() ? VoxletAppEntryPoint::InstanceClaim::owned
                              : VoxletAppEntryPoint::InstanceClaim::unavailable;
    };
    steps.handOver = [] {
        return VoxletDBusService::forward(QStringLiteral("OpenSettings"), QString(), nullptr, false) ==
               VoxletDBusService::Forwarding::delivered;
    };
    steps.resetState = [] {
        SettingsStore::standard().removeDomain();
        SettingsStore::standard().synchronize();
    };
    // What a sandboxed install of earlier versions left in its own folders
    // moves into the live ones, once, before any other part exists.
    steps.migrate = [isRunningTests] {
        Config::migrateFromSandboxIfNeeded(SettingsStore::standard(), isRunningTests);
        updateAutostartEntry(isRunningTests);
    };
    steps.run = [&]() -> int {
        // The main actor runs on this thread's event loop from here on.
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());

        TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application, [&watchdog] {
            TimingMarks::mark("teardown.termination_request");
            watchdog.arm();
            TerminationSignals::endDialogsAndQuit();
        });

        std::unique_ptr<VoxletApp> app;
        try {
            app = std::make_unique<VoxletApp>(AppCompositionRoot::Options{.isRunningTests = isRunningTests});
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Voxlet cannot start: %s\n", error.what());
            shutdownCoreServices();
            return 1;
        }
        app->serveBus(bus);
        // Normal termination (Quit, a termination signal, the session's end):
        // the engine stops before the event loop and the core go.
        QObject::connect(&application, &QCoreApplication::aboutToQuit, app.get(),
                         [&app] { app->applicationWillTerminate(); });
        app->start();
        if (TimingMarks::enabled()) startStallMeter(&application);
        const int status = QApplication::exec();
        TimingMarks::mark("teardown.event_loop_ended");
        // From here the teardown runs each step to its end; only the bound
        // armed at Quit (or now, when the loop ended otherwise) cuts it short.
        watchdog.arm();
        watchdog.beginTeardown();
        app->applicationWillTerminate();
        watchdog.step("application teardown");
        app.reset();
        watchdog.step("background work");
        AppCompositionRoot::endBackgroundWork();
        // The core's services stop in their one order while the application
        // object still exists, and what the ending work posted to the main actor
        // runs before and after: a job left in the queue would be destroyed with
        // the application, and a task frame it ends may post again, into a queue
        // that is being torn down.
        watchdog.step("main actor queue");
        drainMainActor();
        watchdog.step("core services");
        shutdownCoreServices();
        watchdog.step("main actor queue after the core services");
        drainMainActor();
        watchdog.disarm();
        TimingMarks::mark("process.teardownEnded");
        return status;
    };
    return VoxletAppEntryPoint::start(arguments, steps);
}

} // namespace

VoxletAppEntryPoint::Arguments VoxletAppEntryPoint::Arguments::parse(const std::vector<std::string>& arguments) {
    Arguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h") {
            parsed.request = Request::help;
            return parsed;
        }
        if (argument == "--version") {
            parsed.request = Request::version;
            return parsed;
        }
        if (argument == "-ResetState") {
            parsed.resetState = true;
        } else if (argument == "--read-text") {
            // A reading needs its text.
            if (!hasValue || arguments[i + 1].empty()) {
                parsed.request = Request::usageError;
                return parsed;
            }
            parsed.request = Request::readText;
            parsed.text = arguments[++i];
        } else if (argument == "--toggle-listen") {
            parsed.request = Request::toggleListen;
        } else if (argument == "--read-selection") {
            parsed.request = Request::readSelection;
        } else if (argument == "--process-text") {
            parsed.request = Request::processText;
            // The next argument is the text whatever it starts with ("-5
            // degrees"); "--" may stand before it. Without a text the running
            // instance reads the clipboard.
            if (hasValue && arguments[i + 1] == "--") ++i;
            if (i + 1 < arguments.size()) parsed.text = arguments[++i];
        }
    }
    return parsed;
}

int VoxletAppEntryPoint::start(const Arguments& arguments, const Steps& steps) {
    switch (steps.claimInstance()) {
    case InstanceClaim::owned: break;
    case InstanceClaim::heldElsewhere:
        // The running instance shows its settings window (the way to it on a
        // desktop without a tray); this start touches nothing of its own.
        if (steps.handOver()) return 0;
        std::fprintf(stderr, "Voxlet is already running\n");
        return 1;
    case InstanceClaim::unavailable:
        std::fprintf(stderr, "Voxlet is already running\n");
        return 1;
    }
    // Only the one instance forgets the stored settings, before the first
    // settings object reads them.
    if (arguments.resetState) steps.resetState();
    steps.migrate();
    return steps.run();
}

namespace {

// Starts the program for a command when none runs: by the session bus where
// it can (a service file stale since, say, falls back to the detached start),
// else detached. False, with the reason on standard error, when none runs.
bool startForCommand(const VoxletAppEntryPoint::CommandSteps& steps) {
    if (steps.activatable()) {
        std::string error;
        if (steps.activate(error)) return true;
        std::fprintf(stderr, "Voxlet could not be started by the session bus: %s\n", error.c_str());
        if (!steps.startDetached) return false;
    } else if (!steps.startDetached) {
        std::fprintf(stderr, "Voxlet is not running; start it first (voxlet)\n");
        return false;
    }
    if (!steps.startDetached()) {
        std::fprintf(stderr, "Voxlet could not be started\n");
        return false;
    }
    const auto notStarted = steps.waitForInstance(VoxletAppEntryPoint::commandStartTimeout);
    if (!notStarted) return true;
    if (notStarted->empty()) {
        std::fprintf(stderr, "Voxlet did not start within %lld seconds\n",
                     static_cast<long long>(VoxletAppEntryPoint::commandStartTimeout.count()));
    } else {
        std::fprintf(stderr, "Voxlet did not start: %s\n", notStarted->c_str());
    }
    return false;
}

} // namespace

VoxletAppEntryPoint::Display VoxletAppEntryPoint::findDisplay(const Environment& environment,
                                                               const std::function<bool(const std::string&)>& isSocket) {
    const auto set = [&](const char* name) {
        const auto value = environment(name);
        return value && !value->empty();
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return Display::named;
    if (const auto platforms = environment("QT_QPA_PLATFORM"); platforms && !platforms->empty()) {
        // "wayland;xcb": each entry a platform Qt tries in turn.
        bool needsDisplay = false;
        std::size_t begin = 0;
        while (begin <= platforms->size()) {
            const auto end = std::min(platforms->find(';', begin), platforms->size());
            const std::string_view entry(platforms->data() + begin, end - begin);
            if (entry.starts_with("xcb") || entry.starts_with("wayland")) needsDisplay = true;
            begin = end + 1;
        }
        if (!needsDisplay) return Display::notNeeded;
    }
    if (const auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        if (isSocket(*runtime + "/wayland-0")) return Display::defaultWaylandSocket;
    }
    return Display::none;
}

int VoxletAppEntryPoint::command(const CommandSteps& steps) {
    if (!steps.instanceRuns() && !startForCommand(steps)) return 1;
    const auto refused = steps.forward();
    if (!refused) return 0;
    std::fprintf(stderr, "Voxlet did not take %s%s%s\n", steps.subject.c_str(), refused->empty() ? "" : ": ",
                 refused->c_str());
    return 1;
}

int VoxletAppEntryPoint::main(int argc, char** argv) {
    TimingMarks::mark("process.main");
    const auto arguments = Arguments::parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (arguments.request) {
    // Questions about the program, answered before anything is touched.
    case Arguments::Request::help: std::printf("%s\n", usage); return 0;
    case Arguments::Request::version: std::printf("Voxlet %s (%s)\n", VOXLET_APP_VERSION, VOXLET_APP_BUILD); return 0;
    case Arguments::Request::usageError: std::fprintf(stderr, "%s\n", usage); return 2;
    case Arguments::Request::readText:
    case Arguments::Request::processText: return forward(argc, argv, arguments);
    case Arguments::Request::toggleListen:
    case Arguments::Request::readSelection: return runCommand(argc, argv, arguments);
    case Arguments::Request::run: break;
    }
    // A large text (a reading handed over D-Bus, a pasted clip) passes
    // through buffers of its size. A fixed threshold keeps every buffer of
    // 256 KiB and more in a mapping of its own, given back to the system
    // when it is freed; the allocator's own threshold would grow with each
    // such buffer freed and keep later ones on a heap that seldom shrinks.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    return runApplication(argc, argv, arguments);
}

} // namespace voxlet::app
