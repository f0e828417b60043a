#include "OrgCore/Parser/detail/OrgLeadScan.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"

#include <string_view>

namespace voxlet::org::detail {

namespace {

// The leads of the objects other than plain links: each opens its own
// sequence of tries in the scanner's lead table.
constexpr std::string_view otherLeads = "$<@[\\_^cs{*/+=~";
// The first letters of the registered link types, either case.
constexpr std::string_view linkTypeFirstLetters = "bdefghimnrsw";

} // namespace

const std::array<bool, 256>& otherObjectLeads() {
    static const auto table = [] {
        std::array<bool, 256> t{};
        for (char c : otherLeads) t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    return table;
}

const std::array<bool, 256>& leadScalars() {
    static const auto table = [] {
        std::array<bool, 256> t = otherObjectLeads();
        for (char c : linkTypeFirstLetters) {
            t[static_cast<unsigned char>(c)] = true;
            t[static_cast<unsigned char>(c - 32)] = true;
        }
        return t;
    }();
    return table;
}

const std::array<bool, 128>& plainLinkSuppressors() {
    static const auto table = [] {
        std::array<bool, 128> t{};
        for (char32_t c = 0; c < 128; ++c) t[c] = plainLinkBoundarySuppresses(c);
        return t;
    }();
    return table;
}

} // namespace voxlet::org::detail
