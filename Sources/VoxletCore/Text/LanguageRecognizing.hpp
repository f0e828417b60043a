#pragma once

#include "VoxletCore/Export.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// One candidate language of a text: a BCP 47 code and how sure the
// recogniser is, from 0 to 1.
struct VOXLET_CORE_EXPORT LanguageHypothesis {
    std::string code;
    double probability = 0;

    friend bool operator==(const LanguageHypothesis&, const LanguageHypothesis&) = default;
};

// What a language recogniser made of one text.
struct VOXLET_CORE_EXPORT LanguageRecognition {
    // The dominant language's BCP 47 code, "und" when it is undetermined,
    // none when the recogniser names none.
    std::optional<std::string> dominantLanguage;
    // At most the asked-for number of candidates, likeliest first.
    std::vector<LanguageHypothesis> hypotheses;
};

// Tells which language a text is written in. Pure apart from its model;
// callable from any thread.
class VOXLET_CORE_EXPORT LanguageRecognizing {
public:
    virtual ~LanguageRecognizing() = default;
    // `text` is well-formed UTF-8.
    virtual LanguageRecognition recognize(std::string_view text, int maximumHypotheses) const = 0;
};

// CLD2: its top three languages, each percentage as a probability (÷ 100),
// its unknown language as "und", and its legacy codes in their BCP 47 form
// ("iw" as "he", "in" as "id", "ji" as "yi", "jw" as "jv", "mo" as "ro").
class VOXLET_CORE_EXPORT Cld2LanguageRecognizer final : public LanguageRecognizing {
public:
    LanguageRecognition recognize(std::string_view text, int maximumHypotheses) const override;

    // A CLD2 language code in its BCP 47 form ("und" for CLD2's unknown ones).
    static std::string bcp47Code(std::string_view cld2Code);
    // The process's recogniser.
    static const Cld2LanguageRecognizer& shared();
};

} // namespace voxlet
