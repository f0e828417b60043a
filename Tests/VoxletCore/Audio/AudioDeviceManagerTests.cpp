#include "VoxletCore/Audio/AudioDeviceManager.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

struct FakeDevice {
    std::optional<std::string> name;
    std::uint32_t transport = 0;
    std::uint32_t deviceClass = 0;
    bool hidden = false;
    bool input = false;
    bool output = false;
};

class FakeHardware final : public AudioHardwareProviding {
public:
    std::map<std::uint32_t, FakeDevice> devices;
    std::uint32_t defaultInput = 0;
    std::uint32_t defaultOutput = 0;
    std::int32_t writeStatus = 0;
    std::function<void()> listener;
    std::mutex lock;
    std::vector<std::uint32_t> inputWrites;
    std::vector<std::uint32_t> outputWrites;
    int listings = 0;

    std::vector<std::uint32_t> getAllDeviceIDs() override {
        ++listings;
        std::vector<std::uint32_t> ids;
        for (const auto& [id, d] : devices) ids.push_back(id);
        return ids;
    }
    std::optional<std::string> getDeviceName(std::uint32_t id) override { return devices[id].name; }
    std::uint32_t getDeviceTransportType(std::uint32_t id) override { return devices[id].transport; }
    std::uint32_t getDeviceClass(std::uint32_t id) override { return devices[id].deviceClass; }
    bool isDeviceHidden(std::uint32_t id) override { return devices[id].hidden; }
    bool hasChannels(std::uint32_t id, std::uint32_t scope) override {
        return scope == AudioDeviceScope::input ? devices[id].input : devices[id].output;
    }
    std::int32_t setDefaultInputDevice(std::uint32_t id) override {
        std::lock_guard guard(lock);
        inputWrites.push_back(id);
        if (writeStatus == 0) defaultInput = id;
        return writeStatus;
    }
    std::int32_t setDefaultOutputDevice(std::uint32_t id) override {
        std::lock_guard guard(lock);
        outputWrites.push_back(id);
        if (writeStatus == 0) defaultOutput = id;
        return writeStatus;
    }
    std::uint32_t getDefaultInputDevice() override { return defaultInput; }
    std::uint32_t getDefaultOutputDevice() override { return defaultOutput; }
    void setChangeListener(std::function<void()> l) override { listener = std::move(l); }
    MicrophonePermissionStatus microphonePermissionStatus() override { return MicrophonePermissionStatus::denied; }
};

class AudioDeviceManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<FakeHardware> hardware = std::make_shared<FakeHardware>();
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    std::vector<std::pair<HUDEvent, std::optional<std::string>>> notices;
    std::shared_ptr<AudioDeviceManager> manager;

    void SetUp() override {
        hardware->devices[1] = {"Built-in Microphone", AudioTransportType::builtIn, 0, false, true, false};
        hardware->devices[2] = {"Speakers", AudioTransportType::builtIn, 0, false, false, true};
        hardware->devices[3] = {"Headset", AudioTransportType::bluetooth, 0, false, true, true};
        hardware->devices[4] = {"Monitor of Speakers", 0, 0, true, true, false};
        hardware->devices[5] = {"Combined", AudioTransportType::aggregate, aggregateDeviceClass, false, false, true};
        hardware->devices[6] = {std::nullopt, 0x12345678, 0, false, true, false};
        manager = AudioDeviceManager::make(hardware, clock,
                                           [this](HUDEvent e, std::optional<std::string> d) { notices.emplace_back(e, d); });
    }
    void TearDown() override {
        main->runUntilIdle();
        manager.reset();
    }
};

TEST_F(AudioDeviceManagerTest, ListsKeepVisibleNonAggregateDevicesPerDirection) {
    std::vector<std::string> inputs, outputs;
    for (const auto& d : manager->inputDevices()) inputs.push_back(d.name + "/" + d.type);
    for (const auto& d : manager->outputDevices()) outputs.push_back(d.name + "/" + d.type);
    EXPECT_EQ(inputs, (std::vector<std::string>{"Built-in Microphone/Built-in", "Headset/Bluetooth",
                                                "Unknown Device (6)/External"}));
    EXPECT_EQ(outputs, (std::vector<std::string>{"Speakers/Built-in", "Headset/Bluetooth"}));
    EXPECT_TRUE(manager->inputDevices()[1].isInput);
    EXPECT_FALSE(manager->inputDevices()[1].isOutput);
    EXPECT_TRUE(manager->outputDevices()[1].isOutput);
}

TEST_F(AudioDeviceManagerTest, ABurstOfNotificationsGivesOneRefreshHalfASecondAfterTheLast) {
    const int before = hardware->listings;
    for (int i = 0; i < 4; ++i) {
        hardware->listener(); // as from the server's thread
        main->runUntilIdle();
        clock->advance(100ms);
        main->runUntilIdle();
    }
    EXPECT_EQ(hardware->listings, before);
    clock->advance(399ms);
    main->runUntilIdle();
    EXPECT_EQ(hardware->listings, before);
    clock->advance(1ms);
    main->runUntilIdle();
    EXPECT_EQ(hardware->listings, before + 2) << "one refresh: one listing per direction";
}

TEST_F(AudioDeviceManagerTest, OnlyTheLatestWaitingSelectionIsWritten) {
    manager->setInputDevice(1);
    manager->setInputDevice(3);
    manager->setInputDevice(6);
    ASSERT_TRUE(main->runUntil([&] {
        std::lock_guard guard(hardware->lock);
        return hardware->inputWrites.size() == 2;
    }));
    main->runUntil([] { return false; }, 50ms);
    std::lock_guard guard(hardware->lock);
    EXPECT_EQ(hardware->inputWrites, (std::vector<std::uint32_t>{1, 6}));
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].first, HUDEvent::deviceChanged);
}

TEST_F(AudioDeviceManagerTest, AFailedWriteShowsNoNoticeButRefreshes) {
    hardware->writeStatus = -50;
    const int before = hardware->listings;
    manager->setOutputDevice(2);
    ASSERT_TRUE(main->runUntil([&] { return hardware->listings == before + 2; }));
    EXPECT_TRUE(notices.empty());
}

TEST_F(AudioDeviceManagerTest, CurrentNamesFallBackWhenTheDefaultIsNotListed) {
    hardware->defaultInput = 3;
    hardware->defaultOutput = 5; // an aggregate: not listed
    EXPECT_EQ(manager->currentInputDeviceName(), "Headset");
    EXPECT_EQ(manager->currentOutputDeviceName(), "Default Output");
    hardware->defaultInput = 99;
    EXPECT_EQ(manager->currentInputDeviceName(), "Default Input");
}

TEST_F(AudioDeviceManagerTest, PermissionIsAskedOfTheHardwareEveryTime) {
    EXPECT_EQ(manager->microphonePermissionStatus(), MicrophonePermissionStatus::denied);
}

TEST(AudioTransportTypeName, NamesEveryKnownTransportAndExternalForTheRest) {
    EXPECT_EQ(transportTypeName(fourCharCode("usb ")), "USB");
    EXPECT_EQ(transportTypeName(fourCharCode("blea")), "Bluetooth LE");
    EXPECT_EQ(transportTypeName(fourCharCode("grup")), "Aggregate");
    EXPECT_EQ(transportTypeName(0), "External");
}

} // namespace
} // namespace voxlet
