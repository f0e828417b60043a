#pragma once

#include "VoxletCore/Platform/DefaultFileManager.hpp"

#include <atomic>
#include <functional>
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

    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& name) const {
        std::lock_guard guard(mutex_);
        std::size_t n = 0;
        for (const auto& call : calls_) n += call == name ? 1 : 0;
        return n;
    }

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
        if (onCreateFile && !onCreateFile(path)) return false;
        return real().createFile(path, contents, permissions);
    }
    std::vector<std::filesystem::path> urls(SearchPathDirectory directory, SearchPathDomainMask domain) const override {
        record("urls");
        if (noStandardFolders) return {};
        return real().urls(directory, domain);
    }
    std::filesystem::path temporaryDirectory() const override {
        record("temporaryDirectory");
        return temporaryFolder.empty() ? real().temporaryDirectory() : temporaryFolder;
    }

    bool noStandardFolders = false;
    std::filesystem::path temporaryFolder;

private:
    static DefaultFileManager& real() { return DefaultFileManager::shared(); }
    void record(const char* name) const {
        std::lock_guard guard(mutex_);
        calls_.emplace_back(name);
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

} // namespace voxlet::test
