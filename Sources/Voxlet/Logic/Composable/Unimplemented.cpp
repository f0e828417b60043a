#include "Voxlet/Logic/Composable/Unimplemented.hpp"

#include "Concurrency/Fault.hpp"

namespace voxlet::app {

void reportIssue(std::string_view message) {
    concurrency::reportFault(message);
}

std::string unimplementedMessage(std::string_view operation) {
    return "Unimplemented: '" + std::string(operation) + "'";
}

} // namespace voxlet::app
