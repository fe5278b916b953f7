// The login item: its status, the approval hint, and the switch's errors.
#include "engine/LoginItemModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/PlatformWords.h"
#include "platform/fake/FakeLoginItems.h"

namespace nocturo {
namespace {

struct LoginItemModelTest : testing::Test {
    FakeLoginItems loginItems;
    LoginItemModel model{loginItems};
};

// The hint of a platform whose login items wait for approval; XDG autostart never does, so on
// Linux there is none to show.
std::optional<std::string> approvalHint() {
    const auto& sentence = noxa::PlatformWords::thisBuild().loginItemApproval;
    return sentence ? std::optional<std::string>(*sentence) : std::nullopt;
}

TEST_F(LoginItemModelTest, ReadingWithApprovalPendingShowsTheHintWithoutOpeningSettings) {
    loginItems.setStatus(LoginItemStatus::requiresApproval);
    model.refresh();
    EXPECT_FALSE(model.on().get());
    EXPECT_EQ(model.message().get(), approvalHint());
    EXPECT_EQ(loginItems.settingsOpened(), 0);
}

TEST_F(LoginItemModelTest, TurningOnWhenApprovalIsNeededOpensSettings) {
    model.refresh();
    loginItems.setRegisterResult(LoginItemStatus::requiresApproval);
    model.set(true);
    EXPECT_FALSE(model.on().get());
    EXPECT_EQ(model.message().get(), approvalHint());
    EXPECT_EQ(loginItems.settingsOpened(), 1);
}

TEST_F(LoginItemModelTest, ErrorsShowAndASuccessClearsThem) {
    model.refresh();
    loginItems.failRegister("The operation couldn't be completed.");
    model.set(true);
    EXPECT_FALSE(model.on().get());
    EXPECT_EQ(model.message().get(), "The operation couldn't be completed.");

    loginItems.failRegister(std::nullopt);
    model.set(true);
    EXPECT_TRUE(model.on().get());
    EXPECT_EQ(model.message().get(), std::nullopt);
    EXPECT_EQ(loginItems.settingsOpened(), 0);

    // Off when already off: the platform's answer decides.
    model.set(false);
    loginItems.failUnregister("Not registered.");
    model.set(false);
    EXPECT_FALSE(model.on().get());
    EXPECT_EQ(model.message().get(), "Not registered.");
}

TEST_F(LoginItemModelTest, EachActionNotifiesOnceAndOnlyOnAChange) {
    int changes = 0;
    auto listening = model.addListener([&] { ++changes; });
    model.refresh();  // still off
    EXPECT_EQ(changes, 0);

    loginItems.failRegister("The operation couldn't be completed.");
    model.set(true);  // the message only
    EXPECT_EQ(changes, 1);
    loginItems.failRegister(std::nullopt);
    model.set(true);  // on, and the message gone
    EXPECT_EQ(changes, 2);
    model.set(true);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace nocturo
