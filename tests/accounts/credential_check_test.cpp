// Verification of an account's settings where no server is needed: the problems that stop it
// before any connection, the texts each way of failing gives, and the worker the setup sheet
// starts and polls.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/config_validation.h"
#include "accounts/credential_check.h"

namespace mail::accounts {
namespace {

namespace fs = std::filesystem;
using services::Secret;
using services::SecretVault;

// Expected user-facing texts, each joining its cause and its advice with an em dash (U+2014).
constexpr const char* kAuthText = "authentication failed \u2014 check the username and password";
constexpr const char* kRefusedText = "connection refused \u2014 check the host and port";

// A configuration that passes validation. Ports and auth method stay at StoredConfig's defaults,
// which the "complete" case shows are accepted; the "no password" case shows that the default
// method needs the password.
StoredConfig complete_config() {
    StoredConfig c;
    c.display_name = "Alice";
    c.email = "alice@example.test";
    c.username = "alice@example.test";
    c.password = "secret";
    c.imap_host = "imap.example.test";
    c.smtp_host = "smtp.example.test";
    return c;
}

// Each case edits a fresh complete_config and expects validate_config to list problems in a fixed
// order: email, imap_host, smtp_host, username, imap_port, smtp_port, each with its field key and
// message.
TEST(ValidateConfig, ProblemsComeInFieldOrder) {
    struct Case {
        const char* what;
        std::function<void(StoredConfig&)> change;
        std::vector<ConfigProblem> expected;
    };
    // In "everything at once", StoredConfig{} empties every text field but sets only imap_port to
    // 0. The default smtp_port stays valid, so five problems come back, not six.
    const std::vector<Case> cases = {
        {"complete", [](StoredConfig&) {}, {}},
        {"address without at sign", [](StoredConfig& c) { c.email = "alice.example.test"; },
         {{"email", "Enter a valid email address"}}},
        {"blank hosts and user name are white space only",
         [](StoredConfig& c) {
             // White space alone counts as blank, so each of these fields is reported as required.
             c.imap_host = " \t";
             c.smtp_host = "  ";
             c.username = "\n";
         },
         {{"imap_host", "IMAP host is required"},
          {"smtp_host", "SMTP host is required"},
          {"username", "Username is required"}}},
        {"ports of zero",
         [](StoredConfig& c) {
             c.imap_port = 0;
             c.smtp_port = 0;
         },
         {{"imap_port", "Port must be 1-65535"}, {"smtp_port", "Port must be 1-65535"}}},
        {"everything at once",
         [](StoredConfig& c) { c = StoredConfig{}; c.imap_port = 0; },
         {{"email", "Enter a valid email address"},
          {"imap_host", "IMAP host is required"},
          {"smtp_host", "SMTP host is required"},
          {"username", "Username is required"},
          {"imap_port", "Port must be 1-65535"}}},
        // The hosts are tried as typed; only their blankness is judged here.
        {"hosts with surrounding space", [](StoredConfig& c) { c.imap_host = " imap.example.test "; }, {}},
    };
    for (const Case& c : cases) {
        StoredConfig config = complete_config();
        c.change(config);
        EXPECT_EQ(validate_config(config), c.expected) << c.what;
    }
}

// check_failure_text gives nothing for a check that finished without an error. Otherwise it
// prefixes "IMAP login failed: " or "SMTP handshake failed: " to a text chosen from how the check
// ended and, for SMTP, from the error's kind or wording. An SMTP text it cannot place gets
// "connection failed: " before it.
TEST(CheckFailureText, EachEndOfEachCheck) {
    using engine::CheckEnd;
    struct Case {
        AccountCheck check;
        CheckEnd end;
        const char* error;  // the finished check's error; null for success
        FailureKind kind;
        std::optional<std::string> expected;
    };
    // With the Unspecified kind, only the error's text is there to go on, as in the 535
    // login-denied row that still maps to the authentication text.
    const auto U = FailureKind::Unspecified;
    const std::vector<Case> cases = {
        {AccountCheck::Imap, CheckEnd::Finished, nullptr, U, std::nullopt},
        {AccountCheck::Smtp, CheckEnd::Finished, nullptr, U, std::nullopt},
        {AccountCheck::Imap, CheckEnd::TimedOut, nullptr, U, "IMAP login failed: Account verification timed out"},
        {AccountCheck::Smtp, CheckEnd::TimedOut, nullptr, U, "SMTP handshake failed: Account verification timed out"},
        {AccountCheck::Imap, CheckEnd::Cancelled, nullptr, U, "IMAP login failed: Account verification cancelled"},
        {AccountCheck::Smtp, CheckEnd::Cancelled, nullptr, U, "SMTP handshake failed: Account verification cancelled"},
        // The IMAP side hands over texts already meant for the user, kept as they are.
        {AccountCheck::Imap, CheckEnd::Finished, kAuthText, U, std::string("IMAP login failed: ") + kAuthText},
        {AccountCheck::Imap, CheckEnd::Finished, "invalid IMAP host name: empty label in a..b", U,
         "IMAP login failed: invalid IMAP host name: empty label in a..b"},
        // The SMTP client's own texts are made friendly, by kind when the client knew it.
        {AccountCheck::Smtp, CheckEnd::Finished, "Login denied (server replied 535)", U,
         std::string("SMTP handshake failed: ") + kAuthText},
        {AccountCheck::Smtp, CheckEnd::Finished, "Couldn't connect to server", FailureKind::Refused,
         std::string("SMTP handshake failed: ") + kRefusedText},
        {AccountCheck::Smtp, CheckEnd::Finished, "Weird server reply", U,
         "SMTP handshake failed: connection failed: Weird server reply"},
    };
    for (const Case& c : cases) {
        // The status starts at its default and gets an error only when the case has one; that is
        // how the finished rows with a null error stand for success.
        engine::CheckResult result{c.end, {}};
        if (c.error) result.status = make_error(c.kind, c.error);
        EXPECT_EQ(check_failure_text(c.check, result, "smtp.example.test"), c.expected) << (c.error ? c.error : "ok");
    }
}

// A vault of its own in a temporary directory, so no test reads the user's.
class VerifyWithoutServer : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in pattern's own buffer with a unique suffix and
    // returns null on failure, which ends the test here.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mail-verify-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The lambda captures its own copy of the path, so every verification reopens the vault
        // from disk and sees what put_secret saved.
        options.open_vault = [dir = dir] { return SecretVault::open_in(dir); };
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes one entry and saves it to disk before returning, because verify_account reaches the
    // vault only through options.open_vault.
    void put_secret(const std::string& id, Secret secret) {
        auto vault = SecretVault::open_in(dir);
        ASSERT_TRUE(vault.ok());
        vault->put(id, std::move(secret));
        ASSERT_TRUE(vault->try_save().ok());
    }

    fs::path dir;
    VerificationOptions options;
};

// Each of these fails before any connection is made: the hosts do not exist.
TEST_F(VerifyWithoutServer, FailsBeforeConnectingWithTheTextOfTheCause) {
    // Two entries keyed by address: one holds only a password and no token, the other holds an
    // OAuth token record whose access_token is empty. They match the two OAuth cases below.
    put_secret("never-token@example.test", Secret{"pw", std::nullopt});
    put_secret("empty-token@example.test",
               Secret{"", R"({"access_token":"","refresh_token":"r","expires_in":3600,"obtained_at":1})"});
    struct Case {
        const char* what;
        std::function<void(StoredConfig&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"form problem", [](StoredConfig& c) { c.email = "nobody"; }, "Enter a valid email address"},
        {"first form problem only",
         [](StoredConfig& c) {
             c.smtp_host = "";
             c.smtp_port = 0;
         },
         "SMTP host is required"},
        {"no password", [](StoredConfig& c) { c.password.clear(); },
         "IMAP login failed: enter a password to verify the account"},
        {"OAuth never signed in",
         [](StoredConfig& c) {
             c.auth = AuthMethod::OAuth;
             c.email = c.username = "nobody@example.test";
         },
         "IMAP login failed: sign in first \u2014 no OAuth token stored yet"},
        {"OAuth entry holding a password",
         [](StoredConfig& c) {
             c.auth = AuthMethod::OAuth;
             c.email = c.username = "never-token@example.test";
         },
         "IMAP login failed: stored credential is not an OAuth token"},
        {"OAuth entry with an empty token",
         [](StoredConfig& c) {
             c.auth = AuthMethod::OAuth;
             c.email = c.username = "empty-token@example.test";
         },
         "IMAP login failed: stored OAuth token is empty; sign in again"},
    };
    for (const Case& c : cases) {
        StoredConfig config = complete_config();
        c.change(config);
        // A fresh CancelFlag is not cancelled, so each case fails on its own cause.
        Status outcome = verify_account(config, CancelFlag{}, options);
        ASSERT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome.error_text(), c.expected) << c.what;
    }
}

TEST_F(VerifyWithoutServer, CancelledBeforeStartingSaysSoWithoutPrefix) {
    CancelFlag cancel;
    // A flag cancelled before the call makes verify_account return the bare cancellation text,
    // with no IMAP or SMTP prefix.
    cancel.cancel();
    Status outcome = verify_account(complete_config(), cancel, options);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error_text(), "Account verification cancelled");
}

TEST(VerificationCredentials, LoginNameIsTheUserNameUnlessBlankAndTheSecretIsTheTokenOrPassword) {
    std::string pattern = (fs::temp_directory_path() / "mail-verify-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    {
        auto vault = SecretVault::open_in(dir);
        ASSERT_TRUE(vault.ok());
        // The key starts with a space because the second half reads the vault under the address
        // exactly as stored, untrimmed.
        vault->put(" alice@example.test",
                   Secret{"", R"({"access_token":"tok","refresh_token":"","expires_in":1,"obtained_at":1})"});
        ASSERT_TRUE(vault->try_save().ok());
    }
    auto open = [&] { return SecretVault::open_in(dir); };

    StoredConfig config = complete_config();
    // The surrounding spaces are trimmed, giving the login name "alice", which is paired with the
    // config's password "secret".
    config.username = "  alice  ";
    auto password = resolve_verification_credentials(config, open);
    ASSERT_TRUE(password.ok());
    EXPECT_EQ(*password, engine::Credentials(engine::PasswordCredentials{"alice", "secret"}));

    // A blank user name gives the address as stored; the vault is read under that same text,
    // and an expired token is taken as it is (the server judges it).
    config.username = " ";
    config.email = " alice@example.test";
    config.auth = AuthMethod::OAuth;
    auto token = resolve_verification_credentials(config, open);
    ASSERT_TRUE(token.ok()) << token.error_text();
    EXPECT_EQ(*token, engine::Credentials(engine::OAuthCredentials{" alice@example.test", "tok"}));
    fs::remove_all(dir);
}

// Waits, generously, for the worker's outcome; nothing when it never came.
std::optional<Status> outcome_of(PendingVerification& pending) {
    // Polls every 5 ms for up to 20 seconds and returns the first outcome that poll gives.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto outcome = pending.poll()) return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST(PendingVerification, RunsOnItsNamedThreadWithItsOwnCopyAndAnswersOnce) {
    auto seen = std::make_shared<std::string>();
    StoredConfig config = complete_config();
    // The worker reads its own thread name into a 16-byte buffer, 15 characters plus the
    // terminating NUL, and records it with the address it was given. seen is shared so the test
    // can read it after the outcome arrives.
    auto started = PendingVerification::start(config, [seen](const StoredConfig& c, const CancelFlag&) -> Status {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        *seen = std::string(name) + " " + c.email;
        return make_error("IMAP login failed: " + std::string(kAuthText));
    });
    ASSERT_TRUE(started.ok());
    PendingVerification pending = std::move(*started);
    config.email = "changed@example.test";  // the worker's copy is its own
    // The copy held by pending still has the address from the time start was called.
    EXPECT_EQ(pending.config().email, "alice@example.test");

    auto outcome = outcome_of(pending);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error_text(), std::string("IMAP login failed: ") + kAuthText);
    // Linux keeps the first 15 bytes of the name.
    EXPECT_EQ(*seen, "mail-account-va alice@example.test");
    // Once the outcome has been taken, poll has nothing more to give.
    EXPECT_FALSE(pending.poll().has_value());
}

TEST(PendingVerification, AWorkerThatEndsWithoutAnOutcomeIsReported) {
    // A worker that throws instead of returning a Status must still end with an outcome, reported
    // with a fixed text.
    auto started = PendingVerification::start(complete_config(), [](const StoredConfig&, const CancelFlag&) -> Status {
        throw std::runtime_error("lost");
    });
    ASSERT_TRUE(started.ok());
    auto outcome = outcome_of(*started);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error_text(), "Account verification ended without a result");
}

TEST(PendingVerification, DroppingOrReplacingItCancelsTheWorker) {
    // Each worker waits for its flag and reports seeing it.
    auto waiter = [](std::shared_ptr<std::atomic<int>> stopped) {
        // Each worker checks its flag every 5 ms for up to 20 seconds. It bumps the shared counter
        // only when it saw the cancel, and it returns an error either way.
        return [stopped](const StoredConfig&, const CancelFlag& cancel) -> Status {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!cancel.is_cancelled() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (cancel.is_cancelled()) ++*stopped;
            return make_error("Account verification cancelled");
        };
    };
    // Shared with both workers so it can still be read after both PendingVerification objects are
    // gone.
    auto stopped = std::make_shared<std::atomic<int>>(0);
    {
        auto first = PendingVerification::start(complete_config(), waiter(stopped));
        ASSERT_TRUE(first.ok());
        PendingVerification held = std::move(*first);  // the moved-from one cancels nothing
        // The first worker is still waiting on its flag, so no outcome is ready yet.
        EXPECT_FALSE(held.poll().has_value());
        auto second = PendingVerification::start(complete_config(), waiter(stopped));
        ASSERT_TRUE(second.ok());
        held = std::move(*second);  // the first is dropped
    }  // and the second
    // Both workers must report within 20 seconds; a count below 2 means one of them was never
    // cancelled.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (*stopped < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(*stopped, 2);
}

}  // namespace
}  // namespace mail::accounts
