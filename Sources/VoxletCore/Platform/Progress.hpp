#pragma once

#include "VoxletCore/Export.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace voxlet {

class Progress;

// Keeps one fraction observer of a Progress attached; invalidate() (or the
// last owner letting go) detaches it.
class VOXLET_CORE_EXPORT ProgressObservation {
public:
    ~ProgressObservation();
    ProgressObservation(const ProgressObservation&) = delete;
    ProgressObservation& operator=(const ProgressObservation&) = delete;
    void invalidate();

private:
    friend class Progress;
    ProgressObservation(std::weak_ptr<Progress> progress, std::uint64_t id);
    std::weak_ptr<Progress> progress_;
    std::uint64_t id_;
};

// Units of work done out of a total, shared between threads: every member
// may be called from any thread. Fraction observers run on the thread that
// changed a count, after the change, and are not called when they attach.
// A progress object is always held by a shared pointer (make()), so an
// observation can outlive it.
class VOXLET_CORE_EXPORT Progress : public std::enable_shared_from_this<Progress> {
public:
    using FractionObserver = std::function<void(const Progress&)>;

    static std::shared_ptr<Progress> make(std::int64_t totalUnitCount);

    std::int64_t totalUnitCount() const noexcept { return total_.load(); }
    std::int64_t completedUnitCount() const noexcept { return completed_.load(); }
    void setTotalUnitCount(std::int64_t count);
    void setCompletedUnitCount(std::int64_t count);
    // Adds `delta` (which may be negative) in one step.
    void addCompletedUnitCount(std::int64_t delta);
    // completed / total; 0 while the total is 0 or less.
    double fractionCompleted() const noexcept;

    void cancel() noexcept { cancelled_.store(true); }
    bool isCancelled() const noexcept { return cancelled_.load(); }

    [[nodiscard]] std::unique_ptr<ProgressObservation> observeFractionCompleted(FractionObserver observer);

private:
    friend class ProgressObservation;
    explicit Progress(std::int64_t total) : total_(total) {}
    void notify();
    void remove(std::uint64_t id);

    std::atomic<std::int64_t> total_;
    std::atomic<std::int64_t> completed_{0};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, std::shared_ptr<FractionObserver>> observers_;
};

} // namespace voxlet
