#include "Voxlet/Desktop/PostedKeys.hpp"

#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <atomic>
#include <memory>

namespace voxlet::app::PostedKeys {

concurrency::Task<bool> post(EventPosting& poster, KeyEvent event, concurrency::Clock& clock) {
    // The post and a timer race; the first to settle answers.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    EventPosting* route = &poster;
    concurrency::Clock* timerClock = &clock;
    concurrency::TaskHandle<void> timer;
    auto race = [&](concurrency::CheckedContinuation<bool> continuation) {
        concurrency::spawn(concurrency::MainActor::executor(),
                           [route, event, settled, continuation]() -> concurrency::Task<void> {
                               bool taken = false;
                               try {
                                   taken = co_await route->post(event);
                               } catch (const std::exception&) {
                               }
                               if (!settled->exchange(true)) continuation.resume(taken);
                           });
        timer = concurrency::spawn(concurrency::MainActor::executor(),
                                   [timerClock, settled, continuation]() -> concurrency::Task<void> {
                                       try {
                                           co_await timerClock->sleep(answerBound);
                                       } catch (const concurrency::CancellationError&) {
                                       }
                                       if (settled->exchange(true)) co_return;
                                       vlog(VLogLevel::warning, "Keys: the route gave no answer to a key within {} ms",
                                            answerBound.count());
                                       continuation.resume(false);
                                   });
    };
    const bool taken = co_await concurrency::withCheckedContinuation<bool>(race);
    timer.cancel();
    co_return taken;
}

} // namespace voxlet::app::PostedKeys
