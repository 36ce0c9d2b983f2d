#pragma once
// Header and text helpers of the message parser, over the MIME library's own readings. Part
// of the parser: only its files see the library.
#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_message.h"

namespace mail::engine {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GChars = std::unique_ptr<char, GFree>;

bool equal_ascii_ci(std::string_view a, std::string_view b);

// Empty or white space alone.
bool is_blank(std::string_view text);

// The MIME library joins adjacent base64 encoded words of one charset before decoding them and
// stops at the first padding, so "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" reads as "Hello".
// Senders split long names and subjects exactly that way. The header value with each such run
// merged into one word carrying the joined bytes, which the library then decodes whole; nothing
// when no run needs it.
std::optional<std::string> join_split_base64_words(std::string_view value);

// Header text from the library is decoded to UTF-8 already; repair covers charsets it could
// not convert. Nothing for a blank text.
std::optional<std::string> present_text(const char* text);

// The mailboxes of a list, members of groups included (to a small depth).
void append_addresses(InternetAddressList* list, std::vector<MailAddress>& out, int depth = 0);

// Nothing when the library knows no converter for the charset.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* charset);

// A part's text in UTF-8 by its declared charset: bytes it cannot read become U+FFFD; text
// without a usable charset is valid UTF-8 as it stands or is guessed among the library's
// fallback charsets.
std::string text_in_utf8(std::string raw, const char* declared_charset);

// CR LF line breaks become LF.
std::string unix_newlines(std::string text);

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// Images, audio and video: media a message may show among its texts.
bool is_inline_media(std::string_view type);

}  // namespace mail::engine
