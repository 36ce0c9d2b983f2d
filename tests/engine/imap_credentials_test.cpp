// Credential resolution over a real vault file: every failure text, and when a token is refreshed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/credentials.h"
#include "platform/base/base64.h"

namespace mail::engine {
namespace {

class Credentials_ : public ::testing::Test {
protected:
    // Each test gets a fresh vault directory named by the process id and a clock fixed at 10000
    // seconds. Its refresh stub records client/token and returns tokens good for 3600 seconds from
    // that instant. The Google client id is set to cid so Google refreshes reach the stub, while
    // the Microsoft one stays unset.
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("imap-cred-" + std::to_string(::getpid()));
        // Removed first so a vault left by an earlier run cannot carry stored tokens into this
        // one.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        sources.open_vault = [this] { return services::SecretVault::open_in(root); };
        sources.now = [] { return std::uint64_t{10000}; };
        sources.refresh = [this](OAuthProvider, const std::string& client, const std::string& token) -> Result<OAuthTokens> {
            refreshed_with = client + "/" + token;
            return OAuthTokens{"new-access", "the-refresh", 3600, 10000};
        };
        ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", "cid", 1);
    }
    void TearDown() override {
        ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
        std::filesystem::remove_all(root);
    }
    // Writes an entry with an empty password and the given token, or none, then saves it so
    // resolve_credentials finds it on disk.
    void store(const std::string& key, std::optional<std::string> token) {
        auto vault = services::SecretVault::open_in(root);
        vault->put(key, {"", std::move(token)});
        ASSERT_TRUE(vault->try_save().ok());
    }
    static StoredConfig oauth(const std::string& email) {
        StoredConfig c;
        c.email = email;
        c.auth = AuthMethod::OAuth;
        return c;
    }
    // Returns the error text, or the marker (resolved) on success, so a row that unexpectedly
    // resolves fails showing that marker.
    std::string error_of(const StoredConfig& c) {
        auto r = resolve_credentials(c, sources);
        return r.ok() ? "(resolved)" : r.error_text();
    }

    std::filesystem::path root;
    CredentialSources sources;
    std::string refreshed_with;
};

TEST_F(Credentials_, PasswordAndLoginName) {
    StoredConfig c;
    c.email = "me@example.test";
    // The login name is trimmed of spaces and tabs, a blank one falls back to the email address,
    // and an empty password is refused.
    c.username = "  login-name \t";
    c.password = "pw";
    EXPECT_EQ(std::get<PasswordCredentials>(*resolve_credentials(c, sources)),
              (PasswordCredentials{"login-name", "pw"}));
    c.username = "   ";
    EXPECT_EQ(std::get<PasswordCredentials>(*resolve_credentials(c, sources)).login, "me@example.test");
    c.password.clear();
    EXPECT_EQ(error_of(c), "no password set for this account");
}

TEST_F(Credentials_, OAuthFailureTexts) {
    // The rows walk the checks in order: no entry, an entry without token, a token that is not
    // token JSON, and an empty access token. Then come expired tokens (expires_in 0, obtained_at
    // 0) whose provider is unknown, whose client id is unset, whose refresh token is missing, and
    // whose refresh is rejected, that text passed on unchanged.
    EXPECT_EQ(error_of(oauth("a@gmail.com")), "not signed in (no OAuth token in vault)");
    store("b@gmail.com", std::nullopt);
    EXPECT_EQ(error_of(oauth("b@gmail.com")), "stored credential is not an OAuth token");
    store("c@gmail.com", "{\"access_token\":1}");
    EXPECT_EQ(error_of(oauth("c@gmail.com")), "stored credential is not an OAuth token");
    store("empty@gmail.com", tokens_to_json({"", "r", 3600, 10000}));
    EXPECT_EQ(error_of(oauth("empty@gmail.com")), "stored OAuth token is empty; sign in again");
    store("d@example.test", tokens_to_json({"t", "r", 0, 0}));
    EXPECT_EQ(error_of(oauth("d@example.test")), "cannot refresh: unknown OAuth provider");
    store("e@outlook.com", tokens_to_json({"t", "r", 0, 0}));
    EXPECT_EQ(error_of(oauth("e@outlook.com")), "set VARO_MAIL_MICROSOFT_CLIENT_ID to refresh the token");
    store("f@gmail.com", tokens_to_json({"t", "", 0, 0}));
    EXPECT_EQ(error_of(oauth("f@gmail.com")), "access token expired and no refresh token; sign in again");
    sources.refresh = [](OAuthProvider, const std::string&, const std::string&) -> Result<OAuthTokens> {
        return make_error("token refresh rejected: {\"error\":\"invalid_grant\"}");
    };
    store("g@gmail.com", tokens_to_json({"t", "r", 0, 0}));
    EXPECT_EQ(error_of(oauth("g@gmail.com")), "token refresh rejected: {\"error\":\"invalid_grant\"}");
}

TEST_F(Credentials_, RefreshesOnlyWithinAMinuteOfExpiry) {
    // now is 10000: a token expiring 61 s from now is used, one expiring in 59 s is refreshed.
    store("late@gmail.com", tokens_to_json({"still-good", "r", 1061, 10000 - 1000}));
    EXPECT_EQ(std::get<OAuthCredentials>(*resolve_credentials(oauth("late@gmail.com"), sources)).access_token, "still-good");
    EXPECT_TRUE(refreshed_with.empty());
    // The upper-case domain is still detected as Google, and the configured username, not the
    // email, becomes the login.
    store("soon@GMAIL.com", tokens_to_json({"old", "r1", 1059, 10000 - 1000}));
    StoredConfig c = oauth("soon@GMAIL.com");
    c.username = "soon-login";
    EXPECT_EQ(std::get<OAuthCredentials>(*resolve_credentials(c, sources)), (OAuthCredentials{"soon-login", "new-access"}));
    EXPECT_EQ(refreshed_with, "cid/r1");
    // The refreshed tokens are written back under the same key, the password still empty.
    auto saved = services::SecretVault::open_in(root)->get("soon@GMAIL.com");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->password, "");
    EXPECT_EQ(tokens_from_json(*saved->token), (OAuthTokens{"new-access", "the-refresh", 3600, 10000}));
}

TEST(OAuthTokens, FormsAndXoauth2) {
    // The JSON form keeps this field order. A response whose expires_in is not a number keeps the
    // token with expires_in 0 and the given time as obtained_at, while an empty access token or a
    // non-JSON body gives nothing.
    EXPECT_EQ(tokens_to_json({"a", "r", 5, 7}), R"({"access_token":"a","refresh_token":"r","expires_in":5,"obtained_at":7})");
    EXPECT_EQ(parse_token_response(R"({"access_token":"x","expires_in":"soon"})", 9), (OAuthTokens{"x", "", 0, 9}));
    EXPECT_FALSE(parse_token_response(R"({"access_token":""})", 9).has_value());
    EXPECT_FALSE(parse_token_response("<html>error</html>", 9).has_value());
    EXPECT_TRUE(needs_refresh({"a", "", UINT64_MAX, UINT64_MAX}, UINT64_MAX));  // saturating, no wrap to "fresh"
    // XOAUTH2 is user= and the address, then auth=Bearer and the token, each ended by a 0x01 byte,
    // with one more 0x01 closing the string.
    EXPECT_EQ(xoauth2_string("u@x", "tok"), std::string("user=u@x\x01" "auth=Bearer tok\x01\x01"));
    EXPECT_EQ(base64::encode(xoauth2_string("u@x", "tok")), "dXNlcj11QHgBYXV0aD1CZWFyZXIgdG9rAQE=");
    EXPECT_EQ(base64::encode(""), "");
    // Two input bytes encode to three characters and one '=' pad.
    EXPECT_EQ(base64::encode("ab"), "YWI=");
    // Provider detection ignores case, knows the googlemail and hotmail domains, and needs the
    // whole domain to match: gmail.com.evil and an address without @ give no provider.
    EXPECT_EQ(detect_provider("x@GoogleMail.com"), OAuthProvider::Google);
    EXPECT_EQ(detect_provider("x@hotmail.com"), OAuthProvider::Microsoft);
    EXPECT_EQ(detect_provider("x@gmail.com.evil"), std::nullopt);
    EXPECT_EQ(detect_provider("no-at-sign"), std::nullopt);
}

}  // namespace
}  // namespace mail::engine
