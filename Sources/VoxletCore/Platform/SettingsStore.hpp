#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/LogSink.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace voxlet {

class FileManagerProviding;

// The user's settings: typed values under text keys, kept in memory and in a
// JSON file. The standard store is "$XDG_CONFIG_HOME/Voxlet/settings.json";
// a suite S is a store of its own in "$XDG_CONFIG_HOME/Voxlet/S.json".
//
// Every assignment is visible to readers at once. The file follows promptly,
// written by a job of the store's own serial executor on the runtime's I/O
// executor (a burst of assignments is written once), is always replaced
// atomically (a temporary file, fsync, rename) through the file manager, and
// is flushed by `synchronize()`, when the store is destroyed and at process
// exit. Readings and assignments are safe from any thread.
//
// Typed readings convert between kinds: a number read as a Boolean is true
// when it is not zero; the texts "true" and "YES" (in any case) read as true,
// numeric text reads as its number (and so as a Boolean when not zero); a
// Boolean reads as the number 1 or 0 and as the text "1" or "0"; a number
// reads as its decimal text. A value that cannot convert reads as absent
// (text, unsigned), 0 (numbers) or false.
//
// A file that is not a JSON object is moved aside as
// "<name>.json.corrupt-<timestamp>" with a warning line, and the store starts
// empty. Values of other JSON kinds (arrays, objects) are kept and written
// back untouched, but read as absent.
//
// Warnings (a damaged file, a failed write) go to the log sink installed with
// `setLogSink`; those of loading wait for a sink, the others are dropped
// while there is none.
class VOXLET_CORE_EXPORT SettingsStore {
public:
    // A stored value. Whole numbers that fit a signed 64-bit integer are held
    // as `std::int64_t`; only larger ones as `std::uint64_t`.
    using Value = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;

    // Installs where every store's warnings go (the logger does at start-up)
    // and returns the previous sink. An empty sink removes it.
    static LogSink setLogSink(LogSink sink);

    // The standard store of the process (created on first use, never freed).
    static SettingsStore& standard();

    // The store of suite `name`, shared by everyone in the process who opens
    // the same suite. None when the name is refused: empty, longer than 200
    // bytes, beginning with ".", holding "/" or a control character, or the
    // name of the standard store ("settings").
    static std::shared_ptr<SettingsStore> suite(std::string_view name);

    // The store kept in `file`; one instance per file in the process while
    // anyone holds it. Only a regular file of at most 16 MiB is read; one
    // that cannot be read or parsed is moved aside to a ".corrupt-" name, or,
    // where that is impossible (no rights, not a regular file), left as it is
    // while the store runs on its defaults in memory and never writes there.
    // Writing to a path that is a symbolic link replaces the link's target.
    // The file work goes through `files` (the live manager by default; the
    // first opener of a file decides).
    static std::shared_ptr<SettingsStore> open(const std::filesystem::path& file);
    static std::shared_ptr<SettingsStore> open(const std::filesystem::path& file, FileManagerProviding& files);

    // Removes the suite `name` (its file, and the values of a store of it that
    // is open in the process). The standard store's name removes the
    // standard store's values.
    static void removePersistentDomain(std::string_view name);

    // The folder of the standard store and its suites.
    static std::filesystem::path directory();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore();

    const std::filesystem::path& file() const noexcept { return file_; }

    // Readings.
    bool contains(std::string_view key) const;
    std::optional<Value> object(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;
    // A whole number of zero or more (a fractional, negative, Boolean or
    // text value gives none).
    std::optional<std::uint64_t> unsignedInteger(std::string_view key) const;

    // A typed reading that tells a value that cannot become the kind asked
    // for apart from no value at all. `value` is the converted value, by the
    // conversions above; `unconvertible` is set instead when the key holds
    // something that does not convert: a list, an object or null for every
    // kind; for a Boolean, a number or an integer also text that is no
    // finite number ("fast", "nan"; a Boolean takes "true", "yes", "false"
    // and "no" in any case as well); for an unsigned whole number anything
    // but one. It holds the stored value as JSON text, cut to at most 200
    // bytes, for a message that names it.
    template <typename T>
    struct Reading {
        std::optional<T> value;
        std::optional<std::string> unconvertible;
    };
    Reading<bool> booleanReading(std::string_view key) const;
    Reading<double> numberReading(std::string_view key) const;
    Reading<std::int64_t> integerReading(std::string_view key) const;
    Reading<std::string> stringReading(std::string_view key) const;
    Reading<std::uint64_t> unsignedReading(std::string_view key) const;

    // Sends a warning about the settings to the installed sink (dropped
    // while there is none), for the readers that correct what they find.
    static void reportWarning(std::string_view message);

    // Every value that reads as one of the kinds of `Value`.
    std::map<std::string, Value> dictionaryRepresentation() const;

    // Incremented by every change; lets a reader on a hot path keep a copy of
    // a value and read the store again only when something changed.
    std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }

    // Assignments.
    void set(std::string_view key, Value value);
    void remove(std::string_view key);
    // Removes every value and the file.
    void removeDomain();

    // Writes what is not yet in the file, now. False when the file could not
    // be written (the values stay in memory and are tried again later).
    bool synchronize();

private:
    struct State;
    SettingsStore(std::filesystem::path file, FileManagerProviding& files);
    void changed();
    bool writeNow(std::string& warning);
    void stopBackgroundWrites();
    void reportLoadProblems();
    // The value under `key` when it is one of the kinds of `Value`; else, when
    // the key holds something, that as shortened JSON text.
    std::optional<Value> scalar(std::string_view key, std::optional<std::string>& unconvertible) const;
    template <typename T, typename Convert>
    Reading<T> reading(std::string_view key, Convert convert) const;

    std::filesystem::path file_;
    std::unique_ptr<State> state_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace voxlet
