// UUIDs as the mailbox names its records and the app its notices: 16 bytes, written in
// canonical upper-case text.
//
//   const Uuid id = Uuid::random();               // version 4
//   id.text();                                    // "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60"
//   Uuid::parse("0f6a52c4-7d1e-4b8a-9c3f-2e5d7a1b4c60") == Uuid::parse(id.text());
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace noxa {

// A UUID, kept as its 16 bytes.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) UUID.
    static Uuid random();
    // Canonical 8-4-4-4-12 hexadecimal text in either letter case; nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);
    // Canonical upper-case text: "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60".
    [[nodiscard]] std::string text() const;

    bool operator==(const Uuid&) const = default;
};

}  // namespace noxa
