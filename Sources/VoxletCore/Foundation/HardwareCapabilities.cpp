/*
 * Answers questions about the machine by reading small system text files at each call, and
 * forwards the static calls to the installed provider. The mutex guards only the provider pointer:
 * a call copies it under the lock and probes after releasing it, so a provider replaced meanwhile
 * stays alive until that call ends. An unreadable file becomes empty text, which each probe turns
 * into its own fallback.
 */
#include "VoxletCore/Foundation/HardwareCapabilities.hpp"

#include "VoxletCore/Extensions/ASCIITrimming.hpp"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

namespace voxlet {

namespace fs = std::filesystem;

namespace {

// The value of the first "key : value" line of /proc/cpuinfo with that key.
std::optional<std::string> cpuInfoField(const std::string& cpuInfo, std::string_view key) {
    std::istringstream in(cpuInfo);
    for (std::string line; std::getline(in, line);) {
        // Only the first colon splits the line, so later ones stay in the value; blank lines
        // between processors have none and are skipped.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (trimmedASCIIWhitespace(std::string_view(line).substr(0, colon)) != key) continue;
        return std::string(trimmedASCIIWhitespace(std::string_view(line).substr(colon + 1)));
    }
    return std::nullopt;
}

struct ProviderSlot {
    std::mutex mutex;
    std::shared_ptr<const HardwareCapabilityProviding> provider = std::make_shared<DefaultHardwareProvider>();
};

ProviderSlot& slot() {
    // Never deleted, so the probes still work while other static objects are being destroyed at
    // exit.
    static auto* instance = new ProviderSlot();
    return *instance;
}

std::shared_ptr<const HardwareCapabilityProviding> current() {
    ProviderSlot& s = slot();
    std::lock_guard guard(s.mutex);
    return s.provider;
}

} // namespace

std::string DefaultHardwareProvider::contents(const fs::path& relativePath) const {
    try {
        const auto bytes = fileManager_->contentsOfFile(root_ / relativePath);
        return std::string(bytes.begin(), bytes.end());
    } catch (const Error&) {
        return {};
    }
}

bool DefaultHardwareProvider::isIntel() const {
    // A missing field is an empty optional, which compares unequal and gives false.
    return cpuInfoField(contents("proc/cpuinfo"), "vendor_id") == std::optional<std::string>("GenuineIntel");
}

std::string DefaultHardwareProvider::processorBrand() const {
    const auto brand = cpuInfoField(contents("proc/cpuinfo"), "model name");
    return brand && !brand->empty() ? *brand : "Unknown";
}

std::string DefaultHardwareProvider::deviceIdentifier() const {
    // The text needs a named local because `id` is only a view into it.
    const std::string text = contents("etc/machine-id");
    const std::string_view id = trimmedASCIIWhitespace(text);
    return id.empty() ? "unknown-device" : std::string(id);
}

std::uint64_t DefaultHardwareProvider::reportMemoryUsage() const {
    std::istringstream in(contents("proc/self/statm"));
    std::uint64_t totalPages = 0;
    std::uint64_t residentPages = 0;
    // Both counts are in pages, and the first is read only to reach the second. 500 resident pages
    // of 4096 bytes give 2,048,000.
    if (!(in >> totalPages >> residentPages)) return 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? residentPages * static_cast<std::uint64_t>(pageSize) : 0;
}

void HardwareCapabilities::setProvider(std::shared_ptr<const HardwareCapabilityProviding> provider) {
    ProviderSlot& s = slot();
    std::lock_guard guard(s.mutex);
    // Null selects the default provider, so current() never returns null and its callers need no
    // check.
    s.provider = provider ? std::move(provider) : std::make_shared<DefaultHardwareProvider>();
}

void HardwareCapabilities::reset() {
    setProvider(std::make_shared<DefaultHardwareProvider>());
}

bool HardwareCapabilities::isAppleSilicon() { return current()->isAppleSilicon(); }
bool HardwareCapabilities::isIntel() { return current()->isIntel(); }
bool HardwareCapabilities::hasNeuralEngine() { return current()->hasNeuralEngine(); }
std::string HardwareCapabilities::processorBrand() { return current()->processorBrand(); }
std::string HardwareCapabilities::deviceIdentifier() { return current()->deviceIdentifier(); }
std::uint64_t HardwareCapabilities::reportMemoryUsage() { return current()->reportMemoryUsage(); }

} // namespace voxlet
