/*
 * Builds a device client whose members are placeholders, each carrying its own name and, where a
 * result is due, a fixed answer.
 */
#include "Voxlet/Logic/AudioControl/AudioDeviceClient.hpp"

#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

namespace voxlet::app {

AudioDeviceClient AudioDeviceClient::unimplemented() {
    using C = AudioDeviceClient;
    using Devices = std::vector<AudioDevice>;
    C client;
    client.currentOutputDeviceName = app::unimplemented<decltype(C::currentOutputDeviceName)>(
        "AudioDeviceClient.currentOutputDeviceName", std::string("Default"));
    client.currentInputDeviceName = app::unimplemented<decltype(C::currentInputDeviceName)>(
        "AudioDeviceClient.currentInputDeviceName", std::string("Default"));
    // The streams are already finished, so a loop over `next()`, as in the Audio page's
    // observation, ends without sending a list.
    client.inputDevices =
        app::unimplemented<decltype(C::inputDevices)>("AudioDeviceClient.inputDevices", finishedStream<Devices>);
    client.outputDevices =
        app::unimplemented<decltype(C::outputDevices)>("AudioDeviceClient.outputDevices", finishedStream<Devices>);
    // These three are commands without a result, so a name is enough.
    client.setInputDevice = app::unimplemented<decltype(C::setInputDevice)>("AudioDeviceClient.setInputDevice");
    client.setOutputDevice = app::unimplemented<decltype(C::setOutputDevice)>("AudioDeviceClient.setOutputDevice");
    client.refreshDevices = app::unimplemented<decltype(C::refreshDevices)>("AudioDeviceClient.refreshDevices");
    // 0 is also the value the Audio page's state starts with, so reading it leaves no row
    // selected.
    client.getDefaultInputDeviceID = app::unimplemented<decltype(C::getDefaultInputDeviceID)>(
        "AudioDeviceClient.getDefaultInputDeviceID", std::uint32_t{0});
    client.getDefaultOutputDeviceID = app::unimplemented<decltype(C::getDefaultOutputDeviceID)>(
        "AudioDeviceClient.getDefaultOutputDeviceID", std::uint32_t{0});
    return client;
}

} // namespace voxlet::app
