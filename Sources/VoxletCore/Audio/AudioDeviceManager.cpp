#include "VoxletCore/Audio/AudioDeviceManager.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/PulseAudioHardwareProvider.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include <fmt/format.h>

namespace voxlet {

std::shared_ptr<AudioDeviceManager> AudioDeviceManager::make(std::shared_ptr<AudioHardwareProviding> hardwareProvider,
                                                             std::shared_ptr<concurrency::Clock> clock,
                                                             DeviceHUDPresenter presentDeviceHUD) {
    auto manager = std::make_shared<AudioDeviceManager>(std::move(hardwareProvider), std::move(clock),
                                                        std::move(presentDeviceHUD));
    std::weak_ptr<AudioDeviceManager> weak = manager;
    // Called on the server's thread: only hands the work to the main actor.
    manager->hardwareProvider_->setChangeListener([weak] {
        concurrency::MainActor::post([weak] {
            if (auto self = weak.lock()) self->debouncedRefresh();
        });
    });
    manager->refreshDevices();
    return manager;
}

AudioDeviceManager::AudioDeviceManager(std::shared_ptr<AudioHardwareProviding> hardwareProvider,
                                       std::shared_ptr<concurrency::Clock> clock, DeviceHUDPresenter presentDeviceHUD)
    : inputDevices_({}, &objectWillChange), outputDevices_({}, &objectWillChange),
      hardwareProvider_(hardwareProvider ? std::move(hardwareProvider)
                                         : std::make_shared<PulseAudioHardwareProvider>()),
      clock_(std::move(clock)),
      presentDeviceHUD_(presentDeviceHUD ? std::move(presentDeviceHUD)
                                         : [](HUDEvent, std::optional<std::string>) {}) {}

AudioDeviceManager::~AudioDeviceManager() { hardwareProvider_->setChangeListener(nullptr); }

MicrophonePermissionStatus AudioDeviceManager::microphonePermissionStatus() {
    return hardwareProvider_->microphonePermissionStatus();
}

void AudioDeviceManager::debouncedRefresh() {
    if (refreshTask_) refreshTask_->cancel();
    auto self = shared_from_this();
    auto refresh = [self]() -> concurrency::Task<void> {
        try {
            co_await self->clock_->sleep(std::chrono::milliseconds(500));
        } catch (const concurrency::CancellationError&) {
            co_return;
        }
        if (concurrency::isCancelled()) co_return;
        self->refreshDevices();
    };
    refreshTask_ = spawn(concurrency::MainActor::executor(), std::move(refresh));
}

void AudioDeviceManager::refreshDevices() {
    vlog(VLogLevel::debug, "AudioDeviceManager: Refreshing audio devices...");
    inputDevices_.set(deviceList(true));
    outputDevices_.set(deviceList(false));
    vlog(VLogLevel::debug, "AudioDeviceManager: Audio devices refreshed. Input: {}, Output: {}",
                                      inputDevices_.get().size(), outputDevices_.get().size());
}

std::vector<AudioDevice> AudioDeviceManager::deviceList(bool input) {
    const auto scope = input ? AudioDeviceScope::input : AudioDeviceScope::output;
    std::vector<AudioDevice> devices;
    for (const auto id : hardwareProvider_->getAllDeviceIDs()) {
        if (!hardwareProvider_->hasChannels(id, scope)) continue;
        if (hardwareProvider_->getDeviceClass(id) == aggregateDeviceClass) continue;
        if (hardwareProvider_->isDeviceHidden(id)) continue;
        AudioDevice device;
        device.id = id;
        device.name = hardwareProvider_->getDeviceName(id).value_or("Unknown Device (" + std::to_string(id) + ")");
        // A device of no known transport is named as the sound server names
        // it, so two outputs do not both read "External".
        const auto transport = hardwareProvider_->getDeviceTransportType(id);
        const auto kind = transport == 0 ? hardwareProvider_->getDeviceKindName(id) : std::nullopt;
        device.type = kind ? *kind : transportTypeName(transport);
        device.isInput = input;
        device.isOutput = !input;
        devices.push_back(std::move(device));
    }
    return devices;
}

void AudioDeviceManager::setInputDevice(std::uint32_t id) {
    vlog(VLogLevel::debug, "{}", "AudioDeviceManager: Setting input device to " + std::to_string(id));
    input_.pending = id;
    if (input_.applying) return;
    applyPending(true);
}

void AudioDeviceManager::setOutputDevice(std::uint32_t id) {
    vlog(VLogLevel::debug, "{}", "AudioDeviceManager: Setting output device to " + std::to_string(id));
    output_.pending = id;
    if (output_.applying) return;
    applyPending(false);
}

void AudioDeviceManager::applyPending(bool input) {
    auto& direction = input ? input_ : output_;
    if (!direction.pending) return;
    const std::uint32_t id = *direction.pending;
    direction.pending.reset();
    direction.applying = true;
    auto self = shared_from_this();
    auto provider = hardwareProvider_;
    // The write may block on the server: it runs on the I/O executor.
    concurrency::ioExecutor().post([self, provider, id, input] {
        const std::int32_t status = input ? provider->setDefaultInputDevice(id) : provider->setDefaultOutputDevice(id);
        concurrency::MainActor::post([self, status, input] {
            if (status != 0) {
                vlog(VLogLevel::warning, "AudioDeviceManager: Failed to set {} device: {}", input ? "input" : "output", status);
            } else {
                self->presentDeviceHUD_(HUDEvent::deviceChanged, std::nullopt);
            }
            self->refreshDevices();
            auto& direction = input ? self->input_ : self->output_;
            direction.applying = false;
            if (direction.pending) self->applyPending(input);
        });
    });
}

std::uint32_t AudioDeviceManager::getDefaultInputDeviceID() { return hardwareProvider_->getDefaultInputDevice(); }
std::uint32_t AudioDeviceManager::getDefaultOutputDeviceID() { return hardwareProvider_->getDefaultOutputDevice(); }

std::string AudioDeviceManager::currentInputDeviceName() {
    const auto id = hardwareProvider_->getDefaultInputDevice();
    for (const auto& device : inputDevices_.get()) {
        if (device.id == id) return device.name;
    }
    return "Default Input";
}

std::string AudioDeviceManager::currentOutputDeviceName() {
    const auto id = hardwareProvider_->getDefaultOutputDevice();
    for (const auto& device : outputDevices_.get()) {
        if (device.id == id) return device.name;
    }
    return "Default Output";
}

concurrency::Subscription AudioDeviceManager::subscribeInputDevices(
    std::function<void(const std::vector<AudioDevice>&)> subscriber) {
    return inputDevices_.subscribe(std::move(subscriber));
}

concurrency::Subscription AudioDeviceManager::subscribeOutputDevices(
    std::function<void(const std::vector<AudioDevice>&)> subscriber) {
    return outputDevices_.subscribe(std::move(subscriber));
}

} // namespace voxlet
