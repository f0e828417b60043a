#include "VoxletCore/Extensions/DecodingError.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Models/VoiceStyleData.hpp"
#include "VoxletCore/Onnx/detail/OrtTensorValue.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace voxlet {
namespace {

const char* const styleJSON = R"({
  "style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32", "extra": true},
  "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "anything at all"},
  "metadata": {"ignored": [1, 2]}
})";

std::string withComponent(const std::string& ttl) {
    return R"({"style_ttl": )" + ttl + R"(, "style_dp": {"data": [[[1]]], "dims": [1, 1, 1], "type": "f"}})";
}

int errorCode(const std::function<void()>& body, const char* domain) {
    try {
        body();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), domain) << error.description();
        return error.code();
    }
    ADD_FAILURE() << "no error";
    return -1;
}

TEST(VoiceStyleTests, ValuesAreFlattenedOuterFirstIntoTensorsOfTheGivenShape) {
    const auto style = VoiceStyle::parse(styleJSON, "X1");
    EXPECT_EQ(style.name, "X1");
    const std::vector<float> ttl{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::vector<float>(style.styleTTL.values().begin(), style.styleTTL.values().end()), ttl);
    EXPECT_EQ(style.styleTTL.shape(), (std::vector<std::int64_t>{1, 2, 3}));

    // What onnxruntime itself sees.
    const auto info = detail::ortValue(style.styleTTL).GetTensorTypeAndShapeInfo();
    EXPECT_EQ(info.GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    EXPECT_EQ(info.GetShape(), (std::vector<std::int64_t>{1, 2, 3}));
    const float* data = detail::ortValue(style.styleTTL).GetTensorData<float>();
    EXPECT_EQ(std::vector<float>(data, data + 6), ttl);

    const auto dpInfo = detail::ortValue(style.styleDP).GetTensorTypeAndShapeInfo();
    EXPECT_EQ(dpInfo.GetShape(), (std::vector<std::int64_t>{1, 2, 1}));
    EXPECT_EQ(detail::ortValue(style.styleDP).GetTensorData<float>()[1], -0.25f);
}

TEST(VoiceStyleTests, StyleSharesTheTensorsAndOutlivesTheVoice) {
    std::optional<Style> style;
    const float* buffer = nullptr;
    {
        const auto voice = VoiceStyle::parse(styleJSON, "X1");
        buffer = detail::ortValue(voice.styleTTL).GetTensorData<float>();
        style.emplace(voice.ortStyle());
    }
    EXPECT_EQ(detail::ortValue(style->ttl()).GetTensorData<float>(), buffer) << "the tensor is shared, not copied";
    EXPECT_EQ(style->ttl().values()[5], 6.0f);
    EXPECT_EQ(style->durationPredictor().shape(), (std::vector<std::int64_t>{1, 2, 1}));
}

TEST(VoiceStyleTests, ShapesThatDoNotFitTheValuesAreRefused) {
    const char* components[] = {
        R"({"data": [[[1, 2, 3]]], "dims": [1, 2, 3], "type": "f"})",          // more asked than held
        R"({"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 1, 3], "type": "f"})", // fewer asked than held
        R"({"data": [[[1, 2, 3], [4, 5]]], "dims": [1, 1, 5], "type": "f"})",    // ragged innermost arrays
        R"({"data": [[[1], [2]], [[3]]], "dims": [3], "type": "f"})",            // ragged rows
        R"({"data": [[[1]]], "dims": [-1, -1], "type": "f"})",
        R"({"data": [[[1]]], "dims": [4294967296, 4294967296, 2], "type": "f"})", // product overflows
    };
    for (const char* component : components) {
        SCOPED_TRACE(component);
        EXPECT_EQ(errorCode([&] { VoiceStyle::parse(withComponent(component), "X1"); }, "VoiceStyle"), 3);
    }
}

TEST(VoiceStyleTests, MissingOrMistypedMembersFailDecoding) {
    const std::string cases[] = {
        R"({"style_ttl": {"data": [[[1]]], "dims": [1, 1, 1], "type": "f"}})",
        withComponent(R"({"data": [[[1]]], "dims": [1, 1, 1]})"),
        withComponent(R"({"data": [[[1]]], "type": "f"})"),
        withComponent(R"({"dims": [1], "type": "f"})"),
        withComponent(R"({"data": [[1]], "dims": [1, 1], "type": "f"})"),
        withComponent(R"({"data": [[["1"]]], "dims": [1, 1, 1], "type": "f"})"),
        withComponent(R"({"data": [[[1]]], "dims": [1.5], "type": "f"})"),
        withComponent(R"({"data": [[[1e300]]], "dims": [1, 1, 1], "type": "f"})"),
        withComponent(R"({"data": [[[1]]], "dims": [1, 1, 1], "type": 3})"),
        R"({"style_ttl": 1, "style_dp": 2})",
        "not json",
    };
    for (const auto& json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THROW(VoiceStyle::parse(json, "X1"), DecodingError);
    }
}

TEST(VoiceStyleTests, DecodedDataRoundTripsThroughItsJsonForm) {
    const auto data = VoiceStyleData::decode(styleJSON);
    EXPECT_EQ(data.styleDP.type, "anything at all");
    EXPECT_EQ(VoiceStyleData::decode(data.encode()), data);
}

// However a file writes the same values, they decode alike: integers or
// fractions, exponents, -0, escaped keys, members in any order, repeated or
// unknown members.
TEST(VoiceStyleTests, EveryWritingOfTheSameValuesDecodesAlike) {
    const VoiceStyleData expected = VoiceStyleData::decode(
        R"({"style_ttl": {"data": [[[1, 0, -0.5]]], "dims": [1, 1, 3], "type": "f"},)"
        R"( "style_dp": {"data": [[[2.5]]], "dims": [1, 1, 1], "type": "g"}})");
    const std::string dp = R"("style_dp": {"data": [[[2.5]]], "dims": [1, 1, 1], "type": "g"})";
    const std::string writings[] = {
        R"({"style_ttl": {"data": [[[1.0, -0, -5e-1]]], "dims": [1, 1, 3], "type": "f"}, )" + dp + "}",
        R"({"style_ttl": {"data": [[[1.00000000000000000000, 0.00000000000000000000, -0.500000000000000000001]]],)"
        R"( "dims": [1, 1, 3], "type": "f"}, )" + dp + "}",
        R"({)" + dp + R"(, "style_ttl": {"type": "f", "dims": [1, 1, 3], "data": [[[1E0, 0.0, -0.50]]]}})",
        R"({"style_ttl": {"data": [[[1, 0, -0.5]]], "dims": [1, 1, 3], "type": "f"}, )" + dp + "}",
        R"({"style_ttl": {"data": [[[9]]], "dims": [1], "type": "x"}, "style_ttl": {"data": [[[1, 0, -0.5]]],)"
        R"( "dims": [1, 1, 3], "type": "f", "extra": [{"a": [null, true]}]}, "meta": {"v": 1}, )" + dp + "}",
    };
    for (const auto& writing : writings) {
        SCOPED_TRACE(writing);
        const auto decoded = VoiceStyleData::decode(writing);
        EXPECT_EQ(decoded, expected);
        EXPECT_EQ(decoded.encode(), expected.encode());
    }
}

class VoiceStyleLoadTests : public testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& contents) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::filesystem::path folder = test::freshFolder();
};

TEST_F(VoiceStyleLoadTests, BuiltInVoiceOfTheWrongSizeIsRefusedBeforeItsJsonIsRead) {
    const auto path = write("F1.json", std::string(420000, 'x'));
    try {
        VoiceStyle::load("F1", path);
        FAIL() << "the outdated file should be refused";
    } catch (const DecodingError&) {
        FAIL() << "the JSON should not have been read";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "VoiceStyle");
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.description(),
                  "Voice style F1 size 420000 does not match Supertonic 3 expected 292046 (outdated non-v3; ~420KB vs ~292KB)");
    }
}

TEST_F(VoiceStyleLoadTests, BuiltInVoiceOfTheExactSizeLoads) {
    std::string json = styleJSON;
    json.resize(292046, ' ');
    const auto style = VoiceStyle::load("F1", write("F1.json", json));
    EXPECT_EQ(style.name, "F1");
    EXPECT_EQ(style.styleTTL.values().size(), 6u);
}

TEST_F(VoiceStyleLoadTests, OtherVoicesLoadWhateverTheirSize) {
    EXPECT_EQ(VoiceStyle::load("custom", write("custom.json", styleJSON)).name, "custom");
    EXPECT_THROW(VoiceStyle::load("custom", write("broken.json", "{")), DecodingError);
}

TEST_F(VoiceStyleLoadTests, FileSystemErrorsPassOnUnchanged) {
    EXPECT_THROW(VoiceStyle::load("M1", folder / "missing.json"), std::filesystem::filesystem_error);
}

TEST_F(VoiceStyleLoadTests, IdsOutsideTheVoiceIdentifierRuleAreMissingVoices) {
    write("custom.json", styleJSON);
    for (const std::string& id : std::vector<std::string>{"", "../custom", "a b", "x/y", std::string(65, 'a'), "caf\xc3\xa9"}) {
        try {
            VoiceStyle::load(id, folder / "custom.json");
            ADD_FAILURE() << "accepted id " << id;
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "VoiceStyle") << id;
            EXPECT_EQ(error.code(), 3) << id;
            EXPECT_EQ(error.description(), "Voice style missing") << id;
        }
    }
    EXPECT_EQ(VoiceStyle::load(std::string(64, 'a'), folder / "custom.json").styleTTL.values().size(), 6u);
}

TEST_F(VoiceStyleLoadTests, VoicesWithoutAnExpectedSizeAreRefusedAbove16MiB) {
    std::string json = styleJSON;
    json.resize(static_cast<std::size_t>(VoiceStyle::maximumUncheckedSize), ' ');
    EXPECT_EQ(VoiceStyle::load("custom", write("custom.json", json)).name, "custom");
    json.push_back(' ');
    try {
        VoiceStyle::load("custom", write("big.json", json));
        FAIL() << "the oversized file should be refused";
    } catch (const DecodingError&) {
        FAIL() << "the JSON should not have been read";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "VoiceStyle");
        EXPECT_EQ(error.code(), 4);
        EXPECT_EQ(error.description(), "Voice style custom size 16777217 exceeds 16777216 bytes");
    }
}

} // namespace
} // namespace voxlet
