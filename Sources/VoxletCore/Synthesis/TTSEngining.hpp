#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Models/Style.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace voxlet {

// What one synthesis call returns: mono samples at the engine's sample rate
// and the spoken duration in seconds the model predicted, after the speed.
struct VOXLET_CORE_EXPORT TTSResult {
    std::vector<float> wav;
    float duration = 0;
};

// A speech synthesiser. Calls are served one at a time: a started synthesis
// runs to its end before the next one begins, so the current chunk and a
// prefetch never overlap. A text is synthesised in one pass, never split; a
// text that encodes to no token gives an empty waveform of duration 0; the
// silence duration is accepted and ignored (chunk playback adds the pauses).
class VOXLET_CORE_EXPORT TTSEngining {
public:
    using InferAction = std::function<concurrency::Task<TTSResult>()>;

    virtual ~TTSEngining() = default;

    // Hz of every waveform `infer` returns.
    virtual std::int64_t sampleRate() const = 0;

    // Synthesises one chunk. Errors are thrown; a cancelled caller gets
    // CancellationError at the next checkpoint.
    virtual concurrency::Task<TTSResult> infer(std::string text, Style style, std::int64_t totalStep, float speed,
                                               float silenceDuration, std::string lang) = 0;

    // The denoising steps the latest `infer` used after clamping; 0 before
    // the first call.
    virtual concurrency::Task<std::int64_t> lastEffectiveTotalStep() = 0;

    // While set, `infer` returns what the action returns and runs no model.
    // Callable from any thread.
    virtual InferAction inferAction() const = 0;
    virtual void setInferAction(InferAction action) = 0;
};

} // namespace voxlet
