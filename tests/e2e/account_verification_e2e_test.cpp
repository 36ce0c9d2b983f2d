// Verifying an account's settings against the loopback Dovecot and Postfix, and against a
// server that accepts the connection and then never says a word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/credential_check.h"
#include "e2e/mail_env.h"
#include "engine/smtp_client.h"
#include "platform/services/secret_vault.h"

namespace mail::e2e {
namespace {

namespace fs = std::filesystem;
using accounts::PendingVerification;
using accounts::VerificationOptions;

const std::string kAuth = "authentication failed \u2014 check the username and password";
const std::string kRefused = "connection refused \u2014 check the host and port";
const std::string kHostNotFound = "host not found \u2014 check the server address";

// A TCP port on loopback that completes connections in the kernel and never answers: every
// TLS handshake and greeting waits on it for ever.
class SilentServer {
public:
    // The zero-initialised address binds port 0 on loopback, letting the kernel pick a free port,
    // which getsockname reads back. Nothing is accepted until connections_closed_within, so
    // connections complete in the backlog and the client hears nothing.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // A failing step marks the test failed without aborting the constructor, so port_ can end
        // up 0.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

    // Takes every connection made so far and reads each to its end: the number of them, and
    // how many the client left open for `patience` (never closed).
    std::pair<int, int> connections_closed_within(std::chrono::milliseconds patience) {
        // taken counts accepted connections; open counts those the client had not ended when
        // patience ran out.
        int taken = 0, open = 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        while (true) {
            // The listener is non-blocking, so accept fails once the backlog is empty and the loop
            // ends.
            int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0) break;
            ++taken;
            const auto give_up = std::chrono::steady_clock::now() + patience;
            bool ended = false;
            // Polls in 100 ms steps until the client closes or patience expires. A poll timeout or
            // error just retries.
            while (!ended && std::chrono::steady_clock::now() < give_up) {
                pollfd readable{connection, POLLIN, 0};
                if (::poll(&readable, 1, 100) <= 0) continue;
                char bytes[4096];
                // A recv result of 0 (orderly close) or below counts as ended. Any bytes read keep
                // the wait going.
                ended = ::recv(connection, bytes, sizeof bytes, 0) <= 0;  // a ClientHello may come first
            }
            // A connection the client never closed within patience counts as left open.
            if (!ended) ++open;
            ::close(connection);
        }
        return {taken, open};
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port nothing listens on: bound and closed again.
std::uint16_t closed_port() {
    // The server is destroyed on return, freeing a port the kernel just handed out, so connections
    // to it are refused.
    SilentServer gone;
    return gone.port();
}

// The fixture skips when the environment lacks Postfix, and gives each test its own vault
// directory. It also points the verification options at the environment's ports.
class AccountVerification : public MailEnvTest {
protected:
    void SetUp() override {
        MailEnvTest::SetUp();
        // MailEnvTest may already have skipped. Returning avoids reading ports of an environment
        // that is not there.
        if (IsSkipped()) return;
        if (!env.ports.count("SMTPS_PORT") || !fs::exists(env.base / "postfix"))
            GTEST_SKIP() << "the mail environment has no Postfix (it needs root)";
        std::string pattern = (fs::temp_directory_path() / "mail-verify-vault-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, hence the mutable string; null means no directory
        // was made.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        vault_dir = pattern;
        // The options say which IMAP port is the STARTTLS one and which SMTP port uses implicit
        // TLS. The cleartext-port check below changes the first to move that choice.
        options.imap_starttls_port = port("IMAP_PORT");
        options.smtp_implicit_tls_port = port("SMTPS_PORT");
        // Each open reads this test's own directory, so tokens put in one test are not seen by
        // another.
        options.open_vault = [dir = vault_dir] { return services::SecretVault::open_in(dir); };
    }
    void TearDown() override {
        // vault_dir is still empty when SetUp skipped before creating it.
        if (!vault_dir.empty()) fs::remove_all(vault_dir);
    }

    std::uint16_t port(const char* name) { return static_cast<std::uint16_t>(env.ports.at(name)); }

    // A fresh user's settings as the sheet would hand them over: implicit TLS on both sides.
    StoredConfig config_for(const std::string& user) {
        // The defaults use the IMAPS and SMTPS ports and the password the environment gave the
        // user.
        StoredConfig c;
        c.display_name = "Verifier";
        c.email = user;
        c.username = user;
        c.password = MailEnv::password_of(user);
        c.imap_host = "localhost";
        c.imap_port = port("IMAPS_PORT");
        c.smtp_host = "localhost";
        c.smtp_port = port("SMTPS_PORT");
        return c;
    }

    // A fresh CancelFlag that nothing can set, so the check ends only by finishing or by
    // options.limit.
    Status verify(const StoredConfig& config) { return accounts::verify_account(config, CancelFlag{}, options); }

    fs::path vault_dir;
    VerificationOptions options;
};

// Verification must pass with implicit TLS or with STARTTLS on each side, and with stray
// whitespace around the hosts and user name.
TEST_F(AccountVerification, RightPasswordPassesBothChecksOverEitherTlsMode) {
    const std::string user = env.add_user("verify-ok");
    struct Case {
        const char* what;
        std::function<void(StoredConfig&)> change;
    };
    const std::vector<Case> cases = {
        {"implicit TLS on both", [](StoredConfig&) {}},
        {"STARTTLS on both; the TLS flags are not what decides",
         [&](StoredConfig& c) {
             // Points both sides at their STARTTLS ports and sets the flags inconsistently (IMAP
             // off, SMTP on), so success shows the ports decide.
             c.imap_port = port("IMAP_PORT");
             c.smtp_port = port("SUBMISSION_PORT");
             c.imap_tls = false;
             c.smtp_tls = true;
         }},
        {"hosts and user name typed with surrounding space",
         [](StoredConfig& c) {
             c.imap_host = " localhost ";
             c.smtp_host = "\tlocalhost";
             c.username = " " + c.username + " ";
         }},
    };
    for (const Case& c : cases) {
        StoredConfig config = config_for(user);
        c.change(config);
        Status outcome = verify(config);
        // error_text is read only when the outcome failed.
        EXPECT_TRUE(outcome.ok()) << c.what << ": " << (outcome.ok() ? "" : outcome.error_text());
    }
}

// Each failure reads as the check that failed, IMAP login or SMTP handshake, followed by a
// friendly reason: bad credentials, a refused connection or an unknown host.
TEST_F(AccountVerification, WrongPasswordOrServerGivesTheFriendlyTextAfterTheCheckName) {
    const std::string user = env.add_user("verify-bad");
    // Taken once, so every case that needs a refused port uses the same one.
    const std::uint16_t nothing_there = closed_port();
    struct Case {
        const char* what;
        std::function<void(StoredConfig&)> change;
        std::string expected;
    };
    // The SMTP cases reach SMTP only because their IMAP side keeps the right password, host and
    // port.
    const std::vector<Case> cases = {
        {"wrong password", [](StoredConfig& c) { c.password = "not-the-password"; },
         "IMAP login failed: " + kAuth},
        {"unknown user", [](StoredConfig& c) { c.username = "nobody-here@example.test"; },
         "IMAP login failed: " + kAuth},
        {"IMAP port with nothing behind it", [&](StoredConfig& c) { c.imap_port = nothing_there; },
         "IMAP login failed: " + kRefused},
        {"IMAP host that does not exist", [](StoredConfig& c) { c.imap_host = "no-such-host.invalid"; },
         "IMAP login failed: " + kHostNotFound},
        {"SMTP port with nothing behind it", [&](StoredConfig& c) { c.smtp_port = nothing_there; },
         "SMTP handshake failed: " + kRefused},
        {"SMTP host that does not exist", [](StoredConfig& c) { c.smtp_host = "no-such-host.invalid"; },
         "SMTP handshake failed: " + kHostNotFound},
    };
    for (const Case& c : cases) {
        StoredConfig config = config_for(user);
        c.change(config);
        Status outcome = verify(config);
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.error_text(), c.expected) << c.what;
    }

    // A cleartext IMAP port that is not the STARTTLS one gets TLS at once, and the server's
    // answer in the clear is named as such rather than blamed on its certificate.
    options.imap_starttls_port = 143;
    // With the STARTTLS port set to 143, the environment's cleartext IMAP port is no longer taken
    // for STARTTLS. The verifier therefore starts TLS at once and meets a plaintext greeting.
    StoredConfig cleartext = config_for(user);
    cleartext.imap_port = port("IMAP_PORT");
    Status outcome = verify(cleartext);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error_text(), "IMAP login failed: no implicit TLS on port " + std::to_string(cleartext.imap_port) +
                                        ": the server answered in the clear (993 is the implicit TLS port; 143 "
                                        "upgrades with STARTTLS)");
}

// An OAuth account with no password takes its token from the vault by email address. A token the
// service accepts signs in; a revoked one gives the authentication text.
TEST_F(AccountVerification, OAuthTokenFromTheVaultSignsIn) {
    // The environment's token service knows this token for alice.
    {
        auto vault = services::SecretVault::open_in(vault_dir);
        ASSERT_TRUE(vault.ok());
        vault->put("alice@example.test",
                   services::Secret{"", R"({"access_token":"alice-good-token","refresh_token":"","expires_in":3600,)"
                                        R"("obtained_at":1})"});
        vault->put("bob@example.test",
                   services::Secret{"", R"({"access_token":"revoked-token","refresh_token":"","expires_in":3600,)"
                                        R"("obtained_at":1})"});
        // Saving inside the block lets the vault that verify opens through options.open_vault read
        // both tokens.
        ASSERT_TRUE(vault->try_save().ok());
    }
    StoredConfig config = config_for("alice@example.test");
    config.auth = AuthMethod::OAuth;
    config.password.clear();
    Status good = verify(config);
    EXPECT_TRUE(good.ok()) << (good.ok() ? "" : good.error_text());

    config = config_for("bob@example.test");
    config.auth = AuthMethod::OAuth;
    config.password.clear();
    Status bad = verify(config);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text(), "IMAP login failed: " + kAuth);
}

// The SMTP side alone, since a verification with a wrong password never gets past IMAP: the
// connection test must sign in, not merely connect.
TEST_F(AccountVerification, SmtpConnectionTestSignsIn) {
    // Each case builds its own server and credentials and runs only the SMTP check.
    const std::string user = env.add_user("verify-smtp");
    struct Case {
        const char* what;
        std::uint16_t port;
        engine::Credentials credentials;
        std::optional<std::string> expected;  // nothing for success
    };
    const engine::PasswordCredentials right{user, MailEnv::password_of(user)};
    const engine::PasswordCredentials wrong{user, "not-the-password"};
    const std::vector<Case> cases = {
        {"implicit TLS", port("SMTPS_PORT"), right, std::nullopt},
        {"STARTTLS", port("SUBMISSION_PORT"), right, std::nullopt},
        {"wrong password, implicit TLS", port("SMTPS_PORT"), wrong, "SMTP handshake failed: " + kAuth},
        {"wrong password, STARTTLS", port("SUBMISSION_PORT"), wrong, "SMTP handshake failed: " + kAuth},
        {"XOAUTH2 with a good token", port("SMTPS_PORT"),
         engine::OAuthCredentials{"alice@example.test", "alice-good-token"}, std::nullopt},
        {"XOAUTH2 with an unknown token", port("SMTPS_PORT"),
         engine::OAuthCredentials{"alice@example.test", "revoked-token"}, "SMTP handshake failed: " + kAuth},
    };
    for (const Case& c : cases) {
        StoredConfig config = config_for(user);
        config.smtp_port = c.port;
        // The SMTPS port goes in alongside the config, matching options.smtp_implicit_tls_port in
        // SetUp.
        auto server = engine::smtp_server(config, port("SMTPS_PORT"));
        ASSERT_TRUE(server.ok());
        engine::CheckBounds bounds;
        const engine::CheckResult result = engine::smtp_connection_test(*server, c.credentials, bounds);
        // Every case, including wrong credentials, must run the exchange to its end; success or
        // failure shows only in the text.
        EXPECT_EQ(result.end, engine::CheckEnd::Finished) << c.what;
        // check_failure_text gives nothing for success and otherwise the same "SMTP handshake
        // failed: ..." wording that verify_account produces.
        EXPECT_EQ(accounts::check_failure_text(accounts::AccountCheck::Smtp, result, server->host), c.expected)
            << c.what << (result.status ? "" : ": " + result.status.error_text());
    }
}

// Waits, generously, for the worker's outcome; nothing when it never came.
std::optional<Status> outcome_of(PendingVerification& pending, std::chrono::seconds limit) {
    // Checks every 10 ms; poll returns the outcome once the worker has posted it.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto outcome = pending.poll()) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// The sheet's way: a worker thread, polled. Cancelling while a server keeps silent ends the
// check long before its limit (which here would be the default 30 seconds).
TEST_F(AccountVerification, CancelDuringASilentServerEndsTheCheckOnEitherSide) {
    const std::string user = env.add_user("verify-cancel");
    // One silent server serves both cases. Draining it after each case means each case sees
    // exactly its own connection.
    SilentServer silent;
    struct Case {
        const char* what;
        std::function<void(StoredConfig&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"IMAP server silent", [&](StoredConfig& c) { c.imap_port = silent.port(); },
         "IMAP login failed: Account verification cancelled"},
        {"SMTP server silent after a good IMAP login", [&](StoredConfig& c) { c.smtp_port = silent.port(); },
         "SMTP handshake failed: Account verification cancelled"},
    };
    for (const Case& c : cases) {
        StoredConfig config = config_for(user);
        c.change(config);
        auto started = PendingVerification::start(config, options);
        ASSERT_TRUE(started.ok()) << started.error_text();
        // Long enough for the check to be waiting on the silent server.
        EXPECT_FALSE(outcome_of(*started, std::chrono::seconds(1)).has_value()) << c.what;
        // Cancelling from this thread must end the worker's wait on the silent server. The outcome
        // names the side that was waiting.
        started->cancel();
        // Ten seconds is well under the default limit, so an outcome here comes from the cancel
        // and not from a timeout.
        auto outcome = outcome_of(*started, std::chrono::seconds(10));
        ASSERT_TRUE(outcome.has_value()) << c.what << ": no outcome after the cancel";
        ASSERT_FALSE(outcome->ok()) << c.what;
        EXPECT_EQ(outcome->error_text(), c.expected) << c.what;
        // The abandoned check let its connection go.
        EXPECT_EQ(silent.connections_closed_within(std::chrono::seconds(10)), std::make_pair(1, 0)) << c.what;
    }
}

// With only the limit to end it, a silent server yields a timed-out text naming the side it sits
// on.
TEST_F(AccountVerification, ASilentServerRunsOutTheLimit) {
    const std::string user = env.add_user("verify-limit");
    SilentServer silent;
    // 300 ms is enough here because the IMAP check waits on the silent port from its start.
    options.limit = std::chrono::milliseconds(300);
    StoredConfig imap_silent = config_for(user);
    imap_silent.imap_port = silent.port();
    Status imap = verify(imap_silent);
    ASSERT_FALSE(imap.ok());
    EXPECT_EQ(imap.error_text(), "IMAP login failed: Account verification timed out");

    options.limit = std::chrono::seconds(8);  // room for the real IMAP login on a busy machine
    StoredConfig smtp_silent = config_for(user);
    smtp_silent.smtp_port = silent.port();
    // The real IMAP login runs first within the same 8 s, before SMTP waits out the rest.
    Status smtp = verify(smtp_silent);
    ASSERT_FALSE(smtp.ok());
    EXPECT_EQ(smtp.error_text(), "SMTP handshake failed: Account verification timed out");
}

}  // namespace
}  // namespace mail::e2e
