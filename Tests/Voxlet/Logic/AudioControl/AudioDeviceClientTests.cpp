/*
 * Checks the live audio device client over a real device manager whose hardware is a fake map of
 * devices, and then the client's test value. Calls pass from the client to the manager and on to
 * the fake, with main-actor work waiting until the test runs the manual executor. The tests change
 * the fake directly, call refreshDevices() to make the manager look again, and judge the result by
 * the collected lists, the listing counter, the recorded writes and the notices.
 */
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"

#include "../Lifecycle/ClientTestSupport.hpp"
#include "StreamCollector.hpp"

#include "VoxletCore/Audio/AudioDeviceManager.hpp"

#include "Support/FaultRecorder.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

// Two inputs and one output; the default devices as a test sets them.
class FakeHardware final : public AudioHardwareProviding {
public:
    struct Device {
        std::string name;
        bool input = false;
        bool output = false;
    };
    // An ordered map, so ids are listed in ascending order and the expected lists can be written
    // out as 1, 3.
    std::map<std::uint32_t, Device> devices{{1, {"Built-in Microphone", true, false}},
                                            {2, {"Speakers", false, true}},
                                            {3, {"Headset", true, false}}};
    // Atomic, as are the other default and the counter, so that a write from another thread does
    // not race with the test's reads.
    std::atomic<std::uint32_t> defaultInput = 1;
    std::atomic<std::uint32_t> defaultOutput = 2;
    // Counts the getAllDeviceIDs() calls. One refresh lists the devices twice, which is why the
    // tests expect before + 2.
    std::atomic<int> listings = 0;
    std::mutex lock;
    // Guarded by lock; a test must hold it even to ask whether the list is empty.
    std::vector<std::uint32_t> inputWrites;

    std::vector<std::uint32_t> getAllDeviceIDs() override {
        ++listings;
        std::vector<std::uint32_t> ids;
        for (const auto& entry : devices) ids.push_back(entry.first);
        return ids;
    }
    std::optional<std::string> getDeviceName(std::uint32_t id) override { return devices[id].name; }
    std::uint32_t getDeviceTransportType(std::uint32_t) override { return AudioTransportType::builtIn; }
    std::uint32_t getDeviceClass(std::uint32_t) override { return 0; }
    bool isDeviceHidden(std::uint32_t) override { return false; }
    bool hasChannels(std::uint32_t id, std::uint32_t scope) override {
        // Any scope other than input is answered as output.
        return scope == AudioDeviceScope::input ? devices[id].input : devices[id].output;
    }
    std::int32_t setDefaultInputDevice(std::uint32_t id) override {
        // The write and the new default are set under one lock, so a test that sees the write
        // under that lock also finds the default changed.
        std::lock_guard guard(lock);
        inputWrites.push_back(id);
        defaultInput = id;
        return 0;
    }
    std::int32_t setDefaultOutputDevice(std::uint32_t id) override {
        defaultOutput = id;
        return 0;
    }
    std::uint32_t getDefaultInputDevice() override { return defaultInput; }
    std::uint32_t getDefaultOutputDevice() override { return defaultOutput; }
    // The listener is dropped, so editing the map announces nothing; a test has to call
    // refreshDevices() itself.
    void setChangeListener(std::function<void()>) override {}
    MicrophonePermissionStatus microphonePermissionStatus() override { return MicrophonePermissionStatus::authorized; }
};

std::vector<std::uint32_t> ids(const std::vector<AudioDevice>& devices) {
    std::vector<std::uint32_t> out;
    for (const auto& device : devices) out.push_back(device.id);
    return out;
}

// Members are built in declaration order, so the manual executor is installed before the hardware,
// the manager and the client exist.
class AudioDeviceClientTest : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<FakeHardware> hardware = std::make_shared<FakeHardware>();
    std::vector<HUDEvent> notices;
    std::shared_ptr<AudioDeviceManager> manager;
    AudioDeviceClient client;

    void SetUp() override {
        manager = AudioDeviceManager::make(hardware, std::make_shared<concurrency::TestClock>(),
                                           [this](HUDEvent event, std::optional<std::string>) { notices.push_back(event); });
        // Lets the work queued while making the manager finish, so it cannot blur the counts a
        // test takes later.
        main->runUntilIdle();
        client = AudioDeviceClient::live(manager);
    }
    void TearDown() override {
        // The client goes before the manager, and the executor runs after each, so jobs left by
        // either release are done before the next step. The manager's notice callback points into
        // this fixture and must not outlive it.
        client = {};
        main->runUntilIdle();
        manager.reset();
        main->runUntilIdle();
    }
};

TEST_F(AudioDeviceClientTest, AListStreamYieldsTheCurrentListTwiceThenEveryAssignment) {
    StreamCollector<std::vector<AudioDevice>> inputs(client.inputDevices());
    main->runUntilIdle();
    ASSERT_EQ(inputs.count(), 2u);
    // Device 2 has no input channels, so only 1 and 3 appear.
    EXPECT_EQ(ids(inputs.values()[0]), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(inputs.values()[1], inputs.values()[0]);
    manager->refreshDevices(); // an unchanged list is still delivered
    main->runUntilIdle();
    EXPECT_EQ(inputs.count(), 3u);
    hardware->devices.erase(3);
    // The count goes from 2 after subscribing to 3 after the unchanged refresh, and to 4 now that
    // device 3 is gone.
    manager->refreshDevices();
    main->runUntilIdle();
    ASSERT_EQ(inputs.count(), 4u);
    EXPECT_EQ(ids(inputs.values()[3]), std::vector<std::uint32_t>{1});

    StreamCollector<std::vector<AudioDevice>> outputs(client.outputDevices());
    main->runUntilIdle();
    ASSERT_EQ(outputs.count(), 2u);
    EXPECT_EQ(ids(outputs.values()[0]), std::vector<std::uint32_t>{2});
}

TEST_F(AudioDeviceClientTest, AStoppedConsumerHearsNoMoreAssignments) {
    StreamCollector<std::vector<AudioDevice>> inputs(client.inputDevices());
    main->runUntilIdle();
    inputs.stop();
    // Runs the stop through before refreshing, so the count stays at the two lists delivered on
    // subscribing.
    main->runUntilIdle();
    manager->refreshDevices();
    main->runUntilIdle();
    EXPECT_EQ(inputs.count(), 2u);
}

TEST_F(AudioDeviceClientTest, AStreamEndedBeforeItsJobRanReadsNothing) {
    { auto stream = client.inputDevices(); }
    // Taken after the stream has been destroyed but before its queued job runs. A listing made by
    // that job would push the difference above 2.
    const int before = hardware->listings;
    main->runUntilIdle();
    manager->refreshDevices();
    main->runUntilIdle();
    EXPECT_EQ(hardware->listings, before + 2) << "only the refresh itself listed the devices";
}

TEST_F(AudioDeviceClientTest, NamesAndDefaultIdentifiersAreReadOnTheMainActor) {
    hardware->defaultInput = 3;
    // Makes the manager take up the new default before the names are asked for.
    manager->refreshDevices();
    main->runUntilIdle();
    EXPECT_EQ(run(*main, client.currentInputDeviceName()), "Headset");
    EXPECT_EQ(run(*main, client.currentOutputDeviceName()), "Speakers");
    EXPECT_EQ(run(*main, client.getDefaultInputDeviceID()), 3u);
    EXPECT_EQ(run(*main, client.getDefaultOutputDeviceID()), 2u);
    // No device has the id 42, so the name falls back to a fixed text.
    hardware->defaultOutput = 42;
    EXPECT_EQ(run(*main, client.currentOutputDeviceName()), "Default Output");
}

TEST_F(AudioDeviceClientTest, SettingADeviceReturnsBeforeTheManagerHearsOfItEvenOnTheMainThread) {
    client.setInputDevice(3);
    {
        // The block frees the lock before runUntil() below. The fake's setter takes the same
        // non-recursive mutex, so holding it any longer could leave both waiting.
        std::lock_guard guard(hardware->lock);
        EXPECT_TRUE(hardware->inputWrites.empty());
    }
    ASSERT_TRUE(main->runUntil([&] {
        std::lock_guard guard(hardware->lock);
        return !hardware->inputWrites.empty();
    }));
    // The notice is waited for separately, as the hardware write alone does not show that it has
    // been delivered.
    ASSERT_TRUE(main->runUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices, std::vector<HUDEvent>{HUDEvent::deviceChanged});
    EXPECT_EQ(hardware->defaultInput, 3u);

    const int before = hardware->listings;
    client.refreshDevices();
    // A refresh is deferred like a set: the counter stands still until the executor runs, then
    // rises by 2.
    EXPECT_EQ(hardware->listings, before);
    main->runUntilIdle();
    EXPECT_EQ(hardware->listings, before + 2);
}

TEST(AudioDeviceClientValues, EveryUnsetOperationReportsAndAnswersItsDefault) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    DependencyValues values(DependencyContext::test);
    auto client = values.get<AudioDeviceClient>();
    // True when the first next() brings no value, meaning the stream has already ended. The inner
    // coroutine uses the stream by reference, which holds because run() completes before either
    // local goes away.
    auto ended = [&](concurrency::AsyncStream<std::vector<AudioDevice>> stream) {
        auto next = [&stream]() -> concurrency::Task<bool> { co_return !(co_await stream.next()); };
        return run(*main, next());
    };
    // Pairs each expected fault text with the one call that must cause it. Operations with a
    // result also have their fallback checked: "Default" for names, an ended stream for lists, 0
    // for ids.
    expectEachReportsItself(
        faults,
        {
            {"Unimplemented: 'AudioDeviceClient.currentOutputDeviceName'",
             [&] { EXPECT_EQ(run(*main, client.currentOutputDeviceName()), "Default"); }},
            {"Unimplemented: 'AudioDeviceClient.currentInputDeviceName'",
             [&] { EXPECT_EQ(run(*main, client.currentInputDeviceName()), "Default"); }},
            {"Unimplemented: 'AudioDeviceClient.inputDevices'", [&] { EXPECT_TRUE(ended(client.inputDevices())); }},
            {"Unimplemented: 'AudioDeviceClient.outputDevices'", [&] { EXPECT_TRUE(ended(client.outputDevices())); }},
            {"Unimplemented: 'AudioDeviceClient.setInputDevice'", [&] { client.setInputDevice(1); }},
            {"Unimplemented: 'AudioDeviceClient.setOutputDevice'", [&] { client.setOutputDevice(1); }},
            {"Unimplemented: 'AudioDeviceClient.refreshDevices'", [&] { client.refreshDevices(); }},
            {"Unimplemented: 'AudioDeviceClient.getDefaultInputDeviceID'",
             [&] { EXPECT_EQ(run(*main, client.getDefaultInputDeviceID()), 0u); }},
            {"Unimplemented: 'AudioDeviceClient.getDefaultOutputDeviceID'",
             [&] { EXPECT_EQ(run(*main, client.getDefaultOutputDeviceID()), 0u); }},
        });
}

} // namespace
} // namespace voxlet::app::test
