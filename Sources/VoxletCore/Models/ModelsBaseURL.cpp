#include "VoxletCore/Models/ModelsBaseURL.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <cstdlib>

namespace voxlet {

std::string modelsBaseURL() {
    const char* override = std::getenv(modelsBaseURLEnvironmentVariable);
    if (override != nullptr && *override != '\0') {
        return override;
    }
    return std::string(Constants::Models::modelsDatasetBaseURL);
}

} // namespace voxlet
