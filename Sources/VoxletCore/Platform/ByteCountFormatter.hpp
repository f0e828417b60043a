#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <string>

namespace voxlet {

// Byte counts in the platform's file style, in kilobytes, megabytes and
// gigabytes only (1 KB = 1000 bytes): "Zero KB", "1 KB" for any count from
// 1 to 1499 bytes, whole kilobytes, megabytes with up to one decimal and
// gigabytes with up to two ("292 KB", "1.5 MB", "3.25 GB", "1 GB").
// Limited to megabytes and gigabytes, a count below 50 KB reads
// "0 MB" ("Zero MB" for none).
class VOXLET_CORE_EXPORT ByteCountFormatter {
public:
    enum class Units { kilobytesAndUp, megabytesAndUp };

    ByteCountFormatter() = default;
    explicit ByteCountFormatter(Units units) : units_(units) {}

    std::string string(std::int64_t byteCount) const;

private:
    Units units_ = Units::kilobytesAndUp;
};

} // namespace voxlet
