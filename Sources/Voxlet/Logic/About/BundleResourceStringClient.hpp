#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "Concurrency/Task.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace voxlet::app {

// The text resources of the installation (LICENSE, NOTICE, CREDITS).
struct BundleResourceStringClient {
    // The file's text, or no text and a message.
    using Result = std::pair<std::optional<std::string>, std::optional<std::string>>;
    std::function<concurrency::Task<Result>(std::string name, std::string extension)> load;

    // Reads from the resource folder (`resources`, the installation's when
    // empty).
    static BundleResourceStringClient live(VLogClient vlog, std::filesystem::path resources = {});

    // Unset, and quietly under tests: no text and "BundleResourceStringClient
    // unimplemented".
    static auto operations() {
        return std::make_tuple(operation<&BundleResourceStringClient::load>("load").answering(
            Result{std::nullopt, "BundleResourceStringClient unimplemented"}));
    }
};

} // namespace voxlet::app
