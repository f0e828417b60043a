#pragma once

#include <functional>
#include <optional>
#include <string>

namespace voxlet::app {

// "Process Highlighted Text": reads the given text aloud, or the clipboard's
// text when none is given. It enters the session's Read road directly
// through AppSessionClient (not through the lifecycle). Called on the main
// thread, from the D-Bus method and the command line's forwarding.
struct ProcessTextIntent {
    static constexpr const char* title = "Process Highlighted Text";

    // Absent: no parameter (an empty text is a parameter).
    std::optional<std::string> text;

    // `clipboardText` reads the clipboard's plain text; consulted only
    // without a parameter. Resolves `vlog` and `appSessionClient` when it runs.
    void perform(const std::function<std::optional<std::string>()>& clipboardText) const;

    // The length the log reports: characters (grapheme clusters), not bytes.
    static std::size_t characterCount(const std::string& text);
};

} // namespace voxlet::app
