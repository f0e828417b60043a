#include "VoxletCore/Platform/ByteCountFormatter.hpp"

#include <fmt/format.h>

#include <cmath>

namespace voxlet {

namespace {

// `value` rounded to `decimals` places, trailing zeros (and a bare point) dropped.
std::string trimmed(double value, int decimals) {
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

double roundedTo(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

std::string ByteCountFormatter::string(std::int64_t byteCount) const {
    const bool megabytesAndUp = units_ == Units::megabytesAndUp;
    if (byteCount == 0) {
        return megabytesAndUp ? "Zero MB" : "Zero KB";
    }
    const std::string sign = byteCount < 0 ? "-" : "";
    const double bytes = std::fabs(static_cast<double>(byteCount));
    // A count that rounds up to the next unit's 1 is shown in that unit.
    const double kilobytes = std::max(1.0, roundedTo(bytes / 1e3, 0));
    if (!megabytesAndUp && kilobytes < 1000.0) {
        return sign + trimmed(kilobytes, 0) + " KB";
    }
    const double megabytes = roundedTo(bytes / 1e6, 1);
    if (megabytes < 1000.0) {
        return sign + trimmed(megabytes, 1) + " MB";
    }
    return sign + trimmed(roundedTo(bytes / 1e9, 2), 2) + " GB";
}

} // namespace voxlet
