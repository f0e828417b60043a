#include "VoxletCore/Onnx/OnnxEnvironment.hpp"

#include "VoxletCore/Onnx/detail/OnnxRuntime.hpp"

namespace voxlet {

OnnxEnvironment::OnnxEnvironment(Factory factory) : factory_(std::move(factory)) {}

OnnxEnvironment::~OnnxEnvironment() = default;

OnnxEnvironment& OnnxEnvironment::shared() {
    // Never destroyed: sessions of other static objects may still use it at exit.
    static auto* instance = new OnnxEnvironment();
    return *instance;
}

OnnxEnvironment::Environment& OnnxEnvironment::getEnv() {
    std::lock_guard guard(lock_);
    if (env_) return *env_;
    std::unique_ptr<Environment> made;
    try {
        made = factory_ ? factory_() : std::make_unique<Environment>(Environment{Ort::Env(ORT_LOGGING_LEVEL_WARNING, "Voxlet")});
    } catch (const Ort::Exception& error) {
        throw detail::ortError(error);
    }
    env_ = std::move(made);
    return *env_;
}

bool OnnxEnvironment::hasEnvironment() const {
    std::lock_guard guard(lock_);
    return env_ != nullptr;
}

} // namespace voxlet
