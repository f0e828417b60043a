#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioHardwareProviding.hpp"

#include <memory>
#include <mutex>

namespace voxlet {

class PulseAudioContext;
struct PulseDeviceInfo;

// The devices of the sound server: sources are inputs, sinks outputs, in one
// id space (a source of index i is 2i+1, a sink 2i+2, so 0 is never a
// device); monitors are hidden; combine sinks are aggregates; the transport
// comes from the proplist ("device.bus", "device.form_factor"); change
// events come from the server's subscription. The list is read from the
// server by getAllDeviceIDs(); the per-device reads answer from that reading.
class VOXLET_CORE_EXPORT PulseAudioHardwareProvider final : public AudioHardwareProviding {
public:
    PulseAudioHardwareProvider();
    ~PulseAudioHardwareProvider() override;

    std::vector<std::uint32_t> getAllDeviceIDs() override;
    std::optional<std::string> getDeviceName(std::uint32_t id) override;
    std::uint32_t getDeviceTransportType(std::uint32_t id) override;
    std::optional<std::string> getDeviceKindName(std::uint32_t id) override;
    std::uint32_t getDeviceClass(std::uint32_t id) override;
    bool isDeviceHidden(std::uint32_t id) override;
    bool hasChannels(std::uint32_t id, std::uint32_t scope) override;
    std::int32_t setDefaultInputDevice(std::uint32_t id) override;
    std::int32_t setDefaultOutputDevice(std::uint32_t id) override;
    std::uint32_t getDefaultInputDevice() override;
    std::uint32_t getDefaultOutputDevice() override;
    void setChangeListener(std::function<void()> listener) override;
    MicrophonePermissionStatus microphonePermissionStatus() override;

    // The server's name of a device id, from the last reading.
    std::optional<std::string> deviceServerName(std::uint32_t id);

private:
    struct Snapshot;
    std::shared_ptr<PulseAudioContext> context();
    void readDevices();
    const PulseDeviceInfo* find(std::uint32_t id) const;

    std::mutex lock_;
    std::shared_ptr<PulseAudioContext> context_;
    std::function<void()> listener_;
    std::unique_ptr<Snapshot> snapshot_;
};

} // namespace voxlet
