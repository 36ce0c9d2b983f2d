// The JSON forms --engine-request reads and prints.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_request_json.h"
#include "platform/base/base64.h"

namespace mail::engine {
namespace {

const char* kAccount =
    R"({"display_name":"Ann","email":"ann@example.test","imap_host":"localhost","imap_port":10993,"imap_tls":true,)"
    R"("smtp_host":"localhost","smtp_port":10465,"smtp_tls":true,"username":"","auth":"Password","password":"pw"})";

// Parses one request of each IMAP kind and checks that the variant alternative and its key fields
// come through.
TEST(EngineRequestJson, RequestsOfEveryImapKind) {
    auto connect = request_from_json(std::string(R"({"request":"Connect","account":)") + kAccount + "}");
    ASSERT_TRUE(connect.ok()) << connect.error_text();
    // std::get throws if the parse produced a different request alternative, so this also checks
    // the kind.
    const auto& c = std::get<Connect>(*connect);
    EXPECT_EQ(c.account.email, "ann@example.test");
    EXPECT_EQ(c.account.imap_port, 10993);
    EXPECT_EQ(c.account.password, "pw");

    auto refresh = request_from_json(std::string(R"({"request":"RefreshFolder","role":"starred","account":)") + kAccount + "}");
    ASSERT_TRUE(refresh.ok()) << refresh.error_text();
    EXPECT_EQ(std::get<RefreshFolder>(*refresh).role, FolderRole::Starred);

    const std::string message =
        R"({"message_id":"m1@x","seen":true,"flagged":false,"folder":"trash","date":28401121,)"
        R"("from":{"address":"a@b","name":"A"},"to":[{"address":"c@d","name":null}],)"
        R"("attachments":[{"file_name":"f.bin","mime_type":"application/octet-stream","content":"AAEC/w=="}]})";
    auto move = request_from_json(std::string(R"({"request":"MoveMessage","destination":"archive","account":)") + kAccount +
                                  R"(,"message":)" + message + "}");
    ASSERT_TRUE(move.ok()) << move.error_text();
    const auto& m = std::get<MoveMessage>(*move);
    EXPECT_EQ(m.destination, FolderRole::Archive);
    EXPECT_EQ(m.message.folder, FolderRole::Trash);
    EXPECT_EQ(m.message.message_id, "m1@x");
    EXPECT_TRUE(m.message.seen);
    EXPECT_EQ(m.message.to.at(0).address, "c@d");
    // The explicit length 4 keeps the leading zero byte, which the const char* constructor would
    // treat as the end.
    EXPECT_EQ(m.message.attachments.at(0).content, std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(m.message.id, stable_id_from_message_id("m1@x"));  // no id given: derived as the parser does

    // These kinds take the same account and message fields, so only success is checked.
    for (const char* kind : {"SyncFlags", "PurgeMessage"}) {
        auto r = request_from_json(std::string(R"({"request":")") + kind + R"(","account":)" + kAccount +
                                   R"(,"message":)" + message + "}");
        EXPECT_TRUE(r.ok()) << kind;
    }
}

// Each row pairs a broken request with the exact error text expected, so any change to a message's
// wording must be mirrored here.
TEST(EngineRequestJson, BrokenRequestsSayWhatIsWrong) {
    const std::string account = std::string(R"("account":)") + kAccount;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"[1]", "the request must be a JSON object"},
        {"{\"account\":{}}", "\"request\" must name the request"},
        {"{\"request\":\"Connect\"}", "\"account\" must be the account's settings object"},
        {"{\"request\":\"Fly\"," + account + "}", "unknown request \"Fly\""},
        {"{\"request\":\"RefreshFolder\"," + account + "}", "\"role\" must be a role (\"inbox\", …)"},
        {"{\"request\":\"RefreshFolder\",\"role\":\"Inbox\"," + account + "}", "unknown role in \"role\": Inbox"},
        {"{\"request\":\"SyncFlags\"," + account + "}", "\"message\" is missing"},
        {"{\"request\":\"SyncFlags\",\"message\":{\"seen\":1}," + account + "}", "message.seen must be true or false"},
        {"{\"request\":\"PurgeMessage\",\"message\":{\"id\":\"x\"}," + account + "}", "message.id must be a UUID"},
    };
    for (const auto& [text, expected] : rows) {
        auto r = request_from_json(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error_text(), expected) << text;
    }
    // Duplicate keys make the request fail outright instead of one value overriding the other.
    EXPECT_FALSE(request_from_json(R"({"request":"Connect","request":"Connect"})").ok());  // repeated key
    EXPECT_FALSE(request_from_json(R"({"request":"Connect","account":{"email":"x"}})").ok());  // settings incomplete
}

// Events print as compact single-line objects with "event" and "id" first, and request kinds
// appear as plain numbers.
TEST(EngineRequestJson, EventsAsOneLineEach) {
    Uuid id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string i = "\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
    EXPECT_EQ(event_to_json(event::Connected{id, "ann@x"}), "{\"event\":\"Connected\"," + i + ",\"account\":\"ann@x\"}");
    EXPECT_EQ(event_to_json(event::FoldersListed{id, "ann@x", {"INBOX", "Sent"}}),
              "{\"event\":\"FoldersListed\"," + i + ",\"folders\":[\"INBOX\",\"Sent\"]}");
    EXPECT_EQ(event_to_json(event::Failed{RequestKind::PurgeMessage, id, "purge", "message not found on the server"}),
              "{\"event\":\"Failed\"," + i + ",\"kind\":4,\"stage\":\"purge\",\"message\":\"message not found on the server\"}");
    EXPECT_EQ(event_to_json(event::Finished{id, RequestKind::RefreshFolder}), "{\"event\":\"Finished\"," + i + ",\"kind\":1}");
    EXPECT_EQ(event_to_json(event::Delivered{123, id}), "{\"event\":\"Delivered\"," + i + ",\"bytes\":123}");

    // Checks that a message with bytes that are not valid UTF-8 still prints, and that what it
    // prints parses back.
    MailMessage m;
    m.subject = "Bad \xff byte";  // not UTF-8: replaced, never a throw
    m.message_id = "m@x";
    m.attachments.push_back({"a.bin", "application/octet-stream", std::string("\x00\xfe", 2), std::nullopt, 2, true});
    m.folder = FolderRole::Starred;
    std::string line = event_to_json(event::FolderSynced{FolderRole::Starred, id, "ann@x", {m}});
    // Newlines inside values must be escaped, since each event is read as one line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["role"], "starred");
    EXPECT_EQ(j["messages"][0]["folder"], "starred");
    EXPECT_EQ(j["messages"][0]["id"], m.id.to_string());
    // What is printed reads back as the same message, attachment bytes included.
    auto back = message_from_json(j["messages"][0].dump());
    ASSERT_TRUE(back.ok()) << back.error_text();
    // Attachment bytes survive the base64 round trip, including the zero and 0xfe bytes.
    EXPECT_EQ(back->attachments, m.attachments);
    EXPECT_EQ(back->message_id, m.message_id);
    EXPECT_EQ(back->id, m.id);
}

// The message line is written by hand for speed; it must stay byte for byte what the JSON
// library writes for the same fields, escapes and broken UTF-8 included.
TEST(EngineRequestJson, MessageLineIsTheLibrarysOwnForm) {
    // Strings covering JSON escapes, control bytes, an embedded NUL, valid multi-byte UTF-8 and
    // several kinds of malformed UTF-8.
    std::vector<std::string> tricky = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        "controls \b\f\n\r\t \x01\x1f \x7f end",
        std::string("nul \0 inside", 12),
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa7",
        "broken \xff tail",
        "cut \xe2\x82",
        "overlong \xc0\xaf and surrogate \xed\xa0\x80",
    };
    // Plain text is skipped eight bytes at a time: every byte needing a look, at every place in
    // and across those eight.
    for (std::string_view piece : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xff", "\xe2\x82"})
        for (std::size_t before = 0; before <= 17; ++before)
            tricky.push_back(std::string(before, 'a') + std::string(piece) + std::string(9, 'b'));
    // For each string, the same message is built twice: once as MailMessage and once as
    // ordered_json, and the two serialisations are compared.
    for (const std::string& text : tricky) {
        MailMessage m;
        m.from = {text, text};
        m.to = {{"a@x", std::nullopt}, {text, "N"}};
        m.cc = {{text, std::nullopt}};
        m.labels = {text, "x"};
        m.subject = text;
        m.body = text + "\n" + text;
        m.html_body = text;
        m.message_id = text;
        // size is the raw byte count and downloaded is true only for non-empty text, so the empty
        // string also covers the false case.
        m.attachments.push_back({text, "text/plain", text, std::nullopt, text.size(), !text.empty()});
        // A negative date checks that signed numbers print like the library's.
        m.date = -42;
        m.seen = true;
        // ordered_json keeps insertion order, so the key order below is the order the hand-written
        // writer must emit.
        nlohmann::ordered_json address = {{"address", text}, {"name", text}};
        nlohmann::ordered_json j;
        j["from"] = address;
        j["to"] = nlohmann::ordered_json::array(
            {nlohmann::ordered_json{{"address", "a@x"}, {"name", nullptr}}, nlohmann::ordered_json{{"address", text}, {"name", "N"}}});
        j["labels"] = m.labels;
        j["subject"] = m.subject;
        j["body"] = m.body;
        j["cc"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"address", text}, {"name", nullptr}}});
        nlohmann::ordered_json attachment;
        attachment["file_name"] = text;
        attachment["mime_type"] = "text/plain";
        // Content appears base64-encoded, not as escaped text.
        attachment["content"] = base64::encode(text);
        attachment["content_id"] = nullptr;
        attachment["size"] = text.size();
        attachment["downloaded"] = !text.empty();
        j["attachments"] = nlohmann::ordered_json::array({attachment});
        j["message_id"] = text;
        j["in_reply_to"] = nullptr;
        j["html_body"] = text;
        // m.id is never set here; whatever its default is must print the same through both paths.
        j["id"] = m.id.to_string();
        j["date"] = m.date;
        j["seen"] = true;
        j["flagged"] = false;
        j["folder"] = "inbox";
        // Compact output, no ASCII escaping of UTF-8, and invalid bytes replaced instead of
        // throwing: the form message_to_json must reproduce.
        const std::string expected = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(message_to_json(m), expected) << "for " << text;
        // Two copies check the comma between array elements and the event header around them.
        const std::string line = event_to_json(event::FolderSynced{FolderRole::Inbox, m.id, "ann@x", {m, m}});
        const std::string head = "{\"event\":\"FolderSynced\",\"id\":\"" + m.id.to_string() + "\",\"role\":\"inbox\",";
        EXPECT_EQ(line, head + "\"messages\":[" + expected + "," + expected + "]}");
    }
}

}  // namespace
}  // namespace mail::engine

namespace mail::engine {
namespace {

// The program prints a refresh's line piece by piece: the bytes are those of the whole line,
// wherever the pieces break.
TEST(EngineRequestJson, ALineWrittenInPiecesIsTheWholeLine) {
    const Uuid id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    std::vector<MailMessage> many;
    // Forty messages with bodies from 30000 up to 30000 + 39 * 517 = 50163 bytes each, about 1.6
    // MB in total, so the line is long enough to be written in many pieces.
    for (int i = 0; i < 40; ++i) {
        MailMessage m;
        // Every seventh subject (i = 0, 7, 14, 21, 28, 35) carries an invalid byte, so replacement
        // happens at different points in the line.
        m.subject = i % 7 == 0 ? "Bad \xff byte " + std::to_string(i) : "Subject " + std::to_string(i);
        // The tail adds a newline, quotes, a tab and a control byte, all of which must be escaped
        // in the middle of each piece.
        m.body = std::string(30000 + i * 517, static_cast<char>('a' + i % 26)) + "\n\"quoted\"\t\x01";
        m.message_id = "m" + std::to_string(i) + "@x";
        many.push_back(std::move(m));
    }
    const std::vector<EngineEvent> events = {
        event::FolderSynced{FolderRole::Inbox, id, "ann@x", many},
        event::FolderSynced{FolderRole::Trash, id, "ann@x", {}},
        event::Finished{id, RequestKind::RefreshFolder},
    };
    for (const EngineEvent& e : events) {
        std::ostringstream written;
        write_event_line(e, written);
        // The streamed output is the one-shot line plus a trailing newline.
        EXPECT_EQ(written.str(), event_to_json(e) + "\n");
    }
}

TEST(EngineRequestJson, SendAndSignInRequests) {
    // Draft recipients are single strings here, not address lists; empty cc and bcc are accepted.
    auto send = request_from_json(std::string(R"({"request":"SendMessage","account":)") + kAccount +
                                  R"(,"draft":{"to":"bob@example.test","cc":"","bcc":"","subject":"Hi","body":"Hello","attachments":[]}})");
    ASSERT_TRUE(send.ok()) << send.error_text();
    const auto& s = std::get<SendMessage>(*send);
    EXPECT_EQ(s.draft.to, "bob@example.test");
    EXPECT_EQ(s.draft.subject, "Hi");

    // OAuthSignIn needs no account settings object, only the key, hint and provider.
    auto sign_in = request_from_json(
        R"({"request":"OAuthSignIn","account_key":"ada@gmail.com","login_hint":"ada@gmail.com","provider":"google"})");
    ASSERT_TRUE(sign_in.ok()) << sign_in.error_text();
    EXPECT_EQ(std::get<OAuthSignIn>(*sign_in).provider, OAuthProvider::Google);
    EXPECT_EQ(std::get<OAuthSignIn>(*sign_in).account_key, "ada@gmail.com");

    // An unknown provider name is rejected, as is a SendMessage request without its draft on the
    // next line.
    EXPECT_FALSE(request_from_json(R"({"request":"OAuthSignIn","account_key":"a","login_hint":"a","provider":"yahoo"})").ok());
    EXPECT_FALSE(request_from_json(std::string(R"({"request":"SendMessage","account":)") + kAccount + "}").ok());
}

}  // namespace
}  // namespace mail::engine
