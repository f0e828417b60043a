#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/ModelError.hpp"

#include <set>
#include <string>
#include <variant>

namespace voxlet {

// The state of the selected model stack that the model store publishes.
class VOXLET_CORE_EXPORT ModelState {
public:
    enum class Kind { missing, downloading, error, initializing, ready };

    struct Missing {
        std::set<std::string> paths; // required catalogue paths that are missing
        friend bool operator==(const Missing&, const Missing&) = default;
    };
    struct Downloading {
        double progress; // fraction of 1
        friend bool operator==(const Downloading&, const Downloading&) = default;
    };
    struct Failed {
        ModelError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Initializing {
        friend bool operator==(const Initializing&, const Initializing&) = default;
    };
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    using Value = std::variant<Missing, Downloading, Failed, Initializing, Ready>;

    static ModelState missing(std::set<std::string> paths) { return ModelState(Missing{std::move(paths)}); }
    static ModelState downloading(double progress) { return ModelState(Downloading{progress}); }
    static ModelState error(ModelError error) { return ModelState(Failed{std::move(error)}); }
    static ModelState initializing() { return ModelState(Initializing{}); }
    static ModelState ready() { return ModelState(Ready{}); }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool isReady() const noexcept { return kind() == Kind::ready; }
    const Value& value() const noexcept { return value_; }

    // The payloads; nullptr for another case.
    const std::set<std::string>* missingPaths() const;
    const double* downloadProgress() const;
    const ModelError* modelError() const;

    friend bool operator==(const ModelState&, const ModelState&) = default;

private:
    explicit ModelState(Value value) : value_(std::move(value)) {}
    Value value_;
};

} // namespace voxlet
