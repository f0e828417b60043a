#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "Concurrency/Task.hpp"

#include <functional>
#include <string>

namespace voxlet::app {

class ClipboardService;

struct ClipboardClient {
    std::function<concurrency::Task<void>(std::string text)> copyText;
    std::function<concurrency::Task<bool>()> pasteIntoActiveField;

    static ClipboardClient live(ClipboardService& clipboardService);

    // Unset, the paste answers false. Under tests too: a test that pastes
    // must say what the paste answers.
    static constexpr TestDefault testDefault = TestDefault::unimplemented;
    static auto operations() {
        using C = ClipboardClient;
        return std::make_tuple(operation<&C::copyText>("copyText"),
                               operation<&C::pasteIntoActiveField>("pasteIntoActiveField").answering(false));
    }
};

} // namespace voxlet::app
