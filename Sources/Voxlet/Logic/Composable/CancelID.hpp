#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/detail/TypeKey.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace voxlet::app {

// Names a group of effects so they can be cancelled together. An id made from
// an enumeration is distinct from every id of another enumeration, so two
// features' `CancelID::timer` never collide; an id made from text is shared by
// everyone who spells it the same way.
class CancelID {
public:
    CancelID(const char* name) : CancelID(std::string(name)) {}
    CancelID(std::string name) : type_(detail::typeKey<std::string>()), value_(std::move(name)), label_(value_) {}

    template <class E>
        requires std::is_enum_v<E>
    CancelID(E value)
        : type_(detail::typeKey<E>()),
          value_(std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<E>>(value)))),
          label_(typeName<E>() + "(" + value_ + ")") {}

    // An id no other call returns (the cancellation of a presented child
    // feature); `label` only shows in descriptions.
    static CancelID unique(std::string_view label);

    bool operator==(const CancelID& other) const noexcept {
        return type_ == other.type_ && value_ == other.value_;
    }

    std::size_t hash() const noexcept {
        return std::hash<detail::TypeKey>()(type_) * 31 + std::hash<std::string>()(value_);
    }

    const std::string& description() const noexcept { return label_; }

private:
    struct UniqueTag {};
    friend std::string describeValue(const CancelID& id) { return id.label_; }
    CancelID(detail::TypeKey type, std::string value, std::string label)
        : type_(type), value_(std::move(value)), label_(std::move(label)) {}

    detail::TypeKey type_;
    std::string value_;
    std::string label_;
};

} // namespace voxlet::app

template <>
struct std::hash<voxlet::app::CancelID> {
    std::size_t operator()(const voxlet::app::CancelID& id) const noexcept { return id.hash(); }
};
