#pragma once
// The one-line requests a script sends a running program over its action socket, and the
// one-line JSON answers. Parsing is pure so that it can be fuzzed on its own.
//   {"request":"list"}
//   {"request":"describe","address":"…"}
//   {"request":"invoke","address":"…","action":"…","args":{…}}
//   {"request":"accessibility"}                 the window's accessibility tree
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/actionfw/action_root.h"
#include "platform/base/result.h"

namespace mail::actionfw {

// A line longer than this is refused before it is read further.
inline constexpr std::size_t kMaxRequestLine = 1 << 20;

struct ActionRequest {
    enum class Kind : std::uint8_t { List, Describe, Invoke, Accessibility };
    Kind kind = Kind::List;
    std::string address;
    std::string action;
    std::string args_json;  // the "args" object as JSON text; empty when absent
};

// The line without its line ending. Every error names what is wrong.
Result<ActionRequest> parse_request_line(std::string_view line);
std::string request_line(const ActionRequest& request);
// Whether the text is one JSON object (the arguments of an invocation).
Status check_json_object(std::string_view text);

// {"ok":true,"result":…} with a JSON value given as text, and {"ok":false,"error":{code,message}}.
std::string ok_answer(std::string_view result_json);
std::string error_answer(std::string_view code, std::string_view message);
// Done, pending (not answered: the caller waits), failed and cancelled outcomes as answers.
std::string outcome_answer(const InvokeOutcome& outcome);
// An answer line indented for people; the line itself when it is not JSON.
std::string pretty_answer(std::string_view answer);
// Whether the answer says "ok": true.
bool answer_ok(std::string_view answer);

}  // namespace mail::actionfw
