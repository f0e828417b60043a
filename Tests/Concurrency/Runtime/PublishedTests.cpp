/*
 * Checks an observable value: a subscriber gets the current value on subscribing and then each new
 * one, in order of subscription, for as long as its token is alive and not cancelled. Delivery
 * happens inside the assignment, so the recorded sequences can be compared right after it.
 */
#include "Concurrency/Published.hpp"
#include "Concurrency/WillChangePublisher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace voxlet::concurrency;

TEST(Published, ANewSubscriberHearsTheCurrentValueThenEveryAssignmentInOrder) {
    Published<int> level(1);
    std::vector<int> heard;
    auto subscription = level.subscribe([&](const int& value) { heard.push_back(value); });
    level = 2;
    level = 2; // equal values are delivered too
    level.modify([](int& value) { value += 1; });
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_EQ(level.get(), 3);
}

TEST(Published, AnnouncesTheChangeThenDeliversThenStores) {
    WillChangePublisher objectWillChange;
    Published<std::string> state("idle", &objectWillChange);
    std::vector<std::string> trail;
    auto willChange = objectWillChange.subscribe([&] { trail.push_back("will change, stored " + state.get()); });
    auto first = state.subscribe([&](const std::string& value) {
        trail.push_back("first got " + value + ", stored " + state.get());
    });
    auto second = state.subscribe([&](const std::string& value) { trail.push_back("second got " + value); });
    // Drops the two greetings with "idle", leaving only what the assignment causes.
    trail.clear();
    state.set("recording");
    // During delivery get() still returns the old value, so a subscriber must use its argument to
    // see the new one.
    EXPECT_EQ(trail, (std::vector<std::string>{"will change, stored idle", "first got recording, stored idle",
                                               "second got recording"}));
    EXPECT_EQ(state.get(), "recording");
}

TEST(Published, ACancelledSubscriberIsNotCalledEvenLaterInTheSameDelivery) {
    Published<int> value(0);
    std::vector<std::string> trail;
    std::optional<Subscription> second;
    auto first = value.subscribe([&](const int& v) {
        trail.push_back("first " + std::to_string(v));
        // The guard matters: the greeting calls this with 0 while second is still empty. At 1,
        // second is cancelled before its turn, so it hears neither 1 nor 2.
        if (v == 1) {
            second->cancel();
        }
    });
    second = value.subscribe([&](const int& v) { trail.push_back("second " + std::to_string(v)); });
    value = 1;
    value = 2;
    EXPECT_EQ(trail, (std::vector<std::string>{"first 0", "second 0", "first 1", "first 2"}));
}

TEST(Published, ATokenMayOutliveItsValueAndDestroyingItUnsubscribes) {
    Subscription outliving;
    {
        Published<int> shortLived(5);
        outliving = shortLived.subscribe([](const int&) {});
    }
    // The value is already gone, so cancelling must cope without it.
    outliving.cancel();
    EXPECT_FALSE(outliving.isActive());

    Published<int> value(0);
    int calls = 0;
    {
        // The greeting raises calls to 1, and the token ends with this scope, before the
        // assignment.
        auto scoped = value.subscribe([&](const int&) { ++calls; });
    }
    value = 1;
    EXPECT_EQ(calls, 1) << "only the greeting; the destroyed token unsubscribed";
}
