/*
 * Builds the library's errors: the base receives the name, case number and message, while kind_
 * keeps the typed case.
 */
#include "OrgCore/Tree/OrgError.hpp"

#include <string>

namespace voxlet::org {

OrgError::OrgError(Case kind, std::string message)
    : voxlet::Error("OrgError", static_cast<int>(kind), std::move(message)), kind_(kind) {}

OrgError OrgError::unimplemented(std::string_view description, std::string_view file, unsigned long line) {
    std::string message;
    // The 24 extra bytes cover four fixed characters and up to 20 digits of a 64-bit number.
    message.reserve(description.size() + file.size() + 24);
    message.append(description);
    message.append(" [");
    message.append(file);
    message.push_back(':');
    message.append(std::to_string(line));
    message.push_back(']');
    return notImplemented(std::move(message));
}

} // namespace voxlet::org
