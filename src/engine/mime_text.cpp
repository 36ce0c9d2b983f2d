/*
 * Helpers the message parser runs over the MIME library's own readings: merging split base64
 * encoded words in a header value before the library decodes it, flattening address lists with
 * their groups into mailboxes, bringing a part's bytes into UTF-8 by its declared charset, a
 * converter or the library's 8-bit guess, and small text utilities. The functions share no state;
 * only join_split_base64_words relies on encoded_word_at, and every result is an owned string or a
 * view into the caller's input.
 */
#include "engine/mime_text.h"

#include <cerrno>
#include <cstring>

#include "core/text_case.h"
#include "platform/base/base64.h"
#include "platform/base/utf8.h"

namespace mail::engine {
namespace {

// Groups nested deeper than this are not read: a hostile list cannot recurse without end.
constexpr int kMaxGroupDepth = 4;

// The MIME library joins adjacent base64 encoded words of one charset before decoding them and
// stops at the first padding, so "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=" reads as "Hello".
// Senders split long names and subjects exactly that way. Such runs are merged into one word
// carrying the joined bytes, which the library then decodes whole.

struct EncodedWord {
    // Offsets into the scanned value; end is one past the closing "?=", so the next word or gap
    // starts there.
    std::size_t begin = 0, end = 0;  // the whole "=?…?=" in the header value
    // Views into the scanned value, valid only while that value lives.
    std::string_view charset;
    // True for "B" or "b"; any other encoding letter, Q included, leaves it false and so ends a
    // run.
    bool base64 = false;
    std::string_view data;
};

// The encoded word starting at value[at] ("=?charset?B?data?="), if one does.
std::optional<EncodedWord> encoded_word_at(std::string_view value, std::size_t at) {
    // Example: "=?UTF-8?B?SGk=?=" at 0 gives q1 = 7, encoding 'B', data "SGk=" from 10 to the "?="
    // at 14, and end = 16.
    if (value.compare(at, 2, "=?") != 0) return std::nullopt;
    std::size_t q1 = value.find('?', at + 2);
    // The charset must be non-empty and exactly one encoding letter must sit between the second
    // and third '?'.
    if (q1 == std::string_view::npos || q1 == at + 2 || q1 + 2 >= value.size() || value[q1 + 2] != '?')
        return std::nullopt;
    EncodedWord word;
    word.begin = at;
    word.charset = value.substr(at + 2, q1 - at - 2);
    if (word.charset.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    char encoding = value[q1 + 1];
    word.base64 = encoding == 'B' || encoding == 'b';
    std::size_t data_start = q1 + 3;
    std::size_t close = value.find("?=", data_start);
    if (close == std::string_view::npos) return std::nullopt;
    word.data = value.substr(data_start, close - data_start);
    // White space inside the charset or data means this is not one encoded word, so no run may
    // start or continue through it.
    if (word.data.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    word.end = close + 2;
    return word;
}

}  // namespace

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool equal_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::string> join_split_base64_words(std::string_view value) {
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for (std::size_t at = value.find("=?"); at != std::string_view::npos; at = value.find("=?", at)) {
        std::optional<EncodedWord> first = encoded_word_at(value, at);
        if (!first) {
            // Not an encoded word: skip its "=?" so the search moves on rather than finding the
            // same spot again.
            at += 2;
            continue;
        }
        std::vector<EncodedWord> run{*first};
        while (run.back().base64) {
            std::size_t next = run.back().end;
            while (next < value.size() && (value[next] == ' ' || value[next] == '\t' || value[next] == '\r' ||
                                           value[next] == '\n'))
                ++next;
            // Words with no white space between them end the run.
            if (next == run.back().end) break;
            std::optional<EncodedWord> word = encoded_word_at(value, next);
            if (!word || !word->base64 || !equal_ascii_ci(word->charset, first->charset)) break;
            run.push_back(*word);
        }
        bool padded_inside = false;
        for (std::size_t k = 0; k + 1 < run.size(); ++k)
            if (run[k].data.find('=') != std::string_view::npos) padded_inside = true;
        // A run padded only in its last word decodes correctly as it is and is left untouched;
        // only padding before the end forces the merge.
        if (padded_inside) {
            std::string bytes;
            for (const EncodedWord& word : run) base64::decode_lenient_append(word.data, bytes);
            out.append(value.substr(copied, first->begin - copied));
            // Each word's payload is decoded leniently and appended, then re-encoded as one word
            // under the first word's charset, so the example's two words become one whose data
            // holds both words' bytes.
            out.append("=?").append(first->charset).append("?B?").append(base64::encode(bytes)).append("?=");
            copied = run.back().end;
            changed = true;
        }
        // Resume after the whole run, merged or not, so its later words never start a run of their
        // own.
        at = run.back().end;
    }
    // Nothing changed: callers keep the value they passed in.
    if (!changed) return std::nullopt;
    out.append(value.substr(copied));
    return out;
}

std::optional<std::string> present_text(const char* text) {
    // A null pointer from the library counts as absent, like blank text.
    if (!text || is_blank(text)) return std::nullopt;
    return utf8::repair(text);
}

void append_addresses(InternetAddressList* list, std::vector<MailAddress>& out, int depth) {
    if (!list) return;
    int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            // Groups deeper than the limit are dropped with all their members; a group itself
            // never adds an entry.
            if (depth < kMaxGroupDepth)
                append_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out,
                                 depth + 1);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
        MailAddress entry;
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        // A mailbox without an address still gets an entry, with its address left at its default.
        if (addr) entry.address = utf8::repair(addr);
        entry.name = present_text(internet_address_get_name(address));
        out.push_back(std::move(entry));
    }
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* charset) {
    iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // A guess at the output size; the string still grows if the text expands further.
    out.reserve(bytes.size() + bytes.size() / 2 + 16);
    char buffer[4096];
    // iconv wants a non-const pointer; it only advances the pointer and never writes through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (true) {
        char* dest = buffer;
        std::size_t dest_left = sizeof buffer;
        // With input used up, the call with null input flushes any shift state the converter still
        // holds.
        std::size_t result = in_left > 0 ? iconv(cd, &in, &in_left, &dest, &dest_left)
                                         : iconv(cd, nullptr, nullptr, &dest, &dest_left);
        out.append(buffer, static_cast<std::size_t>(dest - buffer));
        if (result != static_cast<std::size_t>(-1)) {
            if (in_left == 0 && dest != buffer) continue;  // the flush may need another round
            if (in_left == 0) break;
            continue;
        }
        // E2BIG only means the 4096-byte buffer filled; it has already been appended, so convert
        // on.
        if (errno == E2BIG) continue;
        // An invalid or cut-off sequence: mark it and go on after its first byte.
        out.append("\xEF\xBF\xBD");
        if (in_left == 0) break;
        ++in;
        --in_left;
    }
    // Reached on every path once the converter opened.
    g_mime_iconv_close(cd);
    return out;
}

std::string text_in_utf8(std::string raw, const char* declared) {
    const char* canonical = declared ? g_mime_charset_canon_name(declared) : nullptr;
    // No charset, or one the library canonicalises to UTF-8 or US-ASCII, is tried as UTF-8 first;
    // declared ASCII with 8-bit bytes that are not valid UTF-8 falls through to the guess.
    bool unicode_or_ascii = !canonical || equal_ascii_ci(canonical, "utf-8") || equal_ascii_ci(canonical, "us-ascii");
    if (unicode_or_ascii && utf8::is_valid(raw)) return raw;
    if (!unicode_or_ascii) {
        if (std::optional<std::string> converted = convert_to_utf8(raw, declared)) return utf8::repair(*converted);
    }
    // Also reached when the declared charset has no converter.
    GChars guessed(g_mime_utils_decode_8bit(nullptr, raw.data(), raw.size()));
    return utf8::repair(guessed ? std::string_view(guessed.get()) : std::string_view(raw));
}

std::string unix_newlines(std::string text) {
    // Text with no CR LF is returned untouched; a lone CR is never removed.
    std::size_t write = text.find("\r\n");
    if (write == std::string::npos) return text;
    std::size_t read = write;
    while (read < text.size()) {
        // text[read] is the CR of a CR LF: skip it and move up the text to the next one.
        std::size_t from = read + 1;
        std::size_t next = text.find("\r\n", from);
        if (next == std::string::npos) next = text.size();
        // Compacts in place: "a\r\nb\r\n" keeps "a", moves "\nb" to 1 and the final "\n" to 3, and
        // resizes to 4 bytes, "a\nb\n".
        std::memmove(text.data() + write, text.data() + from, next - from);
        write += next - from;
        read = next;
    }
    text.resize(write);
    return text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool is_inline_media(std::string_view type) {
    // Case-sensitive: only lower-case type prefixes match.
    return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

}  // namespace mail::engine
