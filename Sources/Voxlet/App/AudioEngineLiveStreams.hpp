#pragma once

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/Subscription.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace voxlet::app {

// Subscribes to a published value: hands the sink every value, the current
// one first, until the answered token is cancelled.
template <class T>
using PublisherOf = std::function<concurrency::Subscription(std::function<void(const T&)> sink)>;

// One stream's hold on a published value. Its lock guards `cancelled` and
// `cancellable`; a subscription made after the consumer went away is
// cancelled at once, outside the lock.
class PublishedStreamSubscription {
public:
    template <class T>
    void subscribe(const PublisherOf<T>& publisher, std::function<void(const T&)> sink) {
        {
            std::lock_guard guard(lock_);
            if (cancelled_) return;
        }
        concurrency::Subscription made = publisher(std::move(sink));
        std::unique_lock guard(lock_);
        if (cancelled_) {
            guard.unlock();
            made.cancel();
            return;
        }
        cancellable_ = std::move(made);
    }

    void cancelUnderLock() {
        std::optional<concurrency::Subscription> stored;
        {
            std::lock_guard guard(lock_);
            cancelled_ = true;
            stored = std::exchange(cancellable_, std::nullopt);
        }
        // Cancelled outside the lock: the publisher may be delivering to the
        // sink right now, and the sink never takes this lock.
        if (stored) stored->cancel();
    }

    bool isCancelled() const {
        std::lock_guard guard(lock_);
        return cancelled_;
    }
    bool isSubscribed() const {
        std::lock_guard guard(lock_);
        return cancellable_.has_value();
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::optional<concurrency::Subscription> cancellable_;
};

// The engine's published values as streams.
namespace AudioEngineLiveStreams {

// "com.voxlet.audio-engine.stream-yield".
std::string_view yieldQueueLabel();
// The one serial queue, made on first use and kept for the process, on
// which published elements are yielded (never on the main actor).
concurrency::SerialExecutor& yieldQueue();
// Stops the program when an element is about to be yielded on the main actor.
void assertOffMainActor();

// A new stream of the value `producer` answers the publisher of (called on
// the main actor): the value at subscription, then every change that differs
// from the element before, yielded in order on yieldQueue(). Never finished
// from this side; ending it cancels the subscription (before it is made, it
// is never made).
template <class T>
concurrency::AsyncStream<T> stream(std::function<PublisherOf<T>()> producer) {
    auto [stream, continuation] = concurrency::AsyncStream<T>::makeStream();
    auto subscription = std::make_shared<PublishedStreamSubscription>();
    continuation.onTermination([subscription](concurrency::StreamTermination) { subscription->cancelUnderLock(); });
    concurrency::MainActor::executor().post([producer = std::move(producer), subscription, continuation = continuation] {
        auto last = std::make_shared<std::optional<T>>();
        subscription->subscribe<T>(producer(), [last, continuation](const T& value) {
            // Runs where the value is published (the main actor): equal
            // repeats cost no queue work.
            if (*last == value) return;
            *last = value;
            yieldQueue().post([continuation, value] {
                assertOffMainActor();
                continuation.yield(value);
            });
        });
    });
    return std::move(stream);
}

} // namespace AudioEngineLiveStreams

// Hands out the tokens of one slot's streams, newest highest.
class AudioEngineStreamTokenIssuer {
public:
    std::uint64_t next() {
        std::lock_guard guard(lock_);
        return ++latest_;
    }
    std::uint64_t latest() const {
        std::lock_guard guard(lock_);
        return latest_;
    }

private:
    mutable std::mutex lock_;
    std::uint64_t latest_ = 0;
};

// One handler of the engine (events or levels) shared by any number of
// streams: the newest stream owns it, and when the owner ends, the handler
// the engine had before the first owner goes back. `ownerToken` and
// `priorHandler` are touched only on the main actor.
template <class Handler>
class AudioEngineStreamSlot {
public:
    AudioEngineStreamTokenIssuer tokens;
    std::optional<std::uint64_t> ownerToken;
    Handler priorHandler;

    // How a stream's handler is made: from the prior handler of the moment
    // and the stream's producer end.
    template <class Element>
    using HandlerMaker = std::function<Handler(Handler prior, typename concurrency::AsyncStream<Element>::Continuation)>;

    // A new stream owning the slot once its install job has run. `read` and
    // `write` reach the engine's handler (on the main actor).
    template <class Element>
    static concurrency::AsyncStream<Element> stream(std::shared_ptr<AudioEngineStreamSlot> slot,
                                                    std::function<Handler()> read, std::function<void(Handler)> write,
                                                    HandlerMaker<Element> makeHandler) {
        auto [stream, continuation] = concurrency::AsyncStream<Element>::makeStream();
        const std::uint64_t token = slot->tokens.next();
        auto install = [slot, read, write, makeHandler, continuation = continuation, token]() -> concurrency::Task<void> {
            Handler current = read();
            if (slot->tokens.latest() != token) co_return;
            if (!slot->ownerToken) slot->priorHandler = current;
            slot->ownerToken = token;
            write(makeHandler(slot->priorHandler, continuation));
        };
        auto installed = concurrency::spawn(concurrency::MainActor::executor(), std::move(install));
        // The termination keeps a producer end alive: a stream that lost the
        // handler to a newer one stays open, quiet, until its consumer ends it.
        continuation.onTermination([slot, write, installed, token, keep = continuation](concurrency::StreamTermination) {
            auto restore = [slot, write, installed, token]() -> concurrency::Task<void> {
                try {
                    co_await installed.value();
                } catch (...) {
                }
                if (slot->ownerToken != token) co_return;
                write(std::exchange(slot->priorHandler, Handler{}));
                slot->ownerToken.reset();
            };
            concurrency::spawn(concurrency::MainActor::executor(), std::move(restore));
        });
        return std::move(stream);
    }
};

} // namespace voxlet::app
