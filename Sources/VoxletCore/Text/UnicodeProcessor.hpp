#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// The synthesiser's text front end: rewrites a chunk into the characters the
// model was trained on, wraps it in a language tag and maps it to token ids
// with a matching mask. Pure; safe to share once built.
class VOXLET_CORE_EXPORT UnicodeProcessor {
public:
    struct Encoded {
        std::vector<std::vector<std::int64_t>> textIds;       // texts x padded length
        std::vector<std::vector<std::vector<float>>> textMask; // texts x 1 x padded length
    };

    // `indexer[v]` is the model's token id for the scalar of value v.
    explicit UnicodeProcessor(std::vector<std::int64_t> indexer);

    const std::vector<std::int64_t>& indexer() const noexcept { return indexer_; }

    // Each text with the language code at the same position (a missing code
    // counts as English). Rows are padded with 0 to the longest text in
    // scalars; a scalar outside the table is encoded as -1.
    Encoded call(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

private:
    std::vector<std::int64_t> indexer_;
};

// The chunk rewritten for the model and tagged: "<en>Hello world.</en>". A
// code outside the speech languages becomes "en". Never fails.
VOXLET_CORE_EXPORT std::string preprocessText(std::string_view text, std::string_view lang);

// The same as `preprocessText`, under the name the library has always offered.
VOXLET_CORE_EXPORT std::string normalizeTextForTTS(std::string_view text, std::string_view lang);

} // namespace voxlet
