#include "VoxletCore/Foundation/VLog.hpp"

#include "VoxletCore/Foundation/DataFolderProblem.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/DefaultFileManager.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SerialExecutor.hpp"

#include <nlohmann/json.hpp>

#include <pthread.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace voxlet {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Levels and categories

std::optional<VLogLevel> VLogLevel::fromRawValue(std::string_view raw) {
    if (raw == "DEBUG") return VLogLevel::debug;
    if (raw == "INFO") return VLogLevel::info;
    if (raw == "WARNING") return VLogLevel::warning;
    if (raw == "ERROR") return VLogLevel::error;
    return std::nullopt;
}

std::string_view VLogLevel::rawValue() const noexcept {
    switch (value_) {
    case debug: return "DEBUG";
    case info: return "INFO";
    case warning: return "WARNING";
    case error: return "ERROR";
    }
    return "ERROR";
}

std::optional<VLogCategory> VLogCategory::fromRawValue(std::string_view raw) {
    if (raw == "app") return VLogCategory::app;
    if (raw == "traces") return VLogCategory::traces;
    return std::nullopt;
}

std::string_view VLogCategory::rawValue() const noexcept {
    return value_ == traces ? "traces" : "app";
}

std::string_view VLogCategory::tag() const noexcept {
    return value_ == traces ? "TRACES" : "APP";
}

// ---------------------------------------------------------------------------
// Helpers of the writer

namespace {

// The name a thread carries while it runs the logger's jobs.
constexpr const char* writerLabel = "com.voxlet.vlog";

// Set while a thread runs some logger's work, so flush() and shutdown()
// called from a work item do not wait for themselves (or for a logger that
// may be waiting for this one).
thread_local bool onLoggerThread = false;
// The logger whose queue this thread is running, if any.
thread_local const void* runningLogger = nullptr;

// Labels the I/O executor's thread for the duration of one job.
class ThreadLabel {
public:
    explicit ThreadLabel(const char* label) {
        restore_ = ::pthread_getname_np(::pthread_self(), previous_, sizeof previous_) == 0;
        ::pthread_setname_np(::pthread_self(), label);
    }
    ~ThreadLabel() {
        if (restore_) ::pthread_setname_np(::pthread_self(), previous_);
    }
    ThreadLabel(const ThreadLabel&) = delete;
    ThreadLabel& operator=(const ThreadLabel&) = delete;

private:
    char previous_[16] = {};
    bool restore_ = false;
};

// Internet date-time in UTC with whole seconds: 2025-01-31T09:05:07Z.
std::string timestampNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::string_view statusMark(VTraceSpan::SpanStatus status) {
    switch (status) {
    case VTraceSpan::SpanStatus::active: return "\u25CB";
    case VTraceSpan::SpanStatus::success: return "\u2714";
    case VTraceSpan::SpanStatus::error: return "\u2718";
    }
    return "\u25CB";
}

void appendSpanText(std::string& text, const VTraceSpan& span, std::size_t depth) {
    const std::string indent(depth * 2, ' ');
    text += indent;
    text += statusMark(span.status);
    text += ' ';
    text += span.name;
    text += " (";
    text += span.spanID;
    text += ")\n";
    for (const auto& [key, value] : span.metadata) {
        text += indent;
        text += "  - ";
        text += key;
        text += ": ";
        text += value;
        text += '\n';
    }
}

// The header line, then every root span (no parent) with its children below
// it, two spaces deeper per level. Walked with an explicit stack, never
// entering a span that is already on the path being printed, and printing at
// most as many entries per root as the trace holds: a span list whose ids
// repeat or whose parents form a cycle still prints, and ends.
std::string traceText(const VTrace& trace, std::string_view timestamp) {
    std::string text = "[";
    text += timestamp;
    text += "] [TRACE] Trace ";
    text += trace.traceID;
    text += '\n';

    const auto& spans = trace.spans;
    std::unordered_map<std::string_view, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].parentID) children[*spans[i].parentID].push_back(i);
    }
    static const std::vector<std::size_t> none;
    const auto childrenOf = [&](std::size_t i) -> const std::vector<std::size_t>& {
        const auto found = children.find(spans[i].spanID);
        return found == children.end() ? none : found->second;
    };

    struct Frame {
        std::size_t index;
        std::size_t depth;
        std::size_t nextChild;
    };
    std::vector<bool> onPath(spans.size(), false);
    std::vector<Frame> stack;
    for (std::size_t root = 0; root < spans.size(); ++root) {
        if (spans[root].parentID) continue;
        std::size_t budget = spans.size() - 1;
        appendSpanText(text, spans[root], 0);
        onPath[root] = true;
        stack.push_back({root, 0, 0});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const auto& list = childrenOf(frame.index);
            while (frame.nextChild < list.size() && onPath[list[frame.nextChild]]) ++frame.nextChild;
            if (frame.nextChild < list.size() && budget > 0) {
                const std::size_t child = list[frame.nextChild++];
                const std::size_t depth = frame.depth + 1;
                --budget;
                appendSpanText(text, spans[child], depth);
                onPath[child] = true;
                stack.push_back({child, depth, 0});
            } else {
                onPath[frame.index] = false;
                stack.pop_back();
            }
        }
    }
    return text;
}

// Compact JSON, keys in ascending order, a solidus written as "\/".
std::string structuredLine(std::string_view message, const std::map<std::string, std::string>& metadata,
                           VLogCategory category) {
    nlohmann::json object = nlohmann::json::object();
    object["timestamp"] = timestampNow();
    object["category"] = std::string(category.rawValue());
    object["message"] = std::string(message);
    for (const auto& [key, value] : metadata) object[key] = value;
    const std::string dumped = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string line;
    line.reserve(dumped.size() + 8);
    for (const char c : dumped) {
        if (c == '/') line += '\\';
        line += c;
    }
    line += '\n';
    return line;
}

// One open log file. Lines collect in a small buffer that the writer
// writes out after each batch of work (and at once for an error line), so a
// burst of lines costs a few system calls instead of one each. Closed, with
// the buffer written, when the last holder lets go.
class LogFile {
public:
    explicit LogFile(std::unique_ptr<FileHandle> handle) : handle_(std::move(handle)) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { drainLocked(); }

    void append(const std::string& line) {
        std::lock_guard guard(mutex_);
        pending_ += line;
        if (pending_.size() >= 64 * 1024) drainLocked();
    }
    void drain() {
        std::lock_guard guard(mutex_);
        drainLocked();
    }
    // Writes the buffer and forces the file to disk.
    void sync() {
        std::lock_guard guard(mutex_);
        drainLocked();
        try {
            handle_->synchronize();
        } catch (const std::exception&) {
        }
    }

private:
    void drainLocked() {
        if (pending_.empty()) return;
        try {
            handle_->write(pending_.data(), pending_.size());
        } catch (const std::exception& error) {
            // A failed write drops the lines: the logger reports no failure
            // to its caller, but a folder that takes no more (a full disk) is
            // said once, as nothing else would tell.
            DataFolderProblem::report(handle_->path().parent_path(), error);
        }
        pending_.clear();
    }

    std::mutex mutex_;
    std::string pending_;
    std::unique_ptr<FileHandle> handle_;
};

} // namespace

// ---------------------------------------------------------------------------
// The logger's state, shared by the logger and its writer jobs

struct VLog::State {
    State(fs::path folder, FileManagerProviding& manager) : directory(std::move(folder)), fileManager(manager) {}

    const fs::path directory;
    FileManagerProviding& fileManager;

    // Guards fileHandles, isShutdown and readers.
    std::mutex lock;
    std::map<std::string, std::shared_ptr<LogFile>, std::less<>> fileHandles;
    bool isShutdown = false;
    // Every reader ever set, kept for the logger's life so a caller that has
    // just loaded the previous one can still call it.
    std::vector<std::unique_ptr<const DebugFlagReader>> readers;

    // Submitted work, in submission order.
    std::mutex queueMutex;
    std::deque<std::function<void()>> queue;
    // A job to run the queue is on the executor.
    bool runScheduled = false;

    // Held by whoever runs queued work: a job on the executor, or a caller of
    // flush(), shutdown() or the destructor, which runs what is queued itself
    // (so a flush at exit works after the I/O executor has stopped). The
    // queue is always taken from the front under it, so work runs in order.
    std::mutex runMutex;

    // Queues `item`; true when no job is on its way to run it.
    bool enqueue(std::function<void()> item) {
        std::lock_guard guard(queueMutex);
        queue.push_back(std::move(item));
        return !std::exchange(runScheduled, true);
    }

    bool acceptsSubmissions() {
        std::lock_guard guard(lock);
        return !isShutdown;
    }

    // Runs everything queued, batch by batch, writing the files' buffers
    // after each batch; then `last`, before any later work.
    void runQueued(void (State::*last)() = nullptr) {
        std::lock_guard running(runMutex);
        struct Marks {
            bool wasOnLoggerThread;
            const void* wasRunning;
            ~Marks() {
                onLoggerThread = wasOnLoggerThread;
                runningLogger = wasRunning;
            }
        } marks{std::exchange(onLoggerThread, true), std::exchange(runningLogger, this)};
        std::deque<std::function<void()>> batch;
        for (;;) {
            {
                std::lock_guard guard(queueMutex);
                if (queue.empty()) break;
                batch.swap(queue);
            }
            for (auto& item : batch) item();
            batch.clear();
            drainOpenFiles();
        }
        if (last) (this->*last)();
    }

    // The executor's job.
    void runJob() {
        ThreadLabel label(writerLabel);
        {
            // Later work schedules a job of its own.
            std::lock_guard guard(queueMutex);
            runScheduled = false;
        }
        runQueued();
    }

    // Writes one line to the category's file, opening it on first use.
    void writeLine(const std::string& line, VLogCategory category, VLogLevel level) {
        const std::string_view key = category.rawValue();
        std::shared_ptr<LogFile> file;
        {
            std::lock_guard guard(lock);
            if (isShutdown) return;
            if (const auto found = fileHandles.find(key); found != fileHandles.end()) file = found->second;
        }
        if (!file) {
            // Only this thread opens files, so the lock need not be held while
            // the provider runs; a provider that logs or flushes cannot
            // deadlock the writer.
            file = open(category);
            if (!file) return;
            std::lock_guard guard(lock);
            if (isShutdown) return;
            fileHandles.emplace(std::string(key), file);
        }
        file->append(line);
        if (level == VLogLevel::error) file->sync();
    }

    std::shared_ptr<LogFile> open(VLogCategory category) {
        const fs::path path = directory / (std::string(category.rawValue()) + ".log");
        std::unique_ptr<FileHandle> handle;
        try {
            if (!fileManager.fileExists(path.string())) {
                fileManager.createFile(path.string(), std::nullopt, VLog::filePermissions);
            }
            // Non-blocking, so a stray FIFO without a reader cannot stall the writer.
            FileOpenOptions options;
            options.nonBlocking = true;
            handle = fileManager.openForWriting(path, options);
        } catch (const std::exception& error) {
            // A provider that throws is a failed open: the line is dropped,
            // and a folder that cannot be written is said once.
            DataFolderProblem::report(directory, error);
            return nullptr;
        } catch (...) {
            return nullptr;
        }
        try {
            handle->seekToEnd();
        } catch (const std::exception& error) {
            const std::string message = "VLog: Failed to seek to end of log file: " + FileManagerError::reasonOf(error);
            ::syslog(LOG_ERR, "%s", message.c_str());
            return nullptr;
        }
        try {
            // A file an older version made readable to everyone is closed up.
            if (handle->attributes().posixPermissions != VLog::filePermissions) {
                handle->setPosixPermissions(VLog::filePermissions);
            }
        } catch (...) {
            // Not ours to change (another owner): the folder still closes it off.
        }
        return std::make_shared<LogFile>(std::move(handle));
    }

    void shutdownStep() {
        std::map<std::string, std::shared_ptr<LogFile>, std::less<>> taken;
        {
            std::lock_guard guard(lock);
            isShutdown = true;
            taken.swap(fileHandles);
        }
        for (const auto& entry : taken) entry.second->sync();
    }

    std::vector<std::shared_ptr<LogFile>> openFiles() {
        std::vector<std::shared_ptr<LogFile>> files;
        std::lock_guard guard(lock);
        for (const auto& entry : fileHandles) files.push_back(entry.second);
        return files;
    }
    void drainOpenFiles() {
        for (const auto& file : openFiles()) file->drain();
    }
    void syncOpenFiles() {
        for (const auto& file : openFiles()) file->sync();
    }
};

// ---------------------------------------------------------------------------
// The logger

VLog::VLog(fs::path directory, DebugFlagReader defaults, FileManagerProviding* fileManager)
    : state_(std::make_shared<State>(std::move(directory), fileManager ? *fileManager : DefaultFileManager::shared())),
      defaults_(nullptr),
      executor_(std::make_unique<concurrency::SerialExecutor>(concurrency::ioExecutor())) {
    setDefaults(defaults ? std::move(defaults) : standardDebugFlagReader());
    try {
        state_->fileManager.createDirectory(state_->directory, true, directoryPermissions);
    } catch (const std::exception& error) {
        // Every open fails then, and drops its line; said once, at once.
        DataFolderProblem::report(state_->directory, error);
    }
}

VLog::~VLog() {
    // What was submitted is still written, here unless this thread is in the
    // middle of running this logger's own work, which then goes on to the
    // end of the queue.
    if (runningLogger != state_.get()) state_->runQueued();
    // Waits for a job that is running, unless it is this thread's; the files
    // close, without being forced to disk, when the last job lets go of the
    // state.
    executor_.reset();
}

void VLog::post(std::function<void()> item) {
    if (!state_->enqueue(std::move(item))) return;
    executor_->post([state = state_] { state->runJob(); });
}

const fs::path& VLog::logDirectory() const noexcept {
    return state_->directory;
}

void VLog::setDefaults(DebugFlagReader defaults) {
    auto reader = std::make_unique<const DebugFlagReader>(std::move(defaults));
    const DebugFlagReader* raw = reader.get();
    {
        std::lock_guard guard(state_->lock);
        state_->readers.push_back(std::move(reader));
    }
    defaults_.store(raw, std::memory_order_release);
}

bool VLog::isDebugLoggingEnabled() const {
    const DebugFlagReader* reader = defaults_.load(std::memory_order_acquire);
    return reader != nullptr && *reader && (*reader)();
}

void VLog::log(std::string_view message, VLogLevel level, VLogCategory category) {
    if (!accepts(level)) return;
    submitLine(std::string(message), level, category);
}

void VLog::submitLine(std::string message, VLogLevel level, VLogCategory category) {
    if (!state_->acceptsSubmissions()) return;
    State* state = state_.get();
    post([state, message = std::move(message), level, category] {
        std::string line = "[";
        line += timestampNow();
        line += "] [";
        line += category.tag();
        line += "] [";
        line += level.rawValue();
        line += "] ";
        line += message;
        line += '\n';
        state->writeLine(replacingInvalidUTF8(std::move(line)), category, level);
    });
}

void VLog::logStructured(std::string_view message, const std::map<std::string, std::string>& metadata,
                         VLogCategory category) {
    if (!isDebugLoggingEnabled()) return;
    if (!state_->acceptsSubmissions()) return;
    State* state = state_.get();
    post([state, message = std::string(message), metadata, category] {
        state->writeLine(structuredLine(message, metadata, category), category, VLogLevel::info);
    });
}

void VLog::logTrace(const VTrace& trace) {
    if (!isDebugLoggingEnabled()) return;
    if (!state_->acceptsSubmissions()) return;
    State* state = state_.get();
    post([state, trace] {
        state->writeLine(replacingInvalidUTF8(traceText(trace, timestampNow())), VLogCategory::traces, VLogLevel::info);
    });
}

void VLog::flush() {
    if (!onLoggerThread) state_->runQueued();
    state_->syncOpenFiles();
}

void VLog::shutdown() {
    if (onLoggerThread) {
        state_->shutdownStep();
    } else {
        state_->runQueued(&State::shutdownStep);
    }
}

} // namespace voxlet
