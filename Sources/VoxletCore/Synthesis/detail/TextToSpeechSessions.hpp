#pragma once

// The onnxruntime sessions of the synthesiser, for the core's own code and
// its tests (onnxruntime is a private dependency of the core).

#include "VoxletCore/Onnx/detail/OnnxRuntime.hpp"
#include "VoxletCore/Synthesis/TextToSpeech.hpp"

#include <set>
#include <string>

namespace voxlet {

struct TextToSpeech::Sessions {
    struct Loaded {
        Ort::Session session;
        std::set<std::string> outputNames;
    };
    Loaded dpOrt;
    Loaded textEncOrt;
    Loaded vectorEstOrt;
    Loaded vocoderOrt;
};

} // namespace voxlet
