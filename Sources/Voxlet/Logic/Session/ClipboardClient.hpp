#pragma once

#include "Concurrency/Task.hpp"

#include <functional>
#include <string>

namespace voxlet::app {

class ClipboardService;

struct ClipboardClient {
    std::function<concurrency::Task<void>(std::string text)> copyText;
    std::function<concurrency::Task<bool>()> pasteIntoActiveField;

    static ClipboardClient live(ClipboardService& clipboardService);
    // Each operation reports "Unimplemented: 'ClipboardClient.<operation>'";
    // the paste then answers false.
    static ClipboardClient unimplemented();
    // The unset value: a test that pastes must say what the paste answers.
    static ClipboardClient testValue() { return unimplemented(); }
};

} // namespace voxlet::app
