#include "VoxletCore/Models/ModelState.hpp"

namespace voxlet {

const std::set<std::string>* ModelState::missingPaths() const {
    const auto* missing = std::get_if<Missing>(&value_);
    return missing ? &missing->paths : nullptr;
}

const double* ModelState::downloadProgress() const {
    const auto* downloading = std::get_if<Downloading>(&value_);
    return downloading ? &downloading->progress : nullptr;
}

const ModelError* ModelState::modelError() const {
    const auto* failed = std::get_if<Failed>(&value_);
    return failed ? &failed->error : nullptr;
}

} // namespace voxlet
