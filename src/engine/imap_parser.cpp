/*
 * Splits the IMAP server's byte stream into single responses and parses each one. frame_response
 * finds where the first response ends by following the literals announced at its line ends; it
 * keeps its place in a FrameProgress so that repeated calls on a growing buffer do not rescan.
 * parse_response then runs a Cursor over exactly that span, picking the continuation, untagged or
 * tagged grammar. Any grammar failure becomes a ProtocolError that carries a short excerpt of the
 * response. parse_internal_date turns an INTERNALDATE into seconds since 1970-01-01 UTC.
 */
#include "engine/imap_parser.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <limits>

namespace mail::engine::imap {

namespace {

// ASCII-only upper-casing, so the result never depends on the locale.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Case-insensitive only for ASCII letters; strings of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Status responses carry only resp-text, which has no literals: a "{5}" at the end of their
// line is text, not a literal announcement.
bool is_status_line(std::string_view line) {
    // A continuation carries only text after the "+", so it is framed like a status response.
    if (line.starts_with("+")) return true;
    // Anything not starting with "* " is taken as tagged.
    if (!line.starts_with("* ")) return true;  // tagged: always a status response
    std::string_view rest = line.substr(2);
    // The word must end the line or be followed by a space or CR, so "* OK [ALERT] {5}" counts as
    // status and its "{5}" is text, while "* OKAY {5}" does not count as status.
    for (std::string_view word : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
        if (rest.size() >= word.size() && iequals(rest.substr(0, word.size()), word) &&
            (rest.size() == word.size() || rest[word.size()] == ' ' || rest[word.size()] == '\r'))
            return true;
    }
    return false;
}

// The literal size a line announces at its end ("{123}" or "{123+}"), if any.
std::optional<std::uint64_t> announced_literal(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    // The digits lie strictly between the braces: for "{123+}", open is the index of "{", and size
    // - open - 2 drops both braces.
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    // At most 19 digits, which always fit in 64 bits, so the loop below cannot overflow; "{}" and
    // "{+}" are not literals.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

struct Failure {
    std::string message;
};

// One grammar rule per method over a complete, framed response. Failures unwind as a
// Failure value through `fail_`; every method checks `ok()` before going on.
class Cursor {
public:
    // Keeps a view of the data and a reference to the limits, so both must outlive the cursor.
    Cursor(std::string_view data, const ParserLimits& limits) : data_(data), limits_(limits) {}

    bool ok() const { return !error_; }
    const std::string& error() const { return *error_; }
    bool at_end() const { return pos_ >= data_.size(); }
    char peek() const { return at_end() ? '\0' : data_[pos_]; }
    std::size_t pos() const { return pos_; }

    // Only the first error is kept. Jumping to the end makes every later peek return '\0' and
    // every take fail, so the callers' loops finish without extra checks.
    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
        pos_ = data_.size();
    }

    bool take(char c) {
        // The at_end check stops take('\0') from matching the '\0' that peek returns past the end.
        if (peek() != c || at_end()) return false;
        ++pos_;
        return true;
    }

    void expect(char c, const char* what) {
        if (!take(c)) fail(std::string("expected ") + what);
    }

    void sp() { expect(' ', "a space"); }

    // The end of the response: CRLF (a bare LF is accepted from lenient servers), after any
    // trailing spaces some servers leave.
    void line_end() {
        while (take(' ')) {
        }
        take('\r');
        if (!take('\n')) fail("unexpected text at the end of a response");
        if (!at_end()) fail("unexpected bytes after a response");
    }

    bool at_line_end() const { return peek() == '\r' || peek() == '\n' || at_end(); }

    // Everything up to the line end, as text.
    std::string rest_of_line() {
        std::size_t start = pos_;
        while (!at_line_end()) ++pos_;
        return std::string(data_.substr(start, pos_ - start));
    }

    // Control bytes and the listed atom-specials end an atom; "]" is excluded here and allowed
    // again only by atom(true).
    static bool atom_char(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x1f || u == 0x7f) return false;
        return !std::strchr(" (){\"]", c);
    }

    // atom; `allow_bracket` for astring (resp-specials "]" allowed) and flags.
    std::string_view atom(bool allow_bracket = false) {
        std::size_t start = pos_;
        while (!at_end() && (atom_char(data_[pos_]) || (allow_bracket && data_[pos_] == ']'))) ++pos_;
        if (pos_ == start) fail("expected an atom");
        return data_.substr(start, pos_ - start);
    }

    // A FETCH item name: an atom that stops before a section's "[".
    std::string_view item_name() {
        std::size_t start = pos_;
        while (!at_end() && atom_char(data_[pos_]) && data_[pos_] != '[') ++pos_;
        if (pos_ == start) fail("expected a FETCH item");
        return data_.substr(start, pos_ - start);
    }

    std::uint64_t number64() {
        std::size_t start = pos_;
        std::uint64_t n = 0;
        while (!at_end() && is_digit(data_[pos_])) {
            unsigned digit = static_cast<unsigned>(data_[pos_] - '0');
            // The overflow check comes before the multiply. With n = 1844674407370955161, a digit
            // of 6 fails because (max - 6) / 10 is 1844674407370955160. A digit of 5 passes and
            // gives exactly the 64-bit maximum.
            if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                fail("number too large");
                return 0;
            }
            n = n * 10 + digit;
            ++pos_;
        }
        if (pos_ == start) fail("expected a number");
        return n;
    }

    std::uint32_t number() {
        std::uint64_t n = number64();
        // Sequence numbers and UIDs are 32-bit, so 4294967296 fails here even though it fits in
        // number64.
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            fail("number too large");
            return 0;
        }
        return static_cast<std::uint32_t>(n);
    }

    std::string quoted() {
        expect('"', "a quoted string");
        std::string out;
        while (ok()) {
            if (at_end()) {
                fail("unterminated quoted string");
                break;
            }
            char c = data_[pos_++];
            if (c == '"') break;
            if (c == '\r' || c == '\n') {
                fail("line break inside a quoted string");
                break;
            }
            // The byte after a backslash is always kept as it is, so a "\"" does not end the
            // string.
            if (c == '\\') {
                if (at_end()) {
                    fail("unterminated quoted string");
                    break;
                }
                c = data_[pos_++];  // quoted-specials; other escapes are taken literally
            }
            out.push_back(c);
        }
        return out;
    }

    // "{n}" CRLF and n bytes; framing has already checked that they are all here.
    std::string literal() {
        take('~');  // literal8 (BINARY) has the same shape
        expect('{', "a literal");
        std::uint64_t size = number64();
        take('+');
        expect('}', "the end of a literal size");
        take('\r');
        expect('\n', "a line break after a literal size");
        if (!ok()) return {};
        // Checked again even though framing already did: the check keeps substr and pos_ within
        // the span. data_.size() - pos_ cannot underflow, because pos_ never passes the end.
        if (size > limits_.max_literal_bytes || size > data_.size() - pos_) {
            fail("literal larger than the response");
            return {};
        }
        std::string out(data_.substr(pos_, static_cast<std::size_t>(size)));
        pos_ += static_cast<std::size_t>(size);
        return out;
    }

    // A lone "~" is not a literal; only "~{" starts a literal8.
    bool at_literal() const { return peek() == '{' || (peek() == '~' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '{'); }

    std::string string() {
        if (peek() == '"') return quoted();
        if (at_literal()) return literal();
        fail("expected a string");
        return {};
    }

    bool take_nil() {
        // NIL matches in any case, but only when no atom character follows it, so "NILS" stays an
        // atom.
        if (data_.size() - pos_ >= 3 && iequals(data_.substr(pos_, 3), "NIL") &&
            (pos_ + 3 == data_.size() || !atom_char(data_[pos_ + 3]))) {
            pos_ += 3;
            return true;
        }
        return false;
    }

    std::optional<std::string> nstring() {
        if (take_nil()) return std::nullopt;
        return string();
    }

    // An astring's atom form may contain "]".
    std::string astring() {
        if (peek() == '"' || at_literal()) return string();
        return std::string(atom(true));
    }

    // flag-list: "(" [flag *(SP flag)] ")"; a flag is an atom, "\" atom, or "\*".
    std::vector<std::string> flag_list() {
        // The backslash stays in each flag and its case is kept: "(\Seen $Junk)" gives "\Seen" and
        // "$Junk".
        std::vector<std::string> flags;
        expect('(', "a flag list");
        while (ok() && !take(')')) {
            if (!flags.empty()) sp();
            std::size_t start = pos_;
            take('\\');
            if (!take('*')) atom(true);
            if (ok()) flags.emplace_back(data_.substr(start, pos_ - start));
        }
        return flags;
    }

    // Any value, read and dropped: for FETCH items and response data we do not use.
    void skip_value(int depth = 0) {
        // The depth limit bounds the recursion on lists nested by the server.
        if (depth > limits_.max_depth) return fail("lists nested too deeply");
        if (take('(')) {
            bool first = true;
            while (ok() && !take(')')) {
                if (at_end()) return fail("unterminated list");
                if (!first) sp();
                first = false;
                if (peek() == ')') continue;  // tolerate a space before the closing parenthesis
                skip_value(depth + 1);
            }
            return;
        }
        if (peek() == '"' || at_literal()) {
            string();
            return;
        }
        // atoms, numbers, NIL, and bracketed section names such as BODY[HEADER]
        std::size_t start = pos_;
        while (!at_end()) {
            char c = data_[pos_];
            if (c == '[') {
                // A section is jumped over up to its first "]", so the spaces and parentheses in
                // "BODY[HEADER.FIELDS (DATE)]" do not end the value.
                std::size_t close = data_.find(']', pos_);
                if (close == std::string_view::npos) return fail("unterminated section");
                pos_ = close + 1;
                continue;
            }
            if (!atom_char(c)) break;
            ++pos_;
        }
        if (pos_ == start) fail("expected a value");
    }

private:
    std::string_view data_;
    const ParserLimits& limits_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
};

// Case-insensitive; any other word yields None, which the callers use to tell data responses from
// status responses.
Condition condition_of(std::string_view word) {
    if (iequals(word, "OK")) return Condition::Ok;
    if (iequals(word, "NO")) return Condition::No;
    if (iequals(word, "BAD")) return Condition::Bad;
    if (iequals(word, "PREAUTH")) return Condition::Preauth;
    if (iequals(word, "BYE")) return Condition::Bye;
    return Condition::None;
}

// Runs of spaces collapse and each name is upper-cased: "imap4rev1  IDLE" gives IMAP4REV1 and
// IDLE, so lookups compare with upper-case names.
std::vector<std::string> split_capabilities(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(upper(text.substr(start, i - start)));
    }
    return out;
}

// resp-text: ["[" resp-text-code "]" SP] text. The code's arguments are kept as text.
void parse_resp_text(Cursor& in, Response& r) {
    // "[UIDVALIDITY 3857529045] UIDs valid" gives code UIDVALIDITY, code_text "3857529045" and
    // text "UIDs valid". A missing "]" fails the response.
    if (in.take('[')) {
        std::string_view code = in.atom();
        r.code = upper(code);
        std::string args;
        if (in.take(' ')) {
            // The arguments are copied byte by byte up to the first "]" or the line end.
            while (in.ok() && !in.at_line_end() && in.peek() != ']') {
                args.push_back(in.peek());
                in.take(in.peek());
            }
        }
        in.expect(']', "the end of a response code");
        r.code_text = std::move(args);
        if (r.code == "CAPABILITY") r.capabilities = split_capabilities(r.code_text);
        in.take(' ');
    }
    r.text = in.rest_of_line();
}

void parse_fetch(Cursor& in, Response& r) {
    FetchData f;
    // Precondition: parse_untagged has already set r.number from the leading sequence number.
    f.sequence = *r.number;
    in.expect('(', "the FETCH item list");
    bool first = true;
    while (in.ok() && !in.take(')')) {
        if (!first) in.sp();
        first = false;
        if (!in.ok()) break;
        // The item name, with a section and an origin for BODY[...]<n>.
        std::string name = upper(in.item_name());
        std::string section;
        bool has_section = false;
        if (in.take('[')) {
            has_section = true;
            while (in.ok() && !in.take(']')) {
                // Returning here leaves r.fetch unset; the failure is reported by parse_response.
                if (in.at_line_end()) return in.fail("unterminated FETCH section");
                section.push_back(in.peek());
                in.take(in.peek());
            }
            // The origin of a partial fetch, as in "BODY[]<0>", is read and dropped.
            if (in.take('<')) {
                in.number64();
                in.expect('>', "the end of an origin");
            }
        }
        in.sp();
        if (!in.ok()) break;
        if (name == "UID") {
            f.uid = in.number();
        } else if (name == "FLAGS") {
            f.flags = in.flag_list();
        } else if (name == "INTERNALDATE") {
            // A date we cannot read is as good as none: the message's own Date header applies,
            // and one odd message does not fail the whole FETCH.
            if (in.peek() == '"') {
                std::string text = in.quoted();
                if (!in.ok()) break;
                f.internal_date = parse_internal_date(text);
            } else {
                in.skip_value();
            }
        } else if (name == "RFC822.SIZE") {
            f.size = in.number64();
        } else if ((name == "BODY" && has_section && section.empty()) || name == "RFC822") {
            std::optional<std::string> body = in.nstring();
            if (body) f.body = std::move(*body);
        } else if (name == "BODY" && has_section && upper(section).starts_with("HEADER.FIELDS (")) {
            f.header_fields = in.nstring();
        } else {
            // Every other item, including BODYSTRUCTURE and BODY without a section, is read and
            // dropped so that the items after it still parse.
            in.skip_value();
        }
    }
    r.fetch = std::move(f);
}

void parse_list(Cursor& in, Response& r) {
    ListEntry entry;
    entry.attributes = in.flag_list();
    in.sp();
    // A NIL delimiter leaves entry.delimiter unset. For '* LIST (\HasNoChildren) "/" INBOX' the
    // delimiter is "/" and the name is INBOX.
    if (!in.take_nil()) entry.delimiter = in.quoted();
    in.sp();
    entry.name = in.astring();
    // LIST-EXTENDED may add a parenthesised extension list; it says nothing we use.
    if (in.ok() && in.take(' ') && in.peek() == '(') in.skip_value();
    r.list = std::move(entry);
}

void parse_search(Cursor& in, Response& r) {
    // "* SEARCH" alone gives no numbers; "* SEARCH 2 5 (MODSEQ 917)" gives 2 and 5.
    while (in.ok() && in.take(' ')) {
        if (in.peek() == '(') {  // "(MODSEQ n)" after the numbers (CONDSTORE)
            in.skip_value();
            continue;
        }
        // A trailing space before the line end ends the list without an error.
        if (in.at_line_end()) break;
        r.search.push_back(in.number());
    }
}

void parse_untagged(Cursor& in, Response& r) {
    // Responses that start with a number, such as "* 23 EXISTS" or "* 12 FETCH (...)", keep that
    // number in r.number.
    if (is_digit(in.peek())) {
        r.number = in.number();
        in.sp();
        r.name = upper(in.atom());
        if (!in.ok()) return;
        if (r.name == "FETCH") {
            in.sp();
            parse_fetch(in, r);
        } else {
            // EXISTS, RECENT, EXPUNGE carry nothing more; others are read and dropped.
            while (in.ok() && in.take(' ') && !in.at_line_end()) in.skip_value();
        }
        return;
    }
    std::string_view word = in.atom();
    if (!in.ok()) return;
    r.name = upper(word);
    r.condition = condition_of(word);
    // Untagged OK, NO, BAD, BYE and PREAUTH take resp-text, where a response code may appear.
    if (r.condition != Condition::None) {
        if (in.take(' ')) parse_resp_text(in, r);
        return;
    }
    if (r.name == "LIST" || r.name == "LSUB") {
        in.sp();
        parse_list(in, r);
    } else if (r.name == "SEARCH") {
        parse_search(in, r);
    } else if (r.name == "CAPABILITY") {
        // The space is optional, so a bare "* CAPABILITY" gives an empty list.
        in.take(' ');
        r.capabilities = split_capabilities(in.rest_of_line());
    } else {
        while (in.ok() && in.take(' ') && !in.at_line_end()) in.skip_value();
    }
}

}  // namespace

// Answers the length of the first complete response, the smallest buffer size worth calling again
// with, or an error. Progress is kept across NeedMore answers and cleared whenever a length or an
// error is returned. Without a progress object, every call starts over.
std::variant<std::size_t, NeedMore, ProtocolError> frame_response(std::string_view buffer, const ParserLimits& limits,
                                                                  FrameProgress* progress) {
    FrameProgress local;
    FrameProgress& p = progress ? *progress : local;
    auto finish = [&p](auto outcome) -> std::variant<std::size_t, NeedMore, ProtocolError> {
        p = {};
        return outcome;
    };
    while (true) {
        // Still inside a literal announced earlier: nothing to scan until it is all here.
        if (buffer.size() < p.line_start) return NeedMore{p.line_start + 2};
        std::size_t lf = buffer.find('\n', std::max(p.scanned, p.line_start));
        if (lf == std::string_view::npos) {
            // The size limit is also checked while no line break has arrived, so a server that
            // never sends one cannot grow the buffer without bound.
            if (buffer.size() > limits.max_response_bytes) return finish(ProtocolError{"server response too large"});
            p.scanned = buffer.size();
            // One more byte is the least that can complete the line; scanned means the search
            // resumes where it stopped.
            return NeedMore{buffer.size() + 1};
        }
        std::string_view line = buffer.substr(p.line_start, lf - p.line_start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (p.first_line) {
            // Only the first line decides whether a response is a status response.
            p.status = is_status_line(line);
            p.first_line = false;
        }
        std::size_t end = lf + 1;
        if (end > limits.max_response_bytes) return finish(ProtocolError{"server response too large"});
        std::optional<std::uint64_t> literal = p.status ? std::nullopt : announced_literal(line);
        if (!literal) return finish(end);
        if (*literal > limits.max_literal_bytes)
            return finish(ProtocolError{"server sent a literal of " + std::to_string(*literal) +
                                        " bytes, more than the limit of " + std::to_string(limits.max_literal_bytes)});
        // Written as a subtraction so the sum cannot overflow; end is already known to be within
        // max_response_bytes.
        if (*literal > limits.max_response_bytes - end) return finish(ProtocolError{"server response too large"});
        std::size_t after = end + static_cast<std::size_t>(*literal);
        // The next scan starts at the line that follows the literal, since literal bytes may
        // contain line breaks that are not line ends.
        p.line_start = after;
        p.scanned = after;
        if (buffer.size() < after) return NeedMore{after + 2};
    }
}

ParseResult parse_response(std::string_view buffer, const ParserLimits& limits, FrameProgress* progress) {
    auto framed = frame_response(buffer, limits, progress);
    if (auto* more = std::get_if<NeedMore>(&framed)) return *more;
    if (auto* error = std::get_if<ProtocolError>(&framed)) return *error;
    const std::size_t length = std::get<std::size_t>(framed);

    // The cursor sees only the framed span, so line_end can require that the response ends exactly
    // there.
    Cursor in(buffer.substr(0, length), limits);
    Response r;
    if (in.take('+')) {
        r.kind = Response::Kind::Continuation;
        // The space after "+" is optional; the rest of the line is the continuation's text.
        in.take(' ');
        r.text = in.rest_of_line();
    } else if (in.take('*')) {
        r.kind = Response::Kind::Untagged;
        in.sp();
        if (in.ok()) parse_untagged(in, r);
    } else {
        r.kind = Response::Kind::Tagged;
        // Any atom is accepted as a tag; matching it to the command is left to the caller.
        r.tag = std::string(in.atom());
        in.sp();
        if (in.ok()) {
            std::string_view word = in.atom();
            r.condition = condition_of(word);
            // PREAUTH and BYE are valid only as untagged responses.
            if (in.ok() && (r.condition == Condition::None || r.condition == Condition::Preauth ||
                            r.condition == Condition::Bye))
                in.fail("tagged response without OK, NO or BAD");
            r.name = upper(word);
        }
        if (in.ok() && in.take(' ')) parse_resp_text(in, r);
    }
    if (in.ok()) in.line_end();
    if (!in.ok()) {
        // At most 80 bytes are shown. Trailing line breaks are stripped and other control bytes
        // become spaces, so the error stays on one line.
        std::string shown(buffer.substr(0, std::min<std::size_t>(length, 80)));
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        return ProtocolError{"malformed server response (" + in.error() + "): " + shown};
    }
    // The caller removes `length` bytes from its buffer before parsing the next response.
    return Complete{std::move(r), length};
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
    // date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
    // (the quotes are already gone); the day may be padded with a space or have one digit.
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > text.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (!is_digit(text[i])) return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    std::size_t day_len = text.size() > 1 && text[1] == '-' ? 1 : 2;
    auto day = digits(0, day_len);
    std::size_t p = day_len;
    if (!day || p >= text.size() || text[p] != '-') return std::nullopt;
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (p + 4 > text.size()) return std::nullopt;
    int month = 0;
    // Month names match in any case; month stays 0, and the date is rejected, when none matches.
    for (int m = 0; m < 12; ++m)
        if (iequals(text.substr(p + 1, 3), kMonths[static_cast<std::size_t>(m)])) month = m + 1;
    p += 4;
    if (month == 0 || p >= text.size() || text[p] != '-') return std::nullopt;
    auto year = digits(p + 1, 4);
    p += 5;
    if (!year || p >= text.size() || text[p] != ' ') return std::nullopt;
    auto hour = digits(p + 1, 2), minute = digits(p + 4, 2), second = digits(p + 7, 2);
    // digits(p + 7, 2) has already proved that p + 9 fits in the text, so reading p + 3 and p + 6
    // stays in range.
    if (!hour || !minute || !second || text[p + 3] != ':' || text[p + 6] != ':') return std::nullopt;
    p += 9;
    // Exactly six bytes must remain: a space, a sign and four digits of zone.
    if (p + 6 != text.size() || text[p] != ' ' || (text[p + 1] != '+' && text[p + 1] != '-')) return std::nullopt;
    auto zh = digits(p + 2, 2), zm = digits(p + 4, 2);
    if (!zh || !zm) return std::nullopt;
    // A second of 60 is allowed, for a leap second.
    if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60 || *zm > 59) return std::nullopt;

    // Days from the civil date (proleptic Gregorian), then the zone offset.
    int y = *year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    // Days before the month in the March-based year: July has mp 4 and gets (612 + 2) / 5 = 122,
    // the days in March through June.
    const int doy = (153 * mp + 2) / 5 + *day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the origin to 1970-01-01: 17 July 1996 gives era 4, doe 144774 and days 9694.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
    std::int64_t offset = (*zh * 3600 + *zm * 60) * (text[p + 1] == '-' ? -1 : 1);
    // Subtracting the offset converts local time to UTC: -0700 gives an offset of -25200, so 25200
    // seconds are added.
    return seconds - offset;
}

}  // namespace mail::engine::imap
