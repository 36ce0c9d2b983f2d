// The fast transfer decoders against the MIME library's own: on what they accept they must give
// the library's bytes exactly, and they must refuse what only the library's lenient rules read.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/message_parser.h"
#include "engine/transfer_decoding.h"

namespace mail::engine {
namespace {

std::string library_decode(GMimeContentEncoding encoding, const std::string& in) {
    init_mime_library();
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    std::string out(g_mime_encoding_outlen(&state, in.size()), '\0');
    out.resize(g_mime_encoding_flush(&state, in.data(), in.size(), out.data()));
    return out;
}

// Every byte value, and runs long enough to cross the four-at-a-time path at each offset.
std::string all_bytes(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

std::string base64_lines(const std::string& bytes, std::size_t line, const char* newline) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
        flat += alphabet[(v >> 18) & 63];
        flat += alphabet[(v >> 12) & 63];
        flat += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        flat += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += line) out += flat.substr(i, line) + newline;
    return out;
}

TEST(TransferDecoding, Base64GivesTheLibrarysBytesOrDefers) {
    std::vector<std::string> accepted;
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 59u, 1000u})
        for (std::size_t line : {4u, 7u, 76u, 1000u})
            for (const char* newline : {"\r\n", "\n", ""}) accepted.push_back(base64_lines(all_bytes(n, n + line), line, newline));
    for (const std::string& in : accepted) {
        auto fast = decode_plain_base64(in);
        ASSERT_TRUE(fast.has_value()) << in;
        EXPECT_EQ(*fast, library_decode(GMIME_CONTENT_ENCODING_BASE64, in)) << in;
    }
    // Only the library's lenient reading applies to these.
    for (std::string in : {"QUJD RA==", "QUJDRA=", "QUJDRA", "QU=JD", "QUJDRA==QUJD", "QUJD\tRA==", "QUJDR===", "QQ=x",
                           "QUJDRA==\r\n!"}) {
        EXPECT_FALSE(decode_plain_base64(in).has_value()) << in;
    }
}

TEST(TransferDecoding, QuotedPrintableGivesTheLibrarysBytesOrDefers) {
    const std::string accepted[] = {
        "",
        "plain text\r\nsecond line\r\n",
        "caf=C3=A9 =c3=a9 lower=\r\ncontinued soft break=\nand LF only",
        "trailing spaces stay   \r\n\ttabs too\t\n",
        "=3D=20=09=00=FF=7F",
        "8bit \xc3\xa9 bytes and a lone CR\r in the middle",
        "ends with an escape=41",
    };
    std::vector<std::string> cases(std::begin(accepted), std::end(accepted));
    // An escape and a soft break at every offset within and across eight-byte words.
    for (std::size_t k = 0; k < 20; ++k) cases.push_back(std::string(k, 'x') + "=41" + std::string(k, 'y') + "=\r\nz");
    for (const std::string& in : cases) {
        auto fast = decode_plain_quoted_printable(in);
        ASSERT_TRUE(fast.has_value()) << in;
        EXPECT_EQ(*fast, library_decode(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, in)) << in;
    }
    for (std::string in : {"=4g", "= \r\n", "x=\ry", "ends with =", "ends with =4", "=\t"})
        EXPECT_FALSE(decode_plain_quoted_printable(in).has_value()) << in;
}

}  // namespace
}  // namespace mail::engine
