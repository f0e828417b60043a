#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <string>

namespace voxlet {

// The failure type of the model store. Each case has a user-facing
// description; equality compares the case and its payload.
class VOXLET_CORE_EXPORT ModelError : public Error {
public:
    enum class Kind {
        insufficientSpace,
        networkError,
        unknown,
        integrityFailure,
        samplingMismatch,
        invalidVoiceStyle,
        unzipFailure,
        rangeNotSatisfiable,
    };

    static ModelError insufficientSpace(double requiredGB);
    static ModelError networkError(std::string text);
    static ModelError unknown(std::string text);
    static ModelError integrityFailure(std::string file);
    // The same failure saying what differed ("its SHA-256 differs from
    // ggerganov/whisper.cpp's listing"); equal to the one without it.
    static ModelError integrityFailure(std::string file, std::string detail);
    static ModelError samplingMismatch(std::string file);
    static ModelError invalidVoiceStyle(std::string text);
    static ModelError unzipFailure(std::string text);
    static ModelError rangeNotSatisfiable();

    Kind kind() const noexcept { return kind_; }
    // The text payload (empty for insufficientSpace and rangeNotSatisfiable).
    const std::string& text() const noexcept { return text_; }
    // The payload of insufficientSpace (0 for every other case).
    double requiredGB() const noexcept { return requiredGB_; }
    const std::string& errorDescription() const noexcept { return description(); }

    friend bool operator==(const ModelError& a, const ModelError& b) noexcept {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.requiredGB_ == b.requiredGB_;
    }

private:
    ModelError(Kind kind, std::string text, double requiredGB, const std::string& detail = {});

    Kind kind_;
    std::string text_;
    double requiredGB_;
};

} // namespace voxlet
