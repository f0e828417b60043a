#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// Four-character codes of the device properties the device manager reads.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

namespace AudioDeviceScope {
inline constexpr std::uint32_t input = fourCharCode("inpt");
inline constexpr std::uint32_t output = fourCharCode("outp");
} // namespace AudioDeviceScope

namespace AudioTransportType {
inline constexpr std::uint32_t airPlay = fourCharCode("airp");
inline constexpr std::uint32_t bluetoothLE = fourCharCode("blea");
inline constexpr std::uint32_t builtIn = fourCharCode("bltn");
inline constexpr std::uint32_t bluetooth = fourCharCode("blue");
inline constexpr std::uint32_t displayPort = fourCharCode("dprt");
inline constexpr std::uint32_t aggregate = fourCharCode("grup");
inline constexpr std::uint32_t hdmi = fourCharCode("hdmi");
inline constexpr std::uint32_t thunderbolt = fourCharCode("thun");
inline constexpr std::uint32_t usb = fourCharCode("usb ");
} // namespace AudioTransportType

// The class of an aggregate device (several devices driven as one).
inline constexpr std::uint32_t aggregateDeviceClass = fourCharCode("aagg");

// The transport type's name as the device lists show it; "External" for any
// other value (the device manager asks the server's own name first).
VOXLET_CORE_EXPORT std::string transportTypeName(std::uint32_t transportType);

// The hardware below the device manager. Every read failure becomes an
// empty list, none, 0 or false; the writes return a status (0 = success).
// May be called from any thread.
class VOXLET_CORE_EXPORT AudioHardwareProviding {
public:
    virtual ~AudioHardwareProviding() = default;
    virtual std::vector<std::uint32_t> getAllDeviceIDs() = 0;
    virtual std::optional<std::string> getDeviceName(std::uint32_t id) = 0;
    virtual std::uint32_t getDeviceTransportType(std::uint32_t id) = 0;
    // What the sound server calls a device of no known transport ("Speakers",
    // "Headphones", "Virtual" for a null sink); none when it says nothing.
    virtual std::optional<std::string> getDeviceKindName(std::uint32_t) { return std::nullopt; }
    virtual std::uint32_t getDeviceClass(std::uint32_t id) = 0;
    virtual bool isDeviceHidden(std::uint32_t id) = 0;
    virtual bool hasChannels(std::uint32_t id, std::uint32_t scope) = 0;
    virtual std::int32_t setDefaultInputDevice(std::uint32_t id) = 0;
    virtual std::int32_t setDefaultOutputDevice(std::uint32_t id) = 0;
    virtual std::uint32_t getDefaultInputDevice() = 0;
    virtual std::uint32_t getDefaultOutputDevice() = 0;
    // The listener of device-list and default-device changes; it may be
    // called on any thread and must return at once. None removes it.
    virtual void setChangeListener(std::function<void()> listener) = 0;
    // The capture authorisation, asked anew.
    virtual MicrophonePermissionStatus microphonePermissionStatus() = 0;
};

} // namespace voxlet
