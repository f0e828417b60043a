#include "VoxletCore/Onnx/OnnxEnvironment.hpp"

#include "VoxletCore/Onnx/detail/OnnxRuntime.hpp"

#include <cstdlib>

namespace voxlet {

namespace {

// onnxruntime's telemetry keeps a device id of its own under the user's cache
// folder and may send events; nothing of that belongs to this program. It
// reads this switch once, when the process makes its first environment, so
// the switch is set as the library is loaded, before any thread runs that
// could read the environment meanwhile.
[[maybe_unused]] const bool telemetryOff = [] { return ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0; }();

} // namespace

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
