#include "OrgCore/Tree/OrgJSON.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "OrgCore/Tree/detail/OrgArena.hpp"
#include "OrgCore/Tree/detail/OrgJSONText.hpp"
#include "OrgCore/Tree/detail/OrgStrings.hpp"

namespace voxlet::org {

namespace {

bool isContainer(OrgJSON::Kind kind) noexcept {
    return kind == OrgJSON::Kind::object || kind == OrgJSON::Kind::array;
}

} // namespace

// Access to a value's payload for the release, the writer and the reader.
struct OrgJSONAccess {
    static bool isUniqueContainer(const OrgJSON& value) noexcept {
        return isContainer(value.kind_) && value.payload_ && value.payload_.use_count() == 1;
    }
    static void takeChildren(OrgJSON& value, std::vector<OrgJSON>& pending) {
        if (value.kind_ == OrgJSON::Kind::array) {
            auto& elements = *static_cast<OrgJSON::Array*>(value.payload_.get());
            for (auto& element : elements) {
                if (isContainer(element.kind_)) pending.push_back(std::move(element));
            }
        } else {
            auto& members = static_cast<OrgJSON::Object*>(value.payload_.get())->members_;
            for (auto& member : members) {
                if (isContainer(member.second.kind_)) pending.push_back(std::move(member.second));
            }
        }
    }
    static void release(OrgJSON& value) noexcept { value.payload_.reset(); }
    static const void* payload(const OrgJSON& value) noexcept { return value.payload_.get(); }
};

// A payload comes from the arena of the reading or parse under way on this
// thread, if any (see OrgArena), else from the heap.
//
// Empty containers are common in trees ("children": [], "tags": []): all
// empty objects share one payload, and so do all empty arrays.
namespace {

template <class Container>
std::shared_ptr<void> containerPayload(Container&& contents) {
    if (contents.empty()) {
        static const std::shared_ptr<void> empty = std::make_shared<std::decay_t<Container>>();
        return empty;
    }
    return detail::makeRecordStorage(std::forward<Container>(contents));
}

} // namespace

OrgJSON OrgJSON::object(Object members) {
    OrgJSON value(Kind::object);
    value.payload_ = containerPayload(std::move(members));
    return value;
}

OrgJSON OrgJSON::array(Array elements) {
    OrgJSON value(Kind::array);
    value.payload_ = containerPayload(std::move(elements));
    return value;
}

OrgJSON OrgJSON::string(std::string text) {
    OrgJSON value(Kind::string);
    value.payload_ = detail::makeRecordStorage(std::move(text));
    return value;
}

OrgJSON OrgJSON::int_(std::int64_t number) noexcept {
    OrgJSON value(Kind::int_);
    value.scalar_.i = number;
    return value;
}

OrgJSON OrgJSON::double_(double number) noexcept {
    OrgJSON value(Kind::double_);
    value.scalar_.d = number;
    return value;
}

OrgJSON OrgJSON::bool_(bool flag) noexcept {
    OrgJSON value(Kind::bool_);
    value.scalar_.b = flag;
    return value;
}

// Releasing the last reference to a deep value would recurse once per level;
// the containers inside a container about to be freed are moved onto an
// explicit list first.
void OrgJSON::releaseContents() noexcept {
    std::vector<OrgJSON> pending;
    OrgJSONAccess::takeChildren(*this, pending);
    while (!pending.empty()) {
        OrgJSON value = std::move(pending.back());
        pending.pop_back();
        if (OrgJSONAccess::isUniqueContainer(value)) OrgJSONAccess::takeChildren(value, pending);
        OrgJSONAccess::release(value);
    }
}

void OrgJSON::swap(OrgJSON& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(scalar_, other.scalar_);
    payload_.swap(other.payload_);
}

const OrgJSON::Object* OrgJSON::objectValue() const noexcept {
    return kind_ == Kind::object ? static_cast<const Object*>(payload_.get()) : nullptr;
}

const OrgJSON::Array* OrgJSON::arrayValue() const noexcept {
    return kind_ == Kind::array ? static_cast<const Array*>(payload_.get()) : nullptr;
}

const std::string* OrgJSON::stringValue() const noexcept {
    return kind_ == Kind::string ? static_cast<const std::string*>(payload_.get()) : nullptr;
}

std::optional<std::int64_t> OrgJSON::intValue() const noexcept {
    if (kind_ != Kind::int_) return std::nullopt;
    return scalar_.i;
}

std::optional<double> OrgJSON::doubleValue() const noexcept {
    if (kind_ != Kind::double_) return std::nullopt;
    return scalar_.d;
}

std::optional<bool> OrgJSON::boolValue() const noexcept {
    if (kind_ != Kind::bool_) return std::nullopt;
    return scalar_.b;
}

OrgJSONObject::OrgJSONObject(Members members) : members_(std::move(members)) {
    // By bytes, as std::string's < orders them; most neighbouring keys
    // differ in their first byte, which then decides without a call.
    auto byKey = [](const value_type& a, const value_type& b) {
        if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0]) {
            return static_cast<unsigned char>(a.first[0]) < static_cast<unsigned char>(b.first[0]);
        }
        return a.first < b.first;
    };
    // Members read from text this library wrote come sorted, with no key
    // repeated: one look at each neighbour tells.
    const auto unsortedAt = std::adjacent_find(members_.begin(), members_.end(),
                                               [&](const value_type& a, const value_type& b) { return !byKey(a, b); });
    if (unsortedAt == members_.end()) return;
    // Sort by key (stably, so the last of each repeated key can be kept).
    // Objects are mostly small: insertion sort needs no buffer, and each
    // member moves once per place it passes instead of being swapped.
    if (members_.size() <= 16) {
        for (std::size_t i = 1; i < members_.size(); ++i) {
            if (!byKey(members_[i], members_[i - 1])) continue;
            value_type moving = std::move(members_[i]);
            std::size_t j = i;
            do {
                members_[j] = std::move(members_[j - 1]);
                --j;
            } while (j > 0 && byKey(moving, members_[j - 1]));
            members_[j] = std::move(moving);
        }
    } else {
        std::stable_sort(members_.begin(), members_.end(), byKey);
    }
    const auto repeated = std::adjacent_find(members_.begin(), members_.end(),
                                             [](const value_type& a, const value_type& b) { return a.first == b.first; });
    if (repeated == members_.end()) return;
    auto out = members_.begin();
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        auto next = std::next(it);
        if (next != members_.end() && next->first == it->first) continue;
        if (out != it) *out = std::move(*it);
        ++out;
    }
    members_.erase(out, members_.end());
}

OrgJSONObject::const_iterator OrgJSONObject::find(std::string_view key) const noexcept {
    // A node has a dozen members at most: looking at lengths first finds a
    // key among so few faster than a binary search of byte comparisons.
    if (members_.size() <= 16) {
        if (key.empty()) {
            for (auto it = members_.begin(); it != members_.end(); ++it) {
                if (it->first.empty()) return it;
            }
            return members_.end();
        }
        for (auto it = members_.begin(); it != members_.end(); ++it) {
            // The first byte, then the rest: most keys differ at once.
            if (it->first.size() == key.size() && it->first[0] == key[0] &&
                std::memcmp(it->first.data(), key.data(), key.size()) == 0) {
                return it;
            }
        }
        return members_.end();
    }
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const value_type& member, std::string_view k) { return member.first < k; });
    if (it != members_.end() && it->first == key) return it;
    return members_.end();
}

void OrgJSONObject::insert_or_assign(std::string key, OrgJSON value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const value_type& member, const std::string& k) { return member.first < k; });
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
    } else {
        members_.insert(it, value_type(std::move(key), std::move(value)));
    }
}

const OrgJSON* OrgJSON::find(std::string_view key) const noexcept {
    const Object* members = objectValue();
    if (members == nullptr) return nullptr;
    auto it = members->find(key);
    return it == members->end() ? nullptr : &it->second;
}

namespace {

using Pairs = std::vector<std::pair<const OrgJSON*, const OrgJSON*>>;

// Objects whose keys differ in bytes may still have canonically equal keys:
// compare them by their keys' canonical (NFD) forms.
bool pushCanonicalMembers(const OrgJSON::Object& a, const OrgJSON::Object& b, Pairs& stack) {
    auto normalized = [](const OrgJSON::Object& members) {
        std::vector<std::pair<std::string, const OrgJSON*>> out;
        out.reserve(members.size());
        for (const auto& [key, value] : members) out.emplace_back(detail::canonicalKey(key), &value);
        std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        return out;
    };
    const auto na = normalized(a);
    const auto nb = normalized(b);
    for (std::size_t i = 0; i < na.size(); ++i) {
        if (na[i].first != nb[i].first) return false;
        stack.emplace_back(na[i].second, nb[i].second);
    }
    return true;
}

} // namespace

bool operator==(const OrgJSON& left, const OrgJSON& right) {
    Pairs stack{{&left, &right}};
    while (!stack.empty()) {
        const OrgJSON* a = stack.back().first;
        const OrgJSON* b = stack.back().second;
        stack.pop_back();
        if (a->kind() != b->kind()) return false;
        switch (a->kind()) {
        case OrgJSON::Kind::null:
            break;
        case OrgJSON::Kind::bool_:
            if (*a->boolValue() != *b->boolValue()) return false;
            break;
        case OrgJSON::Kind::int_:
            if (*a->intValue() != *b->intValue()) return false;
            break;
        case OrgJSON::Kind::double_:
            if (*a->doubleValue() != *b->doubleValue()) return false;
            break;
        case OrgJSON::Kind::string:
            if (!detail::canonicallyEqual(*a->stringValue(), *b->stringValue())) return false;
            break;
        case OrgJSON::Kind::array: {
            if (OrgJSONAccess::payload(*a) == OrgJSONAccess::payload(*b)) break;
            const auto& ea = *a->arrayValue();
            const auto& eb = *b->arrayValue();
            if (ea.size() != eb.size()) return false;
            for (std::size_t i = ea.size(); i-- > 0;) stack.emplace_back(&ea[i], &eb[i]);
            break;
        }
        case OrgJSON::Kind::object: {
            if (OrgJSONAccess::payload(*a) == OrgJSONAccess::payload(*b)) break;
            const auto& ma = *a->objectValue();
            const auto& mb = *b->objectValue();
            if (ma.size() != mb.size()) return false;
            const std::size_t mark = stack.size();
            bool sameKeys = true;
            for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end(); ++ia, ++ib) {
                if (ia->first != ib->first) {
                    sameKeys = false;
                    break;
                }
                stack.emplace_back(&ia->second, &ib->second);
            }
            if (!sameKeys) {
                stack.resize(mark);
                if (!pushCanonicalMembers(ma, mb, stack)) return false;
            }
            break;
        }
        }
    }
    return true;
}

std::string OrgJSON::debugDescription() const { return detail::debugText(*this, std::string::npos); }

OrgJSON OrgJSON::fromText(std::string_view text) { return detail::readJSONText(text); }

std::string OrgJSON::toText() const { return detail::writeJSONText(*this); }

} // namespace voxlet::org
