// The table of key hashes a collection stage has met: every hash and its state survive the
// table's growth, and a hash is met again exactly when it was recorded before.

#include "collect/KeysMet.h"

#include <gtest/gtest.h>

#include <cstdint>

using qv::collect::KeysMet;

TEST(KeysMet, KeepsEveryHashWithItsStateThroughGrowth)
{
    // Hashes spread over the whole range and hashes that differ only just above the state
    // byte, so that both the home slots and the probing after them are taken.
    struct Case {
        const char* name;
        std::uint64_t (*hash)(std::uint64_t i);
    };
    const Case cases[] = {
        {"spread", [](std::uint64_t i) -> std::uint64_t { return i * 0x9E3779B97F4A7C15ULL; }},
        {"neighbours", [](std::uint64_t i) -> std::uint64_t { return i << 8; }},
        {"the top bits alone", [](std::uint64_t i) -> std::uint64_t { return i << 40; }},
    };
    constexpr std::uint64_t kKeys = 50000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeysMet met;
        for (std::uint64_t i = 1; i <= kKeys; ++i) {
            KeysMet::Entry e = met.meet(c.hash(i));
            ASSERT_FALSE(e.metBefore()) << i;
            ASSERT_EQ(e.state(), 0) << i;
            e.setState(static_cast<std::uint8_t>(i % 251 + 1));
        }
        for (std::uint64_t i = 1; i <= kKeys; ++i) {
            const KeysMet::Entry e = met.meet(c.hash(i));
            ASSERT_TRUE(e.metBefore()) << i;
            ASSERT_EQ(e.state(), i % 251 + 1) << i;
        }
        EXPECT_FALSE(met.meet(c.hash(kKeys + 1)).metBefore());
    }
}
