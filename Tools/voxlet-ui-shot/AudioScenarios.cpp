// The Audio page in fixture states, over a store that holds its state and
// does nothing with what the page sends.
#include "Scenarios.hpp"

#include "Voxlet/Logic/Audio/AudioFeature.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/UI/Audio/AudioSettingsView.hpp"

namespace voxlet::tools {

namespace {

using namespace voxlet::app;
using State = AudioFeature::State;

std::unique_ptr<QWidget> page(State state) {
    AudioSettingsView::AudioStore store(
        std::move(state), [](State&, const AudioFeature::Action&) { return Effect<AudioFeature::Action>::none(); });
    auto view = std::make_unique<AudioSettingsView>(store);
    view->setFixedSize(520, 640); // the gallery's page width, the whole form
    return view;
}

State devices() {
    State state;
    state.outputDevices = {{2, "Built-in Audio Analog Stereo", false, true, "Built-in"},
                           {4, "HDMI / DisplayPort", false, true, "HDMI"},
                           {6, "USB Headset", false, true, "USB"},
                           {8, "Bluetooth Speaker", false, true, "Bluetooth"}};
    state.inputDevices = {{1, "Built-in Audio Analog Stereo", true, false, "Built-in"},
                          {5, "USB Headset Microphone", true, false, "USB"}};
    state.defaultOutputID = 6;
    state.defaultInputID = 1;
    return state;
}

} // namespace

std::vector<Scenario> audioScenarios() {
    return {
        {"audio-outputs", "The Audio page on its output list, the USB headset checked, ducking on",
         [] { return page(devices()); }, {}},
        {"audio-inputs-ducking-off", "The Audio page on its input list, the built-in microphone checked, ducking off",
         [] {
             auto state = devices();
             state.selectedTab = 1;
             state.isInterruptionEnabled = false;
             return page(std::move(state));
         },
         {}},
        {"audio-no-devices", "The Audio page before any device was read", [] { return page(State{}); }, {}},
    };
}

} // namespace voxlet::tools
