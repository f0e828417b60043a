#include "VoxletCore/Extensions/DecodingError.hpp"

#include <utility>

namespace voxlet {

namespace {

std::string describe(DecodingError::Kind kind, const std::string& codingPath, const std::string& debug) {
    std::string text;
    switch (kind) {
    case DecodingError::Kind::typeMismatch:
    case DecodingError::Kind::dataCorrupted:
        text = "The data couldn't be read because it isn't in the correct format.";
        break;
    case DecodingError::Kind::valueNotFound:
    case DecodingError::Kind::keyNotFound:
        text = "The data couldn't be read because it is missing.";
        break;
    }
    text += " (";
    if (!codingPath.empty()) {
        text += codingPath + ": ";
    }
    text += debug + ")";
    return text;
}

} // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath, std::string debugDescription)
    : Error("DecodingError", static_cast<int>(kind), describe(kind, codingPath, debugDescription)),
      kind_(kind), codingPath_(std::move(codingPath)) {}

} // namespace voxlet
