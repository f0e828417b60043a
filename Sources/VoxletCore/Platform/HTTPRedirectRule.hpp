#pragma once

#include "VoxletCore/Export.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// Which redirects a transfer follows: to an https address always; to an http
// address only when both it and the transfer's first address name this
// machine (a test host, a mirror served here). A plain-HTTP hop away from
// this machine, or from a remote host to this one, is refused.
namespace HTTPRedirectRule {

VOXLET_CORE_EXPORT bool allows(std::string_view firstURL, std::string_view targetURL);

// Whether an absolute address names this machine (127.0.0.0/8, ::1,
// localhost).
VOXLET_CORE_EXPORT bool isLoopback(std::string_view url);

// The scheme and host of an absolute address, lower-cased; none when it
// does not parse.
VOXLET_CORE_EXPORT std::optional<std::pair<std::string, std::string>> schemeAndHost(std::string_view url);

// `reference` (a Location header) read against `base`; none when it does
// not make an address.
VOXLET_CORE_EXPORT std::optional<std::string> resolve(std::string_view base, std::string_view reference);

} // namespace HTTPRedirectRule

} // namespace voxlet
