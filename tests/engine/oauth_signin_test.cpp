/*
 * Tests the OAuth browser sign-in against local sockets: the PKCE and state values, the
 * authorization URL, the loopback redirect listener, the token exchange and the endpoint URL
 * checks. TokenEndpoint runs a small HTTP server on a loopback thread, records each POSTed form
 * and points the token URL environment variables at itself while it lives, so it must exist before
 * the request it should answer. SignIn starts browser_sign_in on an async task and blocks until
 * open_browser hands over the URL; the test reads state, challenge and port from that URL and
 * plays the browser with browse. The fixture drives handle_oauth_sign_in against a per-process
 * temporary vault.
 */
#include "engine/oauth_signin.h"
#include "platform/base/base64.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mail::engine {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reverses form and query encoding: '+' becomes a space and %XX becomes the byte with that hex
// value, e.g. "the%2Fcode" gives "the/code"; a '%' with fewer than two characters after it is
// copied as is.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') out += ' ';
        else if (s[i] == '%' && i + 2 < s.size()) out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)), i += 2;
        else out += s[i];
    }
    return out;
}

// Splits a form or query string on '&' into decoded name and value pairs, keeping their order and
// any duplicates so tests can check parameter order through keys_of.
Pairs form_pairs(std::string_view form) {
    Pairs pairs;
    while (!form.empty()) {
        std::string_view pair = form.substr(0, form.find('&'));
        // Advances past the pair and its '&'; when no '&' is left the pair was the rest of the
        // input and the loop ends.
        form = pair.size() < form.size() ? form.substr(pair.size() + 1) : std::string_view{};
        auto eq = pair.find('=');
        pairs.emplace_back(percent_decode(pair.substr(0, eq)), percent_decode(pair.substr(eq + 1)));
    }
    return pairs;
}

// Returns the first value for key, or an empty string when the key is absent, so a missing
// parameter compares equal to an empty one.
std::string value_of(const Pairs& pairs, const std::string& key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return "";
}

std::vector<std::string> keys_of(const Pairs& pairs) {
    std::vector<std::string> keys;
    for (const auto& p : pairs) keys.push_back(p.first);
    return keys;
}

int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A token endpoint: records each POSTed form and answers with `reply` (a JSON body, or the whole
// HTTP answer when `raw`).
class TokenEndpoint {
public:
    // Starts listening and the serving thread before setting the environment, so the token URL
    // only ever names a port that already accepts connections.
    explicit TokenEndpoint(std::string reply, bool raw = false) : reply_(std::move(reply)), raw_(raw) {
        fd_ = listen_loopback(port_);
        thread_ = std::thread([this] {
            // Serves one connection at a time until accept fails, which happens once the
            // destructor shuts the listening socket down.
            for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                std::string request;
                char buf[4096];
                // Reads until the header block has ended and as many body bytes as Content-Length
                // announces have arrived, e.g. with the blank line starting at offset 200 and a
                // length of 50 it stops once 254 bytes are in; a client that closes early also
                // ends the loop.
                for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) {
                    request.append(buf, static_cast<std::size_t>(n));
                    auto end = request.find("\r\n\r\n");
                    auto cl = request.find("Content-Length: ");
                    if (end != std::string::npos && cl != std::string::npos &&
                        request.size() >= end + 4 + std::stoul(request.substr(cl + 16)))
                        break;
                }
                {
                    std::lock_guard lock(mutex_);
                    // Keeps only the body, the form the client POSTed; the mutex guards forms_
                    // because the test thread reads it through forms().
                    forms_.push_back(request.substr(request.find("\r\n\r\n") + 4));
                }
                // In raw mode the reply is sent as the whole HTTP answer, which lets tests send
                // redirects; otherwise it is wrapped in a 200 JSON response with its exact
                // Content-Length and Connection: close.
                std::string answer = raw_ ? reply_
                                         : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                               std::to_string(reply_.size()) + "\r\nConnection: close\r\n\r\n" + reply_;
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
        url_ = "http://127.0.0.1:" + std::to_string(port_) + "/token";
        ::setenv("VARO_MAIL_GOOGLE_TOKEN_URL", url_.c_str(), 1);
        ::setenv("VARO_MAIL_MICROSOFT_TOKEN_URL", url_.c_str(), 1);
    }
    // Shutting the listener down makes the blocked accept fail so the thread leaves its loop;
    // joining first would wait forever. The variables are then removed, not restored, so an
    // endpoint built earlier in the same scope loses its override too.
    ~TokenEndpoint() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        ::unsetenv("VARO_MAIL_GOOGLE_TOKEN_URL");
        ::unsetenv("VARO_MAIL_MICROSOFT_TOKEN_URL");
    }
    std::vector<std::string> forms() {
        std::lock_guard lock(mutex_);
        return forms_;
    }
    const std::string& url() const { return url_; }

private:
    std::string reply_, url_;
    bool raw_ = false;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> forms_;
    std::thread thread_;
};

// What a browser gets for GET `target` on the loopback port.
std::string browse(std::uint16_t port, const std::string& target, const char* host = "127.0.0.1") {
    // Sends a minimal GET and reads until the server closes, so the result is the full raw answer
    // with status line and headers; it relies on the listener closing after one response.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    // A failed connect yields this marker instead of a response, which the loopback-only test
    // compares against.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return response;
}

// A sign-in running on its own thread, with the URL it opened handed to the test.
struct SignIn {
    // The constructor blocks until browser_sign_in calls open_browser, so on return the listener
    // is up and url, query and port are filled. The callback captures this, so the object must
    // stay where it was built while the task runs.
    explicit SignIn(OAuthProvider provider, std::chrono::milliseconds limit = 20s) {
        SignInOptions options;
        options.limit = limit;
        options.open_browser = [this](std::string_view url) {
            opened.set_value(std::string(url));
            return Status{};
        };
        result = std::async(std::launch::async, [provider, options] {
            return browser_sign_in(provider, "client-123", "user@gmail.com", options);
        });
        url = opened.get_future().get();
        query = form_pairs(url.substr(url.find('?') + 1));
        std::string redirect = value_of(query, "redirect_uri");
        port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    }
    std::promise<std::string> opened;
    // A std::async future waits in its destructor for the task, and result is declared after
    // opened, so it is destroyed first and the promise the callback fills outlives the task.
    std::future<Result<OAuthTokens>> result;
    std::string url;
    Pairs query;
    std::uint16_t port = 0;
};

// The exact answer the listener sends for a given text, taken from the engine so expected pages
// match byte for byte.
std::string page_of(const std::string& text) { return sign_in_response(text); }

// PKCE S256 recomputed here: SHA-256 of the text, then base64url without padding; a 32-byte digest
// gives 43 characters (ten groups of three bytes make 40, the last two bytes make 3).
std::string sha256_base64url(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64::encode_url(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

// Unpadded base64url cases cover lengths 0 to 3 and bytes that need '-' and '_'. 43 is the
// unpadded length of 32 bytes and 22 that of 16 (five full groups give 20, one leftover byte gives
// 2); the NE checks show each call gives fresh values.
TEST(OAuthSignIn, Base64UrlAndFreshPkceAndState) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"}})
        EXPECT_EQ(base64::encode_url(in), out);
    Pkce a = make_pkce(), b = make_pkce();
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_EQ(a.challenge.size(), 43u);
    EXPECT_EQ(a.challenge, sha256_base64url(a.verifier));
    EXPECT_NE(a.verifier, b.verifier);
    std::string s1 = make_state(), s2 = make_state();
    EXPECT_EQ(s1.size(), 22u);
    EXPECT_NE(s1, s2);
}

// Checks the exact parameter order and the percent-encoded redirect_uri; the Google URL carries
// access_type, prompt and login_hint, while the Microsoft URL with an empty hint ends at state.
TEST(OAuthSignIn, AuthorizationUrlParametersInOrder) {
    std::string g = authorization_url(OAuthProvider::Google, "cid", "http://127.0.0.1:5/oauth", "chal", "st", "a@gmail.com");
    EXPECT_TRUE(g.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=cid&response_type=code&"
                              "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Foauth&"))
        << g;
    Pairs gp = form_pairs(g.substr(g.find('?') + 1));
    EXPECT_EQ(keys_of(gp), (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "scope",
                                                     "code_challenge", "code_challenge_method", "state", "access_type",
                                                     "prompt", "login_hint"}));
    EXPECT_EQ(value_of(gp, "code_challenge_method"), "S256");
    EXPECT_EQ(value_of(gp, "access_type"), "offline");
    EXPECT_EQ(value_of(gp, "prompt"), "consent");
    EXPECT_EQ(value_of(gp, "login_hint"), "a@gmail.com");

    std::string m = authorization_url(OAuthProvider::Microsoft, "cid", "http://127.0.0.1:5/oauth", "chal", "st", "");
    EXPECT_TRUE(m.starts_with("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?")) << m;
    Pairs mp = form_pairs(m.substr(m.find('?') + 1));
    EXPECT_EQ(keys_of(mp), (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "scope",
                                                     "code_challenge", "code_challenge_method", "state"}));
    EXPECT_EQ(value_of(mp, "scope"), provider_config(OAuthProvider::Microsoft).scope);
    EXPECT_TRUE(value_of(mp, "scope").starts_with("offline_access "));
}

// Any other path, here /favicon.ico, gets the waiting page and the listener keeps waiting, so a
// browser's icon request before the redirect does not end the sign-in.
TEST(OAuthSignIn, IconFirstThenTheRedirectExchangesTheCode) {
    TokenEndpoint endpoint(R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3599,"token_type":"Bearer"})");
    SignIn signin(OAuthProvider::Google);
    EXPECT_EQ(browse(signin.port, "/favicon.ico"), page_of("Waiting for sign-in…"));
    EXPECT_EQ(page_of("Waiting for sign-in…"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 181\r\nConnection: "
              "close\r\n\r\n<!doctype html><html><head><meta charset=utf-8><title>Varo Mail</title></head><body "
              "style=\"font-family:system-ui;padding:3rem;text-align:center\">Waiting for sign-in…</body></html>");

    std::string state = value_of(signin.query, "state");
    // The code arrives percent-encoded with an extra scope parameter; the exchange must send it
    // decoded as the/code.
    EXPECT_EQ(browse(signin.port, "/oauth?state=" + state + "&code=the%2Fcode&scope=x"),
              page_of("Signed in. You can close this tab and return to Mail."));
    auto tokens = signin.result.get();
    ASSERT_TRUE(tokens.ok()) << tokens.error_text();
    EXPECT_EQ(tokens->access_token, "at-1");
    EXPECT_EQ(tokens->refresh_token, "rt-1");
    EXPECT_EQ(tokens->expires_in, 3599u);
    EXPECT_NEAR(static_cast<double>(tokens->obtained_at), static_cast<double>(now_seconds()), 5);

    auto forms = endpoint.forms();
    ASSERT_EQ(forms.size(), 1u);
    Pairs sent = form_pairs(forms[0]);
    // The exchange form's field order is fixed, and its redirect_uri must be the loopback URL the
    // authorization used, with the listener's port.
    EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"grant_type", "client_id", "redirect_uri", "code", "code_verifier"}));
    EXPECT_EQ(value_of(sent, "grant_type"), "authorization_code");
    EXPECT_EQ(value_of(sent, "client_id"), "client-123");
    EXPECT_EQ(value_of(sent, "code"), "the/code");
    EXPECT_EQ(value_of(sent, "redirect_uri"), "http://127.0.0.1:" + std::to_string(signin.port) + "/oauth");
    // The verifier the endpoint got is the one the challenge in the browser's URL was made from.
    EXPECT_EQ(sha256_base64url(value_of(sent, "code_verifier")), value_of(signin.query, "code_challenge"));
}

// Each case gets a fresh SignIn, since each refused redirect ends its sign-in. A missing or wrong
// state is a mismatch even with a code, an error parameter fails the sign-in even beside a valid
// code and state, and CR LF in the error reaches the text as two spaces, e.g. x%0D%0AInjected
// becomes "x  Injected".
TEST(OAuthSignIn, RedirectRefusals) {
    TokenEndpoint endpoint(R"({"access_token":"never"})");
    struct Case {
        std::string query;  // STATE stands for the right state
        std::string page, error;
    };
    for (const Case& c : std::vector<Case>{
             {"code=c&state=forged", "Sign-in state mismatch. Please try again from Mail.",
              "authorization state mismatch (possible CSRF)"},
             {"code=c", "Sign-in state mismatch. Please try again from Mail.", "authorization state mismatch (possible CSRF)"},
             {"code=c&state=STATE&error=access_denied", "Sign-in failed. You can close this tab.",
              "authorization denied: access_denied"},
             {"error=x%0D%0AInjected&state=STATE", "Sign-in failed. You can close this tab.",
              "authorization denied: x  Injected"},
         }) {
        SignIn signin(OAuthProvider::Microsoft);
        std::string query = c.query;
        // STATE is swapped for the value from this sign-in's URL, so only the listed parameters
        // differ from a valid redirect.
        if (auto at = query.find("STATE"); at != std::string::npos) query.replace(at, 5, value_of(signin.query, "state"));
        EXPECT_EQ(browse(signin.port, "/oauth?" + query), page_of(c.page)) << c.query;
        auto result = signin.result.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_text(), c.error);
    }
    EXPECT_TRUE(endpoint.forms().empty());
}

TEST(OAuthSignIn, TokenEndpointErrorBodyFailsTheExchange) {
    TokenEndpoint endpoint(R"({"error":"invalid_grant"})");
    SignIn signin(OAuthProvider::Google);
    browse(signin.port, "/oauth?code=c&state=" + value_of(signin.query, "state"));
    auto result = signin.result.get();
    ASSERT_FALSE(result.ok());
    // A 200 answer whose JSON carries an error field still fails, and the error text quotes the
    // body.
    EXPECT_EQ(result.error_text(), R"(token endpoint rejected exchange: {"error":"invalid_grant"})");
}

// No redirect is ever sent, so only the 300 ms limit can end the wait; the 3 s bound checks that
// the limit is honoured.
TEST(OAuthSignIn, TimeLimitEndsTheWait) {
    auto start = std::chrono::steady_clock::now();
    SignIn signin(OAuthProvider::Google, 300ms);
    auto result = signin.result.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "timed out waiting for the sign-in redirect");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(OAuthSignIn, ListenerIsReachableOnlyOnLoopback) {
    std::string other;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN];
            other = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            break;
        }
        ::freeifaddrs(list);
    }
    if (other.empty()) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    SignIn signin(OAuthProvider::Google, 2s);
    EXPECT_EQ(browse(signin.port, "/oauth?code=c&state=" + value_of(signin.query, "state"), other.c_str()),
              "(no connection)");
    // The redirect never reached the listener, so the 2 s limit ends the sign-in.
    EXPECT_EQ(signin.result.get().error_text(), "timed out waiting for the sign-in redirect");
}

// https is accepted for any host, with the scheme matched in any case; plain http only for
// 127.x.x.x, localhost and [::1]. Refused cases hide a loopback-looking name inside another host
// name or before '@', use another scheme, or have no host.
TEST(OAuthEndpoints, HttpsOrPlainHttpToThisMachineOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://oauth2.googleapis.com/token", true},
        {"HTTPS://login.example/authorize", true},
        {"http://127.0.0.1:4711/token", true},
        {"http://127.1.2.3/token", true},
        {"http://localhost:8080/token", true},
        {"http://[::1]:8080/token", true},
        {"http://token.example/token", false},
        {"http://127.0.0.1.token.example/token", false},
        {"http://localhost.token.example/", false},
        {"http://127.0.0.1@token.example/token", false},
        {"http://[::2]/token", false},
        {"ftp://127.0.0.1/token", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(check_endpoint(url).ok(), allowed) << url;
}

// Sets one variable for the scope.
class EnvOverride {
public:
    // Keeps only the name pointer, so the name must outlive the object; the destructor removes the
    // variable instead of restoring an earlier value.
    EnvOverride(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~EnvOverride() { ::unsetenv(name_); }

private:
    const char* name_;
};

// The inner scope drops the token override before the authorization override is set. The sign-in
// must fail on the non-loopback http authorization URL before open_browser runs, and each error
// names the refused URL.
TEST(OAuthEndpoints, PlainHttpOverridesElsewhereAreRefusedBeforeAnythingIsSent) {
    {
        EnvOverride token("VARO_MAIL_GOOGLE_TOKEN_URL", "http://token.example/token");
        auto refreshed = refresh_tokens(OAuthProvider::Google, "cid", "rt");
        ASSERT_FALSE(refreshed.ok());
        EXPECT_NE(refreshed.error_text().find("http://token.example/token"), std::string::npos) << refreshed.error_text();
        EXPECT_FALSE(exchange_code(OAuthProvider::Google, "cid", "code", "verifier", "http://127.0.0.1:5/oauth").ok());
    }
    EnvOverride authorization("VARO_MAIL_MICROSOFT_AUTH_URL", "http://login.example/authorize");
    bool browser_opened = false;
    SignInOptions options;
    options.open_browser = [&](std::string_view) {
        browser_opened = true;
        return Status{};
    };
    options.limit = 2s;
    auto signed_in = browser_sign_in(OAuthProvider::Microsoft, "cid", "", options);
    ASSERT_FALSE(signed_in.ok());
    EXPECT_NE(signed_in.error_text().find("http://login.example/authorize"), std::string::npos) << signed_in.error_text();
    EXPECT_FALSE(browser_opened);
}

// Each redirect status comes from a raw endpoint whose Location points at elsewhere; both requests
// must fail, the endpoint must have seen exactly two forms and elsewhere none, so no request was
// repeated at the target.
TEST(OAuthEndpoints, TokenRequestsDoNotFollowRedirects) {
    // Where the redirect points: it must never see the form (with its refresh token or code).
    TokenEndpoint elsewhere(R"({"access_token":"stolen"})");
    const std::string target = elsewhere.url();
    for (const char* status : {"301 Moved Permanently", "302 Found", "307 Temporary Redirect", "308 Permanent Redirect"}) {
        // Built after elsewhere, so its constructor points the token URL variables at itself and
        // the requests reach it rather than the redirect target.
        TokenEndpoint endpoint(std::string("HTTP/1.1 ") + status + "\r\nLocation: " + target +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                               true);
        auto refreshed = refresh_tokens(OAuthProvider::Google, "cid", "rt-secret");
        ASSERT_FALSE(refreshed.ok()) << status;
        EXPECT_NE(refreshed.error_text().find("redirect"), std::string::npos) << refreshed.error_text();
        auto exchanged = exchange_code(OAuthProvider::Microsoft, "cid", "code", "verifier", "http://127.0.0.1:5/oauth");
        ASSERT_FALSE(exchanged.ok()) << status;
        EXPECT_EQ(endpoint.forms().size(), 2u) << status;
    }
    EXPECT_TRUE(elsewhere.forms().empty());
}

class OAuthSignInRequest : public ::testing::Test {
protected:
    // The process id in the directory name keeps separate test processes off one vault, and the
    // directory is wiped first in case an earlier run left files; open_vault then opens the vault
    // there.
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("oauth-signin-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        sources.open_vault = [this] { return services::SecretVault::open_in(root); };
    }
    void TearDown() override {
        ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
        ::unsetenv("VARO_MAIL_OPEN_COMMAND");
        std::filesystem::remove_all(root);
    }
    // handle_oauth_sign_in runs to completion on this thread and sends its events through tx, so
    // draining afterwards gives the whole outcome of the request.
    std::vector<EngineEvent> run(const OAuthSignIn& request) {
        auto [tx, rx] = make_channel<EngineEvent>();
        handle_oauth_sign_in(request, tx, sources);
        return rx.drain();
    }
    std::filesystem::path root;
    SignInSources sources;
};

TEST_F(OAuthSignInRequest, WithoutClientIdNamesTheVariable) {
    ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
    OAuthSignIn request("user@gmail.com", "user@gmail.com", mail::OAuthProvider::Google);
    auto events = run(request);
    ASSERT_EQ(events.size(), 1u);
    const auto& failed = std::get<event::Failed>(events[0]);
    EXPECT_EQ(failed.stage, "oauth");
    EXPECT_EQ(failed.kind, RequestKind::OAuthSignIn);
    EXPECT_EQ(failed.message, "set VARO_MAIL_GOOGLE_CLIENT_ID to sign in");
}

// The system browser path: the open command records the URL, the test plays the browser.
TEST_F(OAuthSignInRequest, SignedInAfterTheTokensAreInTheVault) {
    TokenEndpoint endpoint(R"({"access_token":"at-2","expires_in":60})");
    ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", "cid-env", 1);
    auto script = root / "open.sh";
    auto opened = root / "opened-url";
    // The open command writes the URL to a temporary file and renames it into place, so the
    // polling thread never reads a half-written URL.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " << opened.string() << ".tmp && mv " << opened.string()
                          << ".tmp " << opened.string() << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("VARO_MAIL_OPEN_COMMAND", script.c_str(), 1);
    // Long enough that the browser thread's polling, at most 200 × 25 ms = 5 s, ends well inside
    // the limit.
    sources.browser.limit = 20s;

    // Plays the browser: waits for the URL file, checks that the client id from the environment
    // and the request's hint reached the URL, then sends the redirect with the matching state.
    std::thread browser([&] {
        for (int i = 0; i < 200 && !std::filesystem::exists(opened); ++i) std::this_thread::sleep_for(25ms);
        std::ifstream in(opened);
        std::string url((std::istreambuf_iterator<char>(in)), {});
        Pairs query = form_pairs(url.substr(url.find('?') + 1));
        std::string redirect = value_of(query, "redirect_uri");
        auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
        EXPECT_EQ(value_of(query, "client_id"), "cid-env");
        EXPECT_EQ(value_of(query, "login_hint"), "hint@gmail.com");
        browse(port, "/oauth?code=c&state=" + value_of(query, "state"));
    });
    // The account key differs from the login hint, so the checks show the key, with its case kept,
    // names the event and the vault entry while the hint only feeds login_hint.
    OAuthSignIn request("Key@Gmail.com", "hint@gmail.com", mail::OAuthProvider::Google);
    auto events = run(request);
    browser.join();

    ASSERT_EQ(events.size(), 1u);
    const auto* signed_in = std::get_if<event::SignedIn>(&events[0]);
    ASSERT_NE(signed_in, nullptr) << std::get<event::Failed>(events[0]).message;
    EXPECT_EQ(signed_in->account_key, "Key@Gmail.com");
    EXPECT_EQ(signed_in->id, request.id);
    auto vault = services::SecretVault::open_in(root);
    ASSERT_TRUE(vault.ok());
    auto secret = vault->get("Key@Gmail.com");
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->password, "");
    auto tokens = tokens_from_json(secret->token.value_or(""));
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(tokens->access_token, "at-2");
    // The token reply had no refresh_token, so the stored tokens hold an empty one.
    EXPECT_EQ(tokens->refresh_token, "");
    EXPECT_EQ(tokens->expires_in, 60u);
}

// Stores a secret first, then checks that a timeout and a failure to open the browser each yield
// one Failed event and leave that secret's token unchanged.
TEST_F(OAuthSignInRequest, FailedSignInLeavesTheVaultAlone) {
    ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", "cid-env", 1);
    {
        auto vault = services::SecretVault::open_in(root);
        ASSERT_TRUE(vault.ok());
        vault->put("user@gmail.com", services::Secret{"", std::string("{\"old\":1}")});
        ASSERT_TRUE(vault->try_save().ok());
    }
    sources.browser.limit = 200ms;
    // Reports success without visiting any URL, so the 200 ms limit is the only way the wait ends.
    sources.browser.open_browser = [](std::string_view) { return Status{}; };
    auto events = run(OAuthSignIn("user@gmail.com", "user@gmail.com", mail::OAuthProvider::Google));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::Failed>(events[0]).message, "timed out waiting for the sign-in redirect");
    sources.browser.open_browser = [](std::string_view) { return Status(make_error("no browser")); };
    events = run(OAuthSignIn("user@gmail.com", "user@gmail.com", mail::OAuthProvider::Google));
    EXPECT_EQ(std::get<event::Failed>(events.at(0)).message, "could not open sign-in browser: no browser");
    auto vault = services::SecretVault::open_in(root);
    ASSERT_TRUE(vault.ok());
    EXPECT_EQ(vault->get("user@gmail.com")->token, std::string("{\"old\":1}"));
}

}  // namespace
}  // namespace mail::engine
