#pragma once

// Whether a failed download or sync was the manifest's doing, so that the
// manifest held is dropped and the next attempt fetches it anew: a file
// whose checksum was refused, or a size that was refused (one no file can
// have, one the transfer disagreed with, or more room than the disk has).
// Any other failure leaves the manifest held and used as it is. Every
// source of manifests the store reads from shares this one rule.

#include "VoxletCore/Export.hpp"

#include <exception>

namespace voxlet::detail {

VOXLET_CORE_EXPORT bool isManifestFault(const std::exception_ptr& failure);

} // namespace voxlet::detail
