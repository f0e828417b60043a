#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voxlet {
class AudioDeviceManager;
}

namespace voxlet::app {

// The system's audio devices as the features see and choose them. The live
// value reaches the device manager only on the main actor. Its own
// dependency key.
struct AudioDeviceClient {
    std::function<concurrency::Task<std::string>()> currentOutputDeviceName;
    std::function<concurrency::Task<std::string>()> currentInputDeviceName;
    // A new stream per call: the current list, then every assignment of the
    // manager's list (equal ones too); never finished by the live value.
    std::function<concurrency::AsyncStream<std::vector<AudioDevice>>()> inputDevices;
    std::function<concurrency::AsyncStream<std::vector<AudioDevice>>()> outputDevices;
    // These three always return before the manager is called.
    std::function<void(std::uint32_t id)> setInputDevice;
    std::function<void(std::uint32_t id)> setOutputDevice;
    std::function<void()> refreshDevices;
    std::function<concurrency::Task<std::uint32_t>()> getDefaultInputDeviceID;
    std::function<concurrency::Task<std::uint32_t>()> getDefaultOutputDeviceID;

    static AudioDeviceClient live(std::shared_ptr<AudioDeviceManager> manager);

    // Unset, and under tests too, the names are "Default", the ids 0.
    static constexpr TestDefault testDefault = TestDefault::unimplemented;
    static auto operations() {
        using C = AudioDeviceClient;
        return std::make_tuple(
            operation<&C::currentOutputDeviceName>("currentOutputDeviceName").answering("Default"),
            operation<&C::currentInputDeviceName>("currentInputDeviceName").answering("Default"),
            operation<&C::inputDevices>("inputDevices"), operation<&C::outputDevices>("outputDevices"),
            operation<&C::setInputDevice>("setInputDevice"), operation<&C::setOutputDevice>("setOutputDevice"),
            operation<&C::refreshDevices>("refreshDevices"),
            operation<&C::getDefaultInputDeviceID>("getDefaultInputDeviceID"),
            operation<&C::getDefaultOutputDeviceID>("getDefaultOutputDeviceID"));
    }
};

} // namespace voxlet::app
