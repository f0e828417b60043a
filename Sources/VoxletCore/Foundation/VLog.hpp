#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/VTrace.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace voxlet {

class FileManagerProviding;

namespace concurrency {
class SerialExecutor;
}

// Severity of a log line, ordered debug < info < warning < error.
class VOXLET_CORE_EXPORT VLogLevel {
public:
    enum Case : std::uint8_t { debug, info, warning, error };
    constexpr VLogLevel(Case value) noexcept : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    // "DEBUG", "INFO", "WARNING" or "ERROR", matched exactly.
    static std::optional<VLogLevel> fromRawValue(std::string_view raw);
    std::string_view rawValue() const noexcept;

private:
    Case value_;
};

// The log file a line goes to ("app.log", "traces.log") and its tag.
class VOXLET_CORE_EXPORT VLogCategory {
public:
    enum Case : std::uint8_t { app, traces };
    constexpr VLogCategory(Case value) noexcept : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    static std::optional<VLogCategory> fromRawValue(std::string_view raw);
    // "app" or "traces".
    std::string_view rawValue() const noexcept;
    // "APP" or "TRACES", the tag of a text line.
    std::string_view tag() const noexcept;

private:
    Case value_;
};

// The file logger. Lines are formatted and written by jobs of the logger's
// own serial executor on the runtime's I/O executor (their thread carries the
// name "com.voxlet.vlog" meanwhile), so a caller never waits for the disk;
// lines of one logger reach their files in submission order. Every file
// operation goes through the logger's file manager. Debug and info lines, structured
// lines and traces are written only while the switch "enableDebugLogging"
// reads true; warnings and errors always, and an error line is forced to
// disk. Every operation may be called from any thread and none reports a
// failure.
class VOXLET_CORE_EXPORT VLog {
public:
    // Reads the "enableDebugLogging" switch; called on the caller's thread at
    // every debug, info, structured or trace submission, so it must be cheap
    // and safe to call from any thread.
    using DebugFlagReader = std::function<bool()>;

    // A logger writing into `directory` (created with its parents if
    // missing). With no reader the process's settings store is read; with no
    // file manager the shared one is used.
    explicit VLog(std::filesystem::path directory, DebugFlagReader defaults = {},
                  FileManagerProviding* fileManager = nullptr);
    ~VLog();
    VLog(const VLog&) = delete;
    VLog& operator=(const VLog&) = delete;

    // The process-wide logger, made on first use on the support folder's
    // "logs" (the Application Support folder, else the temporary folder,
    // then "Voxlet/logs"). Making it (and updateDirectory) installs the
    // settings store's log sink, so the store's warnings reach it. The reference is this thread's own and stays
    // valid; after updateDirectory it names the new logger from this
    // thread's next call on. Copy it to keep one logger.
    static const std::shared_ptr<VLog>& shared();
    // Replaces the process-wide logger by one on `directory`. The previous
    // one still writes what was submitted to it, then closes its files once
    // no thread holds it any more.
    static void updateDirectory(const std::filesystem::path& directory);

    // The reader used when none is given: the standard settings store
    // (VLog+Live.cpp).
    static DebugFlagReader standardDebugFlagReader();

    const std::filesystem::path& logDirectory() const noexcept;

    // The log folder holds the user's words and voice (the debug copies of
    // dictations and readings): only its owner may open it and its files.
    static constexpr std::uint32_t directoryPermissions = 0700;
    static constexpr std::uint32_t filePermissions = 0600;

    // Replaces the reader of the switch; takes effect from the next call.
    void setDefaults(DebugFlagReader defaults);
    bool isDebugLoggingEnabled() const;

    // A line of ready text; most lines are the application's, so that is
    // the category unless one is given.
    void log(std::string_view message, VLogLevel level, VLogCategory category = VLogCategory::app);

    // The formatting form: the message is built only when the line will be
    // written, so a disabled debug line costs one read of the switch.
    template <typename... Args>
    void log(VLogLevel level, VLogCategory category, fmt::format_string<Args...> format, Args&&... args) {
        if (!accepts(level)) return;
        submitLine(fmt::format(format, std::forward<Args>(args)...), level, category);
    }

    // One compact JSON object with "timestamp", "category" and "message";
    // metadata entries are set after those and replace them on a clash.
    void logStructured(std::string_view message, const std::map<std::string, std::string>& metadata,
                       VLogCategory category);

    // The text of a completed trace, to traces.log.
    void logTrace(const VTrace& trace);

    // Writes everything submitted earlier (on the calling thread when no job
    // has yet, so it works after the I/O executor has stopped), then forces
    // the open files to disk. Does not wait when called from a logger's own
    // work.
    void flush();

    // Writes what is queued, forces and closes every file and drops every
    // later submission. Terminal; a second call changes nothing.
    void shutdown();

private:
    struct State;

    bool accepts(VLogLevel level) const {
        return level >= VLogLevel::warning || isDebugLoggingEnabled();
    }
    void submitLine(std::string message, VLogLevel level, VLogCategory category);
    void post(std::function<void()> item);
    // Routes the settings store's warnings to the process-wide logger
    // (VLog+Live.cpp).
    static void installPlatformLogSink();

    std::shared_ptr<State> state_;
    std::atomic<const DebugFlagReader*> defaults_;
    std::unique_ptr<concurrency::SerialExecutor> executor_;
};

// The one logging entry of the program and the core: a formatted line to the
// process-wide logger, the application's category unless one is given.
template <typename... Args>
void vlog(VLogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    VLog::shared()->log(level, VLogCategory::app, format, std::forward<Args>(args)...);
}
template <typename... Args>
void vlog(VLogLevel level, VLogCategory category, fmt::format_string<Args...> format, Args&&... args) {
    VLog::shared()->log(level, category, format, std::forward<Args>(args)...);
}

} // namespace voxlet
