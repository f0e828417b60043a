/*
 * Builds the recognition errors: each factory fixes the kind and moves its text into the payload,
 * while the base class receives a generic description made from the kind's number alone.
 */
#include "VoxletCore/Recognition/TranscriptionError.hpp"

#include <fmt/format.h>

#include <utility>

namespace voxlet {

namespace {

// The number is the enumerator's position, counted from 0: audioEmpty gives "error 4". Reordering
// Kind would change both this text and the code passed to the base class.
std::string genericDescription(TranscriptionError::Kind kind) {
    return fmt::format("The operation couldn\u2019t be completed. (TranscriptionError error {}.)",
                       static_cast<int>(kind));
}

} // namespace

TranscriptionError::TranscriptionError(Kind kind, std::string message)
    : Error("TranscriptionError", static_cast<int>(kind), genericDescription(kind)), kind_(kind),
      message_(std::move(message)) {}

TranscriptionError TranscriptionError::modelNotFound(std::string text) {
    return {Kind::modelNotFound, std::move(text)};
}
TranscriptionError TranscriptionError::binaryMissing(std::string text) {
    return {Kind::binaryMissing, std::move(text)};
}
TranscriptionError TranscriptionError::processFailed(std::string text) {
    return {Kind::processFailed, std::move(text)};
}
TranscriptionError TranscriptionError::engineError(std::string text) {
    return {Kind::engineError, std::move(text)};
}
TranscriptionError TranscriptionError::audioEmpty() { return {Kind::audioEmpty, {}}; }

} // namespace voxlet
