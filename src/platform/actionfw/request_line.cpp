/*
 * Reads and writes the one-line JSON requests and answers of the action protocol.
 * parse_request_line checks length, UTF-8 and strict JSON, picks the request kind, rejects fields
 * that kind does not allow, then extracts the required strings and the optional args object.
 * request_line writes an ActionRequest back out with "request" as the first key. The answer
 * helpers build compact objects around "ok", and pretty_answer and answer_ok read answers back
 * leniently.
 */
#include "platform/actionfw/request_line.h"

#include <vector>

#include "platform/base/utf8.h"
#include "platform/json/strict_json.h"

namespace mail::actionfw {

namespace {

using json::Json;
using json::OrderedJson;

// A missing key and a key of the wrong type give different messages, so the caller learns which
// one it was.
Result<std::string> text_field(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end()) return make_error(std::string("the request needs \"") + key + "\"");
    if (!it->is_string()) return make_error(std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
}

// An indent of -1 gives a single line, and invalid UTF-8 in strings is replaced rather than
// raising an exception.
std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace

Result<ActionRequest> parse_request_line(std::string_view line) {
    if (line.size() > kMaxRequestLine) return make_error("the request line is too long");
    if (!utf8::is_valid(line)) return make_error("the request line is not UTF-8");
    auto parsed = json::parse_strict(line);
    if (!parsed) return make_error("the request is not valid JSON: " + parsed.error_text());
    const Json& value = *parsed;
    if (!value.is_object()) return make_error("the request must be a JSON object");
    auto kind = text_field(value, "request");
    if (!kind) return kind.error();
    ActionRequest request;
    // Each kind lists every key it may carry, including "request" itself, for the check that
    // follows the branch.
    std::vector<std::string_view> allowed;
    if (*kind == "list") {
        request.kind = ActionRequest::Kind::List;
        allowed = {"request"};
    } else if (*kind == "describe") {
        request.kind = ActionRequest::Kind::Describe;
        allowed = {"request", "address"};
    } else if (*kind == "accessibility") {
        request.kind = ActionRequest::Kind::Accessibility;
        allowed = {"request"};
    } else if (*kind == "invoke") {
        request.kind = ActionRequest::Kind::Invoke;
        allowed = {"request", "address", "action", "args"};
    } else {
        return make_error("unknown request \"" + *kind + "\"; known: list, describe, invoke, accessibility");
    }
    // Unknown keys are refused rather than ignored: {"request":"list","address":"x"} fails with
    // unexpected field "address" in a list request.
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool known = false;
        for (std::string_view key : allowed) known = known || it.key() == key;
        if (!known) return make_error("unexpected field \"" + it.key() + "\" in a " + *kind + " request");
    }
    if (request.kind == ActionRequest::Kind::Describe || request.kind == ActionRequest::Kind::Invoke) {
        auto address = text_field(value, "address");
        if (!address) return address.error();
        request.address = std::move(*address);
    }
    if (request.kind == ActionRequest::Kind::Invoke) {
        auto action = text_field(value, "action");
        if (!action) return action.error();
        request.action = std::move(*action);
        if (auto args = value.find("args"); args != value.end()) {
            if (!args->is_object()) return make_error("\"args\" must be a JSON object");
            // The object is kept as compact JSON text; when args is absent, args_json stays empty.
            request.args_json = args->dump();
        }
    }
    return request;
}

std::string request_line(const ActionRequest& request) {
    OrderedJson out = OrderedJson::object();
    switch (request.kind) {
        case ActionRequest::Kind::List: out["request"] = "list"; break;
        case ActionRequest::Kind::Describe: out["request"] = "describe"; break;
        case ActionRequest::Kind::Invoke: out["request"] = "invoke"; break;
        case ActionRequest::Kind::Accessibility: out["request"] = "accessibility"; break;
    }
    if (request.kind == ActionRequest::Kind::Describe || request.kind == ActionRequest::Kind::Invoke)
        out["address"] = request.address;
    if (request.kind == ActionRequest::Kind::Invoke) {
        out["action"] = request.action;
        if (!request.args_json.empty()) {
            // This parse throws no exceptions, and text that is not JSON is written as a JSON
            // string instead of being dropped.
            auto args = OrderedJson::parse(request.args_json, nullptr, false);
            out["args"] = args.is_discarded() ? OrderedJson(request.args_json) : std::move(args);
        }
    }
    return dump(out);
}

Status check_json_object(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return make_error("not valid JSON: " + parsed.error_text());
    if (!parsed->is_object()) return make_error("must be a JSON object of named values");
    return {};
}

std::string pretty_answer(std::string_view answer) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
    auto parsed = OrderedJson::parse(answer, nullptr, false);
    if (parsed.is_discarded()) return std::string(answer) + "\n";
    return parsed.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

bool answer_ok(std::string_view answer) {
    auto parsed = Json::parse(answer, nullptr, false);
    // A lenient parse gives a discarded value on bad input, which is not an object, so malformed
    // text counts as not ok.
    return parsed.is_object() && parsed.contains("ok") && parsed["ok"] == true;
}

std::string ok_answer(std::string_view result_json) {
    auto result = OrderedJson::parse(result_json, nullptr, false);
    OrderedJson out = OrderedJson::object();
    out["ok"] = true;
    // A result that does not parse becomes null instead of failing the whole answer.
    out["result"] = result.is_discarded() ? OrderedJson(nullptr) : std::move(result);
    return dump(out);
}

std::string error_answer(std::string_view code, std::string_view message) {
    OrderedJson out = OrderedJson::object();
    out["ok"] = false;
    out["error"] = OrderedJson{{"code", std::string(code)}, {"message", std::string(message)}};
    return dump(out);
}

std::string outcome_answer(const InvokeOutcome& outcome) {
    switch (outcome.kind) {
        case InvokeOutcome::Kind::Done: return ok_answer(R"({"status":"done"})");
        case InvokeOutcome::Kind::Pending: return ok_answer(R"({"status":"pending"})");
        case InvokeOutcome::Kind::Cancelled:
            // Cancelled counts as ok and carries the message, unlike Done and Pending, which
            // report only their status.
            return dump(OrderedJson{{"ok", true}, {"result", {{"status", "cancelled"}, {"message", outcome.message}}}});
        case InvokeOutcome::Kind::Failed: break;
    }
    // Failed, and any kind outside the enumeration, becomes an error answer with the outcome's
    // code and message.
    return error_answer(outcome.code, outcome.message);
}

}  // namespace mail::actionfw
