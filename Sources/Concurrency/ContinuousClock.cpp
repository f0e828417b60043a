#include "Concurrency/ContinuousClock.hpp"

#include "Concurrency/TimerQueue.hpp"

namespace voxlet::concurrency {

void ContinuousClock::schedule(const std::shared_ptr<detail::Sleeper>& sleeper) {
    auto ticket = detail::TimerQueue::shared().schedule(sleeper->deadline(), [sleeper] { sleeper->fire(); });
    sleeper->token = ticket.id;
}

void ContinuousClock::unschedule(const detail::Sleeper& sleeper) {
    detail::TimerQueue::shared().cancel(detail::TimerQueue::Ticket{sleeper.deadline(), sleeper.token});
}

} // namespace voxlet::concurrency
