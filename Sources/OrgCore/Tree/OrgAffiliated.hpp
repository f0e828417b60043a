#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrgCore/Tree/OrgNode.hpp"

namespace voxlet::org {

class OrgJSON;

// The affiliated keywords (NAME, CAPTION, RESULTS, ATTR_... lines) in front of
// an element, in order. Absent affiliated keywords and keywords with no entry
// are two different things.
struct OrgAffiliated {
    struct Caption {
        // `long` and `short` are C++ keywords, hence the trailing underscore.
        std::vector<OrgNode> long_{};
        std::optional<std::vector<OrgNode>> short_{};

        friend bool operator==(const Caption& a, const Caption& b);
    };

    struct Results {
        std::string value{};
        std::optional<std::string> hash{};

        friend bool operator==(const Results& a, const Results& b);
    };

    // One of four cases, in this order: text (one value), strings (the values
    // of a keyword that may repeat), captions (one per CAPTION line), results.
    class Value {
    public:
        enum class Case { text, strings, captions, results };

        static Value text(std::string value) { return Value(Storage(std::in_place_index<0>, std::move(value))); }
        static Value strings(std::vector<std::string> values) {
            return Value(Storage(std::in_place_index<1>, std::move(values)));
        }
        static Value captions(std::vector<Caption> captions) {
            return Value(Storage(std::in_place_index<2>, std::move(captions)));
        }
        static Value results(Results results) { return Value(Storage(std::in_place_index<3>, std::move(results))); }

        Case kind() const noexcept { return static_cast<Case>(storage_.index()); }

        // The payload of one case, or null for the other three. The pointer
        // lives as long as this value.
        const std::string* stringValue() const noexcept { return std::get_if<0>(&storage_); }
        const std::vector<std::string>* stringsValue() const noexcept { return std::get_if<1>(&storage_); }
        const std::vector<Caption>* captionsValue() const noexcept { return std::get_if<2>(&storage_); }
        const Results* resultsValue() const noexcept { return std::get_if<3>(&storage_); }

        friend bool operator==(const Value& a, const Value& b);

    private:
        friend struct OrgNodeAccess;
        using Storage = std::variant<std::string, std::vector<std::string>, std::vector<Caption>, Results>;
        explicit Value(Storage storage) : storage_(std::move(storage)) {}
        Storage storage_;
    };

    struct Entry {
        std::string key{};
        Value value;

        friend bool operator==(const Entry& a, const Entry& b);
    };

    std::vector<Entry> entries{};

    // The value of the first entry whose key equals the given one
    // (case-sensitive; by canonical equivalence, as strings compare
    // throughout the tree); null when there is none.
    const Value* operator[](std::string_view key) const;

    // The NAME entry's value when it is a text value.
    std::optional<std::string> name() const;

    // The CAPTION entry's captions when it is a captions value; else empty.
    std::vector<Caption> captions() const;

    // The affiliated array of the JSON tree form.
    OrgJSON toJSON() const;
    // Reads an affiliated array; throws OrgError::malformedTree.
    static OrgAffiliated fromJSON(const OrgJSON& json);

    friend bool operator==(const OrgAffiliated& a, const OrgAffiliated& b);
};

} // namespace voxlet::org
