#include "VoxletCore/Foundation/DataFolderProblem.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>

namespace voxlet {

namespace {

struct Reporter {
    std::mutex mutex;
    std::optional<std::string> said;
    DataFolderProblem::Handler handler;
    // Whether the handler has been given the message.
    bool delivered = false;
};

// Never destroyed: a writer thread may report while the process ends.
Reporter& reporter() {
    static auto* instance = new Reporter();
    return *instance;
}

} // namespace

std::string DataFolderProblem::message(const std::filesystem::path& folder, const std::string& reason) {
    return "Cannot write to " + folder.string() + ": " + reason + ". History and logs are not kept.";
}

std::string DataFolderProblem::reason(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const std::system_error*>(&error)) return failure->code().message();
    return FileManagerError::reasonOf(error);
}

bool DataFolderProblem::report(const std::filesystem::path& folder, const std::string& reason) noexcept {
    try {
        auto& state = reporter();
        Handler handler;
        std::string text;
        {
            std::lock_guard guard(state.mutex);
            if (state.said) return false;
            text = message(folder, reason);
            state.said = text;
            if (state.handler) {
                handler = state.handler;
                state.delivered = true;
            }
        }
        std::fprintf(stderr, "Voxlet: %s\n", text.c_str());
        std::fflush(stderr);
        if (handler) handler(text);
        return true;
    } catch (...) {
        // Out of memory while saying it: nothing more can be said.
        return false;
    }
}

bool DataFolderProblem::report(const std::filesystem::path& folder, const std::exception& error) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return false;
    try {
        return report(folder, reason(error));
    } catch (...) {
        return false;
    }
}

void DataFolderProblem::setHandler(Handler handler) {
    auto& state = reporter();
    std::optional<std::string> pending;
    {
        std::lock_guard guard(state.mutex);
        state.handler = handler;
        if (state.said && !state.delivered && handler) {
            pending = state.said;
            state.delivered = true;
        }
    }
    if (pending) handler(*pending);
}

std::optional<std::string> DataFolderProblem::reported() {
    auto& state = reporter();
    std::lock_guard guard(state.mutex);
    return state.said;
}

void DataFolderProblem::resetForTesting() {
    auto& state = reporter();
    std::lock_guard guard(state.mutex);
    state.said.reset();
    state.handler = nullptr;
    state.delivered = false;
}

} // namespace voxlet
