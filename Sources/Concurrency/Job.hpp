#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace voxlet::concurrency {

// A unit of work handed to an executor: a move-only callable run at most once.
// A job that is destroyed without being run releases what it holds, so a job
// may own resources (a coroutine that never started, a buffer).
class Job {
public:
    Job() = default;

    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, Job> && std::is_invocable_v<std::decay_t<F>&>)
    Job(F&& f) // NOLINT(google-explicit-constructor): jobs are built from lambdas
        : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    explicit operator bool() const noexcept { return callable_ != nullptr; }

    // Runs the job once; the callable is released afterwards.
    void operator()() {
        auto callable = std::move(callable_);
        callable->call();
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : f(std::forward<G>(g)) {}
        void call() override { f(); }
        F f;
    };

    std::unique_ptr<Concept> callable_;
};

} // namespace voxlet::concurrency
