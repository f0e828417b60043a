#pragma once

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Executor.hpp"
#include "Concurrency/Fault.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/Subscription.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace voxlet::app {

// How the store's published values become streams: subscribed on the main
// actor, consecutive repeats dropped there, delivered from one serial
// executor for the whole process, never from the main actor.
namespace ModelManagerLiveStreams {

// "com.voxlet.model-manager.stream-yield": the serial executor every model
// stream of the process yields from.
concurrency::Executor& yieldQueue();

// A publisher as the bridge sees it: subscribing calls the handler with the
// current value at once, then with every change, until the token goes.
template <class T>
using PublisherFactory = std::function<concurrency::Subscription(std::function<void(const T&)>)>;

// One per bridged stream. The stream's end may race the main-actor task that
// subscribes; both sides look at `cancelled` under the lock, so a token made
// after the end is cancelled at once and none is left behind.
class PublishedStreamSubscription {
public:
    template <class T>
    void subscribe(const PublisherFactory<T>& publisher, typename concurrency::AsyncStream<T>::Continuation continuation) {
        {
            std::lock_guard guard(lock_);
            if (cancelled_) return;
        }
        // Touched only on the main actor, where the publisher calls.
        auto previous = std::make_shared<std::optional<T>>();
        concurrency::Subscription token = publisher([previous, continuation](const T& value) {
            if (*previous && **previous == value) return;
            *previous = value;
            yieldQueue().post([continuation, value] {
                if (concurrency::MainActor::isIsolated()) {
                    concurrency::reportFault("ModelManagerClient: a stream value was delivered on the main actor");
                    std::abort();
                }
                continuation.yield(value);
            });
        });
        std::unique_lock guard(lock_);
        if (cancelled_) {
            guard.unlock();
            token.cancel();
            return;
        }
        cancellable_ = std::move(token);
    }

    void cancelUnderLock() {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        if (cancellable_) cancellable_->cancel();
        cancellable_.reset();
    }

private:
    std::mutex lock_;
    bool cancelled_ = false;
    std::optional<concurrency::Subscription> cancellable_;
};

template <class T>
inline concurrency::AsyncStream<T> bridgedStream(PublisherFactory<T> publisher) {
    auto [stream, continuation] = concurrency::AsyncStream<T>::makeStream();
    auto subscription = std::make_shared<PublishedStreamSubscription>();
    continuation.onTermination([subscription](concurrency::StreamTermination) { subscription->cancelUnderLock(); });
    auto subscribeOnMain = [subscription, publisher = std::move(publisher), continuation = continuation]() -> concurrency::Task<void> {
        subscription->subscribe<T>(publisher, continuation);
        co_return;
    };
    concurrency::spawn(concurrency::MainActor::executor(), std::move(subscribeOnMain));
    return std::move(stream);
}

} // namespace ModelManagerLiveStreams

} // namespace voxlet::app
