/*
 * Turns recorded speech into text with three onnxruntime sessions run in turn on overlapping
 * windows of audio. For each window, runEncoderPhase makes features and encoder frames,
 * runDecoderLoop walks those frames one decoder step at a time, and tokensToString joins the
 * chosen pieces; mergeChunkTranscripts then joins the windows. The sessions, vocabulary and
 * special tokens sit in one State object, read through short locked copies so that no lock is held
 * while a model runs. ensureSessionsLoaded has to finish before any window is transcribed:
 * transcribe awaits it itself, while performInference leaves that to its caller.
 */
#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"

#include "Base/UTF8.hpp"
#include "Concurrency/Cancellation.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/HardwareCapabilities.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Models/ParakeetModel.hpp"
#include "VoxletCore/Platform/SystemControl.hpp"
#include "VoxletCore/Recognition/TranscriptionError.hpp"
#include "VoxletCore/Recognition/TranscriptionLanguagePolicy.hpp"
#include "VoxletCore/Recognition/detail/ParakeetSessions.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <span>
#include <utility>

namespace voxlet {

using concurrency::checkCancellation;
using concurrency::ioExecutor;
using concurrency::switchTo;
using concurrency::Task;

namespace {

constexpr const char* kDomain = "ParakeetOnnxEngine";
// Token ids run from 0 to blankId, so there are 8193 token logits; the same number is the offset
// at which the duration logits of a row begin.
constexpr std::int64_t kTokenLogits = ParakeetOnnxEngine::blankId + 1;
// The vocabulary is a few hundred kilobytes; anything far larger is no vocabulary.
constexpr std::int64_t kMaxVocabBytes = std::int64_t{64} << 20;

std::uint64_t memoryMB() { return HardwareCapabilities::reportMemoryUsage() >> 20; }


// Lines split at every newline character (LF, VT, FF, CR, NEL, LS, PS).
std::vector<std::string_view> lines(std::string_view text) {
    // The pieces are views into `text`, so the caller's string has to outlive them. A CR LF pair
    // counts as two breaks and gives an empty piece between them, which loadVocab skips.
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t width = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            // NEL takes two bytes in UTF-8 and LS and PS take three. The length tests come first,
            // so a sequence cut off at the end of the text is read as ordinary bytes and not past
            // the end.
            width = 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            width = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            width = 3;
        }
        if (width == 0) {
            ++i;
            continue;
        }
        result.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    // Text after the last break is still a line, but a text that ends in a break gives no extra
    // empty one: "a\nb\n" gives "a" and "b".
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

// The whole text must be one number: "+12" gives 12, while "12a", an empty text and a value too
// large for 64 bits give nothing. from_chars does not accept a leading plus, hence its removal
// first.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A fixed ASCII set, so the answer does not depend on the locale and the bytes of a multi-byte
// UTF-8 character never match.
bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a copy, not a view, which lets tokensToString assign the result back to the very string
// it was cut from.
std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlankByte(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlankByte(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// c_str() gives the path in the platform's native character type, which is the type onnxruntime's
// session constructor takes.
Ort::Session openSession(Ort::Env& env, const std::filesystem::path& file, const Ort::SessionOptions& options) {
    return Ort::Session(env, file.c_str(), options);
}

// The names are gathered once per load so that the run methods can test for an output before
// asking for it; onnxruntime fails a run that requests an unknown name. Each allocated name is
// freed right after its copy enters the set.
std::set<std::string> outputNamesOf(const Ort::Session& session) {
    std::set<std::string> names;
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
        names.insert(session.GetOutputNameAllocated(i, allocator).get());
    }
    return names;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    return fmt::format("[{}]", fmt::join(shape, ", "));
}

} // namespace

namespace detail {

Error parakeetError(int code, std::string description) { return Error(kDomain, code, std::move(description)); }

// Shape [1, n]: a batch of one recording. The samples are copied, so the tensor does not depend on
// the caller's buffer.
std::unique_ptr<OwnedTensor<float>> prepareWaveforms(std::span<const float> samples) {
    if (samples.empty()) throw parakeetError(12, "Empty audio");
    return std::make_unique<OwnedTensor<float>>(std::vector<float>(samples.begin(), samples.end()),
                                                std::vector<std::int64_t>{1, static_cast<std::int64_t>(samples.size())});
}

// Shape [1, number of targets]. A decoder run needs at least one previous token, so an empty list
// is refused here and does not reach the model.
std::unique_ptr<OwnedTensor<std::int32_t>> prepareTargets(const std::vector<std::int32_t>& targets) {
    if (targets.empty()) throw parakeetError(13, "Empty targets");
    return std::make_unique<OwnedTensor<std::int32_t>>(
        targets, std::vector<std::int64_t>{1, static_cast<std::int64_t>(targets.size())});
}

// The fixed shape holds 2 * 1 * 640 = 1280 values; any other size would make the shape disagree
// with the data.
std::unique_ptr<OwnedTensor<float>> prepareState(const std::vector<float>& state) {
    if (state.size() != ParakeetOnnxEngine::stateSize) throw parakeetError(14, "Decoder state size mismatch");
    return std::make_unique<OwnedTensor<float>>(state, std::vector<std::int64_t>{2, 1, 640});
}

// Copies a float tensor out so that the values outlive the Ort::Value. The caller supplies code
// and description, so the same checks report as 6 for the encoder and 7 for the decoder-joint.
std::vector<float> floatsOf(const Ort::Value& value, int code, const char* description) {
    if (!value.IsTensor()) throw parakeetError(code, description);
    const auto info = value.GetTensorTypeAndShapeInfo();
    // GetTensorData does not convert, so another element type would have its bytes misread as
    // floats.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) throw parakeetError(code, description);
    const auto shape = info.GetShape();
    std::size_t count = 0;
    // The count worked out from the dimensions must agree with the one onnxruntime reports before
    // that many floats are read.
    if (!checkedElementCount(shape, count) || count != info.GetElementCount()) throw parakeetError(code, description);
    const float* data = value.GetTensorData<float>();
    return std::vector<float>(data, data + count);
}

} // namespace detail

struct ParakeetOnnxEngine::State {
    // Guards the three members below and is held just long enough to copy or replace them.
    mutable std::mutex stateLock;
    // Held for a whole load, apart from stateLock, so that readers of the current state need not
    // wait for the models to open. Where both are held, this one is taken first; keep that order
    // to avoid a deadlock.
    std::mutex sessionLoadLock;
    // Null until a load has succeeded. A run keeps its own shared copy, so the sessions stay alive
    // until it ends.
    std::shared_ptr<const Sessions> sessions;
    std::map<std::int64_t, std::string> vocab;
    std::map<std::string, std::int64_t> specialTokens;
};

// "/data" gives "/data/models/parakeet"; the default empty path gives the relative folder
// "models/parakeet".
ParakeetOnnxEngine::ParakeetOnnxEngine(std::filesystem::path modelsDir)
    : modelFolder_(std::move(modelsDir) / "models" / "parakeet"), state_(std::make_unique<State>()) {}

ParakeetOnnxEngine::~ParakeetOnnxEngine() { vlog(VLogLevel::debug, "ParakeetOnnxEngine: deinit called"); }

// The three sessions are published as one object, so all of them are there or none is, and these
// three queries share one test.
bool ParakeetOnnxEngine::hasFeatureSession() const { return sessions() != nullptr; }
bool ParakeetOnnxEngine::hasEncoderSession() const { return sessions() != nullptr; }
bool ParakeetOnnxEngine::hasDecoderJointSession() const { return sessions() != nullptr; }

// Returns a full copy of the map made under the lock. transcribeWindow calls this once per window,
// after decoding, and not once per token.
std::map<std::int64_t, std::string> ParakeetOnnxEngine::vocab() const {
    std::lock_guard guard(state_->stateLock);
    return state_->vocab;
}

std::map<std::string, std::int64_t> ParakeetOnnxEngine::specialTokens() const {
    std::lock_guard guard(state_->stateLock);
    return state_->specialTokens;
}

// Copies the pointer under the lock; the caller then uses the sessions without it. Null means not
// loaded.
std::shared_ptr<const ParakeetOnnxEngine::Sessions> ParakeetOnnxEngine::sessions() const {
    std::lock_guard guard(state_->stateLock);
    return state_->sessions;
}

// A given core count is used unchanged. Only the fallback is raised to at least 1, so 0 active
// processors still gives one thread.
std::int32_t ParakeetOnnxEngine::recommendedThreadCount(std::optional<std::int32_t> performanceCores,
                                                        int activeProcessors) {
    if (performanceCores) return *performanceCores;
    return static_cast<std::int32_t>(std::max(activeProcessors, 1));
}

std::int32_t ParakeetOnnxEngine::getRecommendedThreadCount() {
    return recommendedThreadCount(SystemControl::int32Value("hw.perflevel0.physicalcpu"),
                                  SystemControl::activeProcessorCount());
}

// Checks, takes the load lock and checks again. The thread switch comes before the lock because a
// std::mutex must be released by the thread that took it: do not add a co_await below the lock.
Task<void> ParakeetOnnxEngine::ensureSessionsLoaded() {
    if (sessions()) co_return;
    co_await switchTo(ioExecutor());
    std::lock_guard load(state_->sessionLoadLock);
    // A caller that waited for the lock while another one loaded finds the sessions here and does
    // not load them again.
    if (sessions()) co_return;
    loadSessions(modelFolder_);
}

// Each line holds a token, a space and its id: "ab 7" stores "ab" under 7. Lines without a space
// or with an unreadable id are skipped, and a repeated id keeps its last token.
void ParakeetOnnxEngine::loadVocab(const std::filesystem::path& file) {
    const auto bytes = FileSystemActor::shared().fileManager().contentsOfFile(file, kMaxVocabBytes);
    // Invalid bytes are replaced before splitting, so the pieces that later form the transcript
    // come from valid UTF-8.
    const std::string text = replacingInvalidUTF8(std::string(bytes.begin(), bytes.end()));
    std::map<std::int64_t, std::string> vocab;
    std::map<std::string, std::int64_t> special;
    for (const std::string_view line : lines(text)) {
        if (line.empty()) continue;
        const auto firstSpace = line.find(' ');
        if (firstSpace == std::string_view::npos) continue;
        const std::string_view token = line.substr(0, firstSpace);
        std::string_view idText = line.substr(firstSpace + 1);
        // Keeps the text up to a second space: "7 x" becomes "7". Without a second space find
        // gives npos and the whole rest stays.
        idText = idText.substr(0, idText.find(' '));
        const auto id = decimal(idText);
        if (!id) continue;
        vocab[*id] = std::string(token);
        // The length test keeps the two markers from overlapping: "<|>" both starts with "<|" and
        // ends with "|>" but has only three bytes.
        if (token.size() >= 4 && token.starts_with("<|") && token.ends_with("|>")) special[std::string(token)] = *id;
    }
    // Both maps are filled locally and swapped in together, so a reader never sees a half-read
    // vocabulary.
    std::lock_guard guard(state_->stateLock);
    state_->vocab = std::move(vocab);
    state_->specialTokens = std::move(special);
}

// The sessions are published last because ensureSessionsLoaded takes their presence as the sign of
// a complete load. If a model fails to open after the vocabulary was read, the vocabulary stays
// and the next attempt replaces it.
void ParakeetOnnxEngine::loadSessions(const std::filesystem::path& folder) {
    auto& env = OnnxEnvironment::shared().getEnv().env;
    loadVocab(folder / "vocab.txt");
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(getRecommendedThreadCount());
        // Idle workers sleep instead of spinning: dictation shares the
        // machine, and spinning workers fight the other programs (and the
        // program's own delivery of the text) for the cores, which on a busy
        // machine made each recognition slower, not faster.
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        const auto open = [&](const char* name) {
            const auto file = folder / name;
            // Tested before opening so that a missing file is reported as modelNotFound with its
            // name and not as a general onnxruntime error.
            if (!FileSystemActor::shared().fileExists(file)) {
                throw TranscriptionError::modelNotFound(std::string(name) + " missing");
            }
            Ort::Session session = openSession(env, file, options);
            // The names must be read before the session is moved into the result, since a
            // moved-from session can no longer be queried.
            auto names = outputNamesOf(session);
            return Sessions::Loaded{std::move(session), std::move(names)};
        };
        auto feature = open("nemo128.onnx");
        auto encoder = open("encoder-model.int8.onnx");
        auto decoderJoint = open("decoder_joint-model.int8.onnx");
        // Reached only when all three files have opened; an earlier throw leaves the shared state
        // without sessions.
        auto loaded = std::make_shared<const Sessions>(
            Sessions{std::move(feature), std::move(encoder), std::move(decoderJoint)});
        std::lock_guard guard(state_->stateLock);
        state_->sessions = std::move(loaded);
    } catch (const Ort::Exception& error) {
        throw detail::ortError(error);
    }
}

// Runs the preprocessor and then the encoder on one window. The result keeps the encoder's layout,
// in which all time steps of one hidden dimension lie next to each other; performDecoderStep
// relies on that.
ParakeetOnnxEngine::EncoderResult ParakeetOnnxEngine::runEncoderPhase(std::span<const float> audioData) const {
    const auto loaded = sessions();
    if (!loaded) throw detail::parakeetError(4, "Sessions missing");
    if (audioData.empty()) throw detail::parakeetError(12, "Empty audio");
    try {
        auto waveforms = detail::prepareWaveforms(audioData);
        auto lengths = std::make_unique<detail::OwnedTensor<std::int64_t>>(
            std::vector<std::int64_t>{static_cast<std::int64_t>(audioData.size())}, std::vector<std::int64_t>{1});

        auto& feature = loaded->feature.session;
        if (!loaded->feature.outputNames.contains("features") || !loaded->feature.outputNames.contains("features_lens")) {
            throw detail::parakeetError(5, "Feat error");
        }
        const char* featureInputs[] = {"waveforms", "waveforms_lens"};
        const char* featureOutputs[] = {"features", "features_lens"};
        // Only the value handles move into the array. `waveforms` and `lengths` stay in scope
        // until after the run, so keep them there: whatever storage they hold must last as long as
        // the tensors are read.
        Ort::Value featureValues[] = {std::move(waveforms->value), std::move(lengths->value)};
        auto features = feature.Run(Ort::RunOptions{nullptr}, featureInputs, featureValues, 2, featureOutputs, 2);
        if (features.size() != 2 || !features[0] || !features[1]) throw detail::parakeetError(5, "Feat error");

        const auto& encoderNames = loaded->encoder.outputNames;
        if (!encoderNames.contains("outputs")) throw detail::parakeetError(6, "Enc error");
        const char* encoderInputs[] = {"audio_signal", "length"};
        std::vector<const char*> encoderOutputs{"outputs"};
        // Requested only when the model lists it, so a model with the single output "outputs" also
        // runs.
        if (encoderNames.contains("encoded_lengths")) encoderOutputs.push_back("encoded_lengths");
        auto& encoder = loaded->encoder.session;
        // The preprocessor's two outputs go in directly. Inputs are matched to names by position,
        // so "features" must stay first for "audio_signal" and "features_lens" second for
        // "length".
        auto encoded = encoder.Run(Ort::RunOptions{nullptr}, encoderInputs, features.data(), 2, encoderOutputs.data(),
                                   encoderOutputs.size());
        if (encoded.empty() || !encoded[0] || !encoded[0].IsTensor()) throw detail::parakeetError(6, "Enc error");

        const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
        // The expected shape is [1, hidden, steps]. For example, [1, 1024, 100] gives 1024 hidden
        // values for each of 100 steps, 102400 floats in all.
        if (shape.size() != 3 || shape[0] != 1) {
            throw detail::parakeetError(6, "Unexpected encoder rank " + shapeText(shape));
        }
        const std::int64_t hidden = shape[1];
        const std::int64_t steps = shape[2];
        if (hidden < 1 || steps < 1) throw detail::parakeetError(6, "Empty encoder output");
        std::size_t expected = 0;
        if (!detail::checkedElementCount(shape, expected)) throw detail::parakeetError(9, "Size mismatch");
        auto floats = detail::floatsOf(encoded[0], 6, "Enc error");
        if (floats.size() < expected) {
            vlog(VLogLevel::error, "ParakeetOnnxEngine: Encoder output size mismatch. Expected {}, got {}", expected,
                                  floats.size());
            throw detail::parakeetError(9, "Size mismatch");
        }
        floats.resize(expected);
        vlog(VLogLevel::debug, "ParakeetOnnxEngine: Encoding finished. Memory: {} MB", memoryMB());
        return EncoderResult{std::move(floats), steps, hidden};
    } catch (const Ort::Exception& error) {
        throw detail::ortError(error);
    }
}

// Runs the decoder-joint on a single encoder frame, with the previous targets and the two state
// tensors, and leaves the reading of the outputs to processJointOutputs. The context is not
// changed; the caller applies the result.
DecoderStepResult ParakeetOnnxEngine::performDecoderStep(const DecoderStepContext& context) const {
    const auto loaded = sessions();
    if (!loaded) throw detail::parakeetError(4, "Decoder session missing");
    const std::int64_t hidden = context.hiddenSize;
    const std::int64_t steps = context.timeSteps;
    const std::int64_t t = context.timeIndex;
    // A time index of at least 0 and below `steps` also proves `steps` positive, so the size check
    // below works with positive dimensions.
    if (t < 0 || hidden <= 0 || t >= steps) throw detail::parakeetError(15, "Encoder step out of range");
    const std::int64_t dims[] = {hidden, steps};
    std::size_t needed = 0;
    if (!detail::checkedElementCount(dims, needed) || context.encOutFloats.size() < needed) {
        throw detail::parakeetError(9, "Encoder context truncated");
    }
    std::vector<float> frame(static_cast<std::size_t>(hidden));
    for (std::int64_t i = 0; i < hidden; ++i) {
        // Collects one time step across all hidden dimensions. With hidden 2, steps 3 and t 1 it
        // reads indices 1 and 4.
        frame[static_cast<std::size_t>(i)] = context.encOutFloats[static_cast<std::size_t>(i * steps + t)];
    }
    try {
        detail::OwnedTensor<float> encoderFrame(std::move(frame), {1, hidden, 1});
        auto targets = detail::prepareTargets(context.currentTargets);
        detail::OwnedTensor<std::int32_t> targetLength({static_cast<std::int32_t>(context.currentTargets.size())}, {1});
        auto state1 = detail::prepareState(context.state1);
        auto state2 = detail::prepareState(context.state2);

        const auto& names = loaded->decoderJoint.outputNames;
        if (!names.contains("outputs") || !names.contains("output_states_1") || !names.contains("output_states_2")) {
            throw detail::parakeetError(7, "Failed to get joint outputs");
        }
        const char* inputNames[] = {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"};
        const char* outputNames[] = {"outputs", "output_states_1", "output_states_2"};
        // The order must match inputNames, because onnxruntime pairs the two arrays by position.
        Ort::Value inputs[] = {std::move(encoderFrame.value), std::move(targets->value), std::move(targetLength.value),
                               std::move(state1->value), std::move(state2->value)};
        auto& session = loaded->decoderJoint.session;
        auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, inputs, 5, outputNames, 3);
        JointOutputs joint;
        for (std::size_t i = 0; i < outputs.size() && i < 3; ++i) {
            // An output without a value is left out of the map, and processJointOutputs then
            // reports it as missing.
            if (outputs[i]) joint[outputNames[i]] = detail::floatsOf(outputs[i], 7, "Failed to get joint outputs");
        }
        return processJointOutputs(joint, context);
    } catch (const Ort::Exception& error) {
        throw detail::ortError(error);
    }
}

// Reads the last target's row of logits, picks a token and a duration from it separately, and
// builds the decoder's next input from the two.
DecoderStepResult ParakeetOnnxEngine::processJointOutputs(const JointOutputs& jointOutputs,
                                                          const DecoderStepContext& context) const {
    const auto logits = jointOutputs.find("outputs");
    const auto newState1 = jointOutputs.find("output_states_1");
    const auto newState2 = jointOutputs.find("output_states_2");
    if (logits == jointOutputs.end() || newState1 == jointOutputs.end() || newState2 == jointOutputs.end()) {
        throw detail::parakeetError(7, "Failed to get joint outputs");
    }
    const auto targetCount = static_cast<std::int64_t>(context.currentTargets.size());
    if (targetCount < 1) throw detail::parakeetError(13, "Empty targets");
    const std::int64_t units = targetCount;
    // Whole rows are counted: 8198 values make one row, enough for one target, while 8197 make
    // none and are refused.
    if (static_cast<std::int64_t>(logits->second.size()) / jointWidth < units) {
        throw detail::parakeetError(10, "Logits size mismatch");
    }
    // Only the row of the newest target counts. With two targets it starts at 8198, with one at 0.
    const std::int64_t row = (units - 1) * jointWidth;
    const std::int64_t token = argmax(logits->second, row, kTokenLogits);
    // The five duration logits follow the token logits, and the winning index is itself the number
    // of frames to advance.
    const std::int64_t duration = argmax(logits->second, row + kTokenLogits, 5);

    DecoderStepResult result;
    result.duration = duration;
    if (token == blankId) {
        result.stepDecoded = false;
        result.decodedTokens = context.decodedTokens;
        // A blank adds nothing to the text, so the last target is kept as the input of the next
        // step.
        result.currentTargets = {context.currentTargets.empty() ? static_cast<std::int32_t>(blankId)
                                                                : context.currentTargets.back()};
        // The prediction network does not advance on a blank.
        if (units <= 1) {
            // runDecoderLoop passes one target at a time, so a blank there gives back the old
            // state and the run's new state is dropped.
            result.state1 = context.state1;
            result.state2 = context.state2;
        } else {
            result.state1 = newState1->second;
            result.state2 = newState2->second;
        }
        return result;
    }
    result.stepDecoded = true;
    result.decodedTokens = context.decodedTokens;
    result.decodedTokens.push_back(token);
    // An emitted token becomes the only target of the next step, together with the state that this
    // run produced.
    result.currentTargets = {static_cast<std::int32_t>(token)};
    result.state1 = newState1->second;
    result.state2 = newState2->second;
    return result;
}

// Greedy decoding: takes the best token at each step and moves through the frames by the predicted
// durations. Several tokens may come from one frame, and a frame inside a jump is never decoded.
std::vector<std::int64_t> ParakeetOnnxEngine::runDecoderLoop(const std::vector<float>& encOutFloats,
                                                             std::int64_t timeSteps, std::int64_t hiddenSize) const {
    if (timeSteps < 1) return {};
    DecoderStepContext context;
    context.encOutFloats = encOutFloats;
    context.timeSteps = timeSteps;
    context.hiddenSize = hiddenSize;
    // Decoding starts from the blank token and an all-zero state. Both are set anew on each call,
    // so nothing carries over from one window to the next.
    context.currentTargets = buildInitialTargets(specialTokens());
    context.state1.assign(stateSize, 0.0F);
    context.state2.assign(stateSize, 0.0F);
    // Caps the number of model runs: 100 frames allow 1000 steps, 400 frames allow 1200. The
    // comparison with INT64_MAX / 3 keeps the multiplication from overflowing.
    const std::int64_t budget = std::max<std::int64_t>(timeSteps > (INT64_MAX / 3) ? INT64_MAX : 3 * timeSteps, 1000);
    std::int64_t t = 0;
    std::int64_t stepCount = 0;
    while (stepCount < budget && t < timeSteps) {
        int symbols = 0;
        while (true) {
            checkCancellation();
            context.timeIndex = t;
            DecoderStepResult step = performDecoderStep(context);
            // Taken over after a blank too, since the step then returns the state that should
            // continue.
            context.state1 = std::move(step.state1);
            context.state2 = std::move(step.state2);
            if (step.stepDecoded) {
                context.decodedTokens = std::move(step.decodedTokens);
                context.currentTargets = std::move(step.currentTargets);
                ++symbols;
            }
            ++stepCount;
            // A jump applies to tokens and blanks alike: at frame 10 a duration of 3 continues at
            // frame 13. It may go past the last frame, which ends the outer loop.
            if (step.duration > 0) {
                t += step.duration;
                break;
            }
            // After a blank with duration 0 the next step would have the same input and give the
            // same answer forever, so the loop moves on one frame. The limit of 10 does the same
            // for a frame that keeps emitting tokens.
            if (!step.stepDecoded || symbols >= 10) {
                t += 1;
                break;
            }
            // A token with duration 0 stays on this frame without returning to the outer
            // condition, so the budget has to be tested here as well.
            if (stepCount >= budget) return context.decodedTokens;
        }
    }
    // The explicit move is needed because a member of a local object is not moved automatically on
    // return.
    return std::move(context.decodedTokens);
}

std::int64_t ParakeetOnnxEngine::argmax(std::span<const float> values, std::int64_t offset, std::int64_t count) {
    if (count < 1 || offset < 0) return 0;
    const auto size = static_cast<std::int64_t>(values.size());
    // Written as a subtraction because `offset + count` could overflow; `offset` is already known
    // not to exceed `size`.
    if (offset > size || count > size - offset) return 0;
    std::int64_t best = 0;
    float bestValue = values[static_cast<std::size_t>(offset)];
    // Each comparison with NaN is false, so a NaN left as the starting value would win over every
    // real number after it.
    if (std::isnan(bestValue)) {
        vlog(VLogLevel::error, "ParakeetOnnxEngine: NaN detected in model logits at offset {}",
                              offset);
        bestValue = -std::numeric_limits<float>::infinity();
    }
    for (std::int64_t i = 1; i < count; ++i) {
        const float value = values[static_cast<std::size_t>(offset + i)];
        // The strict comparison keeps the earlier index on a tie: 1, 3, 3 gives 1.
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

std::string ParakeetOnnxEngine::tokensToString(std::span<const std::int64_t> tokens,
                                               const std::map<std::int64_t, std::string>& vocab) {
    static const std::string wordStart = "\u2581";
    std::string text;
    for (const std::int64_t id : tokens) {
        const auto entry = vocab.find(id);
        if (entry == vocab.end()) continue;
        std::string_view piece = entry->second;
        std::size_t at = 0;
        while (at < piece.size()) {
            const auto found = piece.find(wordStart, at);
            if (found == std::string_view::npos) {
                text.append(piece.substr(at));
                break;
            }
            text.append(piece.substr(at, found - at));
            text.push_back(' ');
            // The mark takes three bytes in UTF-8, so the search resumes after its full length and
            // not at the next byte.
            at = found + wordStart.size();
        }
    }
    text = trimmed(text);
    // Drops a single period at the front and the blanks after it: ". Yes" becomes "Yes", and a
    // lone "." becomes an empty text, which the callers leave out.
    if (!text.empty() && text.front() == '.') text = trimmed(std::string_view(text).substr(1));
    return text;
}

std::vector<std::int32_t> ParakeetOnnxEngine::buildInitialTargets(const std::map<std::string, std::int64_t>&) {
    return {static_cast<std::int32_t>(blankId)};
}

// The samples are taken by value so that the coroutine owns them across the thread switch.
// Sessions are not loaded here; without them the first window with samples fails with code 4.
Task<std::string> ParakeetOnnxEngine::performInference(std::vector<float> audioData, VTraceContext context) {
    co_await switchTo(ioExecutor());
    co_return inferenceBlocking(audioData, context);
}

std::string ParakeetOnnxEngine::inferenceBlocking(const std::vector<float>& audioData, const VTraceContext&) {
    vlog(VLogLevel::debug, "ParakeetOnnxEngine: Inference started. Memory: {} MB", memoryMB());
    std::vector<std::string> texts;
    // With these constants a window starts every 464000 samples, so neighbours share 16000
    // samples, or one second.
    for (const auto& window : longformChunkRanges(static_cast<std::int64_t>(audioData.size()), chunkSamples,
                                                  overlapSamples)) {
        checkCancellation();
        const std::span<const float> samples(audioData.data() + window.start,
                                             static_cast<std::size_t>(window.end - window.start));
        // An empty window is skipped because runEncoderPhase would throw code 12 for it.
        if (samples.empty()) continue;
        auto text = transcribeWindow(samples);
        if (!text.empty()) texts.push_back(std::move(text));
    }
    vlog(VLogLevel::debug, "ParakeetOnnxEngine: Decoding finished. Memory: {} MB", memoryMB());
    return mergeChunkTranscripts(texts, 8);
}

// Each window is encoded and decoded on its own. Words heard in two neighbouring windows appear in
// both texts until the callers merge them.
std::string ParakeetOnnxEngine::transcribeWindow(std::span<const float> samples) const {
    const auto encoded = runEncoderPhase(samples);
    const auto tokens = runDecoderLoop(encoded.encOutFloats, encoded.timeSteps, encoded.hiddenSize);
    return tokensToString(tokens, vocab());
}

// Wraps the work in a trace span that is closed on success and on failure. Errors, cancellation
// included, are held back until the span has ended and then passed on to the caller.
Task<std::string> ParakeetOnnxEngine::transcribe(TranscriptionRequest request) {
    const VTraceContext context{UUID::random().uuidString()};
    auto span = co_await VTraceCollector::shared().startSpan("ParakeetOnnxTranscription", context);
    vlog(VLogLevel::debug, "ParakeetOnnxEngine: transcribe called for {}",
                          request.recordingURL.filename().string());
    // C++ does not allow co_await inside a catch block, so the exception is kept here and the span
    // is closed after the try statement.
    std::exception_ptr failure;
    std::string text;
    bool empty = false;
    try {
        co_await ensureSessionsLoaded();
        // Still needed after the load, because ensureSessionsLoaded returns without changing
        // threads when the sessions already exist.
        co_await switchTo(ioExecutor());
        // Window by window as the file is read: a recording of hours never
        // has to be held whole.
        std::vector<std::string> texts;
        bool started = false;
        const auto count = forEachAudioWindow(
            request.recordingURL, FileSystemActor::shared().fileManager(), chunkSamples, overlapSamples,
            [&](std::span<const float> samples) {
                // exchange returns the old value, so the message is logged for the first window
                // only.
                if (!std::exchange(started, true)) {
                    vlog(VLogLevel::debug, "ParakeetOnnxEngine: Inference started. Memory: {} MB",
                                          memoryMB());
                }
                // Checked before each window's model runs; an exception from here leaves
                // forEachAudioWindow and reaches the catch below.
                checkCancellation();
                auto piece = transcribeWindow(samples);
                if (!piece.empty()) texts.push_back(std::move(piece));
            });
        // No samples is not an error: the caller gets an empty text and the span still ends as a
        // success.
        if (count == 0) {
            empty = true;
        } else {
            vlog(VLogLevel::debug, "ParakeetOnnxEngine: Decoding finished. Memory: {} MB",
                                  memoryMB());
            text = mergeChunkTranscripts(texts, 8);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        vlog(VLogLevel::error, "ParakeetOnnxEngine: transcription failed: {}",
                              errorDescription(failure));
        co_await VTraceCollector::shared().endSpan(span, VTraceSpan::SpanStatus::error);
        std::rethrow_exception(failure);
    }
    if (empty) {
        vlog(VLogLevel::warning, "ParakeetOnnxEngine: Audio file is empty, returning empty transcript.");
    }
    co_await VTraceCollector::shared().endSpan(span, VTraceSpan::SpanStatus::success);
    co_return text;
}

Task<void> ParakeetOnnxEngine::stop() {
    vlog(VLogLevel::debug, "ParakeetOnnxEngine: stop called");
    co_return;
}

// A failure here is not final: no sessions are stored, so the next transcribe loads again and
// reports its own error.
Task<void> ParakeetOnnxEngine::prewarm() {
    std::exception_ptr failure;
    try {
        co_await ensureSessionsLoaded();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        vlog(VLogLevel::warning, "ParakeetOnnxEngine: prewarm failed: {}", errorDescription(failure));
    } else {
        vlog(VLogLevel::debug, "ParakeetOnnxEngine: prewarm complete");
    }
}

std::vector<TranscriptionLanguage> ParakeetOnnxEngine::getAvailableLanguages() const {
    const auto& models = ParakeetModel::allModels();
    const auto model = std::find_if(models.begin(), models.end(), [](const auto& m) { return m.name == "parakeet-v3"; });
    // Without the catalogue entry the list stays empty, and the automatic choice is left out as
    // well.
    if (model == models.end()) return {};
    std::vector<TranscriptionLanguage> languages;
    for (const auto& code : model->languages) languages.push_back({code, englishLanguageName(code)});
    // Added before sorting, so sortedForPicker decides where the automatic choice appears.
    languages.push_back({std::string(TranscriptionLanguagePolicy::autoCode),
                         std::string(TranscriptionLanguagePolicy::autoDisplayName)});
    return TranscriptionLanguagePolicy::sortedForPicker(languages);
}

} // namespace voxlet
