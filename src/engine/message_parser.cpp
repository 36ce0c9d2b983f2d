#include "engine/message_parser.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text_case.h"
#include "engine/html_text.h"
#include "engine/mime_text.h"
#include "engine/mime_types.h"
#include "engine/transfer_decoding.h"
#include "platform/base/utf8.h"

namespace mail::engine {
namespace {


// The ids of an In-Reply-To or References value. A single bare token (no angle brackets, as
// some clients write it) counts as one id, the way the Message-ID header itself is read.
std::vector<std::string> message_ids_in(const std::optional<std::string>& value) {
    std::vector<std::string> ids;
    if (!value) return ids;
    if (GMimeReferences* refs = g_mime_references_parse(nullptr, value->c_str())) {
        int count = g_mime_references_length(refs);
        for (int i = 0; i < count; ++i)
            if (auto id = present_text(g_mime_references_get_message_id(refs, i))) ids.push_back(std::move(*id));
        g_mime_references_free(refs);
    }
    if (ids.empty()) {
        std::string_view token = trim_white_space(*value);
        bool single = !token.empty() && token.find_first_of(" \t\r\n<>,") == std::string_view::npos;
        if (single) ids.push_back(utf8::repair(token));
    }
    return ids;
}

// ---------------------------------------------------------------------------------------------
// The MIME structure, found by one pass over the bytes. The library's parser builds an object
// for every part, header and parameter of every message and copies each part's content through
// its streams; a message needs only a few of those. This pass finds the same header blocks,
// boundaries and attached messages by the same rules as the library's parser (where a header
// block ends, which lines are boundaries, which part a stray boundary closes, where content
// ends), so the message reads as it did through the library, and leaves the content where it
// lies until a part is decoded. The library still reads what it reads well: header values
// (addresses, encoded words, parameters, Message-IDs), charsets and uuencode.

struct RawHeader {
    std::string_view name;   // without the blanks before the colon
    std::string_view value;  // after the colon to the end of its last line, folding kept; cut at a NUL
};

enum class Kind { Leaf, Multipart, Message };

struct Entity {
    Kind kind = Kind::Leaf;
    std::uint32_t first_header = 0;
    std::uint32_t header_count = 0;
    GRef<GMimeContentType> type;  // from the last Content-Type header; none without one
    std::string media;            // lower-case "type/subtype"
    std::size_t begin = 0;        // a leaf's encoded content, or an attached message's bytes
    std::size_t end = 0;
    bool has_message = false;     // an attached message whose header block could be read
    std::vector<std::uint32_t> children;
};

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }
bool is_lwsp_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_control_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
}

std::string_view cut_at_nul(std::string_view text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())) : text;
}

// A header value as the library hands it to its own readers: unfolded, encoded words and 8-bit
// text decoded to UTF-8.
std::optional<std::string> library_value(std::string_view raw) {
    // Printable ASCII on one line without encoded words comes back merely trimmed.
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const bool plain = std::all_of(line.begin(), line.end(), [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; }) &&
                       line.find("=?") == std::string_view::npos;
    if (plain) {
        while (!line.empty() && is_blank_byte(line.front())) line.remove_prefix(1);
        while (!line.empty() && is_blank_byte(line.back())) line.remove_suffix(1);
        return std::string(line);
    }
    GChars unfolded(g_mime_utils_header_unfold(std::string(raw).c_str()));
    GChars text(unfolded ? g_mime_utils_header_decode_text(nullptr, unfolded.get()) : nullptr);
    if (!text) return std::nullopt;
    return std::string(text.get());
}

class StructureScan {
public:
    StructureScan(std::string_view raw, const ParseLimits& limits) : raw_(raw), limits_(limits) {
        entities.reserve(8);
        headers.reserve(32);
    }

    std::vector<Entity> entities;  // [0] is the message itself; its header block is the message's
    std::vector<RawHeader> headers;
    std::optional<std::string> error;  // a limit was passed; the scan stopped there

    // False when the bytes do not begin with a header block, as the library's parser judges it.
    bool message() {
        if (!message_headers()) return false;
        if (error) return true;
        set_type(0, false);
        construct(0, 0);
        return true;
    }

    // The message's header block alone.
    bool message_headers() {
        entities.emplace_back();
        if (!count_part()) return true;
        return read_headers(0, true) == Block::Ok || error;
    }

    std::string_view bytes(std::size_t begin, std::size_t end) const { return raw_.substr(begin, end - begin); }

    // The header of this name in the entity's block: the first or the last of several.
    const RawHeader* find(const Entity& entity, std::string_view name, bool last) const {
        const RawHeader* found = nullptr;
        for (std::uint32_t k = 0; k < entity.header_count; ++k) {
            const RawHeader& header = headers[entity.first_header + k];
            if (!equal_ascii_ci(header.name, name)) continue;
            found = &header;
            if (!last) break;
        }
        return found;
    }

private:
    enum class Found { None, Eos, Immediate, ImmediateEnd, Parent, ParentEnd };
    enum class Block { Ok, Broken, Boundary };

    struct Bound {
        std::string marker;  // "--boundary--"
        std::size_t length;  // of "--boundary"
    };

    Found construct(std::uint32_t index, int level) {
        switch (entities[index].kind) {
            case Kind::Multipart: return construct_multipart(index, level);
            case Kind::Message: return construct_message(index, level);
            case Kind::Leaf: break;
        }
        entities[index].begin = pos_;
        return scan_content(entities[index].end);
    }

    Found construct_multipart(std::uint32_t index, int level) {
        if (!nest(level)) return Found::Eos;
        const char* boundary = g_mime_content_type_get_parameter(entities[index].type.get(), "boundary");
        std::size_t ignored = 0;
        if (!boundary) return scan_content(ignored);  // everything up to a parent's boundary is preamble
        bounds_.push_back({"--" + std::string(boundary) + "--", std::strlen(boundary) + 2});
        Found found = scan_content(ignored);
        if (found == Found::Immediate) found = scan_parts(index, level);
        if (error) return Found::Eos;
        if (found == Found::ImmediateEnd) {
            skip_line();
            bounds_.pop_back();
            return scan_content(ignored);  // the epilogue
        }
        bounds_.pop_back();
        // A parent's boundary closed this multipart early; it may be the next level's own.
        if (found == Found::ParentEnd && at_innermost_boundary(true)) return Found::ImmediateEnd;
        if (found == Found::Parent && at_innermost_boundary(false)) return Found::Immediate;
        return found;
    }

    Found scan_parts(std::uint32_t parent, int level) {
        const bool digest = entities[parent].media == "multipart/digest";
        Found found = Found::None;
        do {
            if (!skip_line()) return Found::Eos;
            const auto child = static_cast<std::uint32_t>(entities.size());
            entities.emplace_back();
            const Block block = count_part() ? read_headers(child, false) : Block::Broken;
            if (block != Block::Ok) {
                entities.pop_back();
                if (block == Block::Broken) return Found::Eos;
                found = boundary_in_headers_;
                continue;
            }
            set_type(child, digest);
            entities[parent].children.push_back(child);
            found = construct(child, level + 1);
            if (error) return Found::Eos;
        } while (found == Found::Immediate);
        return found;
    }

    Found construct_message(std::uint32_t index, int level) {
        if (!nest(level)) return Found::Eos;
        if (!bounds_.empty()) {
            // An attached message may be empty: the next line already a boundary.
            if (pos_ >= raw_.size()) return Found::Eos;
            Found found = check_boundary(pos_, line_length(pos_));
            if (found != Found::None) return found;
        }
        const std::size_t begin = pos_;
        const auto inner = static_cast<std::uint32_t>(entities.size());
        entities.emplace_back();
        const Block block = count_part() ? read_headers(inner, false) : Block::Broken;
        if (block != Block::Ok) {
            entities.pop_back();
            return block == Block::Broken ? Found::Eos : boundary_in_headers_;
        }
        set_type(inner, false);
        entities[index].children.push_back(inner);
        entities[index].has_message = true;
        Found found = construct(inner, level + 1);
        entities[index].begin = begin;
        entities[index].end = std::max(begin, last_content_end_);
        return found;
    }

    // The content from here to the next boundary line of any open multipart. The line break
    // before a boundary belongs to the boundary; the library takes two bytes for it when the
    // boundary line itself ends in CR LF, else one.
    Found scan_content(std::size_t& end) {
        const std::size_t begin = pos_;
        const std::size_t size = raw_.size();
        std::size_t line = begin;
        while (!bounds_.empty()) {
            line = next_dash_line(line);
            if (line == std::string_view::npos) break;
            const std::size_t length = line_length(line);
            const Found found = check_boundary(line, length);
            if (found != Found::None) {
                pos_ = line;
                const std::size_t written = line - begin;
                const std::size_t trim = raw_[line + length - 1] == '\r' ? 2 : 1;
                end = begin + (written > trim ? written - trim : 0);
                last_content_end_ = end;
                return found;
            }
            line += length + 1;
            if (line >= size) break;
        }
        pos_ = size;
        end = size;
        last_content_end_ = end;
        return Found::Eos;
    }

    // The next line at or after `from` (a line start) that begins with "--".
    std::size_t next_dash_line(std::size_t from) const {
        const std::size_t size = raw_.size();
        if (from + 1 < size && raw_[from] == '-' && raw_[from + 1] == '-') return from;
        const char* data = raw_.data();
        std::size_t at = from + 1;
        while (at + 1 < size) {
            const void* hit = std::memchr(data + at, '-', size - at - 1);
            if (!hit) return std::string_view::npos;
            at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            if (data[at - 1] == '\n' && data[at + 1] == '-') return at;
            at += 1;
        }
        return std::string_view::npos;
    }

    std::size_t line_length(std::size_t start) const {
        const void* newline = std::memchr(raw_.data() + start, '\n', raw_.size() - start);
        return (newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - raw_.data()) : raw_.size()) -
               start;
    }

    bool is_boundary(std::size_t start, std::size_t length, const Bound& bound, bool closing) const {
        const std::size_t marker = closing ? bound.marker.size() : bound.length;
        if (marker > length || raw_.compare(start, marker, bound.marker.data(), marker) != 0) return false;
        for (std::size_t k = start + marker; k < start + length; ++k)
            if (!is_lwsp_byte(raw_[k])) return false;
        return true;
    }

    // Whether the line (without its LF) is a boundary of an open multipart, the innermost first.
    Found check_boundary(std::size_t start, std::size_t length) const {
        if (length > 0 && raw_[start + length - 1] == '\r') --length;
        if (length < 2 || raw_[start] != '-' || raw_[start + 1] != '-') return Found::None;
        for (std::size_t k = bounds_.size(); k-- > 0;) {
            const bool innermost = k + 1 == bounds_.size();
            if (is_boundary(start, length, bounds_[k], true)) return innermost ? Found::ImmediateEnd : Found::ParentEnd;
            if (is_boundary(start, length, bounds_[k], false)) return innermost ? Found::Immediate : Found::Parent;
        }
        return Found::None;
    }

    bool at_innermost_boundary(bool closing) const {
        if (bounds_.empty() || pos_ >= raw_.size()) return false;
        return is_boundary(pos_, line_length(pos_), bounds_.back(), closing);
    }

    bool skip_line() {
        const std::size_t length = pos_ < raw_.size() ? line_length(pos_) : 0;
        if (pos_ + length >= raw_.size()) {
            pos_ = raw_.size();
            return false;
        }
        pos_ += length + 1;
        return true;
    }

    // A header block, line by line, read as the library reads it: a field starts on a line
    // whose name (no blanks inside, no control characters) ends in a colon and runs on over
    // lines that start with a blank; an empty line ends the block. Lines that are no field are
    // dropped before the first field and ignored after it, except that a message must start
    // with a field (or an mbox "From " line), and input may not end inside a field name.
    Block read_headers(std::uint32_t index, bool message_top) {
        const auto first = static_cast<std::uint32_t>(headers.size());
        entities[index].first_header = first;
        const std::size_t size = raw_.size();
        if (pos_ >= size) return Block::Broken;  // nothing left: no part at all
        std::size_t pending = std::string_view::npos;  // start of the field being gathered
        bool folded_next = false;                       // a blank at a line start continues it
        auto finish = [&](std::size_t end) {
            if (pending != std::string_view::npos) add_header(pending, end);
            pending = std::string_view::npos;
        };
        while (pos_ < size) {
            const std::size_t start = pos_;
            const char lead = raw_[start];
            const bool name_line = !folded_next || !is_blank_byte(lead);
            if (folded_next && name_line) {
                finish(start);
                folded_next = false;
            }
            const std::size_t length = line_length(start);
            const bool partial = start + length == size;  // the input ends without a line break
            if ((lead == '\n') || (lead == '\r' && (start + 1 == size || raw_[start + 1] == '\n'))) {
                pos_ = partial ? size : start + length + 1;
                entities[index].header_count = static_cast<std::uint32_t>(headers.size()) - first;
                return Block::Ok;
            }
            header_bytes_ += length + 1;
            if (name_line) ++header_fields_;
            if (header_bytes_ > limits_.max_header_bytes) {
                fail("message headers exceed " + std::to_string(limits_.max_header_bytes) + " bytes");
                return Block::Broken;
            }
            if (header_fields_ > limits_.max_header_fields) {
                fail("message has more than " + std::to_string(limits_.max_header_fields) + " header fields");
                return Block::Broken;
            }
            note_charsets(raw_.substr(start, length));
            if (error) return Block::Broken;
            if (name_line) {
                std::size_t stop = start;
                int verdict = 0;  // 1: a field name and its colon; -1: no field
                if (lead == ':') {
                    verdict = -1;
                } else {
                    bool blank = false;
                    for (; stop < size; ++stop) {
                        const char c = raw_[stop];
                        if (c == ':') {
                            verdict = 1;
                            break;
                        }
                        if (is_blank_byte(c)) {
                            blank = true;
                        } else if (blank || is_control_byte(c)) {
                            verdict = -1;
                            break;
                        }
                    }
                    if (verdict == 0) return Block::Broken;  // the input ends inside a field name
                }
                // A boundary line ends the block: after a field, the part has no content; before
                // any, there is no part.
                if (verdict < 0 && !bounds_.empty()) {
                    const Found found = check_boundary(start, length);
                    if (found != Found::None) {
                        pos_ = start;
                        entities[index].header_count = static_cast<std::uint32_t>(headers.size()) - first;
                        if (headers.size() > first) return Block::Ok;
                        boundary_in_headers_ = found;
                        return Block::Boundary;
                    }
                }
                if (verdict < 0 && headers.size() == first) {
                    if (message_top && !mbox_from_line(start, stop)) return Block::Broken;
                    pos_ = partial ? size : start + length + 1;
                    continue;
                }
            }
            if (pending == std::string_view::npos) pending = start;
            folded_next = true;
            pos_ = partial ? size : start + length + 1;
        }
        finish(size);
        entities[index].header_count = static_cast<std::uint32_t>(headers.size()) - first;
        return Block::Ok;
    }

    bool mbox_from_line(std::size_t start, std::size_t stop) const {
        std::size_t length = stop - start;
        if (raw_[start] == '>') {
            ++start;
            --length;
        }
        return length >= 5 && raw_.compare(start, 5, "From ") == 0;
    }

    void add_header(std::size_t begin, std::size_t end) {
        std::size_t colon = begin;
        bool blank = false;
        for (; colon < end; ++colon) {
            const char c = raw_[colon];
            if (c == ':') break;
            if (is_blank_byte(c)) {
                blank = true;
            } else if (blank || is_control_byte(c)) {
                return;  // ignored, as the library ignores it
            }
        }
        if (colon == end) return;
        std::size_t name_end = colon;
        while (name_end > begin && is_blank_byte(raw_[name_end - 1])) --name_end;
        headers.push_back({raw_.substr(begin, name_end - begin), cut_at_nul(raw_.substr(colon + 1, end - colon - 1))});
    }

    // The entity's media type, from its Content-Type as the library's objects read it; whether
    // it holds parts or a message is decided, as the library's parser decides it, by the type
    // and subtype tokens at the start of the raw value.
    void set_type(std::uint32_t index, bool in_digest) {
        Entity& entity = entities[index];
        std::string structure;
        if (const RawHeader* header = find(entity, "Content-Type", true)) {
            entity.type.reset(g_mime_content_type_parse(nullptr, library_value(header->value).value_or("").c_str()));
            const char* media = entity.type ? g_mime_content_type_get_media_type(entity.type.get()) : nullptr;
            const char* sub = entity.type ? g_mime_content_type_get_media_subtype(entity.type.get()) : nullptr;
            entity.media = to_ascii_lower(media ? media : "application") + "/" + to_ascii_lower(sub ? sub : "octet-stream");
            structure = structural_type(header->value);
        } else {
            entity.media = in_digest ? "message/rfc822" : "text/plain";
        }
        if (structure.empty()) structure = in_digest ? "message/rfc822" : "text/plain";
        if (structure.starts_with("multipart/")) {
            entity.kind = entity.type ? Kind::Multipart : Kind::Leaf;
        } else if (structure == "message/rfc822" || structure == "message/rfc2822" || structure == "message/global" ||
                   structure == "message/news") {
            // An encoded attached message stays a leaf, judged by its first encoding header.
            bool encoded = false;
            if (const RawHeader* header = find(entity, "Content-Transfer-Encoding", false)) {
                switch (g_mime_content_encoding_from_string(std::string(header->value).c_str())) {
                    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
                    case GMIME_CONTENT_ENCODING_UUENCODE:
                    case GMIME_CONTENT_ENCODING_BASE64: encoded = true; break;
                    default: break;
                }
            }
            entity.kind = encoded ? Kind::Leaf : Kind::Message;
        }
    }

    // "type/subtype" in lower case from the start of a raw Content-Type value, blanks, line
    // breaks and comments allowed around the slash; empty when it does not start that way.
    static std::string structural_type(std::string_view value) {
        std::size_t at = 0;
        auto skip_blanks_and_comments = [&] {
            while (at < value.size()) {
                const char c = value[at];
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                    ++at;
                } else if (c == '(') {
                    int depth = 0;
                    for (; at < value.size(); ++at) {
                        if (value[at] == '\\') {
                            // A quoted character; a backslash that ends the value quotes nothing.
                            if (at + 1 < value.size()) ++at;
                        } else if (value[at] == '(') {
                            ++depth;
                        } else if (value[at] == ')' && --depth == 0) {
                            ++at;
                            break;
                        }
                    }
                } else {
                    break;
                }
            }
        };
        auto token = [&] {
            const std::size_t begin = at;
            while (at < value.size()) {
                const auto c = static_cast<unsigned char>(value[at]);
                if (c <= 32 || c == 127 || std::strchr("()<>@,;:\\\"/[]?=", c)) break;
                ++at;
            }
            return value.substr(begin, at - begin);
        };
        skip_blanks_and_comments();
        const std::string_view type = token();
        skip_blanks_and_comments();
        if (at >= value.size() || value[at] != '/') return {};
        ++at;
        skip_blanks_and_comments();
        const std::string_view subtype = token();
        if (subtype.empty()) return {};
        return to_ascii_lower(type) + "/" + to_ascii_lower(subtype);
    }

    bool count_part() {
        if (++parts_ > limits_.max_parts) fail("message has more than " + std::to_string(limits_.max_parts) + " parts");
        return !error;
    }

    bool nest(int level) {
        if (level + 1 > limits_.max_depth)
            fail("message nests parts more than " + std::to_string(limits_.max_depth) + " levels deep");
        return !error;
    }

    // Charset names in encoded words ("=?name?"), charset parameters and RFC 2231 values
    // ("*=name'"): the library keeps a converter for every name it meets, for good. A name
    // split across folded lines is not seen, which only lowers the count for text that fails
    // to decode anyway.
    void note_charsets(std::string_view line) {
        auto add = [&](std::string_view name) {
            if (name.empty() || name.size() > 64) return;
            for (const std::string& known : charsets_)
                if (equal_ascii_ci(known, name)) return;
            charsets_.emplace_back(name);
            if (charsets_.size() > limits_.max_charsets)
                fail("message names more than " + std::to_string(limits_.max_charsets) + " charsets");
        };
        for (std::size_t at = line.find('='); at != std::string_view::npos; at = line.find('=', at + 1)) {
            if (at + 1 < line.size() && line[at + 1] == '?') {
                const std::size_t end = line.find('?', at + 2);
                if (end != std::string_view::npos) add(line.substr(at + 2, end - at - 2));
            }
            if (at > 0 && line[at - 1] == '*') {
                const std::size_t end = line.find('\'', at + 1);
                if (end != std::string_view::npos) add(trim_white_space(line.substr(at + 1, end - at - 1)));
            }
            if (at >= 7 && equal_ascii_ci(line.substr(at - 7, 7), "charset")) {
                std::string_view value = line.substr(at + 1);
                if (!value.empty() && value.front() == '"') value.remove_prefix(1);
                add(value.substr(0, value.find_first_of("\"; \t")));
            }
        }
    }

    void fail(std::string message) {
        if (!error) error = std::move(message);
    }

    std::string_view raw_;
    const ParseLimits& limits_;
    std::size_t pos_ = 0;
    std::size_t last_content_end_ = 0;
    Found boundary_in_headers_ = Found::None;  // what ended a header block that had no field
    std::vector<Bound> bounds_;
    std::vector<std::string> charsets_;
    std::size_t header_bytes_ = 0;
    std::size_t header_fields_ = 0;
    std::size_t parts_ = 0;
};


// What the message reader asks of the parts: names, dispositions, charsets and content.
class Parts {
public:
    Parts(const StructureScan& scan, std::string_view raw) : scan_(scan), raw_(raw) {}

    // A parameter of the part's Content-Disposition or Content-Type, decoded; split encoded
    // words are joined first.
    std::optional<std::string> parameter(const Entity& entity, bool disposition, const char* name) const {
        const RawHeader* header = scan_.find(entity, disposition ? "Content-Disposition" : "Content-Type", true);
        if (!header) return std::nullopt;
        if (std::optional<std::string> joined = join_split_base64_words(header->value)) {
            if (disposition) {
                GRef<GMimeContentDisposition> parsed(g_mime_content_disposition_parse(nullptr, joined->c_str()));
                if (auto value = parsed ? present_text(g_mime_content_disposition_get_parameter(parsed.get(), name))
                                        : std::nullopt)
                    return value;
            } else {
                GRef<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, joined->c_str()));
                if (auto value = parsed ? present_text(g_mime_content_type_get_parameter(parsed.get(), name))
                                        : std::nullopt)
                    return value;
            }
        }
        if (disposition) {
            GRef<GMimeContentDisposition> parsed(
                g_mime_content_disposition_parse(nullptr, library_value(header->value).value_or("").c_str()));
            return parsed ? present_text(g_mime_content_disposition_get_parameter(parsed.get(), name)) : std::nullopt;
        }
        return entity.type ? present_text(g_mime_content_type_get_parameter(entity.type.get(), name)) : std::nullopt;
    }

    // The Content-Disposition filename, else the Content-Type name.
    std::optional<std::string> attachment_name(const Entity& entity) const {
        if (auto name = parameter(entity, true, "filename")) return name;
        return parameter(entity, false, "name");
    }

    bool disposition_is_attachment(const Entity& entity) const {
        const RawHeader* header = scan_.find(entity, "Content-Disposition", true);
        if (!header) return false;
        GRef<GMimeContentDisposition> parsed(
                g_mime_content_disposition_parse(nullptr, library_value(header->value).value_or("").c_str()));
        const char* value = parsed ? g_mime_content_disposition_get_disposition(parsed.get()) : nullptr;
        return value && equal_ascii_ci(value, "attachment");
    }

    GMimeContentEncoding encoding(const Entity& entity) const {
        const RawHeader* header = scan_.find(entity, "Content-Transfer-Encoding", true);
        if (!header) return GMIME_CONTENT_ENCODING_DEFAULT;
        std::optional<std::string> value = library_value(header->value);
        if (!value) return GMIME_CONTENT_ENCODING_DEFAULT;
        // Blanks and line breaks only, as the library strips them: not Unicode spaces, not form feeds.
        std::string_view token = *value;
        while (!token.empty() && is_lwsp_byte(token.front())) token.remove_prefix(1);
        while (!token.empty() && is_lwsp_byte(token.back())) token.remove_suffix(1);
        return g_mime_content_encoding_from_string(std::string(token).c_str());
    }

    const char* charset(const Entity& entity) const {
        return entity.type ? g_mime_content_type_get_parameter(entity.type.get(), "charset") : nullptr;
    }

private:
    const StructureScan& scan_;
    std::string_view raw_;
};

// Bodies and attachments, classified the way JMAP's body structure does it: text parts are
// bodies unless marked or named like attachments, alternatives feed the plain and HTML lists
// separately, and images that sit among the text are listed as attachments as well.
class Structure {
public:
    Structure(const StructureScan& scan, const Parts& parts) : scan_(scan), parts_(parts) {}

    std::vector<const Entity*> text;
    std::vector<const Entity*> html;
    std::vector<const Entity*> attachments;

    void read() {
        if (scan_.entities.empty()) return;
        std::vector<std::uint32_t> top{0};
        walk(top, "mixed", false, true, true);
    }

private:
    void walk(const std::vector<std::uint32_t>& indices, std::string_view multipart, bool in_alternative, bool text_on,
              bool html_on) {
        std::size_t text_before = text.size();
        std::size_t html_before = html.size();
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const Entity& part = scan_.entities[indices[i]];
            const std::string& type = part.media;
            if (part.kind == Kind::Multipart) {
                std::string_view sub = std::string_view(type).substr(type.find('/') + 1);
                walk(part.children, sub, in_alternative || sub == "alternative", text_on, html_on);
                continue;
            }
            bool is_text = type == "text/plain" || type == "text/html";
            bool inline_body =
                !parts_.disposition_is_attachment(part) && (is_text || is_inline_media(type)) &&
                (i == 0 || (multipart != "related" && (is_inline_media(type) || !parts_.attachment_name(part))));
            if (!inline_body) {
                attachments.push_back(&part);
                continue;
            }
            if (multipart == "alternative") {
                if (type == "text/plain") {
                    if (text_on) text.push_back(&part);
                } else if (type == "text/html") {
                    if (html_on) html.push_back(&part);
                } else {
                    attachments.push_back(&part);
                }
                continue;
            }
            if (in_alternative) {
                if (type == "text/plain") html_on = false;
                if (type == "text/html") text_on = false;
            }
            if (text_on) text.push_back(&part);
            if (html_on) html.push_back(&part);
            // The record has no place for an image shown between texts; listing it keeps it.
            if (is_inline_media(type)) attachments.push_back(&part);
        }
        // An alternative that offered only one of the two forms serves both lists.
        if (multipart == "alternative" && text_on && html_on) {
            if (text.size() == text_before && html.size() != html_before)
                text.insert(text.end(), html.begin() + static_cast<std::ptrdiff_t>(html_before), html.end());
            else if (html.size() == html_before && text.size() != text_before)
                html.insert(html.end(), text.begin() + static_cast<std::ptrdiff_t>(text_before), text.end());
        }
    }

    const StructureScan& scan_;
    const Parts& parts_;
};

class Decoder {
public:
    Decoder(const Parts& parts, std::string_view raw, const ParseLimits& limits)
        : parts_(parts), raw_(raw), left_(limits.max_decoded_bytes), limit_(limits.max_decoded_bytes) {}

    std::optional<std::string> error;

    // The part's content with its transfer encoding undone; an attached message as its bytes.
    std::string bytes(const Entity& entity) {
        std::string out = decoded(entity);
        if (!take(out.size())) return {};
        return out;
    }

    // The text of a text part in UTF-8, converted from its declared charset.
    std::string text(const Entity& entity) { return text_in_utf8(bytes(entity), parts_.charset(entity)); }

private:
    // Decoded straight from the message's bytes; the library's decoder only for what the fast
    // decoders refuse, and its stream filter only for uuencode, whose begin line it finds.
    std::string decoded(const Entity& entity) const {
        if (entity.kind == Kind::Message) return entity.has_message ? std::string(raw_.substr(entity.begin, entity.end - entity.begin)) : std::string();
        if (entity.kind != Kind::Leaf) return {};
        const std::string_view content = raw_.substr(entity.begin, entity.end - entity.begin);
        const GMimeContentEncoding encoding = parts_.encoding(entity);
        switch (encoding) {
            case GMIME_CONTENT_ENCODING_BASE64:
            case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
                std::optional<std::string> plain = encoding == GMIME_CONTENT_ENCODING_BASE64
                                                       ? decode_plain_base64(content)
                                                       : decode_plain_quoted_printable(content);
                if (plain) return std::move(*plain);
                GMimeEncoding state;
                g_mime_encoding_init_decode(&state, encoding);
                std::string out(g_mime_encoding_outlen(&state, content.size()), '\0');
                out.resize(g_mime_encoding_flush(&state, content.data(), content.size(), out.data()));
                return out;
            }
            case GMIME_CONTENT_ENCODING_UUENCODE: {
                GRef<GMimeStream> source(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
                GRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(source.get(), encoding));
                GRef<GMimeStream> sink(g_mime_stream_mem_new());
                g_mime_data_wrapper_write_to_stream(wrapper.get(), sink.get());
                GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
                return array ? std::string(reinterpret_cast<const char*>(array->data), array->len) : std::string();
            }
            default: return std::string(content);
        }
    }

    bool take(std::size_t n) {
        if (error) return false;
        if (n > left_) {
            error = "message decodes to more than " + std::to_string(limit_) + " bytes";
            return false;
        }
        left_ -= n;
        return true;
    }

    const Parts& parts_;
    std::string_view raw_;
    std::size_t left_;
    std::size_t limit_;
};

// The message's own header fields.
class MessageHeaders {
public:
    MessageHeaders(const StructureScan& scan) : scan_(scan), top_(scan.entities.front()) {}

    // The addresses of every header of this name, in order, groups flattened. Where split
    // encoded words need joining, every header is read again whole from the joined text.
    void addresses(std::string_view name, GMimeAddressType type, std::vector<MailAddress>& out) const {
        std::vector<const RawHeader*> fields;
        std::vector<std::optional<std::string>> joined;
        bool any_joined = false;
        for (std::uint32_t k = 0; k < top_.header_count; ++k) {
            const RawHeader& header = scan_.headers[top_.first_header + k];
            if (!equal_ascii_ci(header.name, name)) continue;
            fields.push_back(&header);
            joined.push_back(join_split_base64_words(header.value));
            any_joined = any_joined || joined.back().has_value();
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::string value = joined[i] ? *joined[i] : std::string(fields[i]->value);
            GRef<InternetAddressList> list(internet_address_list_parse(nullptr, value.c_str()));
            if (!list && !any_joined) {
                append_partly_read(name, type, value, out);
                continue;
            }
            append_addresses(list.get(), out);
        }
    }

    std::string subject() const {
        const RawHeader* header = scan_.find(top_, "Subject", true);
        if (!header) return "(no subject)";
        std::optional<std::string> joined = join_split_base64_words(header->value);
        GChars unfolded(g_mime_utils_header_unfold(joined ? joined->c_str() : std::string(header->value).c_str()));
        GChars decoded(unfolded ? g_mime_utils_header_decode_text(nullptr, unfolded.get()) : nullptr);
        return decoded ? utf8::repair(decoded.get()) : std::string();
    }

    std::optional<std::string> message_id() const {
        const RawHeader* header = scan_.find(top_, "Message-ID", true);
        if (!header) return std::nullopt;
        std::optional<std::string> value = decoded(*header);
        GChars id(value ? g_mime_utils_decode_message_id(value->c_str()) : nullptr);
        return present_text(id.get());
    }

    // The first header of this name, unfolded and decoded.
    std::optional<std::string> text(std::string_view name) const {
        const RawHeader* header = scan_.find(top_, name, false);
        return header ? decoded(*header) : std::nullopt;
    }

private:
    static std::optional<std::string> decoded(const RawHeader& header) { return library_value(header.value); }

    // A message keeps the addresses the library could read before a malformed one, where the
    // plain list reader refuses the whole header: read such a header the message's way.
    static void append_partly_read(std::string_view name, GMimeAddressType type, const std::string& value,
                                   std::vector<MailAddress>& out) {
        std::string block(name);
        block += ':';
        block += value;
        if (block.empty() || block.back() != '\n') block += '\n';
        block += '\n';
        GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(block.data(), block.size()));
        GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
        if (message) append_addresses(g_mime_message_get_addresses(message.get(), type), out);
    }

    const StructureScan& scan_;
    const Entity& top_;
};

ParseLimits header_block_limits() {
    ParseLimits limits;
    limits.max_charsets = std::numeric_limits<std::size_t>::max();
    return limits;
}

}  // namespace

void init_mime_library() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

StableId stable_id_for_message(const std::optional<std::string>& message_id) {
    if (message_id && normalize_message_id(*message_id)) return stable_id_from_message_id(*message_id);
    return new_stable_id();
}

std::optional<std::string> message_id_in_header(std::string_view header_block) {
    if (header_block.empty() || header_block.size() > 64 * 1024) return std::nullopt;
    init_mime_library();
    // A copy that ends the header block, so nothing after it is taken for a header.
    std::string block(header_block);
    block += "\r\n\r\n";
    static const ParseLimits limits = header_block_limits();
    StructureScan scan(block, limits);
    if (!scan.message_headers() || scan.error) return std::nullopt;
    return MessageHeaders(scan).message_id();
}

namespace {

Result<MailMessage> read_message(std::string_view raw, std::int64_t date, FolderRole role, const ParseLimits& limits) {
    if (raw.empty()) return make_error("not a MIME message");
    if (raw.size() > limits.max_message_bytes)
        return make_error("message is larger than " + std::to_string(limits.max_message_bytes) + " bytes");
    init_mime_library();

    StructureScan scan(raw, limits);
    const bool is_message = scan.message();
    if (scan.error) return make_error(*scan.error);
    if (!is_message) return make_error("not a MIME message");

    const Parts parts(scan, raw);
    Structure structure(scan, parts);
    structure.read();
    const MessageHeaders headers(scan);

    MailMessage out;
    std::vector<MailAddress> from;
    headers.addresses("From", GMIME_ADDRESS_TYPE_FROM, from);
    out.from = from.empty() ? MailAddress{"unknown@unknown", std::nullopt} : std::move(from.front());
    headers.addresses("To", GMIME_ADDRESS_TYPE_TO, out.to);
    headers.addresses("Cc", GMIME_ADDRESS_TYPE_CC, out.cc);
    out.subject = headers.subject();

    Decoder decoder(parts, raw, limits);
    for (const Entity* part : structure.text) {
        if (part->media == "text/plain") {
            out.body = unix_newlines(decoder.text(*part));
            break;
        }
        if (part->media == "text/html") {
            std::string html = decoder.text(*part);
            out.body = html_to_text(utf8_prefix(html, limits.max_html_render_bytes));
            break;
        }
    }
    for (const Entity* part : structure.html) {
        if (part->media != "text/html") continue;
        std::string html = decoder.text(*part);
        if (!is_blank(html)) {
            out.html_body = std::move(html);
            break;
        }
    }

    out.message_id = headers.message_id();
    std::vector<std::string> replied = message_ids_in(headers.text("In-Reply-To"));
    if (!replied.empty()) {
        out.in_reply_to = std::move(replied.front());
    } else {
        std::vector<std::string> references = message_ids_in(headers.text("References"));
        if (!references.empty()) out.in_reply_to = std::move(references.back());
    }

    for (const Entity* part : structure.attachments) {
        AttachmentRef attachment;
        attachment.file_name = parts.attachment_name(*part).value_or("attachment.bin");
        attachment.mime_type = std::string(mime_for_name(attachment.file_name));
        attachment.content = decoder.bytes(*part);
        // content_id stays absent: it holds references to stored content, never the sender's
        // Content-ID, which would let a crafted message name any stored attachment.
        attachment.size = attachment.content.size();
        attachment.downloaded = attachment.size != 0;
        out.attachments.push_back(std::move(attachment));
        if (decoder.error) break;
    }
    if (decoder.error) return make_error(*decoder.error);

    out.id = stable_id_for_message(out.message_id);
    out.date = date;
    out.folder = role;
    return out;
}

}  // namespace

Result<MailMessage> parse_message(std::string_view raw, std::int64_t date, FolderRole role,
                                  const ParseLimits& limits) {
    // Whatever a hostile message provokes in the reading stays that message's own failure: it
    // must not end the fetch of the folder it arrives in.
    try {
        return read_message(raw, date, role, limits);
    } catch (const std::exception& e) {
        return make_error(std::string("message could not be read: ") + e.what());
    }
}

}  // namespace mail::engine
