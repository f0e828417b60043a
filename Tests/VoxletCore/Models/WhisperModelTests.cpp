#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/ModelsBaseURL.hpp"
#include "VoxletCore/Models/ParakeetModel.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Extensions/DecodingError.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace voxlet {
namespace {

TEST(WhisperModelTests, CatalogueHoldsTheSevenSizesInOrderWithTheirTables) {
    struct Row {
        const char* name;
        const char* displayName;
        std::int64_t binary;
        std::int64_t coreML;
    };
    const Row rows[] = {
        {"tiny", "Tiny", 77691713, 14906854},
        {"base", "Base", 147951465, 37721637},
        {"small", "Small", 487601967, 162711884},
        {"medium", "Medium", 1533763059, 567271161},
        {"large-v2", "Large v2", 3094623691, 1274753256},
        {"large-v3", "Large v3", 3095033483, 1275121903},
        {"large-v3-turbo", "Large v3 Turbo", 1624555275, 1275122005},
    };
    const auto& models = WhisperModel::allModels();
    ASSERT_EQ(models.size(), std::size(rows));
    for (std::size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(models[i].name, rows[i].name);
        EXPECT_EQ(models[i].filename, std::string("models/whisper/ggml-") + rows[i].name + ".bin");
        EXPECT_EQ(models[i].displayName(), rows[i].displayName);
        EXPECT_EQ(models[i].downloadSizeBytes(), rows[i].binary);
        EXPECT_EQ(models[i].coreMLDownloadSizeBytes(), rows[i].coreML);
    }
    EXPECT_EQ(Constants::Models::whisperBinarySizes().size(), 7u);
    EXPECT_EQ(Constants::Models::whisperCoreMLSizes().size(), 7u);
}

TEST(WhisperModelTests, LookupIsExactAndCaseSensitive) {
    EXPECT_FALSE(WhisperModel::model("Tiny"));
    EXPECT_FALSE(WhisperModel::model("tiny "));
    EXPECT_FALSE(WhisperModel::model(""));
    const auto turbo = WhisperModel::model("large-v3-turbo");
    ASSERT_TRUE(turbo);
    EXPECT_EQ(*turbo, WhisperModel::allModels()[6]);
}

TEST(WhisperModelTests, NamesOutsideTheCatalogueAreCapitalisedAndHaveNoSizes) {
    const WhisperModel custom{"distil-large", "models/whisper/ggml-distil-large.bin"};
    EXPECT_EQ(custom.displayName(), "Distil-Large");
    EXPECT_EQ(WhisperModel({"MEDIUM.EN", "x.bin"}).displayName(), "Medium.En");
    EXPECT_FALSE(custom.downloadSizeBytes());
    EXPECT_EQ(custom.approximateDownloadBytes(true), 0);
}

TEST(WhisperModelTests, ApproximateDownloadAddsTheEncoderOnlyWhenAsked) {
    const auto turbo = *WhisperModel::model("large-v3-turbo");
    EXPECT_EQ(turbo.approximateDownloadBytes(true), 1624555275LL + 1275122005LL);
    EXPECT_EQ(turbo.approximateDownloadBytes(false), 1624555275LL);
}

TEST(WhisperModelTests, EncoderNamesReplaceEveryBinOccurrence) {
    EXPECT_EQ(WhisperModel::model("large-v2")->coreMLEncoderZip(), "models/whisper/ggml-large-v2-encoder.mlmodelc.zip");
    EXPECT_EQ(WhisperModel::model("tiny")->coreMLEncoderFolder(), "models/whisper/ggml-tiny-encoder.mlmodelc");
    const WhisperModel odd{"odd", "models/x.bin/ggml-odd.bin"};
    EXPECT_EQ(odd.coreMLEncoderFolder(), "models/x-encoder.mlmodelc/ggml-odd-encoder.mlmodelc");
}

TEST(WhisperModelTests, EncoderPresenceAcceptsTheDisabledTwinButLoadedDoesNot) {
    const auto base = *WhisperModel::model("base");
    const std::filesystem::path modelsDir = "/m";
    std::set<std::filesystem::path> existing{"/m/models/whisper/ggml-base-encoder.mlmodelc.disabled"};
    std::vector<std::filesystem::path> asked;
    FileExistence fileExists = [&](const std::filesystem::path& path) {
        asked.push_back(path);
        return existing.count(path) > 0;
    };
    EXPECT_TRUE(base.encoderAssetPresent(modelsDir, fileExists));
    EXPECT_FALSE(base.neuralEncoderLoaded(modelsDir, fileExists));

    existing = {"/m/models/whisper/ggml-base-encoder.mlmodelc"};
    asked.clear();
    EXPECT_TRUE(base.encoderAssetPresent(modelsDir, fileExists));
    EXPECT_EQ(asked.size(), 1u) << "the disabled twin is asked only when the active folder is missing";
    EXPECT_TRUE(WhisperModel::neuralEncoderLoaded("base", modelsDir, fileExists));
    EXPECT_FALSE(WhisperModel::neuralEncoderLoaded("Base", modelsDir, fileExists));
}

TEST(WhisperModelTests, StaticEncoderCheckUsesTheRealDiskByDefault) {
    const auto modelsDir = test::freshFolder();
    EXPECT_FALSE(WhisperModel::neuralEncoderLoaded("small", modelsDir));
    std::filesystem::create_directories(modelsDir / "models/whisper/ggml-small-encoder.mlmodelc");
    EXPECT_TRUE(WhisperModel::neuralEncoderLoaded("small", modelsDir));
}

TEST(WhisperModelTests, PrimingNeedsBothTheSettingAndTheAsset) {
    EXPECT_TRUE(WhisperModel::shouldPrimeNeuralEncoder(true, true));
    EXPECT_FALSE(WhisperModel::shouldPrimeNeuralEncoder(true, false));
    EXPECT_FALSE(WhisperModel::shouldPrimeNeuralEncoder(false, true));
}

TEST(WhisperModelTests, JsonFormRoundTripsAndRequiresBothKeys) {
    const auto tiny = *WhisperModel::model("tiny");
    EXPECT_EQ(WhisperModel::decode(tiny.encode()), tiny);
    EXPECT_THROW(WhisperModel::decode(R"({"name":"tiny"})"), DecodingError);
    EXPECT_THROW(WhisperModel::decode(R"({"name":"tiny","filename":3})"), DecodingError);
}

TEST(ParakeetModelTests, CatalogueEntryAndItsJsonForm) {
    const auto& models = ParakeetModel::allModels();
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "parakeet-v3");
    EXPECT_EQ(models[0].displayName(), "Parakeet V3");
    const std::vector<std::string> languages{"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                             "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                             "ro", "ru", "sk", "sl", "es", "sv", "uk"};
    EXPECT_EQ(models[0].languages, languages);
    EXPECT_EQ(ParakeetModel::decode(models[0].encode()), models[0]);
    EXPECT_NE(ParakeetModel::decode(R"({"name":"parakeet-v3","languages":["en"]})"), models[0]);
}

TEST(ModelsBaseURLTests, TheEnvironmentOverridesTheConstant) {
    ::unsetenv(modelsBaseURLEnvironmentVariable);
    EXPECT_EQ(modelsBaseURL(), Constants::Models::modelsDatasetBaseURL);
    EXPECT_EQ(modelsBaseURL().back(), '/');
    ::setenv(modelsBaseURLEnvironmentVariable, "http://127.0.0.1:9/m/", 1);
    EXPECT_EQ(modelsBaseURL(), "http://127.0.0.1:9/m/");
    ::setenv(modelsBaseURLEnvironmentVariable, "", 1);
    EXPECT_EQ(modelsBaseURL(), Constants::Models::modelsDatasetBaseURL);
    ::unsetenv(modelsBaseURLEnvironmentVariable);
}

} // namespace
} // namespace voxlet
