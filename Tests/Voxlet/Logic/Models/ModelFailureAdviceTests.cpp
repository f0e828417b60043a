// What a failed model download tells a user to do: a source that could not
// be reached gets one sentence to act on (the network, then Retry, the
// offline route); a source that answered with an error gets none.

#include "Voxlet/Logic/Models/ModelFailureAdvice.hpp"

#include <gtest/gtest.h>

namespace voxlet::app {
namespace {

TEST(ModelFailureAdvice, AnUnreachableSourceSaysWhatToDoAndTheOthersDoNot) {
    const std::string advice =
        "Voxlet could not reach huggingface.co. Check the network connection, then Retry; on a computer without "
        "internet, fetch the models on one that has it and serve them from this one (README, \"Hosting the models "
        "yourself\").";
    struct Case {
        ModelError error;
        std::optional<std::string> whatToDo;
        std::string shortLine;
    };
    const std::vector<Case> cases = {
        {ModelError::networkError("Couldn't read istupakov/parakeet-tdt-0.6b-v3-onnx's current revision at "
                                  "huggingface.co: Couldn't resolve host name"),
         advice, "Error: Couldn't reach huggingface.co"},
        {ModelError::networkError("Couldn't download models/parakeet/vocab.txt from istupakov/parakeet-tdt-0.6b-v3-onnx "
                                  "at huggingface.co: Timeout was reached"),
         advice, "Error: Couldn't reach huggingface.co"},
        {ModelError::networkError("Internet connection lost"),
         "Voxlet could not reach the models' source. Check the network connection, then Retry; on a computer without "
         "internet, fetch the models on one that has it and serve them from this one (README, \"Hosting the models "
         "yourself\").",
         "Error: Couldn't reach the models' source"},
        // Reached, and answered with an error: nothing about the network.
        {ModelError::networkError("Couldn't read Supertone/supertonic-3's file listing at "
                                  "https://huggingface.co/api/models/Supertone/supertonic-3/tree/abc: HTTP 500"),
         std::nullopt, "Error: Couldn't download models"},
        {ModelError::networkError("Failed to fetch manifest: 500"), std::nullopt, "Error: Couldn't download models"},
        {ModelError::networkError("the transfer was cut"), std::nullopt, "Error: Couldn't download models"},
        {ModelError::integrityFailure("models/parakeet/vocab.txt"), std::nullopt, "Error: Couldn't download models"},
        {ModelError::insufficientSpace(2.5), std::nullopt, "Error: Couldn't download models"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description());
        EXPECT_EQ(ModelFailureAdvice::whatToDo(c.error), c.whatToDo);
        EXPECT_EQ(ModelFailureAdvice::shortLine(c.error), c.shortLine);
    }
}

} // namespace
} // namespace voxlet::app
