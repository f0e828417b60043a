#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Platform/SettingsStoreLastWrite.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/StandardDirectories.hpp"
#include "VoxletCore/Platform/detail/SettingsConversions.hpp"
#include "VoxletCore/Platform/detail/SettingsFile.hpp"
#include "VoxletCore/Platform/detail/SettingsJSON.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SerialExecutor.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace voxlet {

using namespace settings_detail;

namespace {

constexpr std::string_view standardDomainName = "settings";
constexpr std::size_t maximumSuiteNameLength = 200;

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

namespace {

// The stores that have written for the last time (finishWriting), and the
// store whose last write this thread is making.
std::mutex& finishedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<const SettingsStore*>& finishedStores() {
    static std::set<const SettingsStore*> stores;
    return stores;
}

thread_local const SettingsStore* writingForTheLastTime = nullptr;

bool hasFinishedWriting(const SettingsStore* store) {
    if (writingForTheLastTime == store) return false;
    std::lock_guard lock(finishedMutex());
    return finishedStores().contains(store);
}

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
    if (hasFinishedWriting(this)) return false;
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
    if (auto error = writeAtomically(state.files, file_, text)) {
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
    if (!loaded.leaveUntouched) removeStaleTemporaries(files, file_);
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
        std::lock_guard lock(finishedMutex());
        finishedStores().erase(this);
    }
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

bool finishWriting(SettingsStore& store) {
    {
        // From here on only the write below reaches the file; one already
        // running is waited for by it (each write holds the store's lock).
        std::lock_guard lock(finishedMutex());
        finishedStores().insert(&store);
    }
    writingForTheLastTime = &store;
    const bool ok = store.synchronize();
    writingForTheLastTime = nullptr;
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
