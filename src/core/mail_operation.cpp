/*
 * Converts MailOperation values to and from their externally tagged JSON text. Writing visits the
 * variant, fills an ordered object with its fields and puts it under the name kNames gives for the
 * variant's index; a field-less variant becomes just its quoted name. Reading parses strictly and
 * accepts a bare string only for the three field-less names. Anything else must be an object with
 * exactly one key, and read_variant checks that key and the presence and JSON type of each field.
 * kNames must list the names in the order of MailOperation::Variant, because mail_operation_name
 * indexes it by value.index().
 */
#include "core/mail_operation.h"

#include "platform/base/fatal.h"
#include "platform/json/strict_json.h"

namespace mail {
namespace {

using json::Json;
using json::OrderedJson;

// One name per alternative, in variant order: index 10, for example, is "SaveAttachment".
constexpr std::string_view kNames[] = {"ComposeNew",  "RefreshCurrentFolder", "RevealFolder",  "RevealAccount",
                                       "RevealMessage", "InspectMessage",    "Reply",         "ReplyAll",
                                       "Forward",     "RevealDraft",         "SaveAttachment", "PrepareCalendarInvitation"};

// Compile-time twin of fieldless(): both must name the same three types, or writing and reading
// disagree on which variants are bare strings.
template <typename T>
constexpr bool kHasNoFields = std::is_same_v<T, MailOperation::ComposeNew> ||
                              std::is_same_v<T, MailOperation::RefreshCurrentFolder> ||
                              std::is_same_v<T, MailOperation::RevealDraft>;

// Inserts the text without escaping; as JSON output it only wraps names from kNames.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Example: {"id": 5} read with key "id" gives the error "\"id\" is not a string".
Result<std::string> read_text(const Json& f, const char* key) {
    auto it = f.find(key);
    if (it == f.end()) return make_error("missing field " + in_quotes(key));
    if (!it->is_string()) return make_error(in_quotes(key) + " is not a string");
    return it->get<std::string>();
}

std::optional<std::size_t> variant_index(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        if (kNames[i] == name) return i;
    return std::nullopt;
}

bool fieldless(std::string_view name) {
    return name == "ComposeNew" || name == "RefreshCurrentFolder" || name == "RevealDraft";
}

// The checks run in this order, so {"ComposeNew": {}} fails as field-less before its payload is
// looked at, and {"Reply": "x"} fails for not holding an object.
Result<MailOperation> read_variant(std::string_view name, const Json& f) {
    if (!variant_index(name)) return make_error("unknown MailOperation variant " + in_quotes(name));
    if (fieldless(name)) return make_error(in_quotes(name) + " has no fields and is written as a string");
    if (!f.is_object()) return make_error(in_quotes(name) + " does not hold an object of fields");
    if (name == "SaveAttachment") {
        auto message_id = read_text(f, "message_id");
        if (!message_id) return message_id.error();
        auto index = f.find("index");
        if (index == f.end()) return make_error("missing field \"index\"");
        // A negative or fractional number fails this check, so -1 and 1.5 are both rejected.
        if (!index->is_number_unsigned()) return make_error("\"index\" is not an unsigned integer");
        return MailOperation(MailOperation::SaveAttachment{std::move(*message_id), index->get<std::uint64_t>()});
    }
    if (name == "PrepareCalendarInvitation") {
        MailOperation::PrepareCalendarInvitation out;
        // Fields are read in this order; the first one that is missing or not a string ends the
        // read with its error.
        for (auto [key, field] : {std::pair{"to", &out.to}, std::pair{"subject", &out.subject},
                                  std::pair{"body", &out.body}, std::pair{"calendar_ics", &out.calendar_ics}}) {
            auto text = read_text(f, key);
            if (!text) return text.error();
            *field = std::move(*text);
        }
        return MailOperation(std::move(out));
    }
    // Each remaining variant carries one text: RevealFolder under "folder", the other six under
    // "id".
    const char* key = name == "RevealFolder" ? "folder" : "id";
    auto text = read_text(f, key);
    if (!text) return text.error();
    if (name == "RevealFolder") return MailOperation(MailOperation::RevealFolder{std::move(*text)});
    if (name == "RevealAccount") return MailOperation(MailOperation::RevealAccount{std::move(*text)});
    if (name == "RevealMessage") return MailOperation(MailOperation::RevealMessage{std::move(*text)});
    if (name == "InspectMessage") return MailOperation(MailOperation::InspectMessage{std::move(*text)});
    if (name == "Reply") return MailOperation(MailOperation::Reply{std::move(*text)});
    if (name == "ReplyAll") return MailOperation(MailOperation::ReplyAll{std::move(*text)});
    // Only Forward can reach this line, since variant_index rejected unknown names and every other
    // name returned above.
    return MailOperation(MailOperation::Forward{std::move(*text)});
}

}  // namespace

// Example: a Reply holds index 6, so its name is "Reply".
std::string_view mail_operation_name(const MailOperation& operation) { return kNames[operation.value.index()]; }

std::string write_mail_operation_json(const MailOperation& operation) {
    try {
        OrderedJson fields = OrderedJson::object();
        // Set by the visitor for the three field-less variants, which are written as just the
        // quoted name, such as "ComposeNew".
        bool bare = false;
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (kHasNoFields<T>) {
                    bare = true;
                } else if constexpr (std::is_same_v<T, MailOperation::RevealFolder>) {
                    fields["folder"] = o.folder;
                } else if constexpr (std::is_same_v<T, MailOperation::SaveAttachment>) {
                    fields["message_id"] = o.message_id;
                    fields["index"] = o.index;
                } else if constexpr (std::is_same_v<T, MailOperation::PrepareCalendarInvitation>) {
                    fields["to"] = o.to;
                    fields["subject"] = o.subject;
                    fields["body"] = o.body;
                    fields["calendar_ics"] = o.calendar_ics;
                } else {
                    fields["id"] = o.id;
                }
            },
            operation.value);
        const std::string name(mail_operation_name(operation));
        if (bare) return in_quotes(name);
        OrderedJson out = OrderedJson::object();
        out[name] = std::move(fields);
        // Compact output with no indentation, and non-ASCII text left as UTF-8 instead of escaped;
        // for example {"Reply":{"id":"abc"}}.
        return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    } catch (...) {
        fatal("MailAction is always serializable");
    }
}

Result<MailOperation> read_mail_operation_json(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed.ok()) return parsed.error();
    const Json& value = *parsed;
    if (value.is_string()) {
        const std::string name = value.get<std::string>();
        if (name == "ComposeNew") return MailOperation(MailOperation::ComposeNew{});
        if (name == "RefreshCurrentFolder") return MailOperation(MailOperation::RefreshCurrentFolder{});
        if (name == "RevealDraft") return MailOperation(MailOperation::RevealDraft{});
        // A known variant that carries fields, such as "Reply", cannot be given as a string.
        if (variant_index(name)) return make_error(in_quotes(name) + " needs its fields");
        return make_error("unknown MailOperation variant " + in_quotes(name));
    }
    if (!value.is_object()) return make_error("a MailOperation is a string or an object");
    // Both {} and an object holding "Reply" and "Forward" side by side are rejected here.
    if (value.size() != 1) return make_error("a MailOperation object has exactly one key, the variant name");
    return read_variant(value.begin().key(), value.begin().value());
}

EncodedAction encode_mail_operation(const MailOperation& operation) {
    return EncodedAction{std::string(kMailOperationType), write_mail_operation_json(operation)};
}

}  // namespace mail
