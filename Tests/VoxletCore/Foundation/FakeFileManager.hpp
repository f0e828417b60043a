/*
 * Lets tests watch and fail file operations while the work itself still happens on the real disk.
 * A manager method records its name, runs its hook if it has one set, then forwards to the shared
 * DefaultFileManager; opened files come back wrapped in a Handle that reports to the same hooks
 * and call list. The list sits behind a mutex, so calls may arrive from several threads, but the
 * hooks and settings have no lock and need to be in place before work starts elsewhere. The
 * manager must outlive the handles it opened, since they refer back to it.
 */
#pragma once

#include "VoxletCore/Platform/DefaultFileManager.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace voxlet::test {

// The real file manager with hooks: each hook, when set, runs before the
// real call and may throw to fail it. Calls are recorded by name.
class FakeFileManager : public FileManagerProviding {
public:
    using PathHook = std::function<void(const std::filesystem::path&)>;
    using PairHook = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;

    std::function<void(const std::string&)> onFileExists;
    std::function<bool(const std::string&)> onCreateFile;  // return false to fail without creating
    PairHook onMove;
    PairHook onCopy;
    PathHook onRemove;
    PathHook onCreateDirectory;
    // Open files: a hook runs before each call on any handle this manager
    // opened. `onWrite` also gets the 1-based number of the write (write or
    // writeAt) on that handle, so a test can fail exactly the third chunk.
    std::function<void(const std::filesystem::path&, bool forWriting)> onOpen;
    std::function<void(const std::filesystem::path&, std::size_t writeNumber)> onWrite;
    // Called before each sequential read of an opened file, on the reading thread.
    std::function<void()> onRead;
    // Gets the path of the open handle. A throw here skips the real synchronize, so data already
    // written stays written but is not flushed by this call.
    PathHook onSynchronize;
    // Gets the source first and the destination second, the reverse of replaceItem's own
    // parameters, so that it reads like onMove and onCopy.
    PairHook onReplace;
    PathHook onSynchronizeDirectory;

    // Returns a copy made under the lock, so the result stays fixed while other threads go on
    // recording.
    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    // Counts exact matches of the recorded name, including calls that a hook made fail. Writes
    // through different handles share the name "write", so they are added together; reads on a
    // handle are not recorded.
    std::size_t count(const std::string& name) const {
        std::lock_guard guard(mutex_);
        std::size_t n = 0;
        for (const auto& call : calls_) n += call == name ? 1 : 0;
        return n;
    }

    // The lock is released before the hook runs, here and in the methods below, so a hook may
    // itself ask for calls() or count() without deadlock.
    bool fileExists(const std::string& path) const override {
        record("fileExists");
        if (onFileExists) onFileExists(path);
        return real().fileExists(path);
    }
    void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination) override {
        record("moveItem");
        if (onMove) onMove(source, destination);
        real().moveItem(source, destination);
    }
    void copyItem(const std::filesystem::path& source, const std::filesystem::path& destination) override {
        record("copyItem");
        if (onCopy) onCopy(source, destination);
        real().copyItem(source, destination);
    }
    void removeItem(const std::filesystem::path& path) override {
        record("removeItem");
        if (onRemove) onRemove(path);
        real().removeItem(path);
    }
    void createDirectory(const std::filesystem::path& path, bool intermediates,
                         std::optional<std::uint32_t> permissions) override {
        record("createDirectory");
        if (onCreateDirectory) onCreateDirectory(path);
        real().createDirectory(path, intermediates, permissions);
    }
    // Recorded but without a hook, like the two queries below: a test can count the call, not make
    // it fail.
    FileAttributes attributesOfItem(const std::string& path) const override {
        record("attributesOfItem");
        return real().attributesOfItem(path);
    }
    FileSystemAttributes attributesOfFileSystem(const std::string& path) const override {
        record("attributesOfFileSystem");
        return real().attributesOfFileSystem(path);
    }
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& path,
                                                           DirectoryEnumerationOptions options) const override {
        record("contentsOfDirectory");
        return real().contentsOfDirectory(path, options);
    }
    bool createFile(const std::string& path, const std::optional<std::vector<std::uint8_t>>& contents,
                    std::optional<std::uint32_t> permissions) override {
        record("createFile");
        // A false from the hook becomes the caller's result and the real manager is not asked.
        if (onCreateFile && !onCreateFile(path)) return false;
        return real().createFile(path, contents, permissions);
    }
    std::vector<std::filesystem::path> urls(SearchPathDirectory directory, SearchPathDomainMask domain) const override {
        record("urls");
        // Checked after recording, so the call still counts although the real lookup is skipped.
        if (noStandardFolders) return {};
        return real().urls(directory, domain);
    }
    std::filesystem::path temporaryDirectory() const override {
        record("temporaryDirectory");
        // An empty path means no override and falls back to the real temporary folder.
        return temporaryFolder.empty() ? real().temporaryDirectory() : temporaryFolder;
    }

    std::unique_ptr<FileHandle> openForReading(const std::filesystem::path& path, FileOpenOptions options) override {
        record("openForReading");
        // Runs before the real open, so a throw leaves no handle behind and the file untouched.
        if (onOpen) onOpen(path, false);
        return std::make_unique<Handle>(*this, real().openForReading(path, options));
    }
    std::unique_ptr<FileHandle> openForWriting(const std::filesystem::path& path, FileOpenOptions options) override {
        record("openForWriting");
        if (onOpen) onOpen(path, true);
        return std::make_unique<Handle>(*this, real().openForWriting(path, options));
    }
    void replaceItem(const std::filesystem::path& destination, const std::filesystem::path& source) override {
        record("replaceItem");
        if (onReplace) onReplace(source, destination);
        real().replaceItem(destination, source);
    }
    void synchronizeDirectory(const std::filesystem::path& path) override {
        record("synchronizeDirectory");
        if (onSynchronizeDirectory) onSynchronizeDirectory(path);
        real().synchronizeDirectory(path);
    }

    bool noStandardFolders = false;
    std::filesystem::path temporaryFolder;

private:
    // The real handle, with the manager's hooks in front of its writes and
    // its fsync.
    class Handle final : public FileHandle {
    public:
        Handle(FakeFileManager& owner, std::unique_ptr<FileHandle> real) : owner_(owner), real_(std::move(real)) {}
        std::size_t read(void* buffer, std::size_t count) override {
            if (owner_.onRead) owner_.onRead();
            return real_->read(buffer, count);
        }
        // Positioned reads run no hook, so a test that watches onRead does not see them.
        std::size_t readAt(std::int64_t offset, void* buffer, std::size_t count) override {
            return real_->readAt(offset, buffer, count);
        }
        void write(const void* data, std::size_t count) override {
            beforeWrite();
            real_->write(data, count);
        }
        void writeAt(std::int64_t offset, const void* data, std::size_t count) override {
            beforeWrite();
            real_->writeAt(offset, data, count);
        }
        std::int64_t offset() override { return real_->offset(); }
        void seek(std::int64_t offset) override { real_->seek(offset); }
        std::int64_t seekToEnd() override { return real_->seekToEnd(); }
        FileAttributes attributes() override { return real_->attributes(); }
        std::int64_t size() override { return real_->size(); }
        void truncate(std::int64_t size) override { real_->truncate(size); }
        void setPosixPermissions(std::uint32_t permissions) override { real_->setPosixPermissions(permissions); }
        void synchronize() override {
            owner_.record("synchronize");
            if (owner_.onSynchronize) owner_.onSynchronize(real_->path());
            real_->synchronize();
        }
        void startWriteBack(std::int64_t offset, std::int64_t length) override {
            real_->startWriteBack(offset, length);
        }
        void close() override { real_->close(); }
        const std::filesystem::path& path() const override { return real_->path(); }

    private:
        // Shared by write and writeAt, so both draw on one count: a write, a writeAt and a write
        // get the numbers 1, 2 and 3. The number goes up before the hook runs, so an attempt that
        // the hook fails uses up its number and a retry gets the next one.
        void beforeWrite() {
            owner_.record("write");
            ++writes_;
            if (owner_.onWrite) owner_.onWrite(real_->path(), writes_);
        }
        FakeFileManager& owner_;
        std::unique_ptr<FileHandle> real_;
        // Belongs to this handle: opening the same file again starts from 1. It has no lock, so
        // writes on one handle must come one at a time.
        std::size_t writes_ = 0;
    };

    static DefaultFileManager& real() { return DefaultFileManager::shared(); }
    // Const because queries such as fileExists record too, which is why the mutex and the list are
    // mutable.
    void record(const char* name) const {
        std::lock_guard guard(mutex_);
        calls_.emplace_back(name);
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

} // namespace voxlet::test
