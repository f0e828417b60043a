#include "Voxlet/Logic/Models/ModelManagerClient.hpp"

#include "VoxletCore/Models/ModelManager.hpp"

namespace voxlet::app {

ModelManagerClient ModelManagerClient::live(std::shared_ptr<ModelManager>) {
    return unimplemented();
}

} // namespace voxlet::app
