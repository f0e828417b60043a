#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"

#include "Voxlet/App/AudioEngineLiveStreams.hpp"

#include "VoxletCore/Audio/AudioDeviceManager.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <utility>

namespace voxlet::app {

namespace {

using concurrency::MainActor;
using concurrency::Task;
using Manager = std::shared_ptr<AudioDeviceManager>;
using Devices = std::vector<AudioDevice>;

template <class T, class Read>
Task<T> readOnMainActor(Manager manager, Read read) {
    co_await concurrency::switchTo(MainActor::executor());
    co_return read(*manager);
}

// Always later, even from the main thread: the caller has returned before
// the manager hears of it.
void later(std::function<void()> call) { MainActor::executor().post(std::move(call)); }

// The current list, then the published list (which greets with the current
// one again) and every assignment after it, equal or not, all yielded from
// the main actor. Ending the stream ends the subscription.
concurrency::AsyncStream<Devices> deviceStream(Manager manager, bool input) {
    auto [stream, continuation] = concurrency::AsyncStream<Devices>::makeStream();
    auto subscription = std::make_shared<PublishedStreamSubscription>();
    continuation.onTermination([subscription](concurrency::StreamTermination) { subscription->cancelUnderLock(); });
    MainActor::executor().post([manager, input, subscription, continuation = continuation] {
        if (subscription->isCancelled()) return;
        continuation.yield(input ? manager->inputDevices() : manager->outputDevices());
        PublisherOf<Devices> publisher = [manager, input](std::function<void(const Devices&)> sink) {
            return input ? manager->subscribeInputDevices(std::move(sink)) : manager->subscribeOutputDevices(std::move(sink));
        };
        subscription->subscribe<Devices>(publisher, [continuation](const Devices& devices) { continuation.yield(devices); });
    });
    return std::move(stream);
}

} // namespace

AudioDeviceClient AudioDeviceClient::live(std::shared_ptr<AudioDeviceManager> manager) {
    AudioDeviceClient client;
    client.currentOutputDeviceName = [manager] {
        return readOnMainActor<std::string>(manager, [](AudioDeviceManager& m) { return m.currentOutputDeviceName(); });
    };
    client.currentInputDeviceName = [manager] {
        return readOnMainActor<std::string>(manager, [](AudioDeviceManager& m) { return m.currentInputDeviceName(); });
    };
    client.inputDevices = [manager] { return deviceStream(manager, true); };
    client.outputDevices = [manager] { return deviceStream(manager, false); };
    client.setInputDevice = [manager](std::uint32_t id) { later([manager, id] { manager->setInputDevice(id); }); };
    client.setOutputDevice = [manager](std::uint32_t id) { later([manager, id] { manager->setOutputDevice(id); }); };
    client.refreshDevices = [manager] { later([manager] { manager->refreshDevices(); }); };
    client.getDefaultInputDeviceID = [manager] {
        return readOnMainActor<std::uint32_t>(manager, [](AudioDeviceManager& m) { return m.getDefaultInputDeviceID(); });
    };
    client.getDefaultOutputDeviceID = [manager] {
        return readOnMainActor<std::uint32_t>(manager, [](AudioDeviceManager& m) { return m.getDefaultOutputDeviceID(); });
    };
    return client;
}

} // namespace voxlet::app
