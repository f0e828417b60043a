#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet::app::test {
namespace {

using Feature = AudioEngineFeature;

TEST(AudioEngineFeatureDescribe, StateAndActionsPrintEveryField) {
    Feature::State state;
    state.status = AudioEngineState::makeFailed("No input");
    state.currentSpeechText = "Hello";
    const std::string text = describe(state);
    EXPECT_NE(text.find("status: AudioEngineState.failed(\"No input\")"), std::string::npos) << text;
    EXPECT_NE(text.find("currentSpeechText: \"Hello\""), std::string::npos) << text;
    EXPECT_NE(text.find("currentPlaySpeed: 1.05"), std::string::npos) << text;

    const std::string action =
        describe(Feature::view(Feature::View::SpeakTriggered{"Hi", "F1", std::nullopt, VTraceContext{"t-1"}}));
    EXPECT_NE(action.find("voiceID: \"F1\""), std::string::npos) << action;
    EXPECT_NE(action.find("traceID: \"t-1\""), std::string::npos) << action;
}

} // namespace
} // namespace voxlet::app::test
