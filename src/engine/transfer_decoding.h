#pragma once
// Fast decoders for the two transfer encodings nearly all mail uses, for input that is plainly
// well formed. They answer nothing for anything else (a stray character, padding in the middle,
// an "=" that is neither an escape nor a soft break), which the MIME library then decodes with
// its own lenient rules; on what they accept they give exactly the library's bytes.
#include <optional>
#include <string>
#include <string_view>

namespace mail::engine {

// Base64 of whole quanta, line breaks (CR, LF) anywhere, "=" padding only at the end.
std::optional<std::string> decode_plain_base64(std::string_view encoded);

// Quoted-printable whose every "=" starts a two-digit hex escape (either letter case) or a soft
// line break ("=" CR LF or "=" LF); all other bytes stand for themselves.
std::optional<std::string> decode_plain_quoted_printable(std::string_view encoded);

}  // namespace mail::engine
