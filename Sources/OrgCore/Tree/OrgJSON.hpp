#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrgCore/Tree/detail/OrgArena.hpp"

namespace voxlet::org {

class OrgJSONObject;

// The JSON value of the Org library: the in-memory form in which a typed Org
// tree is written and from which it is read back. Containers and strings keep
// their payload in shared immutable storage, so copies are cheap whatever the
// size of the value; a value never changes after it is made.
//
// int and double are distinct cases: 2 and 2.0 are different values, and an
// int never equals a double. An object keeps no meaningful key order.
// Destruction, equality and writing work with explicit stacks, so a value of
// any depth never exhausts the call stack.
class OrgJSON {
public:
    using Object = OrgJSONObject;
    // A vector of values. Those of an array read from text live in the
    // reading's arena with the rest of the value; a copy, or an array built
    // in code, lives on the heap, as any vector's elements do.
    using Array = std::vector<OrgJSON, detail::OrgPayloadAllocator<OrgJSON>>;

    // The cases in declaration order. int, double and bool are C++ keywords,
    // hence the trailing underscore.
    enum class Kind : std::uint8_t { object, array, string, int_, double_, bool_, null };

    // JSON text nested deeper than this many arrays and objects is refused.
    static constexpr std::size_t maxTextDepth = 1000;

    OrgJSON() noexcept : kind_(Kind::null) {}
    static OrgJSON object(Object members);
    static OrgJSON array(Array elements);
    static OrgJSON string(std::string text);
    static OrgJSON int_(std::int64_t value) noexcept;
    static OrgJSON double_(double value) noexcept;
    static OrgJSON bool_(bool value) noexcept;
    static OrgJSON null() noexcept { return OrgJSON(); }

    OrgJSON(const OrgJSON&) = default;
    OrgJSON(OrgJSON&&) noexcept = default;
    OrgJSON& operator=(OrgJSON other) noexcept {
        swap(other);
        return *this;
    }
    // A value that holds the last reference to a container releases the
    // values under it one level at a time (releaseContents), so no nesting
    // depth reaches the call stack; every other value has nothing to do.
    ~OrgJSON() {
        if ((kind_ == Kind::object || kind_ == Kind::array) && payload_ && payload_.use_count() == 1) releaseContents();
    }

    void swap(OrgJSON& other) noexcept;

    Kind kind() const noexcept { return kind_; }

    // Each accessor answers only for its own case and never converts: the
    // intValue of 2.0 is absent, and so is the doubleValue of 2. Pointers
    // live as long as this value (or any copy of it).
    const Object* objectValue() const noexcept;
    const Array* arrayValue() const noexcept;
    const std::string* stringValue() const noexcept;
    std::optional<std::int64_t> intValue() const noexcept;
    std::optional<double> doubleValue() const noexcept;
    std::optional<bool> boolValue() const noexcept;
    bool isNull() const noexcept { return kind_ == Kind::null; }

    // The member of an object under the key; null when there is none or
    // this value is not an object.
    const OrgJSON* find(std::string_view key) const noexcept;

    // The case name, then for every case but null the payload in parentheses:
    // null, int(3), double(2.5), bool(true), string("abc"),
    // array([int(1), null]), object(["a": int(1)]). Object pairs appear in
    // key order.
    std::string debugDescription() const;

    // Reads one JSON value from text. A number with a fraction or an exponent,
    // or one outside the signed 64-bit range, is a double; every other number
    // is an int. A repeated key keeps its last value. Throws
    // OrgError::malformedTree for text that is not JSON, not UTF-8, or nested
    // deeper than maxTextDepth.
    static OrgJSON fromText(std::string_view text);

    // Writes compact JSON text (object keys in key order). A double is always
    // written so that it reads back as a double; a string that is not valid
    // UTF-8 has each bad byte replaced by U+FFFD. Throws
    // OrgError::malformedTree for a double that is not finite, which JSON
    // cannot hold.
    std::string toText() const;

    // Same case and equal payloads: strings by canonical equivalence, doubles
    // by floating-point equality, arrays element by element, objects by the
    // same keys with equal values.
    friend bool operator==(const OrgJSON& a, const OrgJSON& b);

private:
    friend struct OrgJSONAccess;
    friend class OrgJSONObject;
    explicit OrgJSON(Kind kind) noexcept : kind_(kind) {}
    void releaseContents() noexcept;

    Kind kind_;
    union {
        std::int64_t i;
        double d;
        bool b;
    } scalar_{};
    std::shared_ptr<void> payload_;  // Object, Array or std::string
};

// The members of a JSON object: unique keys, kept sorted by their bytes (the
// order means nothing; it makes lookups and writing cheap and repeatable).
class OrgJSONObject {
public:
    using value_type = std::pair<std::string, OrgJSON>;
    // The members of an object read from text live in the reading's arena,
    // as an array's elements do (OrgJSON::Array).
    using Members = std::vector<value_type, detail::OrgPayloadAllocator<value_type>>;
    using const_iterator = Members::const_iterator;

    OrgJSONObject() = default;
    // When a key repeats, its last value is kept.
    OrgJSONObject(std::initializer_list<value_type> members) : OrgJSONObject(Members(members)) {}
    explicit OrgJSONObject(Members members);
    explicit OrgJSONObject(std::vector<value_type> members)
        : OrgJSONObject(Members(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()))) {}

    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }
    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }

    // The member under the key (compared by bytes), or end().
    const_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }

    // Adds a member, or replaces the value of the member with that key.
    void insert_or_assign(std::string key, OrgJSON value);

private:
    friend struct OrgJSONAccess;
    Members members_;
};

// A value of the JSON tree form: it writes itself as an OrgJSON and reads
// itself back from one (throwing OrgError::malformedTree).
template <class T>
concept ASTNode = requires(const T& value, const OrgJSON& json) {
    { value.toJSON() } -> std::same_as<OrgJSON>;
    { T::fromJSON(json) } -> std::same_as<T>;
};

} // namespace voxlet::org
