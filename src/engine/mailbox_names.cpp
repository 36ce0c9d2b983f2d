/*
 * Converts mailbox names between modified UTF-7 and UTF-8. Decoding copies printable ASCII and
 * turns each "&…-" run into UTF-16 units (units_of), then joins surrogate pairs into code points.
 * Encoding gathers non-ASCII code points as UTF-16 units and writes them out as one run
 * (append_units) whenever a printable ASCII character or the end of the text arrives. The display
 * form decodes where it can and then replaces characters unsafe_to_show picks.
 */
#include "engine/mailbox_names.h"

#include <cstdint>
#include <vector>

#include "platform/base/utf8.h"

namespace mail::engine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// RFC 3501's modified base64: "," stands where base64 has "/".
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// A character's position in kAlphabet is its six-bit value; -1 rejects any other byte.
int sextet(char c) {
    std::size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// A "&…-" run's base64 as UTF-16 code units; nothing when it does not end on a whole unit.
std::optional<std::vector<std::uint16_t>> units_of(std::string_view run) {
    // Six bits go in per character and a unit comes out once 16 are held: "AGE" gives 0, 6, 4,
    // which is 18 bits; the top 16 are 0x0061, leaving 2 zero bits.
    std::vector<std::uint16_t> units;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : run) {
        int value = sextet(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 16) {
            count -= 16;
            units.push_back(static_cast<std::uint16_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    // What is left over is padding: fewer than six bits, all zero.
    if (count >= 6 || bits != 0 || units.empty()) return std::nullopt;
    return units;
}

// An empty buffer writes nothing, so a name that is all ASCII gets no "&" run.
void append_units(std::vector<std::uint16_t>& units, std::string& out) {
    if (units.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint16_t unit : units) {
        bits = (bits << 16) | unit;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3f];
        }
        bits &= (1u << count) - 1;
    }
    // The last bits are padded with zeros on the right: one unit of 16 bits becomes three
    // characters.
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
    out += '-';
    // Cleared so the next run starts empty.
    units.clear();
}

// Characters a name must not bring along into a window, a log line or a terminal.
bool unsafe_to_show(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x200e || cp == 0x200f || cp == 0x2028 ||
           cp == 0x2029 || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::optional<std::string> decode_mailbox_name(std::string_view wire) {
    std::string out;
    for (std::size_t at = 0; at < wire.size();) {
        unsigned char c = static_cast<unsigned char>(wire[at]);
        if (!printable_ascii(c)) return std::nullopt;
        if (c != '&') {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        std::size_t end = wire.find('-', at + 1);
        if (end == std::string_view::npos) return std::nullopt;
        // "&-" stands for a literal "&".
        if (end == at + 1) {
            out += '&';  // "&-"
            at = end + 1;
            continue;
        }
        auto units = units_of(wire.substr(at + 1, end - at - 1));
        if (!units) return std::nullopt;
        for (std::size_t i = 0; i < units->size(); ++i) {
            char32_t cp = (*units)[i];
            // A high surrogate needs a low one next: 0xD83D, 0xDE00 give 0x1F600.
            if (cp >= 0xd800 && cp <= 0xdbff) {
                if (i + 1 == units->size() || (*units)[i + 1] < 0xdc00 || (*units)[i + 1] > 0xdfff) return std::nullopt;
                cp = 0x10000 + ((cp - 0xd800) << 10) + ((*units)[++i] - 0xdc00);
            } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                return std::nullopt;
            }
            utf8::encode(cp, out);
        }
        at = end + 1;
    }
    return out;
}

std::string encode_mailbox_name(std::string_view text) {
    std::string out;
    std::vector<std::uint16_t> units;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t cp = utf8::next(text, at);
        if (cp < 0x80 && printable_ascii(static_cast<unsigned char>(cp))) {
            // Pending units go out first so that characters keep their order.
            append_units(units, out);
            out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
        } else if (cp >= 0x10000) {
            // Code points above the BMP split into a surrogate pair, the inverse of the join in
            // decoding.
            units.push_back(static_cast<std::uint16_t>(0xd800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    append_units(units, out);
    return out;
}

std::string display_mailbox_name(std::string_view wire) {
    const std::optional<std::string> decoded = decode_mailbox_name(wire);
    // A name that is not valid modified UTF-7 is shown from its raw bytes, read as UTF-8.
    const std::string_view text = decoded ? std::string_view(*decoded) : wire;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t cp = utf8::next(text, at);
        utf8::encode(unsafe_to_show(cp) ? kReplacement : cp, out);
    }
    return out;
}

}  // namespace mail::engine
