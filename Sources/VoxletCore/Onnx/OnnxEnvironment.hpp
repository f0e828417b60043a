#pragma once

#include "VoxletCore/Export.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace voxlet {

// Owns the one onnxruntime environment of the process, which every
// recognition and synthesis session shares. The environment is made on the
// first successful getEnv() (logging at warning level) and then kept for the
// life of the process; a failed creation leaves nothing behind, so the next
// call tries again.
class VOXLET_CORE_EXPORT OnnxEnvironment {
public:
    // The onnxruntime environment itself. Defined in the core's private
    // "Onnx/detail/OnnxRuntime.hpp", so no onnxruntime type appears here.
    struct Environment;
    using Factory = std::function<std::unique_ptr<Environment>()>;

    // An instance whose environments come from `factory` (tests count and fail
    // creations); without one, onnxruntime's own.
    explicit OnnxEnvironment(Factory factory = {});
    ~OnnxEnvironment();
    OnnxEnvironment(const OnnxEnvironment&) = delete;
    OnnxEnvironment& operator=(const OnnxEnvironment&) = delete;

    // The process-wide instance.
    static OnnxEnvironment& shared();

    // The environment; made under the lock on first use. Throws
    // voxlet::Error (domain "ONNXRuntime", onnxruntime's code and text) when
    // onnxruntime cannot create it. Callable from any thread.
    Environment& getEnv();

    // Whether an environment has been made.
    bool hasEnvironment() const;

private:
    mutable std::mutex lock_;
    Factory factory_;
    std::unique_ptr<Environment> env_;
};

} // namespace voxlet
