// The action socket's request line over arbitrary bytes: any local process can send anything,
// so parsing must never crash, hang or read out of bounds, and a request it accepts must be
// written back as a line that parses to the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/actionfw/request_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto request = mail::actionfw::parse_request_line(line);
    if (!request) {
        // Refusals are answered as one line of JSON.
        const std::string answer = mail::actionfw::error_answer("varo.bad_request", request.error_text());
        if (answer.find('\n') != std::string::npos || mail::actionfw::answer_ok(answer)) std::abort();
        return 0;
    }
    const std::string written = mail::actionfw::request_line(*request);
    if (written.find('\n') != std::string::npos) std::abort();
    auto again = mail::actionfw::parse_request_line(written);
    if (!again || again->kind != request->kind || again->address != request->address ||
        again->action != request->action)
        std::abort();
    if (request->args_json.empty() != again->args_json.empty()) std::abort();
    return 0;
}
