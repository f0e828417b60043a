#include "Voxlet/App/AudioEngineLiveStreams.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include "Concurrency/Fault.hpp"

#include <cstdlib>

namespace voxlet::app::AudioEngineLiveStreams {

std::string_view yieldQueueLabel() { return Constants::Audio::liveClientStreamYieldQueueLabel; }

concurrency::SerialExecutor& yieldQueue() {
    // Never destroyed: jobs may still be queued when the process ends.
    static auto* queue = new concurrency::SerialExecutor(std::string(yieldQueueLabel()));
    return *queue;
}

void assertOffMainActor() {
    if (concurrency::MainActor::isIsolated()) {
        concurrency::reportFault(std::string(yieldQueueLabel()) + ": a stream element was yielded on the main actor");
        std::abort();
    }
}

} // namespace voxlet::app::AudioEngineLiveStreams
