#include "VoxletCore/Onnx/OrtFloatTensor.hpp"

#include "VoxletCore/Onnx/detail/OrtTensorValue.hpp"

#include "Base/Error.hpp"

namespace voxlet {

OrtFloatTensor::OrtFloatTensor(std::vector<float> values, std::vector<std::int64_t> dims) {
    auto holder = std::make_shared<Holder>();
    holder->values = std::move(values);
    holder->dims = std::move(dims);
    try {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        holder->value = Ort::Value::CreateTensor<float>(memory, holder->values.data(), holder->values.size(),
                                                        holder->dims.data(), holder->dims.size());
    } catch (const Ort::Exception& error) {
        throw Error("ONNXRuntime", static_cast<int>(error.GetOrtErrorCode()), error.what());
    }
    holder_ = std::move(holder);
}

std::span<const float> OrtFloatTensor::values() const noexcept { return holder_->values; }

const std::vector<std::int64_t>& OrtFloatTensor::shape() const noexcept { return holder_->dims; }

} // namespace voxlet
