#include "VoxletCore/Models/WhisperPrewarmer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet {
namespace {

// A stand-in that records what the model store would ask of it.
class RecordingPrewarmer final : public WhisperPrewarmer {
public:
    struct Call {
        std::string modelID;
        bool hadConfig;
        std::optional<std::filesystem::path> binary;
    };
    std::vector<Call> prewarms;
    int stops = 0;

    void prewarm(const std::string& modelID, std::shared_ptr<Config> appConfig,
                 std::optional<std::filesystem::path> whisperBinaryPathOverride) override {
        prewarms.push_back({modelID, appConfig != nullptr, std::move(whisperBinaryPathOverride)});
    }
    void stop() override { ++stops; }
};

TEST(WhisperPrewarmerTests, AStandInTakesTheCallsMadeThroughTheInterface) {
    auto recording = std::make_unique<RecordingPrewarmer>();
    RecordingPrewarmer& calls = *recording;
    std::unique_ptr<WhisperPrewarmer> held = std::move(recording);

    held->prewarm("base");
    held->prewarm("tiny", nullptr, std::filesystem::path("/opt/whisper"));
    held->stop();

    ASSERT_EQ(calls.prewarms.size(), 2u);
    EXPECT_EQ(calls.prewarms[0].modelID, "base");
    EXPECT_FALSE(calls.prewarms[0].hadConfig);
    EXPECT_FALSE(calls.prewarms[0].binary.has_value()) << "the interface's default is no override";
    EXPECT_EQ(calls.prewarms[1].modelID, "tiny");
    EXPECT_EQ(calls.prewarms[1].binary, std::filesystem::path("/opt/whisper"));
    EXPECT_EQ(calls.stops, 1);
}

} // namespace
} // namespace voxlet
