/*
 * Counts change atomically without the mutex, which guards only the observer map and its ids; each
 * count change then goes through notify(), which runs a snapshot of the observers.
 */
#include "VoxletCore/Platform/Progress.hpp"

#include <vector>

namespace voxlet {

ProgressObservation::ProgressObservation(std::weak_ptr<Progress> progress, std::uint64_t id)
    : progress_(std::move(progress)), id_(id) {}

ProgressObservation::~ProgressObservation() { invalidate(); }

void ProgressObservation::invalidate() {
    if (auto progress = progress_.lock()) {
        progress->remove(id_);
    }
    // With the pointer gone, a second call, such as the destructor's after an explicit one, does
    // nothing.
    progress_.reset();
}

std::shared_ptr<Progress> Progress::make(std::int64_t totalUnitCount) {
    return std::shared_ptr<Progress>(new Progress(totalUnitCount));
}

void Progress::setTotalUnitCount(std::int64_t count) {
    total_.store(count);
    notify();
}

void Progress::setCompletedUnitCount(std::int64_t count) {
    completed_.store(count);
    notify();
}

void Progress::addCompletedUnitCount(std::int64_t delta) {
    completed_.fetch_add(delta);
    notify();
}

double Progress::fractionCompleted() const noexcept {
    // Read once, so the value checked is also the divisor.
    const auto total = total_.load();
    if (total <= 0) {
        return 0.0;
    }
    // Not clamped: 150 of 100 gives 1.5.
    return static_cast<double>(completed_.load()) / static_cast<double>(total);
}

std::unique_ptr<ProgressObservation> Progress::observeFractionCompleted(FractionObserver observer) {
    std::lock_guard lock(mutex_);
    const auto id = nextID_++;
    observers_.emplace(id, std::make_shared<FractionObserver>(std::move(observer)));
    return std::unique_ptr<ProgressObservation>(new ProgressObservation(weak_from_this(), id));
}

void Progress::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

void Progress::notify() {
    // Called outside the lock, so an observer may read, change or detach.
    std::vector<std::shared_ptr<FractionObserver>> current;
    {
        std::lock_guard lock(mutex_);
        current.reserve(observers_.size());
        for (const auto& entry : observers_) {
            // The shared pointer keeps an observer alive if it detaches itself while running; one
            // detached after this copy can still get this call.
            current.push_back(entry.second);
        }
    }
    for (const auto& observer : current) {
        (*observer)(*this);
    }
}

} // namespace voxlet
