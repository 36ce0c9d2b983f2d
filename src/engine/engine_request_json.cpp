/*
 * Converts engine requests, messages and events to and from the one-line JSON used when the engine
 * runs from a request file. Reading parses strictly first, then walks the tree with Reader helpers
 * that treat absent and null fields as defaults and name the first bad field; requests are
 * dispatched on their "request" name. Most events are written as ordered JSON, but a message and a
 * FolderSynced event are written by hand, byte by byte, into one string. write_event_line also
 * hands a folder's line to the stream in pieces of about 256 KiB. run_engine_request_file ties
 * these together: one file in, one engine, events out until Finished.
 */
#include "engine/engine_request_json.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/draft.h"
#include "core/stored_config.h"
#include "engine/engine.h"
#include "engine/oauth_refresh.h"
#include "platform/base/base64.h"
#include "platform/base/utf8.h"
#include "platform/json/strict_json.h"

namespace mail::engine {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// No indent, and ensure_ascii is false so text past ASCII stays as its own bytes; with the replace
// handler, invalid UTF-8 becomes U+FFFD instead of throwing.
std::string dump_line(const Ordered& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }


// Messages are written straight into the output line: a refresh prints megabytes of bodies, and
// building the generic JSON tree first cost more than the rest of the request. The bytes are
// the ones the JSON library's dump gives (same keys, order and escapes); a string that is not
// valid UTF-8 goes through the library itself, which replaces what it cannot read.

// The bytes of `w` that need a look of their own, each marked by its high bit: a control
// character, '"', '\\' and, until the text is known to be UTF-8, any byte past ASCII. Marks above
// the lowest may be false; the lowest is always right.
std::uint64_t marks(std::uint64_t w, bool ascii_only) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = 0x8080808080808080ull;
    // has_zero marks each zero byte of x. XOR with a byte repeated eight times turns each byte
    // equal to it into zero, so has_zero(w ^ (ones * '"')) marks every quote.
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    // Subtracting 0x20 from every byte borrows out of each byte below 0x20 and sets its high bit;
    // & ~w drops bytes that had the high bit already (0x80 and up). Example: '\n' is 0x0A; 0x0A -
    // 0x20 = 0xEA and ~0x0A = 0xF5, both with the high bit set, so it is marked. 'A' is 0x41; 0x41
    // - 0x20 = 0x21, so it is not marked. A borrow can spill into the next byte up, which is why
    // only the lowest mark is sure.
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & high;
    // Bytes past ASCII are marked only while ascii_only holds, so append_string stops at the first
    // one to validate the text; after that they pass eight at a time.
    return below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | (ascii_only ? w & high : 0);
}

// Appends `text` as a quoted JSON string. Bytes that need no escape are not copied as they are
// passed: `plain` marks where the uncopied run begins, and that run is appended only when an
// escape is due or at the end.
void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Where this string's output began, so a text that is not UTF-8 can be rolled back and written
    // again by the library.
    const std::size_t begun = out.size();
    bool checked_utf8 = false;  // the whole text is checked once, at its first byte past ASCII
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight bytes at a time up to the next one that needs a look: most of a body needs none.
        if constexpr (std::endian::native == std::endian::little) {
            // Only with eight whole bytes left; the tail, and every byte on a big-endian machine,
            // goes one at a time below.
            if (i + 8 <= text.size()) {
                std::uint64_t w;
                std::memcpy(&w, text.data() + i, sizeof w);
                const std::uint64_t m = marks(w, !checked_utf8);
                if (m == 0) {
                    i += 8;
                    continue;
                }
                // On a little-endian load the first byte in memory is the lowest in `w`, so
                // countr_zero / 8 is the offset of the first marked byte: a lowest mark at bit 23
                // moves i on by 2 bytes. That byte is then handled singly below, and since the
                // lowest mark is always right, it truly needs the look.
                i += static_cast<std::size_t>(std::countr_zero(m)) / 8;
            }
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (!checked_utf8) {
                // The whole text is checked, not just from i, and only once. On failure, what was
                // appended for this string is dropped and the library's dump writes it instead.
                if (!utf8::is_valid(text)) {
                    out.resize(begun);
                    out += dump_line(Ordered(std::string(text)));
                    return;
                }
                // From here on, high bytes are no longer marked and are copied as they stand.
                checked_utf8 = true;
            }
            ++i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // The plain run is flushed before the escape; `plain` then points past the escaped byte.
        out.append(text.data() + plain, i - plain);
        plain = ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    // The last plain run, which is the whole text when nothing needed escaping.
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// A missing value is written as JSON null, which read_message treats as absent.
void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) append_string(out, *text);
    else out += "null";
}

void append_address(std::string& out, const MailAddress& a) {
    out += "{\"address\":";
    append_string(out, a.address);
    out += ",\"name\":";
    append_optional(out, a.name);
    out += '}';
}

void append_addresses(std::string& out, const std::vector<MailAddress>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        append_address(out, list[i]);
    }
    out += ']';
}

// Writes the same keys in the same order every time; message_from_json finds them by name, so
// order does not matter when reading back.
void append_message(std::string& out, const MailMessage& m) {
    out += "{\"from\":";
    append_address(out, m.from);
    out += ",\"to\":";
    append_addresses(out, m.to);
    out += ",\"labels\":[";
    for (std::size_t i = 0; i < m.labels.size(); ++i) {
        if (i) out += ',';
        append_string(out, m.labels[i]);
    }
    out += "],\"subject\":";
    append_string(out, m.subject);
    out += ",\"body\":";
    append_string(out, m.body);
    out += ",\"cc\":";
    append_addresses(out, m.cc);
    out += ",\"attachments\":[";
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
        const AttachmentRef& a = m.attachments[i];
        if (i) out += ',';
        out += "{\"file_name\":";
        append_string(out, a.file_name);
        out += ",\"mime_type\":";
        append_string(out, a.mime_type);
        out += ",\"content\":";
        // Base64 needs no escapes.
        out += '"';
        out += base64::encode(a.content);
        out += '"';
        out += ",\"content_id\":";
        append_optional(out, a.content_id);
        out += ",\"size\":";
        out += std::to_string(a.size);
        out += ",\"downloaded\":";
        out += a.downloaded ? "true" : "false";
        out += '}';
    }
    out += "],\"message_id\":";
    append_optional(out, m.message_id);
    out += ",\"in_reply_to\":";
    append_optional(out, m.in_reply_to);
    out += ",\"html_body\":";
    append_optional(out, m.html_body);
    out += ",\"id\":";
    // The id travels as its text form and is parsed back with Uuid::parse in read_message.
    append_string(out, m.id.to_string());
    out += ",\"date\":";
    out += std::to_string(m.date);
    out += ",\"seen\":";
    out += m.seen ? "true" : "false";
    out += ",\"flagged\":";
    out += m.flagged ? "true" : "false";
    out += ",\"folder\":";
    // The folder travels as its role identifier and is read back through parse_folder_role.
    append_string(out, folder_identifier(m.folder));
    out += '}';
}

// The size a message's line will take, roughly, so the output grows once.
std::size_t message_line_estimate(const MailMessage& m) {
    // A fixed 512 covers keys and short fields, plus the long texts. Each attachment adds 128 and
    // 4/3 of its content for base64, and a sixteenth more leaves room for escapes. Example: a
    // subject of 100 and a body of 16000 bytes give 16612, then 16612 + 1038 = 17650.
    std::size_t n = 512 + m.subject.size() + m.body.size() + (m.html_body ? m.html_body->size() : 0);
    for (const AttachmentRef& a : m.attachments) n += 128 + a.content.size() * 4 / 3;
    return n + n / 16;
}

// Field readers that name what is wrong. Absent optional fields take their defaults.
struct Reader {
    // The value being read, and its path for error texts such as "message.from".
    const Json& j;
    std::string where;

    Status need_object() const {
        if (!j.is_object()) return make_error(where + " must be an object");
        return {};
    }
    // A key holding null counts as absent, so "name":null keeps the default.
    const Json* find(const char* key) const {
        auto it = j.find(key);
        return it == j.end() || it->is_null() ? nullptr : &*it;
    }
    // Absent or null leaves `out` as it was, so the caller's default stands; a value of another
    // type is an error naming where.key.
    Status text(const char* key, std::string& out) const {
        const Json* v = find(key);
        if (!v) return {};
        if (!v->is_string()) return make_error(where + "." + key + " must be a string");
        out = v->get<std::string>();
        return {};
    }
    Status optional_text(const char* key, std::optional<std::string>& out) const {
        const Json* v = find(key);
        if (!v) return {};
        if (!v->is_string()) return make_error(where + "." + key + " must be a string or null");
        out = v->get<std::string>();
        return {};
    }
    Status boolean(const char* key, bool& out) const {
        const Json* v = find(key);
        if (!v) return {};
        if (!v->is_boolean()) return make_error(where + "." + key + " must be true or false");
        out = v->get<bool>();
        return {};
    }
    template <typename N>
    Status number(const char* key, N& out) const {
        const Json* v = find(key);
        if (!v) return {};
        // Only whole numbers pass: 3.5 or "3" is an error.
        if (!v->is_number_integer()) return make_error(where + "." + key + " must be a whole number");
        out = v->get<N>();
        return {};
    }
};

Result<MailAddress> read_address(const Json& j, const std::string& where) {
    Reader r{j, where};
    MAIL_TRY(r.need_object());
    MailAddress a;
    MAIL_TRY(r.text("address", a.address));
    MAIL_TRY(r.optional_text("name", a.name));
    // An empty name is kept as no name, so "" and null read the same.
    if (a.name && a.name->empty()) a.name.reset();
    return a;
}

// Appends each address of the list at `key` to `out`; the first bad item ends the read with its
// error.
Status read_addresses(const Reader& r, const char* key, std::vector<MailAddress>& out) {
    const Json* v = r.find(key);
    if (!v) return {};
    if (!v->is_array()) return make_error(r.where + "." + key + " must be a list");
    for (const Json& item : *v) {
        auto a = read_address(item, r.where + "." + key + "[]");
        if (!a) return a.error();
        out.push_back(std::move(*a));
    }
    return {};
}

// Unlike the Reader fields, a missing key, null or a non-string is an error here. Callers that
// treat the key as optional check for it first, as read_message does for "folder".
Result<FolderRole> read_role(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return make_error(std::string("\"") + key + "\" must be a role (\"inbox\", …)");
    auto role = parse_folder_role(it->get<std::string>());
    if (!role) return make_error(std::string("unknown role in \"") + key + "\": " + it->get<std::string>());
    return *role;
}

Result<MailMessage> read_message(const Json& j) {
    Reader r{j, "message"};
    MAIL_TRY(r.need_object());
    MailMessage m;
    // from is optional; when it is absent the message keeps its default sender.
    if (const Json* from = r.find("from")) {
        auto a = read_address(*from, "message.from");
        if (!a) return a.error();
        m.from = std::move(*a);
    }
    MAIL_TRY(read_addresses(r, "to", m.to));
    MAIL_TRY(read_addresses(r, "cc", m.cc));
    if (const Json* labels = r.find("labels")) {
        if (!labels->is_array()) return make_error("message.labels must be a list");
        for (const Json& l : *labels) {
            if (!l.is_string()) return make_error("message.labels must hold strings");
            m.labels.push_back(l.get<std::string>());
        }
    }
    MAIL_TRY(r.text("subject", m.subject));
    MAIL_TRY(r.text("body", m.body));
    if (const Json* list = r.find("attachments")) {
        if (!list->is_array()) return make_error("message.attachments must be a list");
        for (const Json& item : *list) {
            Reader ar{item, "message.attachments[]"};
            MAIL_TRY(ar.need_object());
            AttachmentRef a;
            std::string encoded;
            MAIL_TRY(ar.text("file_name", a.file_name));
            MAIL_TRY(ar.text("mime_type", a.mime_type));
            MAIL_TRY(ar.text("content", encoded));
            auto decoded = base64::decode(encoded);
            if (!decoded) return make_error("attachment content is not base64");
            a.content = std::move(*decoded);
            MAIL_TRY(ar.optional_text("content_id", a.content_id));
            // The decoded length is the default size, and a "size" field read next overrides it.
            // Example: content decoding to 300 bytes with no size gives 300; with "size":5000 the
            // size is 5000 while the content stays 300 bytes.
            a.size = a.content.size();
            MAIL_TRY(ar.number("size", a.size));
            MAIL_TRY(ar.boolean("downloaded", a.downloaded));
            m.attachments.push_back(std::move(a));
        }
    }
    MAIL_TRY(r.optional_text("message_id", m.message_id));
    MAIL_TRY(r.optional_text("in_reply_to", m.in_reply_to));
    MAIL_TRY(r.optional_text("html_body", m.html_body));
    std::string id;
    MAIL_TRY(r.text("id", id));
    // With no id, one is derived from message_id when there is one, and made fresh otherwise.
    if (!id.empty()) {
        auto parsed = Uuid::parse(id);
        if (!parsed) return make_error("message.id must be a UUID");
        m.id = *parsed;
    } else {
        m.id = m.message_id ? stable_id_from_message_id(*m.message_id) : new_stable_id();
    }
    MAIL_TRY(r.number("date", m.date));
    MAIL_TRY(r.boolean("seen", m.seen));
    MAIL_TRY(r.boolean("flagged", m.flagged));
    // "folder": null counts as absent and keeps the default folder; read_role runs only for a
    // non-null value.
    if (r.find("folder")) {
        auto role = read_role(j, "folder");
        if (!role) return role.error();
        m.folder = *role;
    }
    return m;
}

Result<StoredConfig> read_account(const Json& j) {
    auto it = j.find("account");
    if (it == j.end() || !it->is_object()) return make_error("\"account\" must be the account's settings object");
    // The settings object is dumped back to text and read by the shared settings reader, so that
    // reader's rules apply unchanged.
    auto settings = read_settings_json(it->dump());
    if (!settings) return make_error("account: " + settings.error_text());
    StoredConfig config = std::move(settings->config);
    // The password is taken from the same object. Because find here does not skip null,
    // "password": null is an error, unlike the Reader fields.
    if (auto p = it->find("password"); p != it->end()) {
        if (!p->is_string()) return make_error("account.password must be a string");
        config.password = p->get<std::string>();
    }
    return config;
}

}  // namespace

std::string message_to_json(const MailMessage& message) {
    std::string out;
    // Reserving the estimate first lets a large body be appended without repeated regrowth.
    out.reserve(message_line_estimate(message));
    append_message(out, message);
    return out;
}

Result<MailMessage> message_from_json(std::string_view text) {
    // A parse error comes back as it is, before any field is read.
    auto parsed = json::parse_strict(text);
    if (!parsed) return parsed.error();
    return read_message(*parsed);
}

Result<EngineRequest> request_from_json(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return parsed.error();
    const Json& j = *parsed;
    if (!j.is_object()) return make_error("the request must be a JSON object");
    auto name_it = j.find("request");
    if (name_it == j.end() || !name_it->is_string()) return make_error("\"request\" must name the request");
    const std::string name = name_it->get<std::string>();
    // OAuthSignIn is the only request that needs no account, so it is handled before the account
    // is read.
    if (name == "OAuthSignIn") {
        auto text = [&](const char* key) -> Result<std::string> {
            auto it = j.find(key);
            if (it == j.end() || !it->is_string()) return make_error(std::string("\"") + key + "\" must be a string");
            return it->get<std::string>();
        };
        auto key = text("account_key");
        if (!key) return key.error();
        auto hint = text("login_hint");
        if (!hint) return hint.error();
        auto provider = text("provider");
        if (!provider) return provider.error();
        if (*provider != "google" && *provider != "microsoft")
            return make_error("\"provider\" must be \"google\" or \"microsoft\"");
        return EngineRequest(OAuthSignIn(std::move(*key), std::move(*hint),
                                         *provider == "google" ? OAuthProvider::Google : OAuthProvider::Microsoft));
    }
    // Every other request needs an account first. With a bad account, even an unknown request name
    // reports the account error rather than "unknown request".
    auto account = read_account(j);
    if (!account) return account.error();
    // Read only by the requests that carry a message, so others may leave it out.
    auto message = [&]() -> Result<MailMessage> {
        auto it = j.find("message");
        if (it == j.end()) return make_error("\"message\" is missing");
        return read_message(*it);
    };
    if (name == "Connect") return EngineRequest(Connect(std::move(*account)));
    if (name == "RefreshFolder") {
        auto role = read_role(j, "role");
        if (!role) return role.error();
        return EngineRequest(RefreshFolder(std::move(*account), *role));
    }
    // These three share the message read; only MoveMessage also needs a destination role.
    if (name == "SyncFlags" || name == "MoveMessage" || name == "PurgeMessage") {
        auto m = message();
        if (!m) return m.error();
        if (name == "SyncFlags") return EngineRequest(SyncFlags(std::move(*account), std::move(*m)));
        if (name == "PurgeMessage") return EngineRequest(PurgeMessage(std::move(*account), std::move(*m)));
        auto destination = read_role(j, "destination");
        if (!destination) return destination.error();
        return EngineRequest(MoveMessage(std::move(*account), std::move(*m), *destination));
    }
    if (name == "SendMessage") {
        auto it = j.find("draft");
        if (it == j.end()) return make_error("\"draft\" is missing");
        // The draft is dumped back to text for the draft reader, and its error is prefixed with
        // the field name.
        auto draft = read_draft_json(it->dump());
        if (!draft) return make_error("\"draft\": " + draft.error_text());
        return EngineRequest(SendMessage(std::move(*account), std::move(*draft)));
    }
    return make_error("unknown request \"" + name + "\"");
}

namespace {

// A folder's line, its messages written straight into `out` (see append_message); `full` is
// given `out` after each message and may take what it holds.
template <typename Full>
void append_folder_synced(std::string& out, const event::FolderSynced& synced, Full full) {
    // Same keys as event_to_json gives for this event: event, id, role, then messages.
    out += "{\"event\":\"FolderSynced\",\"id\":";
    append_string(out, synced.id.to_string());
    out += ",\"role\":";
    append_string(out, folder_identifier(synced.role));
    out += ",\"messages\":[";
    for (std::size_t i = 0; i < synced.messages.size(); ++i) {
        if (i) out += ',';
        append_message(out, synced.messages[i]);
        // Called only between messages, so any piece handed out ends at a message boundary.
        full(out);
    }
    out += "]}";
}

}  // namespace

void write_event_line(const EngineEvent& e, std::ostream& to) {
    // A refresh's line runs to megabytes: it goes out a piece at a time through one buffer
    // instead of being built whole first.
    constexpr std::size_t kPiece = 256u << 10;
    if (const auto* synced = std::get_if<event::FolderSynced>(&e)) {
        std::string out;
        // Room for one piece plus the message that pushes it past the mark; a larger message just
        // grows the string.
        out.reserve(2 * kPiece);
        append_folder_synced(out, *synced, [&](std::string& held) {
            // Held bytes go out once they reach 256 KiB. With three 100 KiB messages nothing is
            // written after the first two (100, then 200 KiB held), and about 300 KiB goes out
            // after the third. The closing "]}" and the line break follow in the last write.
            if (held.size() < kPiece) return;
            to.write(held.data(), static_cast<std::streamsize>(held.size()));
            held.clear();
        });
        out += '\n';
        to.write(out.data(), static_cast<std::streamsize>(out.size()));
        return;
    }
    // Every other event goes through event_to_json whole.
    to << event_to_json(e) << '\n';
}

std::string event_to_json(const EngineEvent& e) {
    if (const auto* synced = std::get_if<event::FolderSynced>(&e)) {
        // 128 covers the event's own fields, plus each message's estimate, so the string grows
        // once.
        std::size_t size = 128;
        for (const MailMessage& m : synced->messages) size += message_line_estimate(m);
        std::string out;
        out.reserve(size);
        append_folder_synced(out, *synced, [](std::string&) {});
        return out;
    }
    // Ordered JSON keeps the keys in the order they are set here.
    Ordered j;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, event::Connected>) {
                j["event"] = "Connected";
                j["id"] = v.id.to_string();
                j["account"] = v.account;
            } else if constexpr (std::is_same_v<T, event::FoldersListed>) {
                j["event"] = "FoldersListed";
                j["id"] = v.id.to_string();
                j["folders"] = v.folders;
            } else if constexpr (std::is_same_v<T, event::FolderSynced>) {
                j["event"] = "FolderSynced";
                j["id"] = v.id.to_string();
                j["role"] = std::string(folder_identifier(v.role));
                j["messages"] = Ordered::array();  // written above, never here
            } else if constexpr (std::is_same_v<T, event::Delivered>) {
                j["event"] = "Delivered";
                j["id"] = v.id.to_string();
                j["bytes"] = v.bytes;
            } else if constexpr (std::is_same_v<T, event::SignedIn>) {
                j["event"] = "SignedIn";
                j["id"] = v.id.to_string();
                j["account_key"] = v.account_key;
            } else if constexpr (std::is_same_v<T, event::Failed>) {
                j["event"] = "Failed";
                j["id"] = v.id.to_string();
                // The kind enum goes out as its integer value.
                j["kind"] = static_cast<int>(v.kind);
                j["stage"] = v.stage;
                j["message"] = v.message;
            } else {
                // Whatever else the variant holds is written as Finished.
                j["event"] = "Finished";
                j["id"] = v.id.to_string();
                j["kind"] = static_cast<int>(v.kind);
            }
        },
        e);
    return dump_line(j);
}

int run_engine_request_file(const std::string& path, bool exit_when_finished) {
    // Opened as binary, so the file's bytes reach the parser unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto request = request_from_json(text.str());
    if (!request) {
        std::cerr << path << ": " << request.error_text() << "\n";
        return 2;
    }
    // start_engine falls back to the offline backend, so this runs even when the live backend
    // cannot be built.
    EngineHandle engine = start_engine();
    engine.send(std::move(*request));
    // recv waits for the next event and gives nothing once the engine side is closed, which ends
    // the loop.
    while (auto e = engine.events.recv()) {
        write_event_line(*e, std::cout);
        // Flushed per line, so a reader of standard output sees each event as it comes.
        std::cout << std::flush;
        if (!std::holds_alternative<event::Finished>(*e)) continue;
        if (exit_when_finished) {
            // std::_Exit runs no destructors and need not flush streams, so every C stream is
            // flushed by hand first. The EngineHandle is never dropped, so the worker is not
            // joined.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return 0;
    }
    // The event stream closed without a Finished.
    std::cerr << "the engine ended before the request finished\n";
    return 1;
}

}  // namespace mail::engine
