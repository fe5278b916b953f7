#include "Observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nocturo {
namespace {

TEST(ObservableTest, NotifiesOnlyOnARealChange) {
    Observable<std::optional<std::string>> value{std::nullopt};
    int calls = 0;
    auto subscription = value.addListener([&] { ++calls; });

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

}  // namespace
}  // namespace nocturo
