#include "VoxletCore/Platform/SettingsStore.hpp"

#include "VoxletCore/Extensions/ASCIITrimming.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/StandardDirectories.hpp"
#include "VoxletCore/Platform/detail/SettingsJSON.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SerialExecutor.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace voxlet {

namespace {

constexpr std::string_view standardDomainName = "settings";
constexpr std::size_t maximumSuiteNameLength = 200;
// Deeper nesting than this was not written by us; the file is treated as damaged.
constexpr std::size_t maximumDepth = 64;

// Where warnings go; never destroyed, since stores still write at exit.
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink;
    std::atomic<bool> installed{false};
};

SinkSlot& sinkSlot() {
    static auto* slot = new SinkSlot();
    return *slot;
}

// Called with no lock of a store held, so the sink may read the stores.
void warn(const std::string& message) {
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(sinkSlot().mutex);
        sink = sinkSlot().sink;
    }
    if (sink) (*sink)(LogSinkLevel::warning, message);
}

std::string errorText(int error) { return std::strerror(error); }

// What went wrong, as the system call's own text where there is one.
std::string reason(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const FileManagerError*>(&error)) return errorText(failure->code());
    return error.what();
}

// Settings files larger than this were not written by us and are not read.
constexpr std::int64_t maximumFileSize = 16 * 1024 * 1024;

// ---------------------------------------------------------------------------
// Conversions between the kinds of value.

// Numeric text: optional blanks around an optional sign and a number.
std::string_view numberBody(std::string_view text) {
    text = trimmedASCIIWhitespace(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

std::optional<double> parseDouble(std::string_view text) {
    text = numberBody(text);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    const auto body = numberBody(text);
    if (body.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc() && end == body.data() + body.size()) return value;
    return std::nullopt;
}

std::int64_t truncatedInteger(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A whole number that fits std::int64_t is held as one, whichever kind it came as.
SettingsStore::Value canonical(SettingsStore::Value value) {
    if (auto u = std::get_if<std::uint64_t>(&value);
        u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(*u);
    }
    return value;
}

} // namespace

std::optional<SettingsStore::Value> detail::settingsValueOf(const json& item) {
    switch (item.type()) {
    case json::value_t::boolean: return SettingsStore::Value(item.get<bool>());
    case json::value_t::number_integer: return SettingsStore::Value(item.get<std::int64_t>());
    case json::value_t::number_unsigned: return canonical(SettingsStore::Value(item.get<std::uint64_t>()));
    case json::value_t::number_float: return SettingsStore::Value(item.get<double>());
    case json::value_t::string: return SettingsStore::Value(item.get<std::string>());
    default: return std::nullopt;
    }
}

namespace {

json jsonOf(const SettingsStore::Value& value) {
    return std::visit([](const auto& v) { return json(v); }, value);
}

std::optional<std::string> textOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, bool>) return std::string(v ? "1" : "0");
            else return fmt::format("{}", v);
        },
        value);
}

double numberOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return parseDouble(v).value_or(0.0);
            else if constexpr (std::is_same_v<T, bool>) return v ? 1.0 : 0.0;
            else return static_cast<double>(v);
        },
        value);
}

std::int64_t integerOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (auto exact = parseInteger(v)) return *exact;
                return truncatedInteger(parseDouble(v).value_or(0.0));
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? 1 : 0;
            } else if constexpr (std::is_same_v<T, double>) {
                return truncatedInteger(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(v);
            } else {
                return v;
            }
        },
        value);
}

bool booleanOf(const SettingsStore::Value& value) {
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                const auto text = trimmedASCIIWhitespace(v);
                if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "yes")) return true;
                const auto number = parseDouble(text);
                return number && !std::isnan(*number) && *number != 0.0;
            } else if constexpr (std::is_same_v<T, double>) {
                return !std::isnan(v) && v != 0.0;
            } else {
                return v != T{};
            }
        },
        value);
}

std::optional<std::uint64_t> unsignedOf(const SettingsStore::Value& value) {
    if (auto v = std::get_if<std::int64_t>(&value)) {
        if (*v >= 0) return static_cast<std::uint64_t>(*v);
    } else if (auto u = std::get_if<std::uint64_t>(&value)) {
        return *u;
    } else if (auto d = std::get_if<double>(&value)) {
        if (std::isfinite(*d) && *d >= 0.0 && std::floor(*d) == *d && *d < 18446744073709551616.0) {
            return static_cast<std::uint64_t>(*d);
        }
    }
    return std::nullopt;
}

// The same conversions, refusing what has no value of the kind asked for:
// text that is no finite number (nor, for a Boolean, a truth word), a
// not-a-number as a Boolean.
std::optional<double> finiteNumberInText(std::string_view text) {
    const auto number = parseDouble(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<bool> convertedBoolean(const SettingsStore::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        const auto trimmed = trimmedASCIIWhitespace(*text);
        const bool word = equalsIgnoringCase(trimmed, "true") || equalsIgnoringCase(trimmed, "yes") ||
                          equalsIgnoringCase(trimmed, "false") || equalsIgnoringCase(trimmed, "no");
        if (!word && !finiteNumberInText(trimmed)) return std::nullopt;
    } else if (const auto* number = std::get_if<double>(&value); number && std::isnan(*number)) {
        return std::nullopt;
    }
    return booleanOf(value);
}

std::optional<double> convertedNumber(const SettingsStore::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return finiteNumberInText(*text);
    return numberOf(value);
}

std::optional<std::int64_t> convertedInteger(const SettingsStore::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value); text && !finiteNumberInText(*text)) return std::nullopt;
    return integerOf(value);
}

// What a message shows of a stored value: its JSON text, cut (on a character
// boundary) to at most 200 bytes.
std::string shortenedJSON(const json& item) {
    constexpr std::size_t limit = 200;
    std::string text = item.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() <= limit) return text;
    std::size_t cut = limit - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "...";
}

// ---------------------------------------------------------------------------
// The file.

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
    return buffer;
}

// A name for a temporary file that no other write picks at the same time.
std::string randomSuffix() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string suffix(6, 'X');
    for (char& c : suffix) c = alphabet[pick(random)];
    return suffix;
}

// Replaces `file` by `text`: a private temporary file in the same folder,
// written and flushed to disk, renamed over the old one, and the folder
// flushed, so a crash leaves either the old file or the new one.
std::optional<std::string> writeAtomically(FileManagerProviding& files, const fs::path& file, const std::string& text) {
    const fs::path folder = file.parent_path();
    try {
        files.createDirectory(folder, true);
    } catch (const std::exception& error) {
        return "cannot create " + folder.string() + ": " + reason(error);
    }

    FileOpenOptions options;
    options.create = true;
    options.exclusive = true;
    options.noFollow = true;
    options.posixPermissions = 0600;
    std::unique_ptr<FileHandle> handle;
    fs::path temporary;
    for (int attempt = 0; !handle; ++attempt) {
        temporary = folder / ("." + file.filename().string() + ".tmp-" + randomSuffix());
        try {
            handle = files.openForWriting(temporary, options);
        } catch (const FileManagerError& error) {
            if (error.code() != EEXIST || attempt >= 100) return reason(error);
        } catch (const std::exception& error) {
            return reason(error);
        }
    }
    try {
        handle->setPosixPermissions(0600);
        handle->write(text.data(), text.size());
        handle->synchronize();
        handle->close();
        files.replaceItem(file, temporary);
    } catch (const std::exception& error) {
        handle.reset();
        try {
            files.removeItem(temporary);
        } catch (const std::exception&) {
        }
        return reason(error);
    }
    try {
        files.synchronizeDirectory(folder);
    } catch (const std::exception&) {
        // The new file is in place; only the durability of its name is in doubt.
    }
    return std::nullopt;
}

// Temporary files of writes that a crash interrupted.
void removeStaleTemporaries(FileManagerProviding& files, const fs::path& file) {
    const std::string prefix = "." + file.filename().string() + ".tmp-";
    std::vector<fs::path> entries;
    try {
        entries = files.contentsOfDirectory(file.parent_path());
    } catch (const std::exception&) {
        return;
    }
    for (const auto& entry : entries) {
        if (entry.filename().string().rfind(prefix, 0) != 0) continue;
        try {
            // The item itself: a link is never followed, nor removed.
            if (files.attributesOfItem(entry.string()).type == FileType::regular) files.removeItem(entry);
        } catch (const std::exception&) {
        }
    }
}

struct Loaded {
    json values = json::object();
    std::vector<std::string> warnings;
    // The path holds something that must not be replaced: the store runs on
    // its defaults in memory and never writes there in this run.
    bool leaveUntouched = false;
};

std::string nextAsideName(FileManagerProviding& files, const fs::path& file) {
    fs::path aside = file;
    aside += ".corrupt-" + utcStamp();
    for (int n = 2; files.fileExists(aside.string()); ++n) {
        aside = file;
        aside += ".corrupt-" + utcStamp() + "-" + std::to_string(n);
    }
    return aside.string();
}

// A file that cannot serve as the settings is moved aside under the
// ".corrupt-" name, so the user keeps it and the store starts afresh; where
// that is impossible the file is left as it is and never written over.
void setAside(FileManagerProviding& files, const fs::path& file, const std::string& problem, Loaded& result) {
    const std::string aside = nextAsideName(files, file);
    try {
        files.moveItem(file, aside);
        result.warnings.push_back("SettingsStore: " + file.string() + " " + problem + "; moved it to " + aside +
                                  " and started from the defaults");
    } catch (const std::exception& error) {
        result.leaveUntouched = true;
        result.warnings.push_back("SettingsStore: " + file.string() + " " + problem +
                                  " and could not be moved aside (" + reason(error) +
                                  "); running on the defaults in memory and leaving the file as it is");
    }
}

Loaded load(FileManagerProviding& files, const fs::path& file) {
    Loaded result;
    std::unique_ptr<FileHandle> handle;
    FileOpenOptions options;
    // A FIFO at the path must not hold up the start; what the open file is
    // comes from the descriptor, so nothing can be swapped in between.
    options.nonBlocking = true;
    try {
        handle = files.openForReading(file, options);
    } catch (const FileManagerError& error) {
        // Nothing there (or a file where a folder of the path should be):
        // nothing to lose, the first write makes the file.
        if (error.code() == ENOENT || error.code() == ENOTDIR) return result;
        setAside(files, file, "cannot be read (" + errorText(error.code()) + ")", result);
        return result;
    } catch (const std::exception& error) {
        setAside(files, file, "cannot be read (" + reason(error) + ")", result);
        return result;
    }

    std::optional<FileType> type;
    std::int64_t size = 0;
    try {
        const FileAttributes attributes = handle->attributes();
        type = attributes.type;
        size = attributes.size.value_or(0);
    } catch (const std::exception& error) {
        handle.reset();
        setAside(files, file, "cannot be read (" + reason(error) + ")", result);
        return result;
    }
    if (type == FileType::directory) {
        handle.reset();
        setAside(files, file, "is a folder, not a settings file", result);
        return result;
    }
    if (type != FileType::regular) {
        // A device or a FIFO is no file of ours to move or replace.
        result.leaveUntouched = true;
        result.warnings.push_back("SettingsStore: " + file.string() +
                                  " is not a regular file; running on the defaults in memory and leaving it as it is");
        return result;
    }
    if (size > maximumFileSize) {
        handle.reset();
        setAside(files, file, "is larger than 16 MiB, too large for a settings file", result);
        return result;
    }

    // At most one byte past the limit is read, so a file that grows while it
    // is read cannot take memory without bound.
    std::string text;
    try {
        char buffer[1 << 16];
        for (;;) {
            const std::size_t got = handle->read(buffer, sizeof buffer);
            text.append(buffer, got);
            if (got < sizeof buffer || static_cast<std::int64_t>(text.size()) > maximumFileSize) break;
        }
    } catch (const std::exception& error) {
        handle.reset();
        setAside(files, file, "cannot be read (" + reason(error) + ")", result);
        return result;
    }
    handle.reset();
    if (static_cast<std::int64_t>(text.size()) > maximumFileSize) {
        setAside(files, file, "is larger than 16 MiB, too large for a settings file", result);
        return result;
    }

    bool tooDeep = false;
    const json::parser_callback_t depthGuard = [&tooDeep](int depth, json::parse_event_t, json&) {
        if (static_cast<std::size_t>(depth) > maximumDepth) tooDeep = true;
        return !tooDeep;
    };
    json parsed = json::parse(text, depthGuard, /*allow_exceptions=*/false);
    if (!tooDeep && parsed.is_object()) {
        result.values = std::move(parsed);
        return result;
    }
    setAside(files, file, "is not a valid settings file", result);
    return result;
}

// Where a write goes: the file itself, or, when the path is a symbolic link,
// the file it leads to, so the link stays (the temporary file is made beside
// the target, on the target's file system).
fs::path writeTarget(FileManagerProviding& files, const fs::path& file) {
    try {
        if (files.attributesOfItem(file.string()).type != FileType::symbolicLink) return file;
    } catch (const std::exception&) {
        return file;
    }
    std::error_code error;
    const fs::path target = fs::weakly_canonical(file, error);
    return error || target.empty() ? file : target;
}

// Removes the file of a domain; a folder in its place is left alone.
void removeFile(FileManagerProviding& files, const fs::path& file) {
    try {
        if (files.attributesOfItem(file.string()).type != FileType::directory) files.removeItem(file);
    } catch (const std::exception&) {
        // Nothing there.
    }
}

// ---------------------------------------------------------------------------
// One store per file.

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<fs::path, std::weak_ptr<SettingsStore>>& registry() {
    static std::map<fs::path, std::weak_ptr<SettingsStore>> stores;
    return stores;
}

// Signalled when a store has written its last values and left the registry.
std::condition_variable& registryClosed() {
    static std::condition_variable closed;
    return closed;
}

fs::path registryKey(const fs::path& file) {
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    return (error ? file : absolute).lexically_normal();
}

bool isAcceptableSuiteName(std::string_view name) {
    if (name.empty() || name.size() > maximumSuiteNameLength || name.front() == '.') return false;
    if (name == standardDomainName) return false;
    for (const char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

fs::path fileOfDomain(std::string_view name) { return SettingsStore::directory() / (std::string(name) + ".json"); }

} // namespace

struct SettingsStore::State {
    explicit State(FileManagerProviding& fileManager) : files(fileManager) {}

    FileManagerProviding& files;
    // Set at load when the path holds what must not be replaced: then
    // nothing is ever written to (or removed from) the path in this run.
    bool leaveUntouched = false;

    mutable std::shared_mutex dataMutex;
    json values = json::object();

    std::mutex writeMutex;
    std::uint64_t writtenGeneration = 0;
    bool lastWriteFailed = false;

    // Writes run one at a time, in order, as jobs on the I/O executor. None
    // once the store is going away or the process has flushed at exit: from
    // then on every change is written by the caller.
    std::mutex writerMutex;
    std::unique_ptr<concurrency::SerialExecutor> writer =
        std::make_unique<concurrency::SerialExecutor>(concurrency::ioExecutor());
    bool writeScheduled = false;

    std::mutex warningsMutex;
    std::vector<std::string> warnings;
    std::atomic<bool> hasWarnings{false};
};

// Writes the current values unless the file already holds them. Returns
// whether the file is up to date; a failure is described in `warning` when
// it is new (a store that keeps failing says so once).
bool SettingsStore::writeNow(std::string& warning) {
    auto& state = *state_;
    std::lock_guard writing(state.writeMutex);
    std::uint64_t snapshotGeneration = 0;
    std::string text;
    {
        std::shared_lock reading(state.dataMutex);
        snapshotGeneration = generation_.load(std::memory_order_acquire);
        if (snapshotGeneration == state.writtenGeneration) return !state.lastWriteFailed;
        text = state.values.dump(2, ' ', false, json::error_handler_t::replace);
    }
    text += '\n';
    if (state.leaveUntouched) return false; // said once, when the file was read
    if (auto error = writeAtomically(state.files, writeTarget(state.files, file_), text)) {
        if (!state.lastWriteFailed) warning = "SettingsStore: Failed to write " + file_.string() + ": " + *error;
        state.lastWriteFailed = true;
        return false;
    }
    state.writtenGeneration = snapshotGeneration;
    state.lastWriteFailed = false;
    return true;
}

SettingsStore::SettingsStore(fs::path file, FileManagerProviding& files)
    : file_(std::move(file)), state_(std::make_unique<State>(files)) {
    auto loaded = load(files, file_);
    state_->leaveUntouched = loaded.leaveUntouched;
    if (!loaded.leaveUntouched) removeStaleTemporaries(files, writeTarget(files, file_));
    state_->values = std::move(loaded.values);
    state_->warnings = std::move(loaded.warnings);
    state_->hasWarnings = !state_->warnings.empty();
}

// Waits for a write that is running; the queued ones are covered by the
// caller's final write.
void SettingsStore::stopBackgroundWrites() {
    std::unique_ptr<concurrency::SerialExecutor> writer;
    {
        std::lock_guard lock(state_->writerMutex);
        writer = std::move(state_->writer);
        state_->writeScheduled = false;
    }
    writer.reset();
}

SettingsStore::~SettingsStore() {
    stopBackgroundWrites();
    std::string warning;
    writeNow(warning);
    {
        // open() waits for this: a new store of the same file must not read
        // it before this one's last values are in it.
        std::lock_guard lock(registryMutex());
        registry().erase(registryKey(file_));
    }
    registryClosed().notify_all();
    if (!warning.empty()) warn(warning);
}

SettingsStore& SettingsStore::standard() {
    // Never freed: the logger and other process-wide objects read it until
    // the very end. Its last values are written at exit.
    static std::shared_ptr<SettingsStore>* const kept = [] {
        auto* store = new std::shared_ptr<SettingsStore>(open(directory() / (std::string(standardDomainName) + ".json")));
        std::atexit([] {
            auto& self = standard();
            self.stopBackgroundWrites();
            self.synchronize();
        });
        return store;
    }();
    (*kept)->reportLoadProblems();
    return **kept;
}

namespace {

// The open store of `key`, or none; waits while its last holder is letting
// go of it, until its final write is done. Called with the registry locked.
std::shared_ptr<SettingsStore> liveStore(std::unique_lock<std::mutex>& lock, const fs::path& key) {
    for (;;) {
        auto it = registry().find(key);
        if (it == registry().end()) return nullptr;
        if (auto store = it->second.lock()) return store;
        registryClosed().wait(lock);
    }
}

} // namespace

std::shared_ptr<SettingsStore> SettingsStore::open(const fs::path& file) { return open(file, liveFileManager()); }

std::shared_ptr<SettingsStore> SettingsStore::open(const fs::path& file, FileManagerProviding& files) {
    const fs::path key = registryKey(file);
    std::shared_ptr<SettingsStore> store;
    {
        std::unique_lock lock(registryMutex());
        store = liveStore(lock, key);
        if (!store) {
            store = std::shared_ptr<SettingsStore>(new SettingsStore(key, files));
            registry().emplace(key, store);
        }
    }
    store->reportLoadProblems();
    return store;
}

std::shared_ptr<SettingsStore> SettingsStore::suite(std::string_view name) {
    if (!isAcceptableSuiteName(name)) return nullptr;
    return open(fileOfDomain(name));
}

void SettingsStore::removePersistentDomain(std::string_view name) {
    if (name != standardDomainName && !isAcceptableSuiteName(name)) return;
    const fs::path file = registryKey(fileOfDomain(name));
    std::shared_ptr<SettingsStore> live;
    {
        std::unique_lock lock(registryMutex());
        live = liveStore(lock, file);
        if (!live) {
            removeFile(liveFileManager(), file);
            return;
        }
    }
    live->removeDomain();
}

fs::path SettingsStore::directory() {
    if (auto config = StandardDirectories::configHome()) return *config / "Voxlet";
    return StandardDirectories::temporaryDirectory() / "config";
}

LogSink SettingsStore::setLogSink(LogSink sink) {
    auto installed = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    std::shared_ptr<const LogSink> previous;
    {
        std::lock_guard lock(sinkSlot().mutex);
        previous = std::exchange(sinkSlot().sink, installed);
        sinkSlot().installed.store(installed != nullptr, std::memory_order_release);
    }
    return previous ? *previous : LogSink();
}

void SettingsStore::reportLoadProblems() {
    // Called on every use of the standard store: nothing but a flag test
    // once the warnings are out. They wait for a sink to take them.
    if (!state_->hasWarnings.load(std::memory_order_acquire)) return;
    if (!sinkSlot().installed.load(std::memory_order_acquire)) return;
    std::vector<std::string> warnings;
    {
        std::lock_guard lock(state_->warningsMutex);
        warnings.swap(state_->warnings);
        state_->hasWarnings = false;
    }
    for (const auto& warning : warnings) warn(warning);
}

bool SettingsStore::contains(std::string_view key) const {
    std::shared_lock lock(state_->dataMutex);
    return state_->values.find(key) != state_->values.end();
}

std::optional<SettingsStore::Value> SettingsStore::object(std::string_view key) const {
    std::shared_lock lock(state_->dataMutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    return detail::settingsValueOf(*it);
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
    if (auto value = object(key)) return textOf(*value);
    return std::nullopt;
}

bool SettingsStore::boolean(std::string_view key) const {
    if (auto value = object(key)) return booleanOf(*value);
    return false;
}

std::int64_t SettingsStore::integer(std::string_view key) const {
    if (auto value = object(key)) return integerOf(*value);
    return 0;
}

double SettingsStore::number(std::string_view key) const {
    if (auto value = object(key)) return numberOf(*value);
    return 0.0;
}

std::optional<std::uint64_t> SettingsStore::unsignedInteger(std::string_view key) const {
    if (auto value = object(key)) return unsignedOf(*value);
    return std::nullopt;
}

std::optional<SettingsStore::Value> SettingsStore::scalar(std::string_view key,
                                                         std::optional<std::string>& unconvertible) const {
    std::shared_lock lock(state_->dataMutex);
    const auto it = state_->values.find(key);
    if (it == state_->values.end()) return std::nullopt;
    auto value = detail::settingsValueOf(*it);
    if (!value) unconvertible = shortenedJSON(*it);
    return value;
}

template <typename T, typename Convert>
SettingsStore::Reading<T> SettingsStore::reading(std::string_view key, Convert convert) const {
    Reading<T> result;
    const auto value = scalar(key, result.unconvertible);
    if (!value) return result;
    result.value = convert(*value);
    if (!result.value) result.unconvertible = shortenedJSON(jsonOf(*value));
    return result;
}

SettingsStore::Reading<bool> SettingsStore::booleanReading(std::string_view key) const {
    return reading<bool>(key, convertedBoolean);
}

SettingsStore::Reading<double> SettingsStore::numberReading(std::string_view key) const {
    return reading<double>(key, convertedNumber);
}

SettingsStore::Reading<std::int64_t> SettingsStore::integerReading(std::string_view key) const {
    return reading<std::int64_t>(key, convertedInteger);
}

SettingsStore::Reading<std::string> SettingsStore::stringReading(std::string_view key) const {
    return reading<std::string>(key, textOf);
}

SettingsStore::Reading<std::uint64_t> SettingsStore::unsignedReading(std::string_view key) const {
    return reading<std::uint64_t>(key, unsignedOf);
}

void SettingsStore::reportWarning(std::string_view message) { warn(std::string(message)); }

std::map<std::string, SettingsStore::Value> SettingsStore::dictionaryRepresentation() const {
    std::map<std::string, Value> result;
    std::shared_lock lock(state_->dataMutex);
    for (auto it = state_->values.begin(); it != state_->values.end(); ++it) {
        if (auto value = detail::settingsValueOf(it.value())) result.emplace(it.key(), std::move(*value));
    }
    return result;
}

void SettingsStore::set(std::string_view key, Value value) {
    {
        std::unique_lock lock(state_->dataMutex);
        state_->values[std::string(key)] = jsonOf(canonical(std::move(value)));
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    changed();
}

void SettingsStore::remove(std::string_view key) {
    {
        std::unique_lock lock(state_->dataMutex);
        if (auto it = state_->values.find(key); it != state_->values.end()) state_->values.erase(it);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    changed();
}

void SettingsStore::removeDomain() {
    std::lock_guard writing(state_->writeMutex);
    {
        std::unique_lock lock(state_->dataMutex);
        state_->values = json::object();
        state_->writtenGeneration = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    state_->lastWriteFailed = false;
    if (!state_->leaveUntouched) removeFile(state_->files, file_);
}

bool SettingsStore::synchronize() {
    std::string warning;
    const bool ok = writeNow(warning);
    if (!warning.empty()) warn(warning);
    return ok;
}

void SettingsStore::changed() {
    {
        std::lock_guard lock(state_->writerMutex);
        if (state_->writer) {
            // One write covers every change made before it takes its copy.
            if (!state_->writeScheduled) {
                state_->writeScheduled = true;
                state_->writer->post([this] {
                    {
                        std::lock_guard lock(state_->writerMutex);
                        state_->writeScheduled = false;
                    }
                    std::string warning;
                    writeNow(warning);
                    if (!warning.empty()) warn(warning);
                });
            }
            return;
        }
    }
    // After the exit flush nothing writes in the background any more.
    synchronize();
}

} // namespace voxlet
