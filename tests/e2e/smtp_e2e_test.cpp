// Delivery through the real Postfix submission service on loopback (implicit TLS and STARTTLS),
// read back from the recipients' Dovecot INBOX with a separate IMAP session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "e2e/mail_env.h"
#include "engine/engine.h"
#include "engine/oauth_refresh.h"
#include "engine/outgoing_message.h"
#include "engine/send_operation.h"
#include "engine/smtp_client.h"
#include "platform/services/paths.h"
#include "platform/services/secret_vault.h"

namespace mail::e2e {
namespace {

using engine::OAuthCredentials;
using engine::PasswordCredentials;

class SmtpEndToEnd : public MailEnvTest {
protected:
    void SetUp() override {
        MailEnvTest::SetUp();
        if (IsSkipped()) return;
        // GTEST_SKIP in the base SetUp only returns from that function, so this check is what
        // stops the Postfix probe from running on a skipped test. Both the SMTPS_PORT entry and
        // the postfix directory must exist, or the test is skipped.
        if (!env.ports.count("SMTPS_PORT") || !std::filesystem::exists(env.base / "postfix"))
            GTEST_SKIP() << "the mail environment has no Postfix (it needs root)";
    }

    // ports.at throws for a name the ports file did not list. SetUp has confirmed only SMTPS_PORT.
    std::uint16_t port(const char* name) { return static_cast<std::uint16_t>(env.ports.at(name)); }
    // The environment's implicit-TLS port stands for 465.
    engine::SmtpOptions options() {
        engine::SmtpOptions o;
        o.implicit_tls_port = port("SMTPS_PORT");
        return o;
    }

    // The password is the one add_user registered for the same address, since both come from
    // password_of. The host carries surrounding spaces, and the deliveries below succeed with it.
    StoredConfig account_for(const std::string& user, std::uint16_t smtp_port) {
        StoredConfig account;
        account.display_name = "Sender Name";
        account.email = user;
        account.smtp_host = " localhost ";
        account.smtp_port = smtp_port;
        account.smtp_tls = false;  // not consulted
        account.password = MailEnv::password_of(user);
        return account;
    }

    // The INBOX's messages as the server holds them, waiting for the queue to hand them over.
    std::vector<std::string> inbox(const std::string& user, std::size_t expected) {
        // Logs in with a read-only SELECT and fetches every message with BODY.PEEK, so no \Seen
        // flag is set. Each message body is written out followed by a NUL byte, which serves as
        // the separator parsed below.
        static const char* kFetch =
            "import imaplib,ssl,sys\n"
            "port,ca,user,pw=sys.argv[1:5]\n"
            "M=imaplib.IMAP4_SSL('127.0.0.1',int(port),ssl_context=ssl.create_default_context(cafile=ca))\n"
            "M.login(user,pw)\nM.select('INBOX',readonly=True)\n"
            "t,d=M.uid('FETCH','1:*','(BODY.PEEK[])')\n"
            "for i in d:\n"
            "  if isinstance(i,tuple): sys.stdout.buffer.write(i[1]+b'\\0')\n"
            "M.logout()\n";
        std::vector<std::string> messages;
        // Up to 100 fetches spaced 100 ms apart, about ten seconds plus the fetch time. If fewer
        // than `expected` messages arrive, the last read is returned as it stands. With `expected`
        // 0 the loop stops after the first fetch.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string out = run_shell("/usr/bin/python3 -c " + shell_quote(kFetch) + " " +
                                        std::to_string(env.imaps_port()) + " " + shell_quote(env.ca()) + " " +
                                        shell_quote(user) + " " + shell_quote(MailEnv::password_of(user)));
            messages.clear();
            // Only text followed by a NUL is taken, and every message ends with one. For example,
            // "A\0B\0" yields "A" and "B".
            for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
                messages.push_back(out.substr(start, end - start));
            if (messages.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return messages;
    }
};

// The message as built, after whatever trace headers the servers put in front of it.
std::string as_sent(const std::string& received) {
    // A message that begins with the From header is used whole. Otherwise the first CRLF followed
    // by "From: " is found, and the substring starts two bytes later so that CRLF is dropped. With
    // no From header, the result is empty and cannot match a built message.
    std::size_t from = received.starts_with("From: ") ? 0 : received.find("\r\nFrom: ");
    return from == std::string::npos ? std::string() : received.substr(from == 0 ? 0 : from + 2);
}

TEST_F(SmtpEndToEnd, BothTlsModesDeliverTheBytesUnchangedAndBccOnlyThroughTheEnvelope) {
    // Each port gets fresh users, so every inbox starts empty and the count of 1 belongs to this
    // iteration alone.
    for (const char* port_name : {"SMTPS_PORT", "SUBMISSION_PORT"}) {
        SCOPED_TRACE(port_name);
        std::string sender = env.add_user("sender"), to = env.add_user("to"), cc = env.add_user("cc"),
                    hidden = env.add_user("hidden");
        StoredConfig account = account_for(sender, port(port_name));
        DraftData draft;
        draft.to = "To Person <" + to + ">";
        draft.cc = cc;
        draft.bcc = hidden;
        draft.subject = "Grüße über SMTP";
        // Lines that begin with a dot, and a line that is a lone dot, must come back
        // byte-for-byte. The non-ASCII subject is likewise compared through the exact bytes below.
        draft.body = "Hello.\n.a line that starts with a dot\n.\nend\n";
        draft.html_body = "<p>Hello.</p>";

        auto built = engine::build_message(engine::sender_address(account), draft);
        ASSERT_TRUE(built.ok());
        // The built bytes never name the Bcc recipient. The hidden user still receiving the
        // message shows it went through the envelope only.
        EXPECT_EQ(built->find(hidden), std::string::npos);
        // The draft supplies the recipients and the built string supplies the bytes. They are
        // separate arguments, which is how Bcc can reach the envelope without appearing in the
        // content.
        Status sent = engine::deliver(account, PasswordCredentials{sender, MailEnv::password_of(sender)}, draft, *built, options());
        ASSERT_TRUE(sent.ok()) << sent.error_text();

        for (const std::string& user : {to, cc, hidden}) {
            auto messages = inbox(user, 1);
            ASSERT_EQ(messages.size(), 1u) << user;
            EXPECT_EQ(as_sent(messages[0]), *built) << user;
            EXPECT_EQ(messages[0].find("\r\nBcc:"), std::string::npos);
        }
    }
}

TEST_F(SmtpEndToEnd, LiveSendReportsTheBuiltLength) {
    std::string sender = env.add_user("sender"), to = env.add_user("to");
    auto [tx, rx] = make_channel<EngineEvent>();
    DraftData draft;
    draft.to = to;
    draft.subject = "Count";
    draft.body = "Count these bytes.\n";
    SendMessage request(account_for(sender, port("SUBMISSION_PORT")), draft);
    // The request is handled synchronously. Once it returns, the channel holds exactly one event:
    // Delivered, or else Failed, whose message is printed.
    engine::handle_send_message(request, tx, {{}, options()});
    auto events = rx.drain();
    ASSERT_EQ(events.size(), 1u);
    const auto* delivered = std::get_if<event::Delivered>(&events[0]);
    ASSERT_NE(delivered, nullptr) << std::get<event::Failed>(events[0]).message;
    EXPECT_EQ(delivered->id, request.id);
    auto messages = inbox(to, 1);
    ASSERT_EQ(messages.size(), 1u);
    // The reported byte count must equal the length of the message as received, once any trace
    // headers before From are removed.
    EXPECT_EQ(as_sent(messages[0]).size(), delivered->bytes);
}

TEST_F(SmtpEndToEnd, RefusalsAreFriendlyAndSendNothing) {
    std::string sender = env.add_user("sender"), to = env.add_user("to");
    DraftData draft;
    draft.to = to;
    draft.subject = "Refused";
    draft.body = "x\n";
    for (const char* port_name : {"SMTPS_PORT", "SUBMISSION_PORT"}) {
        // The message bytes are a minimal literal because authentication fails before any data is
        // sent. Both TLS modes must yield the same wording.
        Status wrong = engine::deliver(account_for(sender, port(port_name)), PasswordCredentials{sender, "wrong"}, draft,
                                       "Subject: x\r\n\r\nx\r\n", options());
        ASSERT_FALSE(wrong.ok());
        EXPECT_EQ(wrong.error_text(), "authentication failed — check the username and password") << port_name;
    }
    // One recipient outside the served domain fails the whole transaction.
    DraftData mixed = draft;
    mixed.cc = "someone@elsewhere.invalid";
    Status partly = engine::deliver(account_for(sender, port("SMTPS_PORT")),
                                    PasswordCredentials{sender, MailEnv::password_of(sender)}, mixed,
                                    "Subject: x\r\n\r\nx\r\n", options());
    ASSERT_FALSE(partly.ok());
    // The server's 550 reply code appears in the error text.
    EXPECT_NE(partly.error_text().find("550"), std::string::npos) << partly.error_text();
    // The wait gives any partial delivery time to land. inbox with expected 0 then fetches exactly
    // once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(inbox(to, 0).empty());
}

TEST_F(SmtpEndToEnd, BearerTokenSignsInWithXoauth2) {
    std::string to = env.add_user("to");
    StoredConfig account = account_for("alice@example.test", port("SMTPS_PORT"));
    account.auth = AuthMethod::OAuth;
    DraftData draft;
    draft.to = to;
    draft.subject = "Token";
    draft.body = "Sent with a bearer token.\n";
    auto built = engine::build_message(engine::sender_address(account), draft);
    ASSERT_TRUE(built.ok());
    Status bad = engine::deliver(account, OAuthCredentials{"alice@example.test", "not-a-token"}, draft, *built, options());
    // On an unexpected success this compares an empty string, so the test fails instead of reading
    // error text from a successful status.
    EXPECT_EQ(bad.ok() ? std::string() : bad.error_text(), "authentication failed — check the username and password");
    Status sent = engine::deliver(account, OAuthCredentials{"alice@example.test", "alice-good-token"}, draft, *built, options());
    ASSERT_TRUE(sent.ok()) << sent.error_text();
    auto messages = inbox(to, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(as_sent(messages[0]), *built);
}

// The whole path through the live engine: the browser sign-in (a script plays the browser, a
// loopback token endpoint answers with a token Dovecot knows), then IMAP and SMTP with it.
TEST_F(SmtpEndToEnd, EngineSignInThenImapAndSmtpWithTheStoredToken) {
    // Engine storage is redirected under a per-process temporary root, which is removed at the
    // end.
    auto root = std::filesystem::temp_directory_path() / ("smtp-oauth-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    services::set_root_override(root);
    auto browser = root / "browser.py";
    // The fake browser parses the authorization URL it receives, then calls its redirect_uri with
    // a fixed code and the same state. That completes the engine's loopback redirect.
    std::ofstream(browser) << "#!/usr/bin/python3\n"
                              "import sys, urllib.parse, urllib.request\n"
                              "q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(sys.argv[1]).query))\n"
                              "urllib.request.urlopen(q['redirect_uri'] + '?code=e2e-code&state=' + q['state']).read()\n";
    // owner_all makes the script executable, as the open command requires.
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    auto log = root / "token-requests";
    // The endpoint prints its port as its first line, answers with the given token JSON, and logs
    // each request it receives to `log`.
    FILE* endpoint = popen(("/usr/bin/python3 " + env.scripts() + "/token_endpoint.py " +
                            shell_quote(R"({"access_token":"alice-good-token","expires_in":3600})") + " " +
                            shell_quote(log.string()))
                               .c_str(),
                           "r");
    char token_port[32] = {};
    ASSERT_TRUE(endpoint && std::fgets(token_port, sizeof token_port, endpoint));
    ::setenv("VARO_MAIL_GOOGLE_TOKEN_URL",
             ("http://127.0.0.1:" + std::string(token_port, std::strlen(token_port) - 1) + "/token").c_str(), 1);
    ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", "e2e-client", 1);
    ::setenv("VARO_MAIL_OPEN_COMMAND", browser.c_str(), 1);

    auto backend = engine::build_live_backend();
    ASSERT_TRUE(backend.ok());
    auto handle = engine::start_engine_with(std::move(*backend));
    // Sends one request and collects events until Finished arrives, or until 60 seconds pass with
    // no event. Finished is included in the returned list.
    auto run = [&](EngineRequest request) {
        handle.send(std::move(request));
        std::vector<EngineEvent> events;
        while (auto e = handle.events.recv_for(std::chrono::seconds(60))) {
            events.push_back(std::move(*e));
            if (std::holds_alternative<event::Finished>(events.back())) break;
        }
        return events;
    };
    // Yields the first Failed event's message, or an empty string, for use in assertion output.
    auto message_of = [](const std::vector<EngineEvent>& events) {
        for (const auto& e : events)
            if (const auto* f = std::get_if<event::Failed>(&e)) return f->message;
        return std::string();
    };

    auto signed_in = run(OAuthSignIn("alice@example.test", "alice@example.test", mail::OAuthProvider::Google));
    // pclose waits for the endpoint process to end before its log is read.
    pclose(endpoint);
    // SignedIn followed by Finished.
    ASSERT_EQ(signed_in.size(), 2u) << message_of(signed_in);
    EXPECT_EQ(std::get<event::SignedIn>(signed_in[0]).account_key, "alice@example.test");
    std::ifstream sent(log);
    std::string line;
    std::getline(sent, line);
    // The token request must carry the code the fake browser handed back.
    EXPECT_NE(line.find("e2e-code"), std::string::npos) << line;

    StoredConfig account = account_for("alice@example.test", port("SUBMISSION_PORT"));
    account.auth = AuthMethod::OAuth;
    // With no password and OAuth set, the IMAP connection can only authenticate with the token
    // stored at sign-in.
    account.password.clear();
    account.imap_host = "localhost";
    account.imap_port = static_cast<std::uint16_t>(env.imaps_port());
    auto connected = run(Connect(account));
    // Connected comes first among the three events.
    ASSERT_EQ(connected.size(), 3u) << message_of(connected);
    EXPECT_TRUE(std::holds_alternative<event::Connected>(connected[0]));

    std::string to = env.add_user("to");
    DraftData draft;
    draft.to = to;
    draft.subject = "Signed in";
    draft.body = "Sent by the engine with the stored token.\n";
    auto delivered = run(SendMessage(account, draft));
    // Delivered followed by Finished. The send goes through SUBMISSION_PORT with the same stored
    // token.
    ASSERT_EQ(delivered.size(), 2u) << message_of(delivered);
    EXPECT_TRUE(std::holds_alternative<event::Delivered>(delivered[0])) << message_of(delivered);
    EXPECT_EQ(inbox(to, 1).size(), 1u);

    ::unsetenv("VARO_MAIL_GOOGLE_TOKEN_URL");
    ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
    ::unsetenv("VARO_MAIL_OPEN_COMMAND");
    // The variables and the root override are cleared so that later tests see the engine's
    // defaults.
    services::clear_root_override();
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace mail::e2e
