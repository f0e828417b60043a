#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace voxlet {

// What the core asks about the machine it runs on.
class VOXLET_CORE_EXPORT HardwareCapabilityProviding {
public:
    virtual ~HardwareCapabilityProviding() = default;
    virtual bool isAppleSilicon() const = 0;
    virtual bool isIntel() const = 0;
    virtual bool hasNeuralEngine() const = 0;
    virtual std::string processorBrand() const = 0;
    virtual std::string deviceIdentifier() const = 0;
    // The process's resident memory in bytes; 0 when it cannot be read.
    virtual std::uint64_t reportMemoryUsage() const = 0;
};

// The probes of this machine, read from the kernel's files below `root`
// ("/" normally; a test points it at a folder of its own):
// - isAppleSilicon and hasNeuralEngine are false: neither exists here;
// - isIntel: the first "vendor_id" of proc/cpuinfo is "GenuineIntel";
// - processorBrand: the first "model name" of proc/cpuinfo, trimmed, else
//   "Unknown";
// - deviceIdentifier: etc/machine-id, trimmed, else "unknown-device";
// - reportMemoryUsage: the resident pages of proc/self/statm times the page
//   size, else 0.
// A file that cannot be read counts as missing. The files are read through
// `fileManager`, which must outlive the provider.
class VOXLET_CORE_EXPORT DefaultHardwareProvider final : public HardwareCapabilityProviding {
public:
    explicit DefaultHardwareProvider(std::filesystem::path root = "/",
                                     FileManagerProviding& fileManager = liveFileManager())
        : root_(std::move(root)), fileManager_(&fileManager) {}

    bool isAppleSilicon() const override { return false; }
    bool isIntel() const override;
    bool hasNeuralEngine() const override { return false; }
    std::string processorBrand() const override;
    std::string deviceIdentifier() const override;
    std::uint64_t reportMemoryUsage() const override;

private:
    // The file's text; empty when it cannot be read.
    std::string contents(const std::filesystem::path& relativePath) const;

    std::filesystem::path root_;
    FileManagerProviding* fileManager_;
};

// The replaceable, process-wide provider of the hardware probes. Safe to use
// from any thread.
class VOXLET_CORE_EXPORT HardwareCapabilities {
public:
    HardwareCapabilities() = delete;

    // Replaces the provider (tests install their own).
    static void setProvider(std::shared_ptr<const HardwareCapabilityProviding> provider);
    // Puts a fresh DefaultHardwareProvider back.
    static void reset();

    static bool isAppleSilicon();
    static bool isIntel();
    static bool hasNeuralEngine();
    static std::string processorBrand();
    static std::string deviceIdentifier();
    static std::uint64_t reportMemoryUsage();
};

} // namespace voxlet
