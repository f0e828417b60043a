#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// The process entry: answers --help and --version; forwards --read-text TEXT
// and --process-text [TEXT] to the running instance over the session bus, and
// --toggle-listen and --read-selection (the hot keys' command route). When
// none runs, --read-text and the commands have the session bus start the
// program where its service file is installed, and otherwise the commands
// start it detached (the program holds what it is handed until it is ready
// for it);
// otherwise leaves at once when there is no display to start on, decides
// that this is the session's one instance (before anything reads or writes
// a setting), then removes the stored settings when
// "-ResetState" is given, runs the one-time migration and the application
// until it ends, and stops the core's services last. A second plain start
// asks the running instance for its settings window.
struct VoxletAppEntryPoint {
    static int main(int argc, char** argv);

    static constexpr const char* usage =
        "Usage: voxlet [--read-text TEXT | --process-text [[--] TEXT] | --toggle-listen | --read-selection] "
        "[-ResetState] [--version] [--help]\n"
        "  --toggle-listen   starts or stops a dictation, as the Listen shortcut does\n"
        "  --read-selection  reads the selected text aloud, as the Read shortcut does";

    // What the command line asks for.
    struct Arguments {
        enum class Request { run, help, version, readText, processText, toggleListen, readSelection, usageError };
        Request request = Request::run;
        // The text handed over; absent for --process-text without one.
        std::optional<std::string> text;
        bool resetState = false;
        static Arguments parse(const std::vector<std::string>& arguments);
    };

    // Who is the session's instance.
    enum class InstanceClaim { owned, heldElsewhere, unavailable };

    // The steps of a plain start, in the order `start` takes them.
    struct Steps {
        std::function<InstanceClaim()> claimInstance;
        // Asks the running instance for its settings window; true once it
        // answered.
        std::function<bool()> handOver;
        std::function<void()> resetState;
        std::function<void()> migrate;
        std::function<int()> run;
    };
    // The single-instance decision, then the reset, the migration and the
    // run; a start that is not the one instance hands over and leaves (0
    // when the running one answered, else 1 with "Voxlet is already running").
    static int start(const Arguments& arguments, const Steps& steps);

    // How a command of the hot keys' route, or a text, reaches the program.
    struct CommandSteps {
        // What is handed over, as the refusal names it.
        std::string subject = "the command";
        std::function<bool()> instanceRuns;
        // Whether the session bus can start the program, and the start by
        // the bus (true once the started program holds the name; else why
        // not).
        std::function<bool()> activatable;
        std::function<bool(std::string& error)> activate;
        // Starts the program detached from this process; false when it
        // could not be started. Absent: without the bus's start, nothing
        // starts it.
        std::function<bool()> startDetached;
        // Waits until the program started detached holds the name, at most
        // `timeout`: absent once it does, else why not (empty when the
        // time-out passed; what ended it when it ended first).
        std::function<std::optional<std::string>(std::chrono::milliseconds timeout)> waitForInstance;
        // Absent once the running instance took it, else the reason (may be
        // empty).
        std::function<std::optional<std::string>()> forward;
    };
    static constexpr std::chrono::seconds commandStartTimeout{10};
    // Forwards the command, first starting the program when none runs (by
    // the bus where it can, else detached); 0 when it was taken, else 1 with
    // the reason on standard error.
    static int command(const CommandSteps& steps);

    // What the program can show itself on, read from its environment before
    // Qt is (Qt aborts the process when it finds no display).
    enum class Display {
        named,                // DISPLAY or WAYLAND_DISPLAY is set
        defaultWaylandSocket, // neither, but a compositor listens at XDG_RUNTIME_DIR/wayland-0
        notNeeded,            // QT_QPA_PLATFORM names only platforms without a display (offscreen)
        none,
    };
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    static Display findDisplay(const Environment& environment,
                               const std::function<bool(const std::string& path)>& isSocket);
    static constexpr const char* noDisplayMessage =
        "Voxlet cannot start: there is no display to show it on (DISPLAY and WAYLAND_DISPLAY are not set, and "
        "XDG_RUNTIME_DIR has no wayland-0)";
};

} // namespace voxlet::app
