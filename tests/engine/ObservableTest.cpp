/*
 * Checks how an Observable tells its listeners of changes, alone and as a member of a ChangeGroup.
 * A set that changes the value returns true and calls the listeners, which stay registered as long
 * as their Subscription lives. In a group, a Batch holds the calls back until the outermost one
 * ends; then the changed member's listener runs before the group's.
 */
#include "engine/Observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nocturo {
namespace {

TEST(ObservableTest, NotifiesOnlyOnARealChange) {
    Observable<std::optional<std::string>> value{std::nullopt};
    int calls = 0;
    auto subscription = value.addListener([&] { ++calls; });

    // The value starts empty, so the first set changes nothing; the second and the fourth do,
    // which makes two calls.
    EXPECT_FALSE(value.set(std::nullopt));
    EXPECT_TRUE(value.set("2h"));
    EXPECT_FALSE(value.set("2h"));
    EXPECT_TRUE(value.set(std::nullopt));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(value.get(), std::nullopt);
}

TEST(ObservableTest, ListenerStopsWithItsSubscription) {
    Observable<int> value{0};
    int calls = 0;
    auto subscription = value.addListener([&] { ++calls; });
    value.set(1);
    subscription.reset();
    value.set(2);
    EXPECT_EQ(calls, 1);
}

TEST(ObservableTest, ListenerMayRemoveAnotherDuringNotification) {
    Observable<int> value{0};
    std::unique_ptr<Subscription> second;
    int secondCalls = 0;
    // Captures second by reference while it is still empty. When set runs, it holds the later
    // listener, which is then removed before its turn in the same round.
    auto first = value.addListener([&] { second.reset(); });
    second = value.addListener([&] { ++secondCalls; });
    value.set(1);
    EXPECT_EQ(secondCalls, 0);
}

TEST(ObservableTest, SubscriptionMayOutliveTheValue) {
    auto value = std::make_unique<Observable<int>>(0);
    auto subscription = value->addListener([] {});
    value.reset();
    subscription.reset();  // must not touch the destroyed value
}

TEST(ObservableTest, GroupHoldsBackABatchAndTellsOnceAtItsEnd) {
    ChangeGroup group;
    Observable<int> first{0, group};
    Observable<int> second{0, group};
    std::vector<std::string> calls;
    auto a = first.addListener([&] { calls.push_back("first " + std::to_string(first.get())); });
    auto b = group.addListener([&] {
        calls.push_back("group " + std::to_string(first.get()) + std::to_string(second.get()));
    });

    first.set(1);  // outside a batch: at once
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "group 10"}));
    calls.clear();
    {
        const ChangeGroup::Batch outer = group.batch();
        {
            const ChangeGroup::Batch inner = group.batch();
            // Two changes of one member in a batch end as a single call, which sees the last
            // value, 3.
            first.set(2);
            first.set(3);
        }
        second.set(4);
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"first 3", "group 34"}));
    calls.clear();
    {
        const ChangeGroup::Batch unchanged = group.batch();
        // The value is 3 already, so this batch ends with nothing to tell.
        first.set(3);
    }
    EXPECT_TRUE(calls.empty());
}

TEST(ObservableTest, ListenerChangingAMemberStartsAFreshRound) {
    ChangeGroup group;
    Observable<int> value{0, group};
    int rounds = 0;
    auto listening = group.addListener([&] {
        ++rounds;
        if (value.get() == 1)
            value.set(2);
    });
    {
        // The batch's end runs the first round with 1; the listener then sets 2, which starts a
        // second round where its condition is false, so the chain stops.
        const ChangeGroup::Batch batch = group.batch();
        value.set(1);
    }
    EXPECT_EQ(value.get(), 2);
    EXPECT_EQ(rounds, 2);
}

}  // namespace
}  // namespace nocturo
