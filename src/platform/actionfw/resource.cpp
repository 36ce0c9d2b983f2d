/*
 * Serializes the resource tree a program publishes to JSON, and checks the arguments of an
 * invocation against an action's parameters. The ActionSpec and Resource builders marked && work
 * only on temporaries and return the moved object, so a tree can be written as one chained
 * expression; add_action and add_child change a named Resource in place. resources_json and
 * resource_json go through to_json and action_json. check_arguments parses the argument text
 * strictly, rejects unknown names, then checks each parameter in declared order with check_schema
 * before copying the value into ActionArgs.
 */
#include "platform/actionfw/resource.h"

#include "platform/base/utf8.h"
#include "platform/json/strict_json.h"

namespace mail::actionfw {

namespace {

using json::Json;
using json::OrderedJson;

// Counts code points, not bytes, so "é" (two bytes) counts one; utf8::next advances at least one
// byte even on a malformed one, so each bad byte counts as one and the loop always ends.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        utf8::next(text, at);
        ++count;
    }
    return count;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The subset of JSON Schema the framework's parameters use: type, minItems, maxItems, items,
// minLength, maxLength. `where` names the value in the error.
Status check_schema(const Json& schema, const Json& value, const std::string& where) {
    // A schema that is not an object places no constraint, and any keyword outside the six listed
    // is ignored.
    if (!schema.is_object()) return {};
    if (auto type = schema.find("type"); type != schema.end() && type->is_string()) {
        const std::string t = type->get<std::string>();
        // An integer also satisfies "number"; a type name not in this list matches nothing, so the
        // value is refused with that name in the message.
        const bool fits = (t == "string" && value.is_string()) || (t == "array" && value.is_array()) ||
                          (t == "object" && value.is_object()) || (t == "boolean" && value.is_boolean()) ||
                          (t == "integer" && value.is_number_integer()) || (t == "number" && value.is_number()) ||
                          (t == "null" && value.is_null());
        if (!fits) return make_error(where + " must be of type " + t);
    }
    // Only a non-negative integer bound counts; a negative, fractional or non-numeric bound is
    // ignored.
    auto bound = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = schema.find(key);
        if (it == schema.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    if (value.is_array()) {
        if (auto min = bound("minItems"); min && value.size() < *min)
            return make_error(where + " needs at least " + std::to_string(*min) + " item" + (*min == 1 ? "" : "s"));
        if (auto max = bound("maxItems"); max && value.size() > *max)
            return make_error(where + " takes at most " + std::to_string(*max) + " items");
        // Elements are checked in turn and the first failure returns, its name extended with the
        // index, e.g. argument "to" item 2 must be of type string.
        if (auto items = schema.find("items"); items != schema.end())
            for (std::size_t i = 0; i < value.size(); ++i)
                MAIL_TRY(check_schema(*items, value[i], where + " item " + std::to_string(i)));
    }
    if (value.is_string()) {
        // Lengths are in code points, so with maxLength 3 the five-byte string "ééa" passes.
        const std::size_t length = scalar_count(value.get_ref<const std::string&>());
        if (auto min = bound("minLength"); min && length < *min)
            return make_error(where + " must be at least " + std::to_string(*min) + " character" +
                              (*min == 1 ? "" : "s") + " long");
        if (auto max = bound("maxLength"); max && length > *max)
            return make_error(where + " must be at most " + std::to_string(*max) + " characters long");
    }
    return {};
}

OrderedJson action_json(const ActionSpec& action) {
    OrderedJson out = OrderedJson::object();
    out["id"] = action.id;
    out["title"] = action.title;
    out["kind"] = std::string(action_kind_name(action.kind));
    // Optional fields are written only when set, so a plain action carries just id, title, kind
    // and, when it has them, params; OrderedJson keeps this insertion order in the output.
    if (action.input_prompt) out["prompt"] = *action.input_prompt;
    if (!action.params.empty()) {
        OrderedJson params = OrderedJson::array();
        for (const ActionParam& p : action.params) {
            OrderedJson param = OrderedJson::object();
            param["name"] = p.name;
            param["label"] = p.label;
            param["kind"] = p.kind == ParamKind::Text ? "text" : "text_array";
            param["required"] = p.required;
            if (p.schema) {
                // Parsed with exceptions off; schema text that does not parse is left out of the
                // description instead of failing it.
                auto parsed = OrderedJson::parse(*p.schema, nullptr, false);
                if (!parsed.is_discarded()) param["schema"] = std::move(parsed);
            }
            params.push_back(std::move(param));
        }
        out["params"] = std::move(params);
    }
    if (action.is_destructive) out["destructive"] = true;
    if (!action.contract.empty()) out["contract"] = action.contract;
    if (action.unavailability)
        out["unavailable"] = OrderedJson{{"code", action.unavailability->code}, {"message", action.unavailability->message}};
    return out;
}

OrderedJson to_json(const Resource& resource, bool with_children) {
    OrderedJson out = OrderedJson::object();
    out["address"] = resource.address;
    out["type"] = resource.type;
    out["label"] = resource.label;
    OrderedJson actions = OrderedJson::array();
    for (const ActionSpec& action : resource.actions) actions.push_back(action_json(action));
    out["actions"] = std::move(actions);
    // With with_children false the children key is omitted, not written empty; with true the whole
    // subtree is written, one recursion level per tree level.
    if (with_children) {
        OrderedJson children = OrderedJson::array();
        for (const Resource& child : resource.children) children.push_back(to_json(child, true));
        out["children"] = std::move(children);
    }
    return out;
}

// Two-space indent, non-ASCII written as is, and invalid UTF-8 in a label or message replaced
// instead of making dump throw.
std::string dump(const OrderedJson& value) { return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace

// Callable only on a temporary, e.g. ActionParam{...}.with_schema(...); returning the moved object
// lets calls chain.
ActionParam ActionParam::with_schema(std::string schema_json) && {
    schema = std::move(schema_json);
    return std::move(*this);
}

std::string ActionArgs::text(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return {};
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return {};
}

std::vector<std::string> ActionArgs::array(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return {};
    if (const auto* items = std::get_if<std::vector<std::string>>(&it->second)) return *items;
    return {};
}

std::string_view action_kind_name(ActionKind kind) {
    switch (kind) {
        case ActionKind::Change: return "change";
        case ActionKind::View: return "view";
        case ActionKind::Effect: return "effect";
    }
    // Reached only for a value outside the three enumerators, which is then named view.
    return "view";
}

ActionSpec::ActionSpec(std::string id_, std::string title_, ActionKind kind_, Encoder encoder_)
    : id(std::move(id_)), title(std::move(title_)), encoder(std::move(encoder_)), kind(kind_) {}

// The lambda holds the fixed value and returns a copy on each call, ignoring the arguments.
ActionSpec::ActionSpec(std::string id_, std::string title_, ActionKind kind_, EncodedAction fixed)
    : ActionSpec(std::move(id_), std::move(title_), kind_,
                 [fixed = std::move(fixed)](const ActionArgs&) -> Result<EncodedAction> { return fixed; }) {}

ActionSpec ActionSpec::destructive() && {
    is_destructive = true;
    return std::move(*this);
}

ActionSpec ActionSpec::with_prompt(std::string prompt) && {
    input_prompt = std::move(prompt);
    return std::move(*this);
}

ActionSpec ActionSpec::with_param(ActionParam param) && {
    params.push_back(std::move(param));
    return std::move(*this);
}

ActionSpec ActionSpec::with_contract(std::vector<std::string> texts) && {
    contract = std::move(texts);
    return std::move(*this);
}

ActionSpec ActionSpec::unavailable(std::string code, std::string message) && {
    unavailability = Unavailability{std::move(code), std::move(message)};
    return std::move(*this);
}

// When condition is false, code and message are dropped and any unavailability set earlier stays
// as it was.
ActionSpec ActionSpec::unavailable_if(bool condition, std::string code, std::string message) && {
    if (condition) unavailability = Unavailability{std::move(code), std::move(message)};
    return std::move(*this);
}

Resource::Resource(std::string address_, std::string type_, std::string label_)
    : address(std::move(address_)), type(std::move(type_)), label(std::move(label_)) {}

Resource Resource::with_action(ActionSpec action) && {
    actions.push_back(std::move(action));
    return std::move(*this);
}

Resource Resource::with_child(Resource child) && {
    children.push_back(std::move(child));
    return std::move(*this);
}

Resource& Resource::add_action(ActionSpec action) {
    actions.push_back(std::move(action));
    return *this;
}

Resource& Resource::add_child(Resource child) {
    children.push_back(std::move(child));
    return *this;
}

// Linear search; with two actions sharing an id the first is returned.
const ActionSpec* Resource::action(std::string_view id) const {
    for (const ActionSpec& action : actions)
        if (action.id == id) return &action;
    return nullptr;
}

// Each node is checked before its children, and a whole subtree before the next sibling, so when
// addresses repeat the first in that order wins.
const Resource* find_resource(const std::vector<Resource>& roots, std::string_view address) {
    for (const Resource& resource : roots) {
        if (resource.address == address) return &resource;
        if (const Resource* found = find_resource(resource.children, address)) return found;
    }
    return nullptr;
}

std::string resources_json(const std::vector<Resource>& resources, bool with_children) {
    OrderedJson out = OrderedJson::array();
    for (const Resource& resource : resources) out.push_back(to_json(resource, with_children));
    return dump(out);
}

std::string resource_json(const Resource& resource, bool with_children) {
    return dump(to_json(resource, with_children));
}

Result<ActionArgs> check_arguments(const std::vector<ActionParam>& params, std::string_view args_json) {
    Json args = Json::object();
    // Empty or whitespace-only text means no arguments and becomes an empty object, so an absent
    // args field passes when nothing is required.
    if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        auto parsed = json::parse_strict(args_json);
        if (!parsed) return make_error("arguments are not valid JSON: " + parsed.error_text());
        args = std::move(*parsed);
    }
    if (!args.is_object()) return make_error("arguments must be a JSON object of named values");
    // Unknown names are checked first and only the first one is reported, with every parameter
    // name listed, e.g. unknown argument "cc"; this action takes to, subject.
    for (auto it = args.begin(); it != args.end(); ++it) {
        bool known = false;
        for (const ActionParam& p : params) known = known || p.name == it.key();
        if (known) continue;
        if (params.empty()) return make_error("unknown argument " + in_quotes(it.key()) + ": this action takes none");
        std::string names;
        for (const ActionParam& p : params) names += (names.empty() ? "" : ", ") + p.name;
        return make_error("unknown argument " + in_quotes(it.key()) + "; this action takes " + names);
    }
    ActionArgs out;
    // Parameters go in declared order and the first failure returns, so a later missing required
    // one is not reported alongside it.
    for (const ActionParam& p : params) {
        const std::string where = "argument " + in_quotes(p.name);
        auto it = args.find(p.name);
        if (it == args.end()) {
            if (p.required) return make_error("missing " + where + " (" + p.label + ")");
            continue;
        }
        // The kind check comes before the copy below, whose get<std::string> reads each element as
        // a string; {"to":["a",1]} stops here.
        if (p.kind == ParamKind::Text) {
            if (!it->is_string()) return make_error(where + " must be a string");
        } else {
            if (!it->is_array()) return make_error(where + " must be an array of strings");
            for (const Json& item : *it)
                if (!item.is_string()) return make_error(where + " must be an array of strings");
        }
        if (p.schema) {
            // A schema that fails strict parsing is skipped, leaving only the kind check.
            auto schema = json::parse_strict(*p.schema);
            if (schema) MAIL_TRY(check_schema(*schema, *it, where));
        }
        if (p.kind == ParamKind::Text) {
            out.set(p.name, it->get<std::string>());
        } else {
            std::vector<std::string> items;
            for (const Json& item : *it) items.push_back(item.get<std::string>());
            out.set(p.name, std::move(items));
        }
    }
    return out;
}

}  // namespace mail::actionfw
