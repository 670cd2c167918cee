/*
 * Checks conversion between UTF-8 and UTF-16 in both directions. A string mixing one-, two-,
 * three- and four-byte characters must round-trip exactly, and malformed input in either encoding
 * must give a result that tests false.
 */
#include <gtest/gtest.h>

#include "platform/Strings.h"

namespace korvel::platform {
namespace {

TEST(Strings, RoundTripsAllPlanes) {
    const std::string text =
        "A\xC3\xA9\xE3\x81\x82\xF0\x9F\x93\xB7"; // A, e-acute, hiragana a, camera
    auto wide = to_utf16(text);
    ASSERT_TRUE(wide);
    // The camera character lies outside the Basic Multilingual Plane, so it becomes the surrogate
    // pair 0xD83D 0xDCF7.
    EXPECT_EQ(*wide, (std::u16string{u'A', 0x00E9, 0x3042, 0xD83D, 0xDCF7}));
    auto back = from_utf16(*wide);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
}

TEST(Strings, RejectsMalformedInput) {
    for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xFF", "ok\xE3\x81"}) {
        EXPECT_FALSE(to_utf16(bad)) << "accepted " << ::testing::PrintToString(std::string(bad));
    }
    // Unpaired surrogates: a lone high surrogate, a low surrogate with none before it, and a high
    // surrogate followed by a plain character.
    EXPECT_FALSE(from_utf16(std::u16string{0xD800}));
    EXPECT_FALSE(from_utf16(std::u16string{0xDC00, u'a'}));
    EXPECT_FALSE(from_utf16(std::u16string{0xD800, u'a'}));
}

} // namespace
} // namespace korvel::platform
