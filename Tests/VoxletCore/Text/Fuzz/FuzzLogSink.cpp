// The fuzz targets compile the text-preparation sources without the rest of
// the core; the pipeline's one log call (after an allocation failure) goes to
// no logger here.
#include "VoxletCore/Foundation/VLog.hpp"

namespace voxlet {

const std::shared_ptr<VLog>& VLog::shared() {
    static const std::shared_ptr<VLog> none;
    return none;
}

void VLog::log(std::string_view, VLogLevel, VLogCategory) {}

} // namespace voxlet
