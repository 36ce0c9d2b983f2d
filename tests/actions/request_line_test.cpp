// The action socket's request lines: what is accepted, and why the rest is refused.
#include "platform/actionfw/request_line.h"

#include <gtest/gtest.h>

namespace mail::actionfw {
namespace {

// Each case parses a line and checks all four fields, then writes the request back with
// request_line and parses that text again. The last case puts the keys in a scrambled order, and
// its args object still comes back as the same compact JSON text.
TEST(RequestLine, WellFormedRequestsReadBackAsWritten) {
    using K = ActionRequest::Kind;
    struct Case {
        const char* line;
        K kind;
        const char* address;
        const char* action;
        const char* args;
    };
    const Case cases[] = {
        {R"({"request":"list"})", K::List, "", "", ""},
        {R"({"request":"accessibility"})", K::Accessibility, "", "", ""},
        {R"({"request":"describe","address":"mail.folder:inbox"})", K::Describe, "mail.folder:inbox", "", ""},
        {R"({"request":"invoke","address":"mail.mailbox","action":"compose"})", K::Invoke, "mail.mailbox", "compose", ""},
        {R"({"action":"x","args":{"ids":["a"]},"request":"invoke","address":"a"})", K::Invoke, "a", "x", R"({"ids":["a"]})"},
    };
    for (const Case& c : cases) {
        auto request = parse_request_line(c.line);
        ASSERT_TRUE(request.ok()) << c.line << ": " << request.error_text();
        EXPECT_EQ(request->kind, c.kind);
        EXPECT_EQ(request->address, c.address);
        EXPECT_EQ(request->action, c.action);
        EXPECT_EQ(request->args_json, c.args);
        // Reparsing the written line shows that request_line emits text parse_request_line
        // accepts, and that the address and the args text survive the round trip unchanged.
        auto again = parse_request_line(request_line(*request));
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->args_json, request->args_json);
        EXPECT_EQ(again->address, request->address);
    }
}

// Each refused line is paired with a fragment that error_text must contain; matching by substring
// lets the full message carry extra detail. The cases cover a duplicate key reported as invalid
// JSON, a field the request kind does not allow, wrong value types, a trailing byte that is not
// UTF-8, and a line one byte longer than kMaxRequestLine.
TEST(RequestLine, MalformedRequestsAreRefusedWithTheReason) {
    struct Case {
        std::string line;
        const char* error;
    };
    const Case cases[] = {
        {"", "not valid JSON"},
        {"list", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"request":"list","request":"list"})", "not valid JSON"},
        {R"({})", "needs \"request\""},
        {R"({"request":7})", "\"request\" must be a string"},
        {R"({"request":"shutdown"})", "unknown request \"shutdown\""},
        {R"({"request":"list","address":"x"})", "unexpected field \"address\""},
        {R"({"request":"describe"})", "needs \"address\""},
        {R"({"request":"describe","address":["x"]})", "\"address\" must be a string"},
        {R"({"request":"invoke","address":"x"})", "needs \"action\""},
        {R"({"request":"invoke","address":"x","action":"y","args":"{}"})", "\"args\" must be a JSON object"},
        {"{\"request\":\"list\"}\xff", "not UTF-8"},
        {std::string(kMaxRequestLine + 1, ' '), "too long"},
    };
    for (const Case& c : cases) {
        auto request = parse_request_line(c.line);
        // The line is cut to 80 characters in failure output so the over-long blank case does not
        // flood the log.
        ASSERT_FALSE(request.ok()) << c.line.substr(0, 80);
        EXPECT_NE(request.error_text().find(c.error), std::string::npos) << c.line.substr(0, 80) << ": " << request.error_text();
    }
}

// Done answers ok:true with only a status, and Cancelled adds its message. Failed answers ok:false
// with the code and message, and the quotes and newline in the message must come out escaped so
// the answer stays on one line.
TEST(RequestLine, OutcomesAreAnsweredAsOneLineOfJson) {
    struct Case {
        InvokeOutcome outcome;
        const char* answer;
    };
    const Case cases[] = {
        {{InvokeOutcome::Kind::Done, {}, {}}, R"({"ok":true,"result":{"status":"done"}})"},
        {{InvokeOutcome::Kind::Cancelled, {}, "attachment save cancelled"},
         R"({"ok":true,"result":{"status":"cancelled","message":"attachment save cancelled"}})"},
        {{InvokeOutcome::Kind::Failed, "account_offline", "No \"connected\"\naccount"},
         R"({"ok":false,"error":{"code":"account_offline","message":"No \"connected\"\naccount"}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome_answer(c.outcome), c.answer);
        // answer_ok reads the answer text back and must be true for every kind except Failed.
        EXPECT_EQ(answer_ok(outcome_answer(c.outcome)), c.outcome.kind != InvokeOutcome::Kind::Failed);
    }
}

}  // namespace
}  // namespace mail::actionfw
