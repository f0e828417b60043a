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

LeadTables makeLeadTables() {
    LeadTables t{};
    for (char c : otherLeads) t.others[static_cast<unsigned char>(c)] = true;
    t.leads = t.others;
    for (char c : linkTypeFirstLetters) {
        t.leads[static_cast<unsigned char>(c)] = true;
        t.leads[static_cast<unsigned char>(c - 32)] = true;
    }
    for (char32_t c = 0; c < 128; ++c) t.suppressors[c] = plainLinkBoundarySuppresses(c);
    return t;
}

} // namespace voxlet::org::detail
