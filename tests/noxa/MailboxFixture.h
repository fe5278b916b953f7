// A test with a scratch folder of its own under /tmp and a mailbox folder in it, not made yet;
// the scratch folder goes with the test.
//
//   class HelperTest : public noxa::testing::MailboxFixture {};
//   TEST_F(HelperTest, ...) { TestApp app(mailbox(), nullptr); ... box() / "requests" ... }
#pragma once

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/Mailbox.h"

namespace noxa::testing {

class MailboxFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/noxa-cli-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_scratch = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_scratch); }

    // The scratch folder.
    [[nodiscard]] const std::filesystem::path& scratch() const { return m_scratch; }
    // The mailbox folder's path.
    [[nodiscard]] std::filesystem::path box() const { return m_scratch / "box"; }
    // The mailbox at `box()`.
    [[nodiscard]] Mailbox mailbox() const { return Mailbox(box().string()); }

private:
    std::filesystem::path m_scratch;
};

}  // namespace noxa::testing
