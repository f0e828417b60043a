#include "Voxlet/Logic/Dependencies/UUIDGeneratorKey.hpp"

#include "Voxlet/Logic/Composable/Unimplemented.hpp"

#include <atomic>
#include <cstdint>

namespace voxlet::app {

UUIDGeneratorKey::Value UUIDGeneratorKey::liveValue() {
    return [] { return UUID::random(); };
}

UUIDGeneratorKey::Value UUIDGeneratorKey::testValue() {
    return unimplemented<UUID()>("UUIDGenerator.uuid");
}

UUIDGeneratorKey::Value UUIDGeneratorKey::incrementing() {
    auto next = std::make_shared<std::atomic<std::uint64_t>>(0);
    return [next] {
        std::uint64_t n = next->fetch_add(1);
        UUID::Bytes bytes{};
        for (int i = 15; i >= 8; --i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n & 0xFF);
            n >>= 8;
        }
        return UUID(bytes);
    };
}

} // namespace voxlet::app
