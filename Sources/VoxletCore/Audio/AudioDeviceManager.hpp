#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Published.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Audio/AudioHardwareProviding.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// Keeps the input and output device lists up to date (one refresh 0.5 s
// after the last of a burst of hardware changes), sets the default devices
// on request (one write per direction at a time, only the latest waiting
// request survives) and reports a successful change as a HUD notice. On the
// main actor; made with make().
class VOXLET_CORE_EXPORT AudioDeviceManager final : public AudioDeviceManaging,
                                                    public std::enable_shared_from_this<AudioDeviceManager> {
public:
    using DeviceHUDPresenter = std::function<void(HUDEvent, std::optional<std::string>)>;

    // Registers the change listener and refreshes once.
    static std::shared_ptr<AudioDeviceManager> make(std::shared_ptr<AudioHardwareProviding> hardwareProvider,
                                                    std::shared_ptr<concurrency::Clock> clock,
                                                    DeviceHUDPresenter presentDeviceHUD = nullptr);
    ~AudioDeviceManager() override;

    const std::vector<AudioDevice>& inputDevices() const override { return inputDevices_.get(); }
    const std::vector<AudioDevice>& outputDevices() const override { return outputDevices_.get(); }
    MicrophonePermissionStatus microphonePermissionStatus() override;
    void refreshDevices() override;
    void setInputDevice(std::uint32_t id) override;
    void setOutputDevice(std::uint32_t id) override;
    std::uint32_t getDefaultInputDeviceID() override;
    std::uint32_t getDefaultOutputDeviceID() override;

    std::string currentInputDeviceName();
    std::string currentOutputDeviceName();

    concurrency::Subscription subscribeInputDevices(std::function<void(const std::vector<AudioDevice>&)> subscriber);
    concurrency::Subscription subscribeOutputDevices(std::function<void(const std::vector<AudioDevice>&)> subscriber);

    // What the hardware listener starts on the main actor.
    void debouncedRefresh();

    AudioDeviceManager(std::shared_ptr<AudioHardwareProviding> hardwareProvider, std::shared_ptr<concurrency::Clock> clock,
                       DeviceHUDPresenter presentDeviceHUD);

private:
    struct Direction {
        std::optional<std::uint32_t> pending;
        bool applying = false;
    };
    std::vector<AudioDevice> deviceList(bool input);
    void applyPending(bool input);

    concurrency::Published<std::vector<AudioDevice>> inputDevices_;
    concurrency::Published<std::vector<AudioDevice>> outputDevices_;
    std::shared_ptr<AudioHardwareProviding> hardwareProvider_;
    std::shared_ptr<concurrency::Clock> clock_;
    DeviceHUDPresenter presentDeviceHUD_;
    std::optional<concurrency::TaskHandle<void>> refreshTask_;
    Direction input_;
    Direction output_;
};

} // namespace voxlet
