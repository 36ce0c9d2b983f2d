// The live backend against servers that are slow, flooding, lying or tampered with: every
// request ends, in bounded time and memory, with a clear Failed (or with only what was asked),
// then Finished. The scripted peer plays what Dovecot will not do; Dovecot itself serves the
// oversized message and the STARTTLS port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "e2e/direct_run.h"
#include "e2e/mail_env.h"
#include "e2e/scripted_peer.h"
#include "engine/engine.h"
#include "engine/imap_connection.h"
#include "engine/imap_session.h"
#include "platform/services/net.h"

namespace mail::e2e {
namespace {

using engine::PasswordCredentials;
using Clock = std::chrono::steady_clock;

// Only to catch a hang or a runaway: far above what any of these takes when it works.
constexpr auto kHangLimit = std::chrono::seconds(150);
constexpr long kMemoryLimitMb = 1536;

// The process's peak resident memory so far (VmHWM), in MiB.
long peak_resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6) / 1024;
    return -1;
}

class ImapHostileEndToEnd : public MailEnvTest {
protected:
    void TearDown() override {
        ::unsetenv("VARO_MAIL_IMAP_INACTIVITY_MS");
        ::unsetenv("VARO_MAIL_IMAP_DEADLINE_MS");
    }

    StoredConfig account_on(int port, const std::string& user = "peer@example.test") {
        StoredConfig account;
        account.email = user;
        account.imap_host = "localhost";
        account.imap_port = static_cast<std::uint16_t>(port);
        account.password = MailEnv::password_of(user);
        return account;
    }

    std::vector<EngineEvent> run_request(EngineRequest request) {
        return run_live_request(std::move(request), kHangLimit);
    }

};

std::string describe(const std::vector<EngineEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (const auto* failed = std::get_if<event::Failed>(&e)) out += "Failed(" + failed->message + ") ";
        else if (std::holds_alternative<event::Finished>(e)) out += "Finished ";
        else if (const auto* synced = std::get_if<event::FolderSynced>(&e))
            out += "FolderSynced(" + std::to_string(synced->messages.size()) + ") ";
        else out += "other ";
    }
    return out;
}

// A trickling answer meets the command's deadline, a flood of small lines the command's budget,
// and a line that never ends the line limit; the worker is free again after each.
TEST_F(ImapHostileEndToEnd, SlowFloodingAndEndlessAnswersEndInFailedThenFinished) {
    struct Row {
        const char* scenario;
        const char* deadline_ms;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"trickle", "3000", "timed out: the server did not finish answering within 3 seconds"},
        {"flood", "120000", "SELECT failed: server sent more data than the limit of 536870912 bytes"},
        {"long-line", "120000", "server response too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        ::setenv("VARO_MAIL_IMAP_INACTIVITY_MS", "2000", 1);  // the trickle is never this silent
        ::setenv("VARO_MAIL_IMAP_DEADLINE_MS", row.deadline_ms, 1);
        ScriptedPeer peer(env, row.scenario);
        ASSERT_GT(peer.port(), 0);
        const auto start = Clock::now();
        auto events = run_request(RefreshFolder(account_on(peer.port()), FolderRole::Inbox));
        EXPECT_LT(Clock::now() - start, kHangLimit);
        ASSERT_EQ(events.size(), 2u) << describe(events);
        ASSERT_TRUE(std::holds_alternative<event::Failed>(events[0])) << describe(events);
        EXPECT_EQ(std::get<event::Failed>(events[0]).stage, "fetch");
        EXPECT_EQ(std::get<event::Failed>(events[0]).message, row.expected);
        EXPECT_TRUE(std::holds_alternative<event::Finished>(events[1]));
        EXPECT_LT(peak_resident_mb(), kMemoryLimitMb);
    }
}

// Asked for the newest 50 of 10,000, the peer sends all 10,000, the asked ones twice, and an
// unsolicited flag update: only the 50 asked, each once, reach the application.
TEST_F(ImapHostileEndToEnd, AnswersForUidsNotAskedForAreDropped) {
    ScriptedPeer peer(env, "unasked");
    ASSERT_GT(peer.port(), 0);
    auto events = run_request(RefreshFolder(account_on(peer.port()), FolderRole::Inbox));
    ASSERT_EQ(events.size(), 2u) << describe(events);
    ASSERT_TRUE(std::holds_alternative<event::FolderSynced>(events[0])) << describe(events);
    EXPECT_TRUE(std::holds_alternative<event::Finished>(events[1]));
    std::set<std::string> ids;
    for (const MailMessage& m : std::get<event::FolderSynced>(events[0]).messages) {
        ids.insert(m.message_id.value_or(""));
        EXPECT_EQ(m.subject, "first");
    }
    std::set<std::string> asked;
    for (int uid = 9951; uid <= 10000; ++uid) asked.insert(std::to_string(uid) + "@peer.test");
    EXPECT_EQ(std::get<event::FolderSynced>(events[0]).messages.size(), 50u);
    EXPECT_EQ(ids, asked);
    EXPECT_LT(peak_resident_mb(), kMemoryLimitMb);
}

// A flag update the server slips in for an asked UID before its answer is no answer: the size
// and the body that follow it are kept.
TEST_F(ImapHostileEndToEnd, FlagUpdatesBeforeTheAnswerDoNotHideIt) {
    ScriptedPeer peer(env, "flags-first");
    ASSERT_GT(peer.port(), 0);
    auto messages = run_direct(engine::refresh_operation(account_on(peer.port()), FolderRole::Inbox,
                                                         PasswordCredentials{"peer", "secret"}, tls(), {}));
    ASSERT_TRUE(messages.ok()) << messages.error_text();
    std::vector<std::string> ids;
    for (const MailMessage& m : *messages) ids.push_back(m.message_id.value_or(""));
    EXPECT_EQ(ids, (std::vector<std::string>{"3@peer.test", "2@peer.test", "1@peer.test"}));
    auto sent = peer.commands();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[4], "UID FETCH 3,2,1 (UID FLAGS INTERNALDATE BODY.PEEK[])");  // the sizes were kept
}

// LOGOUT goes out only once the last answer is in: a server may end the session on LOGOUT
// without sending what it still had queued (Dovecot's TLS proxy does, now and then, with a large
// answer still on its way).
TEST_F(ImapHostileEndToEnd, LogoutWaitsForTheLastAnswer) {
    ScriptedPeer peer(env, "logout-cuts");
    ASSERT_GT(peer.port(), 0);
    auto messages = run_direct(engine::refresh_operation(account_on(peer.port()), FolderRole::Inbox,
                                                         PasswordCredentials{"peer", "secret"}, tls(), {}));
    ASSERT_TRUE(messages.ok()) << messages.error_text();
    EXPECT_EQ(messages->size(), 3u);
    auto sent = peer.commands();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4], "UID FETCH 3,2,1 (UID FLAGS INTERNALDATE BODY.PEEK[])");
    EXPECT_EQ(sent[5], "LOGOUT");
}

// Once every answer is in, the server's goodbye is not waited for: a server that never answers
// LOGOUT does not hold the refresh until its silence runs out.
TEST_F(ImapHostileEndToEnd, AnUnansweredLogoutDoesNotHoldTheRefresh) {
    ScriptedPeer peer(env, "silent-logout");
    ASSERT_GT(peer.port(), 0);
    engine::imap::ConnectionOptions options;
    options.inactivity = std::chrono::hours(1);
    options.deadline = std::chrono::hours(1);
    auto messages = run_direct(engine::refresh_operation(account_on(peer.port()), FolderRole::Inbox,
                                                         PasswordCredentials{"peer", "secret"}, tls(), options));
    ASSERT_TRUE(messages.ok()) << messages.error_text();
    EXPECT_EQ(messages->size(), 3u);
    auto sent = peer.commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "LOGOUT");
}

// A message the size limit rules out is never fetched, and a malformed INTERNALDATE gives way
// to the Date header: the folder's other messages come through.
TEST_F(ImapHostileEndToEnd, OversizedMessageAndMalformedDateDoNotBlockTheFolder) {
    ScriptedPeer peer(env, "oddities");
    ASSERT_GT(peer.port(), 0);
    auto events = run_request(RefreshFolder(account_on(peer.port()), FolderRole::Inbox));
    ASSERT_EQ(events.size(), 2u) << describe(events);
    ASSERT_TRUE(std::holds_alternative<event::FolderSynced>(events[0])) << describe(events);
    const auto& messages = std::get<event::FolderSynced>(events[0]).messages;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message_id, "2@peer.test");
    EXPECT_EQ(messages[0].date, 1704189600 / 60);  // the Date header
    EXPECT_EQ(messages[1].message_id, "1@peer.test");
    EXPECT_EQ(messages[1].date, 1706781600 / 60);  // INTERNALDATE
    auto sent = peer.commands();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[3], "UID FETCH 3,2,1 (UID RFC822.SIZE)");
    EXPECT_EQ(sent[4], "UID FETCH 2,1 (UID FLAGS INTERNALDATE BODY.PEEK[])");
}

// A server that refuses LIST still serves its folders under the usual names; a LIST that loses
// the connection is reported as such, not as a SELECT on a dead connection.
TEST_F(ImapHostileEndToEnd, RefusedListFallsBackAndLostListIsTheError) {
    struct Row {
        const char* scenario;
        std::string expected;  // empty: the refresh succeeds
        std::vector<std::string> commands;  // the first ones sent
    };
    const std::vector<Row> rows = {
        {"list-refused", "", {"LOGIN \"peer\" \"secret\"", "LIST \"\" \"*\"", "SELECT \"Trash\"", "UID SEARCH ALL"}},
        {"list-drop", "connection closed by the server", {"LOGIN \"peer\" \"secret\"", "LIST \"\" \"*\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        ScriptedPeer peer(env, row.scenario);
        ASSERT_GT(peer.port(), 0);
        auto messages = run_direct(engine::refresh_operation(account_on(peer.port()), FolderRole::Trash,
                                                             PasswordCredentials{"peer", "secret"}, tls(), {}));
        if (row.expected.empty()) {
            EXPECT_TRUE(messages.ok()) << messages.error_text();
        } else {
            ASSERT_FALSE(messages.ok());
            EXPECT_EQ(messages.error_text(), row.expected);
        }
        auto sent = peer.commands();
        sent.resize(std::min(sent.size(), row.commands.size()));
        EXPECT_EQ(sent, row.commands);
    }
}

// Dovecot holding a message over the limit between ordinary ones: it is left out by its size,
// the others arrive in one FETCH.
TEST_F(ImapHostileEndToEnd, DovecotMessageOverTheLimitIsLeftOut) {
    std::string user = env.add_user("oversized");
    env.seed(user, "INBOX", 2);
    auto big = std::filesystem::temp_directory_path() / ("imap-oversized-" + std::to_string(::getpid()));
    std::filesystem::remove_all(big);
    std::filesystem::create_directories(big);
    {
        std::ofstream out(big / "1-big.eml", std::ios::binary);
        out << "From: big@example.test\r\nSubject: too big\r\nMessage-ID: <big@example.test>\r\n\r\n";
        for (int i = 0; i < 40000; ++i) out << std::string(70, 'b') << "\r\n";  // about 2.8 MB
        std::ofstream small(big / "2-small.eml", std::ios::binary);
        small << "From: small@example.test\r\nSubject: small\r\nMessage-ID: <small@example.test>\r\n\r\nhello\r\n";
    }
    run_shell("/usr/bin/python3 " + env.scripts() + "/seed_maildir.py " + shell_quote(env.maildir(user, "INBOX").string()) +
              " " + shell_quote(big.string()));
    std::filesystem::remove_all(big);

    engine::imap::ConnectionOptions options;
    options.limits.max_literal_bytes = 1u << 20;
    options.transcript = std::make_shared<std::vector<std::string>>();
    StoredConfig account = account_on(env.imaps_port(), user);
    auto messages = run_direct(engine::refresh_operation(account, FolderRole::Inbox,
                                                         PasswordCredentials{user, MailEnv::password_of(user)}, tls(),
                                                         options));
    ASSERT_TRUE(messages.ok()) << messages.error_text();
    std::set<std::string> ids;
    for (const MailMessage& m : *messages) ids.insert(m.message_id.value_or(""));
    EXPECT_EQ(ids, (std::set<std::string>{"seed-1@example.test", "seed-2@example.test", "small@example.test"}));
    const auto& sent = *options.transcript;
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[3], "UID FETCH 4,3,2,1 (UID RFC822.SIZE)");
    // Three of the four, whichever UID the large one got.
    EXPECT_TRUE(sent[4].starts_with("UID FETCH ") && sent[4].ends_with(" (UID FLAGS INTERNALDATE BODY.PEEK[])")) << sent[4];
    EXPECT_EQ(std::count(sent[4].begin(), sent[4].end(), ','), 2) << sent[4];
}

// Dovecot's cleartext port: the engine upgrades with STARTTLS before it logs in, then works as
// over implicit TLS.
TEST_F(ImapHostileEndToEnd, StartTlsPortUpgradesBeforeLogin) {
    ASSERT_TRUE(env.ports.count("IMAP_PORT"));
    std::string user = env.add_user("starttls");
    env.seed(user, "INBOX", 3);
    engine::imap::ConnectionOptions options;
    options.starttls_port = static_cast<std::uint16_t>(env.ports.at("IMAP_PORT"));
    options.transcript = std::make_shared<std::vector<std::string>>();
    StoredConfig account = account_on(env.ports.at("IMAP_PORT"), user);
    auto folders = run_direct(engine::connect_operation(account, PasswordCredentials{user, MailEnv::password_of(user)},
                                                        tls(), options));
    ASSERT_TRUE(folders.ok()) << folders.error_text();
    EXPECT_FALSE(folders->empty());
    const auto& sent = *options.transcript;
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "STARTTLS");
    EXPECT_TRUE(sent[1].starts_with("LOGIN ")) << sent[1];

    options.transcript->clear();
    auto messages = run_direct(engine::refresh_operation(account, FolderRole::Inbox,
                                                         PasswordCredentials{user, MailEnv::password_of(user)}, tls(),
                                                         options));
    ASSERT_TRUE(messages.ok()) << messages.error_text();
    EXPECT_EQ(messages->size(), 3u);

    // Implicit TLS to that port meets a greeting in the clear, and says so.
    auto implicit = run_direct(engine::connect_operation(account, PasswordCredentials{user, MailEnv::password_of(user)},
                                                         tls(), {}));
    ASSERT_FALSE(implicit.ok());
    EXPECT_EQ(implicit.error_text(), "no implicit TLS on port " + std::to_string(env.ports.at("IMAP_PORT")) +
                                         ": the server answered in the clear (993 is the implicit TLS port; 143 "
                                         "upgrades with STARTTLS)");
}

// On the STARTTLS port nothing is said in the clear but the upgrade: a server that does not
// offer it, or greets already logged in, is refused before the password goes out, and what a
// tamperer slips in before the handshake is never read as the server's answer.
TEST_F(ImapHostileEndToEnd, StartTlsIsRequiredAndCleartextLeftoversAreDiscarded) {
    struct Row {
        const char* scenario;
        std::string expected;  // empty: the connect succeeds
        std::vector<std::string> commands;
    };
    const std::vector<Row> rows = {
        {"starttls-inject", "", {"STARTTLS", "LOGIN \"peer\" \"secret\"", "LIST \"\" \"*\"", "LOGOUT"}},
        {"no-starttls", "STARTTLS not offered by the server on port %; refusing to log in without encryption", {"CAPABILITY"}},
        {"starttls-preauth", "STARTTLS impossible: the server on port % began an unencrypted session; refusing to use it", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        ScriptedPeer peer(env, row.scenario);
        ASSERT_GT(peer.port(), 0);
        engine::imap::ConnectionOptions options;
        options.starttls_port = static_cast<std::uint16_t>(peer.port());
        auto folders = run_direct(engine::connect_operation(account_on(peer.port()), PasswordCredentials{"peer", "secret"},
                                                            tls(), options));
        if (row.expected.empty()) {
            ASSERT_TRUE(folders.ok()) << folders.error_text();
            EXPECT_EQ(*folders, (std::vector<std::string>{"INBOX"}));
        } else {
            ASSERT_FALSE(folders.ok());
            std::string expected = row.expected;
            expected.replace(expected.find('%'), 1, std::to_string(peer.port()));
            EXPECT_EQ(folders.error_text(), expected);
        }
        EXPECT_EQ(peer.commands(), row.commands);
    }
}

// A server that accepts STARTTLS and then goes on in the clear broke the upgrade: that is no
// advice to use another port for implicit TLS.
TEST_F(ImapHostileEndToEnd, CleartextAfterStartTlsIsAFailedHandshake) {
    ScriptedPeer peer(env, "starttls-clear");
    ASSERT_GT(peer.port(), 0);
    engine::imap::ConnectionOptions options;
    options.starttls_port = static_cast<std::uint16_t>(peer.port());
    auto opened = run_direct(engine::imap::Connection::open("localhost", static_cast<std::uint16_t>(peer.port()), tls(),
                                                           options));
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error_text().starts_with("TLS handshake failed: ")) << opened.error_text();
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"STARTTLS"}));
}

// A batch whose first message fails goes on with the next: a refusal keeps the session, a lost
// session is opened again once. The failure is one Failed of the request, then Finished.
TEST_F(ImapHostileEndToEnd, ABulkChangeGoesOnPastAFailedMessageReopeningOnlyALostSession) {
    struct Row {
        const char* scenario;
        const char* failure;
        std::vector<std::string> commands;  // by name
    };
    const std::vector<std::string> first{"LOGIN", "SELECT", "UID SEARCH", "UID FETCH", "UID STORE"};
    const std::vector<std::string> next{"UID SEARCH", "UID FETCH", "UID STORE", "UID STORE", "LOGOUT"};
    auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Row> rows = {
        {"store-refused", "Store refused", joined(first, next)},
        {"store-drop", "connection closed by the server",
         joined(joined(first, {"LOGIN", "SELECT"}), next)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        ScriptedPeer peer(env, row.scenario);
        ASSERT_GT(peer.port(), 0);
        // Both are the peer's UID 3; the first asks for it read, the second for it starred.
        SyncFlagsOfMessages request(account_on(peer.port()),
                                    {FlagsRef{{new_stable_id(), "m@x", FolderRole::Inbox}, true, false},
                                     FlagsRef{{new_stable_id(), "m@x", FolderRole::Inbox}, false, true}});
        const RequestId id = request.id;
        auto events = run_request(std::move(request));
        ASSERT_EQ(events.size(), 2u) << describe(events);
        const auto* failed = std::get_if<event::Failed>(&events[0]);
        ASSERT_NE(failed, nullptr) << describe(events);
        EXPECT_EQ(failed->id, id);
        EXPECT_EQ(failed->kind, RequestKind::SyncFlagsOfMessages);
        EXPECT_EQ(failed->stage, "flag");
        EXPECT_NE(failed->message.find(row.failure), std::string::npos) << failed->message;
        EXPECT_TRUE(std::holds_alternative<event::Finished>(events[1]));
        std::vector<std::string> names;
        for (const std::string& command : peer.commands()) {
            const std::size_t end = command.find(' ', command.starts_with("UID ") ? 4 : 0);
            names.push_back(command.substr(0, end));
        }
        EXPECT_EQ(names, row.commands);
        const std::vector<std::string> sent = peer.commands();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 3], "UID STORE 3 -FLAGS (\\Seen)");
        EXPECT_EQ(sent[sent.size() - 2], "UID STORE 3 +FLAGS (\\Flagged)");
    }
}

}  // namespace
}  // namespace mail::e2e
