/*
 * Decodes base64 and quoted-printable along a fast path that takes only strictly regular input and
 * answers nullopt for anything else, so another decoder can take over. Base64 uses a 256-entry
 * lookup table that marks line breaks and invalid bytes with values above 63. It decodes whole
 * four-character groups directly, falls back to one sextet at a time around line breaks, and
 * checks the trailing padding last. Quoted-printable copies bytes eight at a time until a word
 * holds an "=", then handles that escape or soft break.
 */
#include "engine/transfer_decoding.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace mail::engine {

namespace {

// Both markers lie above 63, so a single OR of four lookups compared against 64 rejects any group
// that contains either marker.
constexpr std::uint8_t kLineBreak = 0xFE;
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> base64_values() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    table['\r'] = kLineBreak;
    table['\n'] = kLineBreak;
    return table;
}
constexpr auto kBase64 = base64_values();

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> decode_plain_base64(std::string_view encoded) {
    const auto* in = reinterpret_cast<const unsigned char*>(encoded.data());
    const std::size_t size = encoded.size();
    // Every four input characters give at most three bytes, and the extra three leave room for the
    // tail; the string is cut to its real length at the end.
    std::string out(size / 4 * 3 + 3, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    std::uint32_t quantum = 0;
    int held = 0;  // sextets in `quantum`
    std::size_t i = 0;
    while (i < size) {
        // Whole quanta within a line, four characters at a time.
        if (held == 0 && i + 4 <= size) {
            const std::uint8_t a = kBase64[in[i]], b = kBase64[in[i + 1]], c = kBase64[in[i + 2]], d = kBase64[in[i + 3]];
            if ((a | b | c | d) < 64) {
                const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                i += 4;
                continue;
            }
        }
        const std::uint8_t v = kBase64[in[i]];
        if (v == kLineBreak) {
            ++i;
            continue;
        }
        if (v == kInvalid) break;  // padding or something the library must judge
        quantum = (quantum << 6) | v;
        if (++held == 4) {
            o[0] = static_cast<unsigned char>(quantum >> 16);
            o[1] = static_cast<unsigned char>(quantum >> 8);
            o[2] = static_cast<unsigned char>(quantum);
            o += 3;
            held = 0;
            quantum = 0;
        }
        ++i;
    }
    // What is left may only be the padding of the last quantum and line breaks.
    std::size_t padding = 0;
    for (; i < size; ++i) {
        if (in[i] == '=') ++padding;
        else if (kBase64[in[i]] != kLineBreak) return std::nullopt;
    }
    // Padding must complete the last quantum and follow at least two sextets: "QQ==" leaves held 2
    // with padding 2 and passes, while an unpadded "QQ" gives (2+0)%4 = 2 and is refused.
    if (padding > 2 || (held + padding) % 4 != 0 || (padding > 0 && held < 2)) return std::nullopt;
    // Two sextets carry 12 bits, whose top eight form one byte: for "QQ==", quantum is 16<<6|16 =
    // 1040, and 1040>>4 = 65.
    if (held == 2) *o++ = static_cast<unsigned char>(quantum >> 4);
    // Three sextets carry 18 bits for two bytes: "QUI=" gives quantum 66824, whose shifts by 10
    // and by 2 yield 65 and, in the low byte, 66.
    if (held == 3) {
        *o++ = static_cast<unsigned char>(quantum >> 10);
        *o++ = static_cast<unsigned char>(quantum >> 2);
    }
    out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

std::optional<std::string> decode_plain_quoted_printable(std::string_view encoded) {
    // Decoding never lengthens: the result is written in place and cut to size.
    std::string out(encoded.size(), '\0');
    char* o = out.data();
    const char* in = encoded.data();
    const char* const end = in + encoded.size();
    while (in < end) {
        // Escapes come every few bytes in non-English text, too often for memchr to pay: eight
        // bytes are copied at a time while none of them is "=".
        const char* eq = in;
        while (end - eq >= 8) {
            std::uint64_t word;
            std::memcpy(&word, eq, 8);
            const std::uint64_t x = word ^ 0x3D3D3D3D3D3D3D3DULL;  // a zero byte where "=" was
            // This is nonzero exactly when some byte of x is zero, that is when the word holds an
            // "="; the byte loop below then finds which byte it is.
            if ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) break;
            std::memcpy(o, eq, 8);
            o += 8;
            eq += 8;
        }
        while (eq < end && *eq != '=') *o++ = *eq++;
        if (eq == end) break;
        // left counts the bytes after the "=", so eq[1] and eq[2] are read only when they exist;
        // an "=" at the very end matches no branch and fails.
        const std::size_t left = static_cast<std::size_t>(end - eq - 1);
        if (left >= 2 && eq[1] == '\r' && eq[2] == '\n') {
            in = eq + 3;
        } else if (left >= 1 && eq[1] == '\n') {
            in = eq + 2;
        } else if (left >= 2 && hex_value(static_cast<unsigned char>(eq[1])) >= 0 &&
                   hex_value(static_cast<unsigned char>(eq[2])) >= 0) {
            *o++ = static_cast<char>(hex_value(static_cast<unsigned char>(eq[1])) * 16 +
                                     hex_value(static_cast<unsigned char>(eq[2])));
            in = eq + 3;
        } else {
            return std::nullopt;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}  // namespace mail::engine
