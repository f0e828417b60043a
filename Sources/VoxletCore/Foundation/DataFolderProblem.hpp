#pragma once

#include "VoxletCore/Export.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace voxlet {

// A data folder the program cannot write (a read-only home, a full disk)
// would lose the history and the logs without a word, since the log itself is
// among what is lost. The first such failure of a run is said once: a line on
// standard error at once, and a notice through the handler the program
// installs (a report made before there is a handler reaches the handler when
// it is installed). Later failures say nothing more. Callable from any thread;
// the handler runs on the reporting thread, outside any lock of this type.
class VOXLET_CORE_EXPORT DataFolderProblem {
public:
    using Handler = std::function<void(const std::string& message)>;

    // "Cannot write to <folder>: <reason>. History and logs are not kept."
    static std::string message(const std::filesystem::path& folder, const std::string& reason);
    // The reason a caught failure gives: the system's text for the error
    // number of a file-manager or system error, else its description.
    static std::string reason(const std::exception& error);

    // True when this report was the one said. Never throws: it is called
    // from the handlers of failed writes.
    static bool report(const std::filesystem::path& folder, const std::string& reason) noexcept;
    // The same for a caught failure, whose reason is `reason(error)`; a
    // failed allocation says nothing about the folder and is not reported.
    static bool report(const std::filesystem::path& folder, const std::exception& error) noexcept;
    static void setHandler(Handler handler);
    // The message said in this run, if any.
    static std::optional<std::string> reported();
    // Forgets the report and the handler.
    static void resetForTesting();
};

} // namespace voxlet
