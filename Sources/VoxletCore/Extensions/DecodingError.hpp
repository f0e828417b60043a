#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <string>

namespace voxlet {

// A value read from outside text (JSON) that does not have the expected form.
// `codingPath` names where it happened ("[2].Size", "style_ttl.dims").
class VOXLET_CORE_EXPORT DecodingError : public Error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, std::string codingPath, std::string debugDescription);

    Kind kind() const noexcept { return kind_; }
    const std::string& codingPath() const noexcept { return codingPath_; }

    static DecodingError typeMismatch(std::string codingPath, std::string expected) {
        return {Kind::typeMismatch, std::move(codingPath), "Expected " + std::move(expected) + "."};
    }
    static DecodingError keyNotFound(std::string codingPath, const std::string& key) {
        return {Kind::keyNotFound, std::move(codingPath), "No value associated with key \"" + key + "\"."};
    }
    static DecodingError dataCorrupted(std::string codingPath, std::string debugDescription) {
        return {Kind::dataCorrupted, std::move(codingPath), std::move(debugDescription)};
    }

private:
    Kind kind_;
    std::string codingPath_;
};

} // namespace voxlet
