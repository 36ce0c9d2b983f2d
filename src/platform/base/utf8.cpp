/*
 * Decodes, encodes, validates and repairs UTF-8. decode is the strict core, refusing stray
 * continuation bytes, truncated and overlong sequences, surrogates and values past U+10FFFF; next,
 * char_start, is_valid and repair build on it, and the last two skip ASCII eight bytes at a time
 * through ascii_run.
 */
#include "platform/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace mail::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(std::uint8_t b) { return (b & 0xc0) == 0x80; }

// Bytes from `at` on that are plain ASCII, eight at a time while they last: most mail is.
std::size_t ascii_run(std::string_view text, std::size_t at) {
    std::size_t start = at;
    // memcpy reads the eight bytes with no alignment requirement, and the mask tests the top bit
    // of every byte whatever the byte order.
    while (at + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if (word & 0x8080808080808080ULL) break;
        at += 8;
    }
    while (at < text.size() && static_cast<std::uint8_t>(text[at]) < 0x80) ++at;
    return at - start;
}

}  // namespace

std::size_t decode(std::string_view text, std::size_t at, char32_t& out) {
    if (at >= text.size()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t b0 = byte(at);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    // A continuation byte as lead gives length 0; C0 and C1 get length 2 and are then refused as
    // overlong.
    std::size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
    if (len == 0 || b0 > 0xf4 || at + len > text.size()) return 0;
    // The lead keeps 0x7f >> len of its bits: for C3 A9, 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = b0 & (0x7f >> len);
    for (std::size_t i = 1; i < len; ++i) {
        std::uint8_t b = byte(at + i);
        if (!is_continuation(b)) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms such as E0 80 80, which decodes to 0 where three bytes need at least
    // 0x800.
    if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    out = cp;
    return len;
}

// Always advances at least one byte, turning each undecodable byte into U+FFFD, so a loop over
// next ends.
char32_t next(std::string_view text, std::size_t& at) {
    char32_t cp = kReplacement;
    std::size_t len = decode(text, at, cp);
    if (len == 0) {
        cp = kReplacement;
        len = 1;
    }
    at += len;
    return cp;
}

std::size_t char_start(std::string_view text, std::size_t at) {
    if (at >= text.size() || !is_continuation(static_cast<std::uint8_t>(text[at]))) return at;
    // Looks back at most three bytes for a lead whose sequence reaches past at: for "é" at offset
    // 1, the lead at 0 decodes to length 2 > 1 and 0 is returned. With no such lead, at itself is
    // returned.
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        std::size_t start = at - back;
        char32_t cp;
        if (decode(text, start, cp) > back) return start;
        if (!is_continuation(static_cast<std::uint8_t>(text[start]))) break;
    }
    return at;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

bool is_valid(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        at += ascii_run(text, at);
        if (at >= text.size()) break;
        // Two- and three-byte sequences (accented letters, most scripts, punctuation) are checked
        // here without the general decoder; the rest goes through it.
        const auto b0 = static_cast<std::uint8_t>(text[at]);
        // E0 and ED need range checks on their second byte, so they, EE, EF and four-byte leads
        // are left to decode.
        if (b0 >= 0xc2 && b0 <= 0xdf && at + 1 < text.size() && is_continuation(static_cast<std::uint8_t>(text[at + 1]))) {
            at += 2;
            continue;
        }
        if (b0 >= 0xe1 && b0 <= 0xec && at + 2 < text.size() && is_continuation(static_cast<std::uint8_t>(text[at + 1])) &&
            is_continuation(static_cast<std::uint8_t>(text[at + 2]))) {
            at += 3;
            continue;
        }
        char32_t cp;
        std::size_t len = decode(text, at, cp);
        if (len == 0) return false;
        at += len;
    }
    return true;
}

std::string repair(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t ascii = ascii_run(text, at);
        out.append(text.substr(at, ascii));
        at += ascii;
        if (at >= text.size()) break;
        char32_t cp;
        std::size_t len = decode(text, at, cp);
        // Each undecodable byte becomes U+FFFD and advances one byte: a cut-off E2 82 at the end
        // gives two replacement characters.
        if (len == 0) {
            encode(kReplacement, out);
            ++at;
        } else {
            out.append(text.substr(at, len));
            at += len;
        }
    }
    return out;
}

}  // namespace mail::utf8
