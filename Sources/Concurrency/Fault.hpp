#pragma once

#include <functional>
#include <string_view>

namespace voxlet::concurrency {

// A misuse of the runtime that the program survives (a continuation resumed
// twice, a job that threw on a worker thread) is reported here rather than
// crashing. The default handler writes the message to standard error; the
// application installs one that logs it.
using FaultHandler = std::function<void(std::string_view message)>;

// Installs a handler (an empty one restores the default) and returns the
// previous one. Safe from any thread; handlers may be called from any thread.
FaultHandler setFaultHandler(FaultHandler handler);

void reportFault(std::string_view message);

// Inside a catch block: reports the exception being handled as the fault
// "<thrower> threw: <what()>" ("<thrower> threw" when it is no std::exception).
void reportThrown(std::string_view thrower);

} // namespace voxlet::concurrency
