#include "Voxlet/Logic/Setup/SetupWindowClient.hpp"

#include "Voxlet/Logic/Composable/Unimplemented.hpp"

namespace voxlet::app {

SetupWindowClient SetupWindowClient::unimplemented() {
    return SetupWindowClient{app::unimplemented<decltype(show)>("SetupWindowClient.show"),
                             app::unimplemented<decltype(close)>("SetupWindowClient.close"),
                             app::unimplemented<decltype(fitToContent)>("SetupWindowClient.fitToContent")};
}

} // namespace voxlet::app
