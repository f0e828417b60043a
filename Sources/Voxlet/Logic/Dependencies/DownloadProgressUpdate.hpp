#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include <string>
#include <tuple>

namespace voxlet::app {

// One view of the model store's download progress.
struct DownloadProgressUpdate {
    double fraction = 0.0;     // of the current download, 0 to 1
    std::string completedText; // display text of the bytes done so far
    std::string speed;         // display text of the transfer speed

    bool operator==(const DownloadProgressUpdate&) const = default;
    static constexpr auto fields() {
        return std::make_tuple(field<&DownloadProgressUpdate::fraction>("fraction"),
                               field<&DownloadProgressUpdate::completedText>("completedText"),
                               field<&DownloadProgressUpdate::speed>("speed"));
    }
};

} // namespace voxlet::app
