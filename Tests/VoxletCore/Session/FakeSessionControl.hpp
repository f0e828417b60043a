#pragma once

#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace voxlet::test {

// The rest of the voice session as one part sees it: every call written
// down in order; a state is published on the shared state, as the session
// does, and handed to `onState` (the recorder's marker listens there).
class FakeSessionControl final : public AudioEngineSessionControl {
public:
    explicit FakeSessionControl(AudioEngineSharedState& shared) : shared_(shared) {}

    std::vector<std::string> calls;
    std::filesystem::path recording;
    std::function<void(const AudioEngineState&)> onState;
    std::function<void()> onStop;

    void setState(AudioEngineState state) override {
        calls.push_back("setState " + state.description());
        shared_.publish(state);
        if (onState) onState(state);
    }
    void stop() override {
        calls.push_back("stop");
        if (onStop) onStop();
    }
    void teardownEngine() override { calls.push_back("teardownEngine"); }
    void setDuckingEnabled(bool enabled, bool forceInputNode) override {
        calls.push_back(std::string("setDuckingEnabled ") + (enabled ? "on" : "off") + (forceInputNode ? " input" : ""));
    }
    void stopPlayback() override { calls.push_back("stopPlayback"); }
    void stopCapture(bool invalidateStartup) override {
        calls.push_back(std::string("stopCapture") + (invalidateStartup ? " invalidating" : ""));
    }
    std::filesystem::path recordingURL() const override { return recording; }

    int count(const std::string& call) const {
        int n = 0;
        for (const auto& each : calls) n += each == call;
        return n;
    }

private:
    AudioEngineSharedState& shared_;
};

} // namespace voxlet::test
