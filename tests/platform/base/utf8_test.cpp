/*
 * Checks the UTF-8 helpers against fixed bytes and against each other. decode returns the length
 * of the sequence at an offset, or zero when it is malformed. encode followed by decode must give
 * every scalar back. is_valid must agree with decode run across a whole string. next and repair
 * put one U+FFFD for each byte the strict decode refuses. char_start maps any byte offset to the
 * first byte of the character that holds it. The tests share no state, and each one builds its
 * inputs inline.
 */
#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace mail::utf8 {
namespace {

TEST(Utf8, DecodesScalarsAndRefusesMalformedSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length;  // 0: malformed
        char32_t value;
    };
    // The malformed rows cover each refusal rule in turn: a continuation byte used as a lead,
    // overlong two- and three-byte forms, a UTF-16 surrogate, a value past U+10FFFF, a sequence
    // that ends early, and a lead followed by 0x28, which is not a continuation byte.
    const Case cases[] = {
        {"ascii", "A", 1, U'A'},
        {"two bytes", "\xC3\xA9", 2, U'\u00e9'},
        {"three bytes", "\xE2\x80\x94", 3, U'\u2014'},
        {"four bytes", "\xF0\x9F\x8E\x89", 4, U'\U0001F389'},
        {"lone continuation", "\x80", 0, 0},
        {"overlong slash", "\xC0\xAF", 0, 0},
        {"overlong three", "\xE0\x80\xAF", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"cut short", "\xE2\x80", 0, 0},
        {"bad continuation", "\xC3\x28", 0, 0},
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        // decode reads from offset 0 and returns the number of bytes it used. cp is compared only
        // for well-formed cases, so its value after a refusal is never checked.
        EXPECT_EQ(decode(c.bytes, 0, cp), c.length) << c.name;
        if (c.length) {
            EXPECT_EQ(static_cast<std::uint32_t>(cp), static_cast<std::uint32_t>(c.value)) << c.name;
        }
    }
}

TEST(Utf8, EncodingRoundTripsEveryScalarValue) {
    // Every value below 0x3000 is visited, then only one in 97. After 0x2FFF the loop visits
    // 0x3000, then 0x3061, then 0x30C2, and so on. This covers one- to four-byte encodings without
    // a million iterations.
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x3000 ? 1 : 97)) {
        // Surrogates are skipped because decode refuses them (see the surrogate case above), so
        // they cannot round-trip.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string bytes;
        encode(cp, bytes);
        char32_t back = 0;
        // decode must use exactly the bytes that encode appended, no fewer and no more.
        ASSERT_EQ(decode(bytes, 0, back), bytes.size()) << std::hex << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(static_cast<std::uint32_t>(back), static_cast<std::uint32_t>(cp));
    }
    EXPECT_TRUE(is_valid("R\xC3\xA9union \xE2\x80\x94 ok"));
    // The lead byte C3 needs one continuation byte, but 'u' is ASCII.
    EXPECT_FALSE(is_valid("R\xC3union"));
}

// is_valid takes a shortcut for two- and three-byte sequences; over every sequence of up to
// three bytes after some ASCII it must agree with the general decoder.
TEST(Utf8, ValidityAgreesWithTheDecoderForEveryShortSequence) {
    // The "ab" prefix is kept by resize(2), then a two- or three-byte tail is appended. That gives
    // 128 leads × 256 second bytes × 9 third bytes × 2 lengths = 589,824 strings. The third-byte
    // set sits on the edges of the continuation range.
    std::string text = "ab";
    for (int b0 = 0x80; b0 <= 0xff; ++b0)
        for (int b1 = 0; b1 <= 0xff; ++b1)
            for (int b2 : {0x00, 0x41, 0x7f, 0x80, 0x9f, 0xa0, 0xbf, 0xc0, 0xff}) {
                for (std::size_t n : {2u, 3u}) {
                    text.resize(2);
                    text += static_cast<char>(b0);
                    text += static_cast<char>(b1);
                    if (n == 3) text += static_cast<char>(b2);
                    bool expected = true;
                    // The expected answer walks decode from the first non-ASCII byte and stops at
                    // the first zero length. So the string counts as valid only if every step
                    // decodes.
                    for (std::size_t at = 2; at < text.size() && expected;) {
                        char32_t cp;
                        std::size_t len = decode(text, at, cp);
                        expected = len != 0;
                        at += len;
                    }
                    ASSERT_EQ(is_valid(text), expected) << std::hex << b0 << " " << b1 << " " << b2 << " n=" << n;
                }
            }
}

TEST(Utf8, LenientReadingReplacesEachBadByteAndMovesOn) {
    // Where the strict decode refuses, text that is shown or indexed reads U+FFFD for one byte.
    const struct {
        const char* name;
        std::string bytes;
        std::u32string chars;
        std::string repaired;
    } cases[] = {
        {"well formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00e9\u20ac\U0001F600",
         "a\u00e9\u20ac\U0001F600"},
        {"overlong", "\xC0\xAF", U"\uFFFD\uFFFD", "\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short at the end", "ab\xE2\x82", U"ab\uFFFD\uFFFD", "ab\uFFFD\uFFFD"},
        {"lone continuation", "\x80x", U"\uFFFDx", "\uFFFDx"},
        {"invalid lead", "\xFF\xF5", U"\uFFFD\uFFFD", "\uFFFD\uFFFD"},
        {"long ASCII run then a bad byte", "0123456789abcdef\xE9", U"0123456789abcdef\uFFFD",
         "0123456789abcdef\uFFFD"},
        {"NUL is a character", std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        std::u32string chars;
        // next returns one character and advances at by the bytes it used. On a refused byte it
        // advances by one, which is why the three surrogate bytes read as three replacements.
        for (std::size_t at = 0; at < c.bytes.size();) chars.push_back(next(c.bytes, at));
        EXPECT_EQ(chars, c.chars) << c.name;
        EXPECT_EQ(repair(c.bytes), c.repaired) << c.name;
        EXPECT_TRUE(is_valid(repair(c.bytes))) << c.name;
        // is_valid holds exactly when repair changes nothing, which ties the strict reader and the
        // lenient reader together.
        EXPECT_EQ(is_valid(c.bytes), c.bytes == c.repaired) << c.name;
    }
}

TEST(Utf8, CharStartFindsTheCharacterThatHoldsAByte) {
    const std::string text = "a\xE2\x82\xAC\x80\xC3\xA9";  // a, euro sign, stray byte, e acute
    const std::size_t starts[] = {0, 1, 1, 1, 4, 5, 5};
    // Offsets 1 to 3 lie inside the euro sign and map to 1. The stray 0x80 at offset 4 follows a
    // complete character, so it maps to itself. Offsets 5 and 6 map to 5.
    for (std::size_t at = 0; at < text.size(); ++at) EXPECT_EQ(char_start(text, at), starts[at]) << at;
    EXPECT_EQ(char_start(text, text.size()), text.size());
}

}  // namespace
}  // namespace mail::utf8
