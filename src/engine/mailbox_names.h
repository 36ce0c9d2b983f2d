#pragma once
// Mailbox names as they travel in IMAP commands (modified UTF-7, RFC 3501 5.1.3) and as the
// window may show them. A name from the server is kept in its wire form for every command; the
// display form is only ever shown.
#include <optional>
#include <string>
#include <string_view>

namespace mail::engine {

// The UTF-8 text of a modified UTF-7 name; nothing when the name is not valid modified UTF-7
// (bytes outside printable ASCII, a broken "&…-" run, unpaired surrogates).
std::optional<std::string> decode_mailbox_name(std::string_view wire);

// The modified UTF-7 form of a UTF-8 name; bytes that are not UTF-8 go as U+FFFD.
std::string encode_mailbox_name(std::string_view text);

// What may be shown for a name the server sent: decoded when it is modified UTF-7, else read as
// UTF-8 (some servers send that); malformed bytes, control characters (NUL, ESC, …) and
// direction overrides become U+FFFD, so a name cannot break a line, a terminal or the layout.
std::string display_mailbox_name(std::string_view wire);

}  // namespace mail::engine
