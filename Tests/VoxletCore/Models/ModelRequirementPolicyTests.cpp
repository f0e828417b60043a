#include "VoxletCore/Models/ModelRequirementPolicy.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>

namespace voxlet {
namespace {

const std::vector<std::string> supertonic{
    "models/supertonic/onnx/text_encoder.onnx",     "models/supertonic/onnx/duration_predictor.onnx",
    "models/supertonic/onnx/vector_estimator.onnx", "models/supertonic/onnx/vocoder.onnx",
    "models/supertonic/onnx/tts.json",              "models/supertonic/onnx/unicode_indexer.json",
};
const std::vector<std::string> parakeet{
    "models/parakeet/vocab.txt",
    "models/parakeet/nemo128.onnx",
    "models/parakeet/encoder-model.int8.onnx",
    "models/parakeet/decoder_joint-model.int8.onnx",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ModelRequirementPolicyTests, EngineIsWhisperOnlyForTheExactText) {
    for (const char* raw : {"Whisper", "parakeet", "", "whisper ", "x"}) {
        SCOPED_TRACE(raw);
        const auto policy = ModelRequirementPolicy::make(raw, "base", WhisperModel::allModels(), {}, true);
        EXPECT_EQ(policy.engine, TranscriptionEngineType::parakeet);
        EXPECT_FALSE(policy.includeWhisperCoreML);
        EXPECT_EQ(policy.whisperModel, WhisperModel::model("base")) << "the size is resolved for either engine";
        EXPECT_EQ(policy.requiredOnDiskPaths(), concat(supertonic, parakeet));
        EXPECT_EQ(policy.whisperCoreMLZipPath(), std::nullopt);
    }
    const auto whisper = ModelRequirementPolicy::make("whisper", "base", WhisperModel::allModels(), {"M1"}, true);
    EXPECT_EQ(whisper.engine, TranscriptionEngineType::whisper);
    EXPECT_TRUE(whisper.includeWhisperCoreML);
    EXPECT_EQ(whisper.requiredOnDiskPaths(),
              concat(supertonic, {"models/supertonic/voice_styles/M1.json", "models/whisper/ggml-base.bin"}));
    EXPECT_EQ(whisper.whisperCoreMLZipPath(), "models/whisper/ggml-base-encoder.mlmodelc.zip");
}

TEST(ModelRequirementPolicyTests, UnknownWhisperSizeCanNeverBeReady) {
    const auto policy = ModelRequirementPolicy::make("whisper", "huge", WhisperModel::allModels(), {}, true);
    EXPECT_FALSE(policy.whisperModel);
    EXPECT_EQ(policy.requiredOnDiskPaths().back(), "__unresolvable_model_requirement__");
    EXPECT_EQ(policy.whisperCoreMLZipPath(), std::nullopt);
    EXPECT_FALSE(policy.isReady([](const std::string& path) {
        return path != "__unresolvable_model_requirement__";
    }));
}

TEST(ModelRequirementPolicyTests, VoicesKeepTheirOrderAndDuplicates) {
    const auto none = ModelRequirementPolicy::make("parakeet", "", {}, {}, false);
    EXPECT_EQ(none.requiredOnDiskPaths(), concat(supertonic, parakeet));

    const auto voices = ModelRequirementPolicy::make("parakeet", "", {}, {"M2", "F1", "M2"}, false);
    EXPECT_EQ(voices.requiredOnDiskPaths(),
              concat(concat(supertonic, {"models/supertonic/voice_styles/M2.json", "models/supertonic/voice_styles/F1.json",
                                         "models/supertonic/voice_styles/M2.json"}),
                     parakeet));
    EXPECT_EQ(ModelRequirementPolicy::voiceStylePath("M1"), "models/supertonic/voice_styles/M1.json");
}

TEST(ModelRequirementPolicyTests, ReadinessStopsAtTheFirstMissingFile) {
    const auto policy = ModelRequirementPolicy::make("parakeet", "", {}, {"F1"}, false);
    std::vector<std::string> asked;
    const bool ready = policy.isReady([&](const std::string& path) {
        asked.push_back(path);
        return path != supertonic[2];
    });
    EXPECT_FALSE(ready);
    EXPECT_EQ(asked, std::vector<std::string>(supertonic.begin(), supertonic.begin() + 3));
}

TEST(ModelRequirementPolicyTests, CoreMLReadinessAcceptsTheDisabledEncoder) {
    const auto policy = ModelRequirementPolicy::make("whisper", "small", WhisperModel::allModels(), {}, true);
    const std::string encoder = "models/whisper/ggml-small-encoder.mlmodelc";
    struct Case {
        std::set<std::string> encoders;
        bool ready;
    };
    const Case cases[] = {
        {{encoder}, true},
        {{encoder + ".disabled"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        const bool ready = policy.isReady([&](const std::string& path) {
            asked.push_back(path);
            return path.find("mlmodelc") == std::string::npos || c.encoders.count(path) > 0;
        });
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(asked[supertonic.size() + 1], encoder);
    }

    const auto withoutCoreML = ModelRequirementPolicy::make("whisper", "small", WhisperModel::allModels(), {}, false);
    EXPECT_TRUE(withoutCoreML.isReady([](const std::string& path) { return path.find("mlmodelc") == std::string::npos; }));
}

TEST(ModelRequirementPolicyTests, APolicyBuiltByHandThatAsksForTheEncoderWaitsForItsFolder) {
    // Built without make(): the field alone decides whether the encoder is
    // needed, whatever the engine.
    const ModelRequirementPolicy policy{TranscriptionEngineType::parakeet, WhisperModel::model("tiny"), {"F2"}, true};
    EXPECT_EQ(policy.whisperCoreMLZipPath(), "models/whisper/ggml-tiny-encoder.mlmodelc.zip");
    const std::string folder = "models/whisper/ggml-tiny-encoder.mlmodelc";
    auto allBut = [](std::vector<std::string> missing) {
        return [missing](const std::string& path) {
            return std::find(missing.begin(), missing.end(), path) == missing.end();
        };
    };
    EXPECT_TRUE(policy.isReady(allBut({})));
    EXPECT_TRUE(policy.isReady(allBut({folder}))) << "the disabled twin stands in for the folder";
    EXPECT_FALSE(policy.isReady(allBut({folder, folder + ".disabled"})));
    EXPECT_FALSE(policy.isReady(allBut({ModelRequirementPolicy::voiceStylePath("F2")})));

    ModelRequirementPolicy without = policy;
    without.includeWhisperCoreML = false;
    EXPECT_EQ(without.whisperCoreMLZipPath(), std::nullopt);
    EXPECT_TRUE(without.isReady(allBut({folder, folder + ".disabled"})));
}

} // namespace
} // namespace voxlet
