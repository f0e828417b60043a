/*
 * Stands in for the audio engine, the player node and the device manager, so that audio code can
 * be driven step by step without real devices. The engine fake logs graph operations as strings in
 * the order they arrive and keeps the tap block it is handed; a test then pushes samples through
 * that block with deliver, or fires observers with postConfigurationChange. The player fake
 * completes a buffer inside the scheduling call unless told to hold completions back. State sits
 * in plain public members without locks, so tests set answers beforehand and read results
 * afterwards.
 */
#pragma once

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/AudioHardwareProviding.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/TestEnvironment.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::test {

// A system engine that records what it is asked and delivers tap buffers
// when a test says so.
class FakeSystemAudioEngine final : public SystemAudioEngineProtocol {
public:
    bool running = false;
    AudioFormat mixerFormat{48000, 2};
    AudioFormat inputFormat{48000, 2};
    AudioFormat tapFormat{48000, 2};
    bool inputVoiceProcessing = false;
    // Hook run near the end of start; it can throw to simulate a failed start, or clear running to
    // simulate an engine that stops straight away.
    std::function<void()> onStart;          // may throw
    std::function<void(bool, bool)> onVoiceProcessing; // may throw
    std::vector<std::string> calls;
    TapBlock tap;
    std::uint32_t tapBufferSize = 0;
    std::optional<AudioFormat> tapInstalledFormat;
    // Weak on purpose: the token handed to the caller owns the block, so dropping the token ends
    // the observation. Expired entries stay in the list and are skipped when a change is posted.
    std::vector<std::weak_ptr<std::function<void()>>> observers;

    bool isRunning() const override { return running; }
    AudioFormat mainMixerOutputFormat() override { return mixerFormat; }
    AudioFormat inputNodeFormat() override { return inputFormat; }
    AudioFormat inputNodeOutputFormat() override { return tapFormat; }
    bool isInputVoiceProcessingEnabled() const override { return inputVoiceProcessing; }
    // The flag is raised before the hook runs, so the hook has the last word on it. A throwing
    // hook leaves running false and the exception reaches the caller, while the "start" entry
    // stays in the log.
    void start() override {
        calls.push_back("start");
        running = true;
        if (!onStart) return;
        try {
            onStart(); // may also leave the engine stopped
        } catch (...) {
            running = false;
            throw;
        }
    }
    void prepare() override { calls.push_back("prepare"); }
    void stop() override {
        calls.push_back("stop");
        running = false;
    }
    std::function<void()> onReset;
    void reset() override {
        calls.push_back("reset");
        // The hook sees the state from before the reset: running, tap and route are cleared after
        // it returns, and stay as they were if it throws.
        if (onReset) onReset();
        running = false;
        tap = nullptr;
        route = PlaybackRoute::speech;
    }
    void detach(AudioPlayerNodeProtocol&) override { calls.push_back("detach"); }
    void attach(AudioPlayerNodeProtocol&) override { calls.push_back("attach"); }
    void connect(AudioPlayerNodeProtocol&, std::optional<AudioFormat>) override { calls.push_back("connect"); }
    void disconnectNodeOutput(AudioPlayerNodeProtocol&) override { calls.push_back("disconnectNodeOutput"); }
    void attachEffect(AudioNode&) override { calls.push_back("attachEffect"); }
    void detachEffect(AudioNode&) override { calls.push_back("detachEffect"); }
    void disconnectEffectOutput(AudioNode&) override { calls.push_back("disconnectEffectOutput"); }
    // The log entry tells whether an effect sits in the path, and the route in force at this
    // moment is saved with the connection. The plain connect above saves no route.
    void connectPlayer(AudioPlayerNodeProtocol&, AudioNode* effect, std::optional<AudioFormat>) override {
        calls.push_back(effect ? "connectPlayer(effect)" : "connectPlayer");
        connectedRoutes.push_back(route);
    }
    // The route set last, and the route of each player connection in order.
    PlaybackRoute route = PlaybackRoute::speech;
    std::vector<PlaybackRoute> connectedRoutes;
    // Leaves no entry in calls, so a test that compares the call log is not affected by route
    // changes; read route or connectedRoutes instead.
    void setPlaybackRoute(PlaybackRoute next) override { route = next; }
    // For example, (true, false) logs "voiceProcessing(on,output)" and leaves the input flag
    // alone, while (true, true) also sets it. If the hook throws, the flag keeps its old value but
    // the attempt is still logged.
    void setVoiceProcessingEnabled(bool enabled, bool forceInputNode) override {
        calls.push_back(std::string("voiceProcessing(") + (enabled ? "on" : "off") + "," +
                        (forceInputNode ? "input" : "output") + ")");
        if (onVoiceProcessing) onVoiceProcessing(enabled, forceInputNode);
        if (forceInputNode) inputVoiceProcessing = enabled;
    }
    void installTap(std::uint32_t, std::uint32_t bufferSize, std::optional<AudioFormat> format, TapBlock block) override {
        calls.push_back("installTap");
        tap = std::move(block);
        tapBufferSize = bufferSize;
        tapInstalledFormat = format;
    }
    void removeTap(std::uint32_t) override {
        calls.push_back("removeTap");
        tap = nullptr;
    }
    // The shared pointer returned here is the sole strong owner once this call ends, so the caller
    // has to keep it for as long as it wants to be notified.
    AudioObserverToken addConfigurationChangeObserver(std::function<void()> block) override {
        auto token = std::make_shared<std::function<void()>>(std::move(block));
        observers.push_back(token);
        return token;
    }

    // What the server's thread would do: hand one interleaved buffer to the tap.
    void deliver(const std::vector<float>& interleaved, AudioFormat format) {
        // With no tap installed, or after removeTap or reset, the samples are silently ignored.
        if (!tap) return;
        // The frame count is samples divided by channels: 960 floats in stereo make 480 frames.
        // The view points into the caller's vector, so a tap that needs the samples after this
        // call has to copy them. The tap runs on the calling thread.
        tap(AudioBufferView{format, static_cast<std::uint32_t>(interleaved.size() / format.channelCount),
                            interleaved.data()});
    }
    // A configuration change, delivered like the real one: a main-actor job per observer.
    void postConfigurationChange() {
        for (const auto& observer : observers) {
            // The job captures the weak pointer and locks it when it runs, not when it is posted.
            // An observer that drops its token between the two is therefore not called.
            concurrency::MainActor::executor().post([observer] {
                if (auto block = observer.lock()) (*block)();
            });
        }
    }
    // Compares whole strings: count("connectPlayer") does not include the "connectPlayer(effect)"
    // entries.
    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

class FakePlayerNode final : public AudioPlayerNodeProtocol {
public:
    bool playing = false;
    int plays = 0;
    int stops = 0;
    std::vector<std::shared_ptr<const AudioPCMBuffer>> scheduled;
    // When set, completions wait in `held` until a test runs them (a sound
    // server that never reports the end of a sound).
    bool holdCompletions = false;
    // stop does not run or clear these. Entries may be empty functions, because a missing
    // completion is stored as it comes.
    std::vector<Completion> held;

    bool isPlaying() const override { return playing; }
    void play() override {
        playing = true;
        ++plays;
    }
    void pause() override { playing = false; }
    void stop() override {
        playing = false;
        ++stops;
    }
    // Without holding, the completion runs before this call returns, on the caller's thread. Code
    // under test must therefore cope with being re-entered while it is still scheduling.
    void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) override {
        scheduled.push_back(std::move(buffer));
        if (holdCompletions) held.push_back(std::move(completion));
        else if (completion) completion();
    }
};

// Answers from whatever lists and status a test fills in. Setting a device has no effect, and both
// default device IDs stay 0.
class FakeAudioDeviceManager final : public AudioDeviceManaging {
public:
    std::vector<AudioDevice> inputs;
    std::vector<AudioDevice> outputs;
    MicrophonePermissionStatus status = MicrophonePermissionStatus::authorized;

    const std::vector<AudioDevice>& inputDevices() const override { return inputs; }
    const std::vector<AudioDevice>& outputDevices() const override { return outputs; }
    MicrophonePermissionStatus microphonePermissionStatus() override { return status; }
    void refreshDevices() override {}
    void setInputDevice(std::uint32_t) override {}
    void setOutputDevice(std::uint32_t) override {}
    std::uint32_t getDefaultInputDeviceID() override { return 0; }
    std::uint32_t getDefaultOutputDeviceID() override { return 0; }
};

// A settings object on a throw-away store, its temporary folder fresh.
inline std::shared_ptr<Config> makeTestConfig() {
    auto folder = freshFolder("audio");
    auto config =
        Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, true, /*isRunningTests=*/true);
    config->setTemporaryDirectory(folder / "tmp");
    // Created here so that code which writes a recording into the temporary directory finds it in
    // place.
    std::filesystem::create_directories(folder / "tmp");
    return config;
}

} // namespace voxlet::test
