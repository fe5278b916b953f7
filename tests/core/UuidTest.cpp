/*
 * Checks that UUID text is read in either case, written in capitals and refused when malformed,
 * and that random ones survive the trip to text and back.
 */
#include "core/Uuid.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace noxa {
namespace {

const Uuid kId = *Uuid::parse("0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60");

TEST(UuidTest, TextIsCanonicalUpperCase) {
    EXPECT_EQ(Uuid::parse("0f6a52c4-7d1e-4b8a-9c3f-2e5d7a1b4c60"), kId);
    EXPECT_EQ(kId.text(), "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60");
    // The rows with the x, the G and the braces have the right length of 36, so only a look at
    // each character refuses them.
    const char* const bad[] = {
        "",
        "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C6",
        "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C600",
        "0F6A52C4x7D1E-4B8A-9C3F-2E5D7A1B4C60",
        "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C6G",
        "{0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C}",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Uuid::parse(text), std::nullopt);
    }
}

TEST(UuidTest, RandomOnesAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        // The variant is the top two bits, binary 10, hence 2 after the shift.
        EXPECT_EQ(uuid.bytes[8] >> 6, 2);
        EXPECT_EQ(Uuid::parse(uuid.text()), uuid);
        seen.insert(uuid.text());
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace noxa
