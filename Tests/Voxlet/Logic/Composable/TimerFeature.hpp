/*
 * Provides a feature whose effects depend on time, for tests that need ticks, cancellation or a
 * known order of arrival. The reducer hands the clock dependency to its effects, which sleep on it
 * and then send Tick or Note; those come back through the same reducer and change the state. A
 * test can thus follow both the actions and what they leave in secondsElapsed and notes.
 * ToggleTimer and StartTimer share one cancellation id, so either one's timer can be stopped by
 * toggling.
 */
#pragma once

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace voxlet::app::test {

// A small feature with a timer on the clock dependency, and actions whose
// effects show the order in which merged and concatenated effects run.
struct TimerFeature {
    struct State {
        int secondsElapsed = 0;
        bool isTimerOn = false;
        std::vector<std::string> notes;
        bool operator==(const State&) const = default;
    };

    struct ToggleTimer {
        bool operator==(const ToggleTimer&) const = default;
    };
    struct StartTimer {
        bool operator==(const StartTimer&) const = default;
    };
    struct Tick {
        bool operator==(const Tick&) const = default;
    };
    // Note(text) after `delay`, each of the three at once.
    struct RunMerged {
        bool operator==(const RunMerged&) const = default;
    };
    // The same three, one after another.
    struct RunConcatenated {
        bool operator==(const RunConcatenated&) const = default;
    };
    struct Note {
        std::string text;
        bool operator==(const Note&) const = default;
    };
    using Action = std::variant<ToggleTimer, StartTimer, Tick, RunMerged, RunConcatenated, Note>;

    enum class CancelID { timer };

    static Effect<Action> timer(std::shared_ptr<concurrency::Clock> clock) {
        return Effect<Action>::run([clock](Send<Action> send) -> concurrency::Task<void> {
                   // Sleeps before it sends, so the first Tick comes a full second after the
                   // start. The loop has no exit of its own and runs until the effect is
                   // cancelled.
                   while (true) {
                       co_await clock->sleep(std::chrono::seconds(1));
                       send(Tick{});
                   }
               })
            .cancellable(CancelID::timer, true);
    }

    // The clock and text are taken by value and captured, because the coroutine still needs them
    // after this function has returned.
    static Effect<Action> noteAfter(std::shared_ptr<concurrency::Clock> clock, std::string text,
                                    std::chrono::seconds delay) {
        return Effect<Action>::run([clock, text, delay](Send<Action> send) -> concurrency::Task<void> {
            co_await clock->sleep(delay);
            send(Note{text});
        });
    }

    Effect<Action> reduce(State& state, const Action& action) const {
        auto clock = dependency<ContinuousClockKey>();
        if (std::holds_alternative<ToggleTimer>(action)) {
            // Flipped first, then tested: from off it becomes on and starts the timer, from on it
            // becomes off and cancels it.
            state.isTimerOn = !state.isTimerOn;
            return state.isTimerOn ? timer(clock) : Effect<Action>::cancel(CancelID::timer);
        }
        if (std::holds_alternative<StartTimer>(action)) {
            // Sets the flag instead of flipping it, so a repeated StartTimer leaves it on and
            // returns a timer effect again.
            state.isTimerOn = true;
            return timer(clock);
        }
        if (std::holds_alternative<Tick>(action)) {
            state.secondsElapsed += 1;
            return Effect<Action>::none();
        }
        if (std::holds_alternative<RunMerged>(action)) {
            // Listed slowest first so that the order of arrival differs from the order written:
            // "now" at once, "fast" after 1 second, "slow" after 2.
            return Effect<Action>::merge(noteAfter(clock, "slow", std::chrono::seconds(2)),
                                         noteAfter(clock, "fast", std::chrono::seconds(1)),
                                         Effect<Action>::send(Note{"now"}));
        }
        if (std::holds_alternative<RunConcatenated>(action)) {
            // The delays add up here: "slow" after 2 seconds, "fast" after 3, and "last" directly
            // after that.
            return Effect<Action>::concatenate(noteAfter(clock, "slow", std::chrono::seconds(2)),
                                               noteAfter(clock, "fast", std::chrono::seconds(1)),
                                               Effect<Action>::send(Note{"last"}));
        }
        // Note is the only case left at this point. An action added to the variant without a
        // branch above would make std::get throw here.
        state.notes.push_back(std::get<Note>(action).text);
        return Effect<Action>::none();
    }
};

inline void describeFields(FieldWriter& out, const TimerFeature::State& state) {
    out.field("secondsElapsed", state.secondsElapsed)
        .field("isTimerOn", state.isTimerOn)
        .field("notes", state.notes);
}

inline void describeFields(FieldWriter& out, const TimerFeature::Note& note) {
    out.field("text", note.text);
}

} // namespace voxlet::app::test
