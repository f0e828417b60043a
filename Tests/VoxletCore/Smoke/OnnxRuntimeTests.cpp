#include "Support/TestEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <onnxruntime_cxx_api.h>

#include <array>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

Ort::Env& environment() {
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
    return env;
}

Ort::Session openTiny() {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    return Ort::Session(environment(), voxlet::test::fixture("tiny.onnx").c_str(), options);
}

std::vector<int64_t> shapeOf(const Ort::TypeInfo& info) {
    return info.GetTensorTypeAndShapeInfo().GetShape();
}

} // namespace

// A header newer than the library crashes at start-up: the cache must hold the
// pinned pair.
TEST(OnnxRuntime, libraryIsThePinnedVersion) {
    EXPECT_EQ(Ort::GetVersionString(), VOXLET_PIN_ORT_VERSION);
}

TEST(OnnxRuntime, sessionExposesTheModelsNamesTypesAndDynamicAxes) {
    auto session = openTiny();
    Ort::AllocatorWithDefaultOptions allocator;
    ASSERT_EQ(session.GetInputCount(), 2u);
    ASSERT_EQ(session.GetOutputCount(), 3u);
    EXPECT_EQ(std::string(session.GetInputNameAllocated(0, allocator).get()), "x");
    EXPECT_EQ(std::string(session.GetInputNameAllocated(1, allocator).get()), "count");
    EXPECT_EQ(std::string(session.GetOutputNameAllocated(0, allocator).get()), "y");
    EXPECT_EQ(std::string(session.GetOutputNameAllocated(2, allocator).get()), "counts");

    // The type info must outlive the shape view read from it.
    const auto x = session.GetInputTypeInfo(0);
    EXPECT_EQ(x.GetTensorTypeAndShapeInfo().GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    EXPECT_THAT(shapeOf(x), ElementsAre(-1, 3));
    const auto count = session.GetInputTypeInfo(1);
    EXPECT_EQ(count.GetTensorTypeAndShapeInfo().GetElementType(), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);

    auto metadata = session.GetModelMetadata();
    auto value = metadata.LookupCustomMetadataMapAllocated("fixture", allocator);
    ASSERT_TRUE(value);
    EXPECT_EQ(std::string(value.get()), "tiny");
}

TEST(OnnxRuntime, runWithNamedInputsGivesTheKnownOutputs) {
    auto session = openTiny();
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<float, 6> x{1, 2, 3, 4, 5, 6};
    std::array<int64_t, 2> xShape{2, 3};
    std::array<int64_t, 2> count{5, -7};
    std::array<int64_t, 1> countShape{2};
    std::array<Ort::Value, 2> inputs{
        Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), xShape.data(), xShape.size()),
        Ort::Value::CreateTensor<int64_t>(memory, count.data(), count.size(), countShape.data(), countShape.size())};
    // Inputs in a different order than the model declares them, outputs chosen by name.
    const char* inputNames[] = {"x", "count"};
    const char* outputNames[] = {"counts", "y"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 2, outputNames, 2);
    ASSERT_EQ(outputs.size(), 2u);

    const auto* counts = outputs[0].GetTensorData<int64_t>();
    EXPECT_EQ(counts[0], 10);
    EXPECT_EQ(counts[1], -14);
    auto yInfo = outputs[1].GetTensorTypeAndShapeInfo();
    EXPECT_THAT(yInfo.GetShape(), ElementsAre(2, 2));
    const auto* y = outputs[1].GetTensorData<float>();
    EXPECT_THAT(std::vector<float>(y, y + 4), ElementsAre(32, 48, 59, 84));
}

TEST(OnnxRuntime, failuresAreReportedAsExceptions) {
    Ort::SessionOptions options;
    try {
        Ort::Session missing(environment(), (voxlet::test::freshFolder() / "absent.onnx").c_str(), options);
        FAIL() << "a missing model opened";
    } catch (const Ort::Exception& error) {
        EXPECT_EQ(error.GetOrtErrorCode(), ORT_NO_SUCHFILE);
    }

    auto session = openTiny();
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::array<float, 3> x{1, 2, 3};
    std::array<int64_t, 2> xShape{1, 3};
    std::array<int64_t, 1> count{1};
    std::array<int64_t, 1> countShape{1};
    std::array<Ort::Value, 2> inputs{
        Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), xShape.data(), xShape.size()),
        Ort::Value::CreateTensor<int64_t>(memory, count.data(), count.size(), countShape.data(), countShape.size())};
    const char* inputNames[] = {"x", "count"};
    const char* wrongOutput[] = {"no_such_output"};
    try {
        session.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 2, wrongOutput, 1);
        FAIL() << "an unknown output name ran";
    } catch (const Ort::Exception& error) {
        EXPECT_THAT(error.what(), HasSubstr("output name"));
    }
}
