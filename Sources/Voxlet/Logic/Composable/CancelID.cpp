#include "Voxlet/Logic/Composable/CancelID.hpp"

#include <atomic>
#include <cstdint>

namespace voxlet::app {

CancelID CancelID::unique(std::string_view label) {
    static std::atomic<std::uint64_t> next{1};
    std::string number = std::to_string(next.fetch_add(1, std::memory_order_relaxed));
    return CancelID(detail::typeKey<UniqueTag>(), number, std::string(label) + "#" + number);
}

} // namespace voxlet::app
