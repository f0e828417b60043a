/*
 * Answers device queries from one shared server connection and one snapshot of its sources and
 * sinks, both guarded by lock_. The per-device getters look an id up in the snapshot and give an
 * empty answer for an unknown one, so a call that reads the server has to come first. context(),
 * readDevices() and find() take no lock themselves: the public method calling them must already
 * hold it, and lock_ is not recursive. An Error from the server ends in the public methods as an
 * empty list, a 0 or a status code.
 */
#include "VoxletCore/Audio/PulseAudioHardwareProvider.hpp"

#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace voxlet {

namespace {

// The server numbers sources and sinks separately, so index 3 can occur twice: the source becomes
// 7 and the sink 8.
std::uint32_t idOf(const PulseDeviceInfo& device) { return device.index * 2 + (device.isSource ? 1 : 2); }

std::string lowered(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold in UTF-8 text.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The order of the tests decides: a USB device with "hdmi" in its name stays USB, while an HDMI
// output on a PCI card must be caught by name before the bus test calls it built-in. 0 means that
// nothing matched.
std::uint32_t transportOf(const PulseDeviceInfo& device) {
    if (device.isCombined) return AudioTransportType::aggregate;
    const auto bus = lowered(device.bus);
    const auto name = lowered(device.name);
    if (bus == "bluetooth") return AudioTransportType::bluetooth;
    if (bus == "usb") return AudioTransportType::usb;
    if (bus == "thunderbolt") return AudioTransportType::thunderbolt;
    if (name.find("hdmi") != std::string::npos) return AudioTransportType::hdmi;
    if (name.find("displayport") != std::string::npos) return AudioTransportType::displayPort;
    if (lowered(device.formFactor) == "internal" || bus == "pci" || bus == "platform") return AudioTransportType::builtIn;
    return 0;
}

// The proplist's "device.form_factor", then "device.class", in words.
std::optional<std::string> kindNameOf(const PulseDeviceInfo& device) {
    static const std::pair<std::string_view, std::string_view> formFactors[] = {
        {"speaker", "Speakers"},   {"headphone", "Headphones"}, {"headset", "Headset"},
        {"hands-free", "Hands-free"}, {"handset", "Handset"},   {"microphone", "Microphone"},
        {"webcam", "Webcam"},      {"tv", "TV"},               {"hifi", "Hi-Fi"},
        {"car", "Car"},            {"computer", "Computer"},   {"portable", "Portable"},
    };
    const auto form = lowered(device.formFactor);
    // Only whole values match, so a form such as "internal", which is not in the table, goes on to
    // the device class.
    for (const auto& [value, name] : formFactors) {
        if (form == value) return std::string(name);
    }
    // A null sink or a virtual device of a module: no hardware behind it.
    const auto kind = lowered(device.deviceClass);
    if (kind == "abstract") return std::string("Virtual");
    if (kind == "filter") return std::string("Filter");
    return std::nullopt;
}

} // namespace

std::string transportTypeName(std::uint32_t transportType) {
    switch (transportType) {
    case AudioTransportType::airPlay: return "AirPlay";
    case AudioTransportType::bluetoothLE: return "Bluetooth LE";
    case AudioTransportType::builtIn: return "Built-in";
    case AudioTransportType::bluetooth: return "Bluetooth";
    case AudioTransportType::displayPort: return "DisplayPort";
    case AudioTransportType::aggregate: return "Aggregate";
    case AudioTransportType::hdmi: return "HDMI";
    case AudioTransportType::thunderbolt: return "Thunderbolt";
    case AudioTransportType::usb: return "USB";
    // Also the name for the 0 that transportOf() returns when it recognises nothing.
    default: return "External";
    }
}

// Defined here because the header only declares PulseDeviceInfo; the constructor and destructor
// are in this file too, since unique_ptr needs the complete type to delete it.
struct PulseAudioHardwareProvider::Snapshot {
    std::vector<PulseDeviceInfo> devices;
};

PulseAudioHardwareProvider::PulseAudioHardwareProvider() : snapshot_(std::make_unique<Snapshot>()) {}

PulseAudioHardwareProvider::~PulseAudioHardwareProvider() {
    std::lock_guard guard(lock_);
    // The context is shared and may outlive this object, so the listener is taken off it first.
    if (context_) context_->setEventHandler(nullptr);
}

// Reuses the connection while it is up and otherwise makes a new one, handing it the stored
// listener so that change events continue after a lost server. Throws when connecting fails.
std::shared_ptr<PulseAudioContext> PulseAudioHardwareProvider::context() {
    if (context_ && context_->isConnected()) return context_;
    context_ = PulseAudioContext::connect("Voxlet");
    if (listener_) {
        auto listener = listener_;
        // The handler holds its own copy of the listener, not this object, so an event neither
        // takes lock_ nor reads listener_.
        context_->setEventHandler([listener](PulseServerEvent) { listener(); });
    }
    return context_;
}

// Gathers both lists before replacing the snapshot, so a request that throws leaves the previous
// reading whole. A successful call invalidates pointers obtained from find().
void PulseAudioHardwareProvider::readDevices() {
    auto server = context();
    auto devices = server->sources();
    auto sinks = server->sinks();
    devices.insert(devices.end(), sinks.begin(), sinks.end());
    snapshot_->devices = std::move(devices);
}

// The pointer leads into the snapshot: it holds only until the next reading and while lock_ is
// held.
const PulseDeviceInfo* PulseAudioHardwareProvider::find(std::uint32_t id) const {
    for (const auto& device : snapshot_->devices) {
        if (idOf(device) == id) return &device;
    }
    return nullptr;
}

std::vector<std::uint32_t> PulseAudioHardwareProvider::getAllDeviceIDs() {
    std::lock_guard guard(lock_);
    try {
        readDevices();
    } catch (const Error&) {
        // After a failed reading the old devices go too, so the per-device getters agree with the
        // empty list returned here.
        snapshot_->devices.clear();
    }
    std::vector<std::uint32_t> ids;
    for (const auto& device : snapshot_->devices) ids.push_back(idOf(device));
    return ids;
}

std::optional<std::string> PulseAudioHardwareProvider::getDeviceName(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    // An empty description counts as no name, the same answer as for an unknown id.
    if (!device || device->description.empty()) return std::nullopt;
    return device->description;
}

std::optional<std::string> PulseAudioHardwareProvider::deviceServerName(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    if (!device) return std::nullopt;
    return device->name;
}

std::uint32_t PulseAudioHardwareProvider::getDeviceTransportType(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    return device ? transportOf(*device) : 0;
}

std::optional<std::string> PulseAudioHardwareProvider::getDeviceKindName(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    return device ? kindNameOf(*device) : std::nullopt;
}

std::uint32_t PulseAudioHardwareProvider::getDeviceClass(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    if (!device) return 0;
    return device->isCombined ? aggregateDeviceClass : fourCharCode("adev");
}

bool PulseAudioHardwareProvider::isDeviceHidden(std::uint32_t id) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    // An unknown id is reported as not hidden.
    return device && device->isMonitor;
}

bool PulseAudioHardwareProvider::hasChannels(std::uint32_t id, std::uint32_t scope) {
    std::lock_guard guard(lock_);
    const auto* device = find(id);
    if (!device || device->channels == 0) return false;
    // A device has channels in one direction only: a source answers true for the input scope, a
    // sink for the output scope.
    return device->isSource ? scope == AudioDeviceScope::input : scope == AudioDeviceScope::output;
}

std::int32_t PulseAudioHardwareProvider::setDefaultInputDevice(std::uint32_t id) {
    std::lock_guard guard(lock_);
    try {
        // An id missing from the snapshot may belong to a device added since, so the list is read
        // once more before giving up. The lookup is then repeated, because a reading replaces the
        // devices.
        if (snapshot_->devices.empty() || !find(id)) readDevices();
        const auto* device = find(id);
        // A sink's id is refused here just like an unknown one.
        if (!device || !device->isSource) return PulseAudioError::noSuchEntity;
        context()->setDefaultSource(device->name);
        return 0;
    } catch (const Error& error) {
        // 0 means success to the caller, so an error that carries no code becomes -1.
        return error.code() != 0 ? error.code() : -1;
    }
}

std::int32_t PulseAudioHardwareProvider::setDefaultOutputDevice(std::uint32_t id) {
    std::lock_guard guard(lock_);
    try {
        // Same single re-read as for the input; below, it is a source's id that is refused.
        if (snapshot_->devices.empty() || !find(id)) readDevices();
        const auto* device = find(id);
        if (!device || device->isSource) return PulseAudioError::noSuchEntity;
        // The server has one default sink for media and for alerts alike.
        context()->setDefaultSink(device->name);
        return 0;
    } catch (const Error& error) {
        return error.code() != 0 ? error.code() : -1;
    }
}

std::uint32_t PulseAudioHardwareProvider::getDefaultInputDevice() {
    std::lock_guard guard(lock_);
    try {
        const auto info = context()->serverInfo();
        // Besides finding the default, this refreshes the snapshot the per-device getters use, so
        // the id returned can be looked up at once. If the server fails, the earlier snapshot
        // stays and the answer is 0.
        readDevices();
        for (const auto& device : snapshot_->devices) {
            // A monitor repeats an output: it is never the microphone.
            if (device.isSource && !device.isMonitor && device.name == info.defaultSourceName) return idOf(device);
        }
    } catch (const Error&) {
    }
    return 0;
}

std::uint32_t PulseAudioHardwareProvider::getDefaultOutputDevice() {
    std::lock_guard guard(lock_);
    try {
        const auto info = context()->serverInfo();
        readDevices();
        for (const auto& device : snapshot_->devices) {
            // Info and list come from separate requests, so the named sink may be absent from the
            // list; the result is then 0.
            if (!device.isSource && device.name == info.defaultSinkName) return idOf(device);
        }
    } catch (const Error&) {
    }
    return 0;
}

void PulseAudioHardwareProvider::setChangeListener(std::function<void()> listener) {
    std::lock_guard guard(lock_);
    // Stored before connecting, so that context() can still attach it later if the server is away
    // now.
    listener_ = std::move(listener);
    try {
        if (listener_) {
            auto call = listener_;
            context()->setEventHandler([call](PulseServerEvent) { call(); });
        } else if (context_) {
            // Clearing the listener never opens a connection just to remove a handler from it.
            context_->setEventHandler(nullptr);
        }
    } catch (const Error&) {
        // No server now: the listener is attached on the next connection.
    }
}

// Takes no lock_: the probe makes its own connection and touches neither context_ nor the
// snapshot, so a slow server does not hold up the other queries here.
MicrophonePermissionStatus PulseAudioHardwareProvider::microphonePermissionStatus() { return probeMicrophoneAccess(); }

} // namespace voxlet
