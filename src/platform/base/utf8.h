#pragma once
// UTF-8 scalar values, strictly: overlong forms, surrogates and values past U+10FFFF are
// malformed. Text in the program is UTF-8 in std::string; these are the few primitives over it,
// and the only decoder of it.
#include <cstddef>
#include <string>
#include <string_view>

namespace mail::utf8 {

// Decodes the scalar value at text[at]; returns its length in bytes, 0 for a malformed sequence.
// For input that must be refused when it is not UTF-8.
std::size_t decode(std::string_view text, std::size_t at, char32_t& out);

// Decodes the scalar value at text[at] and moves `at` past it; a byte that starts no
// well-formed sequence reads as U+FFFD and moves one byte. For text that is shown, edited or
// indexed whatever it holds, so offsets always move forward.
char32_t next(std::string_view text, std::size_t& at);

// The start of the character that holds byte `at` (`at` itself where one starts, or where the
// byte belongs to no well-formed sequence).
std::size_t char_start(std::string_view text, std::size_t at);

// Appends the scalar value's encoding.
void encode(char32_t cp, std::string& out);

bool is_valid(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string repair(std::string_view text);

// Unicode White_Space.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace mail::utf8
