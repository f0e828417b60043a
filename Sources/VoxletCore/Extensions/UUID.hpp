#pragma once

#include "VoxletCore/Export.hpp"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// A 128-bit universally unique identifier. The default value is the nil UUID
// (all zero); `random()` makes a version 4 one. The textual form is the
// 36-character one with upper-case hexadecimal digits in groups of 8, 4, 4,
// 4 and 12; the history database stores the 16 bytes as a BLOB.
class VOXLET_CORE_EXPORT UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr UUID() noexcept = default;
    constexpr explicit UUID(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A fresh random (version 4, variant 1) identifier.
    static UUID random();

    // Reads the 36-character form, in either letter case; nothing for any
    // other text.
    static std::optional<UUID> parse(std::string_view text);

    // Reads exactly 16 bytes; nothing for any other length.
    static std::optional<UUID> fromBytes(const std::uint8_t* data, std::size_t size);

    std::string uuidString() const;
    const Bytes& bytes() const noexcept { return bytes_; }
    bool isNil() const noexcept;

    friend constexpr auto operator<=>(const UUID&, const UUID&) noexcept = default;

private:
    Bytes bytes_{};
};

} // namespace voxlet

template <>
struct std::hash<voxlet::UUID> {
    std::size_t operator()(const voxlet::UUID& uuid) const noexcept;
};
