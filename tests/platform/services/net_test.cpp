/*
 * Runs the network service's HTTP clients and TLS client configuration against a local
 * HttpTestServer. Blocking-client tests cover responses, form encoding, redirects and the ways a
 * request can fail. Async-client tests check that each Pending yields exactly one result,
 * including on timeout, cancellation and client shutdown. The Tls fixture creates one temporary
 * certificate authority per suite, and CertFileEnv points SSL_CERT_FILE at it or unsets it for a
 * scope, so trust in the test server depends only on that variable. The handshake helper drives
 * OpenSSL directly with a TlsClientConfig to check peer and host-name verification without an HTTP
 * client.
 */
#include "platform/services/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/services/http_test_server.h"
#include "platform/services/temp_dir.h"

namespace mail::net {
namespace {

using namespace std::chrono_literals;
using mail::testing::HttpTestServer;
using mail::testing::TestCertificates;
using services::testing::TempDir;
namespace fs = std::filesystem;

// Sets SSL_CERT_FILE for one scope.
class CertFileEnv {
public:
    // Reads the old value before touching the variable so the destructor can put it back; a
    // nullopt file unsets SSL_CERT_FILE instead of setting it to an empty path.
    explicit CertFileEnv(const std::optional<std::filesystem::path>& file) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
        if (file) ::setenv("SSL_CERT_FILE", file->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }
    // Restores the exact earlier state, either the saved value or no variable at all, so no test
    // leaks its trust setting into later tests; nested scopes unwind in reverse order.
    ~CertFileEnv() {
        if (saved_) ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }

private:
    // Stays empty when SSL_CERT_FILE was not set at construction, which is what makes the
    // destructor unset it.
    std::optional<std::string> saved_;
};

// The 5 second default bounds any request that hangs, so a broken server fails a test instead of
// stalling the run.
http::BlockingClient blocking(std::chrono::milliseconds timeout = 5s) {
    auto client = http::blocking_client().timeout(timeout).build();
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// Turns "nothing arrived within the limit" into an error result, so a request that never reports
// looks like any other failure; the 10 second default is well above the 300 ms client timeouts
// used below, so their own errors arrive first.
Result<http::HttpResponse> wait(http::Pending& pending, std::chrono::milliseconds limit = 10s) {
    auto result = pending.recv_for(limit);
    if (!result) return make_error("no result in time");
    return std::move(*result);
}

TEST(BlockingHttp, GetsBodyStatusAndHeadersWithTheUserAgent) {
    HttpTestServer server;
    auto client = blocking();
    auto hello = client.get(server.url("/hello"));
    ASSERT_TRUE(hello.ok()) << hello.error_text();
    EXPECT_EQ(hello->status, 200);
    EXPECT_EQ(hello->body, "hello");
    // Header lookup ignores case: the name is asked for as "x-TEST"; an absent header is nullopt
    // rather than an empty string.
    EXPECT_EQ(hello->header("x-TEST"), "yes");
    EXPECT_EQ(hello->header("missing"), std::nullopt);

    // Without a user_agent call the client sends its default agent; the builder at the next line
    // overrides it per client.
    EXPECT_EQ(client.get(server.url("/agent"))->body, "Varo Mail");
    auto custom = http::blocking_client().user_agent("Other").build();
    EXPECT_EQ(custom->get(server.url("/agent"))->body, "Other");
    // Extra headers are passed per request; the echo route returns the named request header as the
    // body.
    EXPECT_EQ(client.get(server.url("/echo-header/accept"), {{"accept", "application/dns-json"}})->body,
              "application/dns-json");

    auto missing = client.get(server.url("/status/404"));
    // A 404 is still ok(): only transport problems become errors, and the status and body are
    // kept.
    ASSERT_TRUE(missing.ok()) << "an HTTP error status is a response, not a failure";
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "status 404");
}

TEST(BlockingHttp, PostsFormFieldsInOrderEncoded) {
    HttpTestServer server;
    http::FormFields fields = {{"grant_type", "authorization_code"},
                               {"redirect_uri", "http://127.0.0.1:4711/"},
                               {"code", "a b&c=d+é"}};
    auto response = blocking().post_form(server.url("/form"), fields);
    ASSERT_TRUE(response.ok()) << response.error_text();
    // Fields keep their given order. Trace of the code value: space becomes '+', '&' becomes %26,
    // '=' %3D, '+' %2B, and the two UTF-8 bytes of the accented letter become %C3%A9; the colons
    // and slashes of the redirect URI are encoded too.
    EXPECT_EQ(response->body,
              "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F&code=a+b%26c%3Dd%2B%C3%A9");
    // The test server reports the request's content type back in this response header.
    EXPECT_EQ(response->header("X-Content-Type"), "application/x-www-form-urlencoded");
}

TEST(BlockingHttp, FollowsHttpRedirectsOnly) {
    HttpTestServer server;
    auto client = blocking();
    auto redirected = client.get(server.url("/redirect"));
    ASSERT_TRUE(redirected.ok()) << redirected.error_text();
    EXPECT_EQ(redirected->status, 200);
    EXPECT_EQ(redirected->body, "hello");
    // Headers belong to the final response only, so the redirect's Location is gone.
    EXPECT_EQ(redirected->header("location"), std::nullopt) << "headers are the final response's";

    // A redirect to a file URL fails, and so does a file URL asked for directly: only HTTP and
    // HTTPS are fetched.
    EXPECT_FALSE(client.get(server.url("/redirect-file")).ok());
    EXPECT_FALSE(client.get("file:///etc/hostname").ok());
}

TEST(BlockingHttp, FailuresAreErrors) {
    HttpTestServer server;
    auto start = std::chrono::steady_clock::now();
    auto slow = blocking(300ms).get(server.url("/slow"));
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(slow.ok());
    EXPECT_NE(slow.error_text().find("timed out"), std::string::npos) << slow.error_text();
    // The 3 second bound shows the 300 ms timeout ended the request rather than the slow route
    // finishing.
    EXPECT_LT(elapsed, 3s);

    auto big = http::blocking_client().max_body_bytes(1000).build()->get(server.url("/big"));
    EXPECT_FALSE(big.ok());
    // With the default limit the same 100000-byte body arrives whole, so the failure above comes
    // from the 1000-byte limit.
    EXPECT_EQ(blocking().get(server.url("/big"))->body.size(), 100000u);

    // A port nobody listens on: take one from the kernel and close it again.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in the address lets bind pick a free port, getsockname reads it back, and closing the
    // socket leaves that port with no listener, so connecting to it is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    auto refused = blocking().get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
    ASSERT_FALSE(refused.ok());
    // A refused connection is an error with some text, whatever the exact wording.
    EXPECT_FALSE(refused.error_text().empty());
}

TEST(AsyncHttp, DeliversResultsOfConcurrentRequests) {
    HttpTestServer server;
    auto client = http::client().build();
    ASSERT_TRUE(client.ok()) << client.error_text();
    std::vector<http::Pending> pending;
    // Twelve GETs alternate between the agent route for even i and the hello route for odd i, all
    // issued before any result is read.
    for (int i = 0; i < 12; ++i) pending.push_back(client->get(server.url(i % 2 ? "/hello" : "/agent")));
    pending.push_back(client->post_form(server.url("/form"), {{"a", "1"}, {"b", "2"}}));
    for (std::size_t i = 0; i < pending.size(); ++i) {
        auto result = wait(pending[i]);
        ASSERT_TRUE(result.ok()) << i << ": " << result.error_text();
        EXPECT_EQ(result->status, 200);
        // Index 12 is the form post pushed after the loop; for i = 3 the request went to /hello,
        // so "hello" is expected.
        const char* expected = i == 12 ? "a=1&b=2" : (i % 2 ? "hello" : "Varo Mail");
        EXPECT_EQ(result->body, expected);
        // Each Pending gives one result; a second recv_for must time out, which costs 2 seconds
        // per request here.
        EXPECT_FALSE(pending[i].recv_for(2s).has_value()) << "exactly one result per request";
    }
}

TEST(AsyncHttp, TimeOutCancelAndShutdownEndRequests) {
    HttpTestServer server;
    auto client = http::client().timeout(300ms).build();
    ASSERT_TRUE(client.ok());

    auto start = std::chrono::steady_clock::now();
    auto timed = client->get(server.url("/slow"));
    auto timed_result = wait(timed);
    ASSERT_FALSE(timed_result.ok());
    EXPECT_NE(timed_result.error_text().find("timed out"), std::string::npos) << timed_result.error_text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // A 60 second timeout leaves cancellation or shutdown as the only things that can end the slow
    // request quickly.
    auto patient = http::client().timeout(60s).build();
    CancelFlag cancel;
    auto cancelled = patient->get(server.url("/slow"), {}, cancel);
    // The pause lets the request get under way, so the cancel interrupts a running transfer rather
    // than a queued one.
    std::this_thread::sleep_for(100ms);
    start = std::chrono::steady_clock::now();
    cancel.cancel();
    auto cancelled_result = wait(cancelled);
    ASSERT_FALSE(cancelled_result.ok());
    EXPECT_EQ(cancelled_result.error_text(), "request cancelled");
    // Cancellation must end the transfer within a second, far below the slow route's duration.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    CancelFlag already;
    already.cancel();
    // A flag cancelled before the call still yields exactly one result, the same cancellation
    // error.
    auto never = patient->get(server.url("/hello"), {}, already);
    EXPECT_EQ(wait(never).error_text(), "request cancelled");

    auto orphaned = patient->get(server.url("/slow"));
    // Moving the client out into a scoped temporary destroys the last owner while the request is
    // still running.
    std::this_thread::sleep_for(100ms);
    { auto gone = std::move(*patient); }  // the client's last owner
    // The orphaned request is ended with "HTTP client stopped" instead of being left without a
    // result.
    auto orphaned_result = wait(orphaned);
    ASSERT_FALSE(orphaned_result.ok());
    EXPECT_EQ(orphaned_result.error_text(), "HTTP client stopped");
}

TEST(AsyncHttp, BadAddressIsAnErrorResult) {
    auto client = http::client().build();
    // An unsupported scheme does not fail at the call; it arrives as an error through the Pending
    // like any other failure.
    auto pending = client->get("gopher://127.0.0.1/");
    auto result = wait(pending);
    EXPECT_FALSE(result.ok());
}

// Shares one temporary directory and test certificate set across all Tls tests, so the
// certificates are generated once per suite.
class Tls : public ::testing::Test {
protected:
    // The certificates are written under the temporary directory, so the directory is created
    // first.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        certs_ = new TestCertificates(TestCertificates::create(dir_->path() / "certs"));
    }
    // Certificates are deleted before the directory that holds their files.
    static void TearDownTestSuite() {
        delete certs_;
        delete dir_;
    }
    static TempDir* dir_;
    static TestCertificates* certs_;
};
TempDir* Tls::dir_ = nullptr;
TestCertificates* Tls::certs_ = nullptr;

TEST_F(Tls, HttpClientsTrustTheAuthorityNamedBySslCertFile) {
    HttpTestServer server(certs_);
    {
        // This inner scope unsets the variable and restores it before the outer CertFileEnv below
        // takes over.
        CertFileEnv env(std::nullopt);
        auto untrusted = blocking().get(server.url("/hello"));
        // With no SSL_CERT_FILE the test authority is unknown, so both client kinds must fail
        // verification.
        EXPECT_FALSE(untrusted.ok()) << "a test authority is not a system root";
        auto client = http::client().build();
        auto pending = client->get(server.url("/hello"));
        EXPECT_FALSE(wait(pending).ok());
    }
    // Naming the test authority's file is enough for both the blocking and the async client to
    // trust the server.
    CertFileEnv env(certs_->ca_file);
    auto trusted = blocking().get(server.url("/hello"));
    ASSERT_TRUE(trusted.ok()) << trusted.error_text();
    EXPECT_EQ(trusted->body, "hello");
    auto client = http::client().build();
    auto pending = client->get(server.url("/agent"));
    auto result = wait(pending);
    ASSERT_TRUE(result.ok()) << result.error_text();
    EXPECT_EQ(result->body, "Varo Mail");
}

// One TLS handshake with the configuration against the test server.
Status handshake(const TlsClientConfig& config, int port, const std::string& host) {
    // Connects a plain TCP socket to the test server on loopback before any TLS starts.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failed connect closes the socket and reports before any SSL object exists.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return make_error("connect");
    }
    // The SSL object is made from the config's shared context, so it inherits that context's trust
    // settings.
    SSL* ssl = SSL_new(config.native_handle());
    // The host passed here is the value the verification test varies; its status is checked
    // together with the handshake.
    Status prepared = TlsClientConfig::prepare_connection(ssl, host);
    SSL_set_fd(ssl, fd);
    // Success needs all three steps: preparation succeeded, SSL_connect completed, and the verify
    // result is X509_V_OK; if preparation failed, SSL_connect is skipped by short-circuiting.
    bool ok = prepared.ok() && SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    // TLS 1.2 or later counts as modern; the version is read before the SSL object is freed.
    bool modern = SSL_version(ssl) >= TLS1_2_VERSION;
    // Freeing the SSL object does not close the socket, so it is closed separately.
    SSL_free(ssl);
    ::close(fd);
    // A failed handshake is reported before the protocol check, so "old protocol" only appears
    // after a verified handshake.
    if (!ok) return make_error("handshake failed");
    if (!modern) return make_error("old protocol");
    return {};
}

TEST_F(Tls, ClientConfigVerifiesPeerAndHostName) {
    HttpTestServer server(certs_);
    {
        CertFileEnv env(std::nullopt);
        auto config = client_config();
        ASSERT_TRUE(config.ok()) << config.error_text();
        // A handshake against an authority outside the trust store must fail even though the
        // address matches.
        EXPECT_FALSE(handshake(*config, server.port(), "127.0.0.1").ok()) << "unknown authority must be refused";
    }
    CertFileEnv env(certs_->ca_file);
    auto config = client_config();
    ASSERT_TRUE(config.ok()) << config.error_text();
    EXPECT_TRUE(handshake(*config, server.port(), "127.0.0.1").ok());
    // Both the loopback address and "localhost" pass, while an unrelated host name below must fail
    // verification.
    EXPECT_TRUE(handshake(*config, server.port(), "localhost").ok());
    EXPECT_FALSE(handshake(*config, server.port(), "mail.example.org").ok()) << "wrong host name must be refused";

    // Copies share one context, and a new reference outlives every copy.
    ssl_ctx_st* reference = nullptr;
    {
        // Copying a TlsClientConfig does not build a new context; both refer to the same native
        // handle.
        TlsClientConfig copy = *config;
        EXPECT_EQ(copy.native_handle(), config->native_handle());
        // new_reference hands out an SSL_CTX pointer with its own reference, which must still be
        // valid after the copy goes out of scope.
        reference = copy.new_reference();
    }
    // Assigning an error drops the last TlsClientConfig, so only the extra reference keeps the
    // context alive for the free below.
    config = make_error("dropped");
    SSL_CTX_free(reference);
}

TEST_F(Tls, UnreadableSslCertFileIsAnError) {
    HttpTestServer server(certs_);
    // Both a path that does not exist and a directory count as unreadable.
    for (const fs::path& bad : {dir_->path() / "no-such.pem", dir_->path()}) {
        CertFileEnv env(bad);
        auto config = client_config();
        ASSERT_FALSE(config.ok()) << bad;
        // The error names the path and says it came from SSL_CERT_FILE.
        EXPECT_NE(config.error_text().find(bad.string() + " (named by SSL_CERT_FILE)"), std::string::npos)
            << config.error_text();
        // Every curl transfer says the same, rather than a certificate failure.
        auto fetched = blocking().get(server.url("/hello"));
        ASSERT_FALSE(fetched.ok());
        // The blocking client reports the same text as client_config rather than a certificate
        // failure.
        EXPECT_EQ(fetched.error_text(), config.error_text());
    }
}

TEST_F(Tls, WhatCameOverHttpsIsNotFollowedToPlainHttp) {
    HttpTestServer secure(certs_);
    HttpTestServer plain;
    CertFileEnv env(certs_->ca_file);
    auto client = blocking();
    // A plain HTTP page redirecting to HTTPS is followed.
    auto upgraded = blocking().get(plain.url("/redirect-to/" + secure.url("/hello")));
    ASSERT_TRUE(upgraded.ok()) << upgraded.error_text();
    EXPECT_EQ(upgraded->body, "hello");
    // Counts the plain server's requests after the upgrade, so any later request that reaches it
    // in clear shows up as a change.
    const int seen = plain.requests_seen();
    // Both a GET and a form post redirected from HTTPS to plain HTTP must fail.
    EXPECT_FALSE(client.get(secure.url("/redirect-to/" + plain.url("/hello"))).ok());
    EXPECT_FALSE(client.post_form(secure.url("/redirect-to/" + plain.url("/form")), {{"secret", "s"}}).ok());
    EXPECT_EQ(plain.requests_seen(), seen) << "nothing may go out in clear after https";
}

}  // namespace
}  // namespace mail::net
