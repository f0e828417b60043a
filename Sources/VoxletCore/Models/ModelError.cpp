#include "VoxletCore/Models/ModelError.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/ByteCountFormatter.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace voxlet {

namespace {

// The room the payload names, in the store's byte style ("2.15 GB"): the
// payload counts gigabytes of Constants::Models::bytesPerGigabyte bytes.
std::string roomText(double requiredGB) {
    const double bytes = std::ceil(requiredGB * static_cast<double>(Constants::Models::bytesPerGigabyte));
    constexpr double largest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t count = !(bytes > 0) ? 0 : bytes >= largest ? std::numeric_limits<std::int64_t>::max()
                                                                   : static_cast<std::int64_t>(bytes);
    return ByteCountFormatter().string(count);
}

std::string describe(ModelError::Kind kind, const std::string& text, double requiredGB, const std::string& detail) {
    using Kind = ModelError::Kind;
    if (kind == Kind::integrityFailure && !detail.empty()) {
        return "Integrity check failed for " + text + ": " + detail + ".";
    }
    switch (kind) {
    case Kind::insufficientSpace:
        return "Insufficient disk space. At least " + roomText(requiredGB) + " is required.";
    case Kind::networkError:
        return "Network error: " + text;
    case Kind::unknown:
        return "An unknown error occurred: " + text;
    case Kind::integrityFailure:
        return "Integrity check failed for " + text + ". The file may be corrupt.";
    case Kind::samplingMismatch:
        return "Resume verification failed for " + text + ". Restarting download.";
    case Kind::invalidVoiceStyle:
        return "Invalid voice style: " + text;
    case Kind::unzipFailure:
        return "Unzip failed: " + text;
    case Kind::rangeNotSatisfiable:
        return "Range not satisfiable (local file may be corrupted or larger than remote).";
    }
    return "An unknown error occurred: " + text;
}

} // namespace

ModelError::ModelError(Kind kind, std::string text, double requiredGB, const std::string& detail)
    : Error("ModelError", static_cast<int>(kind), describe(kind, text, requiredGB, detail)),
      kind_(kind), text_(std::move(text)), requiredGB_(requiredGB) {}

ModelError ModelError::insufficientSpace(double requiredGB) { return {Kind::insufficientSpace, {}, requiredGB}; }
ModelError ModelError::networkError(std::string text) { return {Kind::networkError, std::move(text), 0}; }
ModelError ModelError::unknown(std::string text) { return {Kind::unknown, std::move(text), 0}; }
ModelError ModelError::integrityFailure(std::string file) { return {Kind::integrityFailure, std::move(file), 0}; }
ModelError ModelError::integrityFailure(std::string file, std::string detail) {
    return {Kind::integrityFailure, std::move(file), 0, detail};
}
ModelError ModelError::samplingMismatch(std::string file) { return {Kind::samplingMismatch, std::move(file), 0}; }
ModelError ModelError::invalidVoiceStyle(std::string text) { return {Kind::invalidVoiceStyle, std::move(text), 0}; }
ModelError ModelError::unzipFailure(std::string text) { return {Kind::unzipFailure, std::move(text), 0}; }
ModelError ModelError::rangeNotSatisfiable() { return {Kind::rangeNotSatisfiable, {}, 0}; }

} // namespace voxlet
