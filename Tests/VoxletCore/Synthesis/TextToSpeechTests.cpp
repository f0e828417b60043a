#include "VoxletCore/Synthesis/TextToSpeech.hpp"

#include "Concurrency/BlockingWait.hpp"
#include "VoxletCore/Extensions/DecodingError.hpp"
#include "VoxletCore/Onnx/detail/OnnxRuntime.hpp"
#include "VoxletCore/Synthesis/SupertonicConfig.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>

namespace voxlet {
namespace {

using concurrency::blockingWait;

// sample_rate 8000, base_chunk_size 4, chunk_compress_factor 2, latent_dim 3:
// frames of 8 samples, 6 latent channels (the vocoder fixture's frame size).
const char* const tinyConfig =
    R"({"ae": {"sample_rate": 8000, "base_chunk_size": 4, "extra": 1},
        "ttl": {"chunk_compress_factor": 2, "latent_dim": 3, "more": [1]}, "other": {}})";

// The model files of a folder, each the name of a generated fixture.
struct ModelFiles {
    std::string durationPredictor = "supertonic-duration-predictor.onnx";
    std::string textEncoder = "supertonic-text-encoder.onnx";
    std::string vectorEstimator = "supertonic-vector-estimator.onnx";
    std::string vocoder = "supertonic-vocoder.onnx";
};

// A model folder of the tiny fixtures; the indexer maps scalar v to id v for
// the first 0x3000 scalars.
std::string modelFolder(const ModelFiles& files = {}, const std::string& config = tinyConfig) {
    const auto folder = test::freshFolder();
    std::ofstream(folder / "tts.json") << config;
    std::ofstream indexer(folder / "unicode_indexer.json");
    indexer << "[";
    for (int v = 0; v < 0x3000; ++v) indexer << (v ? "," : "") << v;
    indexer << "]";
    indexer.close();
    std::filesystem::copy_file(test::fixture(files.durationPredictor), folder / "duration_predictor.onnx");
    std::filesystem::copy_file(test::fixture(files.textEncoder), folder / "text_encoder.onnx");
    std::filesystem::copy_file(test::fixture(files.vectorEstimator), folder / "vector_estimator.onnx");
    std::filesystem::copy_file(test::fixture(files.vocoder), folder / "vocoder.onnx");
    return folder.string();
}

std::shared_ptr<TextToSpeech> load(const std::string& folder) {
    return loadTextToSpeech(folder, false, OnnxEnvironment::shared().getEnv());
}

Style tinyStyle() {
    return Style(OrtFloatTensor({1, 2, 3, 4, 5, 6}, {1, 2, 3}), OrtFloatTensor({0.5F, -0.25F}, {1, 2, 1}));
}

TTSResult speak(TextToSpeech& tts, const std::string& text, std::int64_t steps, float speed = 1,
                const std::string& lang = "en") {
    return blockingWait(tts.infer(text, tinyStyle(), steps, speed, 0.3F, lang));
}

// The duration the fixture predicts: 0.05 s per token of the encoded text.
float predictedDuration(const TextToSpeech& tts, const std::string& text, float speed = 1) {
    const auto encoded = tts.textProcessor().call({text}, {"en"});
    return static_cast<float>(encoded.textIds[0].size()) * 0.05F / speed;
}

struct Failure {
    std::string domain;
    int code = 0;
    std::string description;
};

template <class Body>
Failure failureOf(Body&& body) {
    try {
        body();
    } catch (const Error& error) {
        return {error.domain(), error.code(), error.description()};
    }
    ADD_FAILURE() << "no error";
    return {};
}

class TextToSpeechTests : public testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = modelFolder(); }
    static std::string folder_;
};
std::string TextToSpeechTests::folder_;

TEST_F(TextToSpeechTests, EveryStepRunsAndTheWaveformIsCutToThePredictedDuration) {
    const auto tts = load(folder_);
    EXPECT_EQ(tts->sampleRate(), 8000);
    EXPECT_EQ(blockingWait(tts->lastEffectiveTotalStep()), 0);
    for (const std::int64_t steps : {2, 8, 10}) {
        const auto result = speak(*tts, "Hello world.", steps);
        const float duration = predictedDuration(*tts, "Hello world.");
        EXPECT_FLOAT_EQ(result.duration, duration);
        ASSERT_EQ(result.wav.size(), static_cast<std::size_t>(static_cast<std::int64_t>(duration * 8000.0F))) << steps;
        for (const float sample : result.wav) ASSERT_EQ(sample, static_cast<float>(steps)) << steps;
        EXPECT_EQ(blockingWait(tts->lastEffectiveTotalStep()), steps);
    }
}

TEST_F(TextToSpeechTests, StepCountsAreClampedToTwoThroughTwelve) {
    const auto tts = load(folder_);
    const std::map<std::int64_t, std::int64_t> cases{{0, 2}, {1, 2}, {12, 12}, {50, 12}};
    for (const auto& [requested, effective] : cases) {
        const auto result = speak(*tts, "Hi.", requested);
        ASSERT_FALSE(result.wav.empty());
        EXPECT_EQ(result.wav.front(), static_cast<float>(effective)) << requested;
        EXPECT_EQ(blockingWait(tts->lastEffectiveTotalStep()), effective) << requested;
    }
}

TEST_F(TextToSpeechTests, SpeedDividesThePredictedDuration) {
    const auto tts = load(folder_);
    const std::string text = "A somewhat longer sentence to speak.";
    for (const float speed : {0.5F, 1.0F, 2.0F}) {
        const auto result = speak(*tts, text, 2, speed);
        const float duration = predictedDuration(*tts, text, speed);
        EXPECT_FLOAT_EQ(result.duration, duration) << speed;
        EXPECT_EQ(result.wav.size(), static_cast<std::size_t>(static_cast<std::int64_t>(duration * 8000.0F))) << speed;
    }
}

TEST_F(TextToSpeechTests, LanguageCodesAreNormalisedBeforeEncoding) {
    const auto tts = load(folder_);
    const float duration = predictedDuration(*tts, "Hello.");
    for (const std::string lang : {" EN ", "xx", "en"}) {
        EXPECT_FLOAT_EQ(speak(*tts, "Hello.", 2, 1, lang).duration, duration) << lang;
    }
}

TEST_F(TextToSpeechTests, InvalidSpeedsAreRefusedBeforeAnyModelRuns) {
    const auto tts = load(folder_);
    speak(*tts, "Hi.", 5);
    const std::map<float, std::string> cases{{0.0F, "Invalid synthesis speed: 0.0"},
                                             {-1.0F, "Invalid synthesis speed: -1.0"},
                                             {std::numeric_limits<float>::infinity(), "Invalid synthesis speed: inf"}};
    for (const auto& [speed, text] : cases) {
        const auto failure = failureOf([&, speed = speed] { speak(*tts, "Hi.", 8, speed); });
        EXPECT_EQ(failure.domain, "TTS");
        EXPECT_EQ(failure.code, 13);
        EXPECT_EQ(failure.description, text);
    }
    const auto nan = failureOf([&] { speak(*tts, "Hi.", 8, std::nanf("")); });
    EXPECT_EQ(nan.code, 13);
    EXPECT_EQ(nan.description, "Invalid synthesis speed: nan");
    EXPECT_EQ(blockingWait(tts->lastEffectiveTotalStep()), 5);
}

TEST_F(TextToSpeechTests, AnInferActionReplacesEveryCheckAndEveryModel) {
    const auto tts = load(folder_);
    auto action = []() -> concurrency::Task<TTSResult> { co_return TTSResult{{0.25F, 0.5F}, 1.5F}; };
    tts->setInferAction(action);
    const auto result = speak(*tts, "", 50, std::nanf(""));
    EXPECT_EQ(result.wav, (std::vector<float>{0.25F, 0.5F}));
    EXPECT_EQ(result.duration, 1.5F);
    EXPECT_EQ(blockingWait(tts->lastEffectiveTotalStep()), 0);
    tts->setInferAction({});
    EXPECT_EQ(speak(*tts, "Hi.", 3).wav.front(), 3.0F);
}

TEST(TextToSpeechFailureTests, BrokenModelsFailWithTheirCodes) {
    struct Case {
        ModelFiles files;
        int code;
        std::string description;
    };
    const auto with = [](auto member, const char* name) {
        ModelFiles files;
        files.*member = name;
        return files;
    };
    const std::vector<Case> cases{
        {with(&ModelFiles::durationPredictor, "supertonic-duration-predictor-misnamed.onnx"), 2,
         "Failed to get duration output"},
        {with(&ModelFiles::textEncoder, "supertonic-text-encoder-misnamed.onnx"), 3, "Failed to get text_emb output"},
        {with(&ModelFiles::vectorEstimator, "supertonic-vector-estimator-misnamed.onnx"), 4,
         "Failed to get denoised_latent output"},
        {with(&ModelFiles::vocoder, "supertonic-vocoder-misnamed.onnx"), 5, "Failed to get wav_tts output"},
        {with(&ModelFiles::durationPredictor, "supertonic-duration-predictor-two.onnx"), 6,
         "Duration count mismatch: expected 1, got 2"},
    };
    for (const auto& c : cases) {
        const auto tts = load(modelFolder(c.files));
        const auto failure = failureOf([&] { speak(*tts, "Hi.", 2); });
        EXPECT_EQ(failure.domain, "TTS") << c.description;
        EXPECT_EQ(failure.code, c.code) << c.description;
        EXPECT_EQ(failure.description, c.description);
        // A failed call leaves the synthesiser usable: the same failure again.
        EXPECT_EQ(failureOf([&] { speak(*tts, "Hi.", 2); }).code, c.code);
    }
}

TEST(TextToSpeechFailureTests, AShortDenoisedLatentIsASizeMismatch) {
    ModelFiles files;
    files.vectorEstimator = "supertonic-vector-estimator-short.onnx";
    const auto tts = load(modelFolder(files));
    const auto failure = failureOf([&] { speak(*tts, "Hi.", 2); });
    EXPECT_EQ(failure.code, 13);
    EXPECT_TRUE(failure.description.starts_with("Denoised latent size mismatch: expected ")) << failure.description;
}

TEST(TextToSpeechFailureTests, AnInfinitePredictedDurationIsSilence) {
    ModelFiles files;
    files.durationPredictor = "supertonic-duration-predictor-infinite.onnx";
    const auto tts = load(modelFolder(files));
    const auto result = speak(*tts, "Hi.", 2);
    EXPECT_EQ(result.duration, 0.0F);
    EXPECT_TRUE(result.wav.empty());
}

TEST(TextToSpeechFailureTests, AHugePredictedDurationIsRefusedBeforeTheLatentIsSized) {
    ModelFiles files;
    files.durationPredictor = "supertonic-duration-predictor-huge.onnx";
    const auto tts = load(modelFolder(files));
    // 1000 s per token: well beyond the limit, and a latent of that length
    // would be gigabytes.
    const auto failure = failureOf([&] { speak(*tts, "Hi there.", 2); });
    EXPECT_EQ(failure.domain, "TTS");
    EXPECT_EQ(failure.code, 14);
    EXPECT_TRUE(failure.description.starts_with("Predicted duration out of range: ")) << failure.description;
    // Speed brings a duration back within range only when it really is.
    EXPECT_NO_THROW(speak(*tts, "Hi there.", 2, 1e6F));
}

TEST(TextToSpeechLoadTests, TheGpuIsRefused) {
    const auto failure = failureOf([] { loadTextToSpeech(modelFolder(), true, OnnxEnvironment::shared().getEnv()); });
    EXPECT_EQ(failure.domain, "TTS");
    EXPECT_EQ(failure.code, 1);
    EXPECT_EQ(failure.description, "GPU mode is not supported yet");
}

TEST(TextToSpeechLoadTests, ConfigurationNumbersMustBePositiveAndFit) {
    const auto config = [](const std::string& rate, const std::string& base, const std::string& compress,
                           const std::string& dim) {
        return R"({"ae": {"sample_rate": )" + rate + R"(, "base_chunk_size": )" + base +
               R"(}, "ttl": {"chunk_compress_factor": )" + compress + R"(, "latent_dim": )" + dim + "}}";
    };
    EXPECT_EQ(SupertonicConfig::decode(config("44100", "512", "6", "24")).frameSize(), 3072);
    EXPECT_EQ(SupertonicConfig::decode(config("44100", "512", "6", "24")).latentChannels(), 144);
    const std::vector<std::string> refused{
        config("0", "4", "2", "3"),           config("-8000", "4", "2", "3"),
        config("8000", "0", "2", "3"),        config("8000", "4", "-2", "3"),
        config("8000", "4", "2", "0"),        config("8000000000000", "4", "2", "3"),
        config("8000", "1048576", "2", "3"),  config("8000", "4", "65536", "2"),
        config("8000", "4611686018427387904", "4", "3"),
        config("8000", "4", "2", "1.5"),      R"({"ae": {"sample_rate": 8000, "base_chunk_size": 4},
                                                  "ttl": {"chunk_compress_factor": 2}})",
    };
    for (const auto& text : refused) {
        EXPECT_THROW(SupertonicConfig::decode(text), DecodingError) << text;
        const auto failure = failureOf([&] { load(modelFolder({}, text)); });
        EXPECT_FALSE(failure.description.empty()) << text;
    }
}

TEST(TextToSpeechLoadTests, MissingFilesFailTheLoad) {
    const auto folder = std::filesystem::path(modelFolder());
    std::filesystem::remove(folder / "unicode_indexer.json");
    EXPECT_ANY_THROW(load(folder.string()));
    std::ofstream(folder / "unicode_indexer.json") << R"({"not": "an array"})";
    EXPECT_THROW(load(folder.string()), DecodingError);
    std::ofstream(folder / "unicode_indexer.json") << "[1, 2, 3]";
    EXPECT_NO_THROW(load(folder.string()));
    std::filesystem::remove(folder / "vector_estimator.onnx");
    EXPECT_THROW(load(folder.string()), Error);
}

} // namespace
} // namespace voxlet
