/*
 * Holds the session's routes as one immutable value that is swapped whole, so a reader keeps a
 * consistent snapshot while a newer one replaces it. New values come from a fresh probe or from a
 * learned fact; both go through the route table and then `replace`, which publishes and tells the
 * listeners. Probing runs on the I/O executor, one reading at a time, while `mutex_` guards the
 * value and the reading flags.
 */
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"

#include "Voxlet/Desktop/Routes/SessionProbeReader.hpp"
#include "Voxlet/Desktop/Routes/SessionRouteTable.hpp"

#include "Concurrency/IOExecutor.hpp"

namespace voxlet::app {

std::shared_ptr<SessionRoutesState> SessionRoutesState::live() {
    auto state = make(SessionProbeReader::readLocal(), [] { return SessionProbeReader::read(); });
    // Only after `make`: the reading takes a weak pointer to the state, which needs a shared owner
    // to exist already.
    state->readAgain();
    return state;
}

std::shared_ptr<SessionRoutesState> SessionRoutesState::make(SessionProbe local, Reader reader) {
    // Without a reader no bus answer will ever come, so the probe counts as read and `read`
    // returns at once instead of waiting out its bound.
    if (!reader) local.busRead = true;
    return std::shared_ptr<SessionRoutesState>(new SessionRoutesState(std::move(local), std::move(reader)));
}

SessionRoutesState::SessionRoutesState(SessionProbe local, Reader reader)
    : reader_(std::move(reader)),
      value_(std::make_shared<const SessionRoutes>(SessionRouteTable::choose(local))) {}

std::shared_ptr<const SessionRoutes> SessionRoutesState::current() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::shared_ptr<const SessionRoutes> SessionRoutesState::read(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    busReadChanged_.wait_for(lock, bound, [this] { return value_->probe.busRead; });
    return value_;
}

std::uint64_t SessionRoutesState::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void SessionRoutesState::readAgain() {
    if (!reader_) return;
    {
        std::lock_guard lock(mutex_);
        // Requests made during a reading collapse into one: three calls meanwhile set the same
        // flag and cause a single further reading.
        if (reading_) {
            readQueued_ = true;
            return;
        }
        reading_ = true;
    }
    startBusReading();
}

void SessionRoutesState::startBusReading() {
    concurrency::ioExecutor().post([weak = weak_from_this()] {
        for (;;) {
            // Only a weak pointer is held between rounds, so a queued reading does not keep the
            // state alive; during a round the strong one does.
            auto self = weak.lock();
            if (!self) return;
            // The local facts are read again too: XWayland or a compositor
            // global may have come since.
            auto probe = self->reader_();
            probe.busRead = true;
            self->replaceProbe(std::move(probe));
            // The queue flag is checked and `reading_` cleared under one lock, so a request from
            // `readAgain` either is seen here or starts a reading of its own.
            std::lock_guard lock(self->mutex_);
            if (!self->readQueued_) {
                self->reading_ = false;
                return;
            }
            self->readQueued_ = false;
        }
    });
}

void SessionRoutesState::learn(const std::function<void(SessionFacts&)>& change) {
    std::shared_ptr<const SessionRoutes> next;
    {
        std::lock_guard lock(mutex_);
        auto facts = value_->facts;
        change(facts);
        if (facts == value_->facts) return;
        next = std::make_shared<const SessionRoutes>(SessionRouteTable::choose(value_->probe, facts));
    }
    replace(std::move(next), false);
}

void SessionRoutesState::replaceProbe(SessionProbe probe) {
    std::shared_ptr<const SessionRoutes> next;
    {
        std::lock_guard lock(mutex_);
        auto facts = value_->facts;
        // A consent asked of a portal that has since gone is asked again of
        // the one there now.
        if (probe.portal != value_->probe.portal && facts.consent != SessionFacts::Consent::refused) {
            facts.consent = SessionFacts::Consent::notAsked;
        }
        next = std::make_shared<const SessionRoutes>(SessionRouteTable::choose(probe, facts));
    }
    replace(std::move(next), true);
}

void SessionRoutesState::replace(std::shared_ptr<const SessionRoutes> next, bool busRead) {
    // Held while the listeners run, so two replacements cannot reach them interleaved. A listener
    // must therefore not call `learn` or `replaceProbe` on the same thread; `mutex_` is free by
    // then, so `current` and `readAgain` are fine.
    std::lock_guard order(notifying_);
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        const bool changed = *next != *value_;
        if (busRead) ++generation_;
        value_ = next;
        listeners = listeners_;
        // A bus reading is announced even when it changed nothing, since its end is news in
        // itself; a learned fact that leaves the routes equal is not.
        if (!changed && !busRead) return;
    }
    busReadChanged_.notify_all();
    for (const auto& listener : listeners) listener(*next);
}

void SessionRoutesState::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

} // namespace voxlet::app
