// voxlet-desktop hotkeys|selected|paste TEXT|snapshot|shortcuts PROGRAM|bindings PROGRAM [--delay SECONDS] [--for SECONDS]
//   hotkeys   prints one line per hot-key release ("listen", "readSelection")
//             until interrupted (or for --for seconds); on Plasma through
//             KDE's global shortcuts, without an X display too
//   selected  waits --delay seconds (default 2, time to bring the other
//             window to the front), then prints the captured text and its
//             source ("accessibility", "primary" or "clipboard")
//   paste     waits --delay seconds, puts TEXT on the clipboard, pastes it into
//             the front window and prints the paste's result ("true"/"false")
//   snapshot  prints each clipboard item's types, their sizes and where
//             each is kept ("memory" or the snapshot file)
//   bindings  prints the lines a wlroots compositor's configuration takes
//             for the default pair, running PROGRAM
//   shortcuts writes the desktop's shortcuts running PROGRAM, as the
//             "Add to Desktop Shortcuts" button does, with the pair the
//             settings hold, then prints each one the desktop holds
#include "Voxlet/App/AppShortcutRegistration.hpp"
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/App/TerminationSignals.hpp"
#include "Voxlet/Desktop/ClipboardUtils.hpp"
#include "Voxlet/Desktop/Routes/DesktopServices.hpp"
#include "Voxlet/Desktop/Routes/DesktopServicesPrivate.hpp"
#include "Voxlet/Desktop/Routes/DesktopShortcuts.hpp"
#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"
#include "Voxlet/Desktop/Wayland/GnomeCustomShortcuts.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

using namespace voxlet;
using namespace voxlet::app;

int usage() {
    std::fprintf(stderr, "usage: voxlet-desktop hotkeys|selected|paste TEXT|snapshot|shortcuts PROGRAM"
                         " [--delay SECONDS] [--for SECONDS] [--grant FILE] [--again N]\n");
    return 2;
}

// The desktop services log through the process's logger; a refused grab
// shows there.
void sayWhereTheLogIs() {
    const auto file = VLog::shared()->logDirectory() / "app.log";
    std::fprintf(stderr, "voxlet-desktop: warnings go to %s\n", file.c_str());
}

// Runs `task`, hands its result to `done`, then quits after `lingerMs`.
template <class T>
void runThenQuit(concurrency::Task<T> task, std::function<void(T)> done, int lingerMs = 0) {
    auto holder = std::make_shared<concurrency::Task<T>>(std::move(task));
    auto handle = concurrency::spawn(concurrency::MainActor::executor(), [holder]() { return std::move(*holder); });
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [handle, done, poll, lingerMs] {
        if (!handle.isDone()) return;
        poll->stop();
        try {
            done(handle.get());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "voxlet-desktop: %s\n", error.what());
        }
        std::fflush(stdout);
        QTimer::singleShot(lingerMs, [] { QCoreApplication::quit(); });
    });
    poll->start(10);
}

// The paste, then `again` more of the same text once it went through, each
// timed on stderr (the keyboard already granted: the keys' own cost).
concurrency::Task<bool> pasteTimed(DesktopServices& services, std::string text, int again) {
    bool pasted = co_await services.clipboard().pasteIntoActiveField();
    for (int i = 0; i < again && pasted; ++i) {
        co_await services.parts().clock.sleep(std::chrono::milliseconds(500));
        services.clipboard().copyText(text);
        const auto start = std::chrono::steady_clock::now();
        pasted = co_await services.clipboard().pasteIntoActiveField();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "voxlet-desktop: paste %d took %.1f ms\n", i + 2, took.count());
    }
    co_return pasted;
}

// The shortcuts written through the program's own code, on this session's
// route only: 0 once the desktop holds them.
int writeDesktopShortcuts(const std::string& program) {
    if (!DesktopShortcuts::offered(*SessionRoutesState::live()->read())) {
        std::printf("not offered\n");
        return 1;
    }
    if (!DesktopShortcuts::write(SettingsStore::standard(), program)) {
        std::printf("not written\n");
        return 1;
    }
    for (const auto& entry : GnomeCustomShortcuts::written()) {
        std::printf("%s: %s: %s\n", entry.name.c_str(), entry.binding.c_str(), entry.command.c_str());
    }
    std::fflush(stdout);
    return 0;
}

// The lines the compositor's configuration takes for the default pair, as
// setup and the General page show them, running PROGRAM.
int printCompositorBindings(const std::string& program) {
    const auto kind = SessionRoutesState::live()->current()->probe.kind();
    const auto syntax = CompositorBindings::syntaxFor(kind);
    if (!syntax) {
        std::printf("not offered\n");
        return 1;
    }
    const auto lines = CompositorBindings::lines(*syntax, HotKeyRoutes::listenDefault(kind),
                                                 HotKeyRoutes::readSelectionDefault(kind), program);
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return lines.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "shortcuts") return argc == 3 ? writeDesktopShortcuts(argv[2]) : usage();
    if (command == "bindings") return argc == 3 ? printCompositorBindings(argv[2]) : usage();
    std::string text;
    double delay = 2;
    double duration = 0;
    const char* grant = nullptr;
    int again = 0;
    int next = 2;
    if (command == "paste") {
        if (argc < 3) return usage();
        text = argv[2];
        next = 3;
    } else if (command != "hotkeys" && command != "selected" && command != "snapshot") {
        return usage();
    }
    for (int i = next; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delay") == 0 && i + 1 < argc) {
            delay = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--for") == 0 && i + 1 < argc) {
            duration = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--grant") == 0 && i + 1 < argc) {
            grant = argv[++i];
        } else if (std::strcmp(argv[i], "--again") == 0 && i + 1 < argc) {
            again = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }

    int status = 0;
    {
        QApplication application(argc, argv);
        concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::terminationRequested, [] { QCoreApplication::quit(); });
        sayWhereTheLogIs();
        const auto config = Config::makeShared(Constants::App::isRunningTests());
        const auto printHotKey = [](AppShortcutEvent event) {
            std::printf("%s\n", event == AppShortcutEvent::listen ? "listen" : "readSelection");
            std::fflush(stdout);
        };
        const auto routes = SessionRoutesState::live();
        DesktopServices::Options options;
        options.snapshotBase = config->cacheDirectory();
        // The portal's grant kept in that file, as the program keeps it.
        if (grant) options.portalGrantFile = grant;
        auto services = DesktopServices::make(routes, std::move(options));
        if (!services && command != "hotkeys") {
            std::fprintf(stderr, "voxlet-desktop: no X11 session (DISPLAY) and no Wayland session; the desktop services need one\n");
            return 1;
        }
        std::unique_ptr<HotKeyRoutes> hotKeys;
        const int delayMs = static_cast<int>(delay * 1000);

        if (command == "hotkeys") {
            // As the program does: every road of the session (on Plasma
            // KDE's global shortcuts, with or without an X display).
            hotKeys = std::make_unique<HotKeyRoutes>(routes, services ? services->x11() : nullptr,
                                                     SettingsStore::standard());
            AppShortcutRegistration::install(*hotKeys, printHotKey);
            // Each combination the desktop binds for us, as it is stored (at
            // start, and after a change in the system settings).
            HotKeyReadings::shared().observe([] {
                static std::map<std::string, std::string> said;
                for (const char* name : {"listen", "readSelection"}) {
                    if (HotKeyReadings::shared().of(name) != HotKeyReading::boundByDesktop) continue;
                    const auto key = HotKey::storedIn(SettingsStore::standard(), name);
                    const auto text = key ? key->storedText() : std::string("?");
                    if (said[name] == text) continue;
                    said[name] = text;
                    std::printf("bound %s %s\n", name, text.c_str());
                    std::fflush(stdout);
                }
            });
            if (duration > 0) QTimer::singleShot(static_cast<int>(duration * 1000), [] { QCoreApplication::quit(); });
        } else if (command == "selected") {
            QTimer::singleShot(delayMs, [&services] {
                runThenQuit<std::optional<SelectedText>>(
                    services->textExtraction().extractSelectedTextWithSource(std::nullopt),
                    [](std::optional<SelectedText> selected) {
                        if (!selected) {
                            std::printf("none\n");
                            return;
                        }
                        std::printf("%s: %s\n", rawValue(selected->source), selected->text.c_str());
                    });
            });
        } else if (command == "paste") {
            QTimer::singleShot(delayMs, [&services, text, again] {
                services->clipboard().copyText(text);
                // The clipboard's owner stays a moment, as the program
                // does: a Wayland window reads it through XWayland after
                // the keys.
                runThenQuit<bool>(
                    pasteTimed(*services, text, again),
                    [](bool pasted) { std::printf("%s\n", pasted ? "true" : "false"); }, 1000);
            });
        } else {
            QTimer::singleShot(0, [&services, config] {
                const auto snapshot =
                    ClipboardUtils::takePasteboardSnapshot(*services->parts().clipboard, config->cacheDirectory());
                if (snapshot.items.empty()) std::printf("empty\n");
                int index = 0;
                for (const auto& item : snapshot.items) {
                    std::printf("item %d\n", index++);
                    for (const auto& [type, data] : item->dataMap()) {
                        if (const auto* bytes = std::get_if<Bytes>(&data)) {
                            std::printf("  %s %zu bytes memory\n", type.c_str(), bytes->size());
                        } else {
                            const auto& file = std::get<std::shared_ptr<SnapshotFile>>(data);
                            std::printf("  %s %llu bytes %s\n", type.c_str(),
                                        static_cast<unsigned long long>(file->size()), file->path().c_str());
                        }
                    }
                }
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        status = QApplication::exec();
        std::fflush(stdout);
    }
    shutdownCoreServices();
    return status;
}
