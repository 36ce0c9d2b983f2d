#include "core/connection_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace mail {
namespace {

constexpr const char* kAuth = "authentication failed \u2014 check the username and password";
constexpr const char* kTls = "TLS/certificate error \u2014 the server's certificate wasn't trusted";
constexpr const char* kRefused = "connection refused \u2014 check the host and port";
constexpr const char* kTimeout = "connection timed out \u2014 the server didn't respond";
constexpr const char* kHost = "host not found \u2014 check the server address";
constexpr const char* kUnreachable = "network unreachable \u2014 check your connection";

struct Case {
    const char* error;
    const char* expected;
};

TEST(FriendlyConnectionError, EachFragmentOfEachGroup) {
    const Case cases[] = {
        {"535 5.7.8 Username and Password not accepted", kAuth},
        {"a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)", kAuth},
        {"Authentication failed.", kAuth},
        {"server says: invalid credentials", kAuth},
        {"AUTH mechanism failure", kAuth},
        {"auth rejected by policy", kAuth},
        {"Auth: access denied", kAuth},
        {"XOAUTH2 token invalid", kAuth},
        {"LOGIN failed.", kAuth},
        {"authenticationfailed", kAuth},
        {"certificate verify failed: unable to get local issuer certificate", kTls},
        {"STARTTLS not offered", kTls},
        {"TLS handshake aborted", kTls},
        {"handshake: wrong version number", kTls},
        {"self-signed certificate in chain", kTls},
        {"SSL routines::unexpected eof while reading", kTls},
        {"Connection refused (os error 111)", kRefused},
        {"operation timed out", kTimeout},
        {"read Timeout after 30 s", kTimeout},
        {"DNS error: no record", kHost},
        {"failed to lookup address information", kHost},
        {"could not resolve host imap.example.invalid", kHost},
        {"Name or service not known", kHost},
        {"host name not known", kHost},
        {"No such host is known", kHost},
        {"Network is unreachable (os error 101)", kUnreachable},
        {"host unreachable", kUnreachable},
    };
    for (const Case& c : cases) EXPECT_EQ(friendly_connection_error(c.error), c.expected) << c.error;
}

TEST(FriendlyConnectionError, EarlierGroupsWin) {
    const Case cases[] = {
        // 535 is tested before any wording, even one that names TLS or a time-out.
        {"535 authentication over TLS timed out", kAuth},
        // "auth" alone is not enough; with "fail" it is, even when the failure is a TLS one.
        {"auth over tls", kTls},
        {"TLS authentication failure", kAuth},
        {"STARTTLS refused", kTls},
        {"connection refused after timeout", kRefused},
        {"dns lookup timed out", kTimeout},
        {"could not resolve: network is unreachable", kHost},
        // Upper case is folded before matching.
        {"CONNECTION REFUSED", kRefused},
    };
    for (const Case& c : cases) EXPECT_EQ(friendly_connection_error(c.error), c.expected) << c.error;
}

TEST(FriendlyConnectionError, UnmatchedTextIsKeptAsItWas) {
    EXPECT_EQ(friendly_connection_error("Unexpected EOF from server"), "connection failed: Unexpected EOF from server");
    EXPECT_EQ(friendly_connection_error(""), "connection failed: ");
    // Only ASCII is folded; the rest of the text passes through byte for byte.
    EXPECT_EQ(friendly_connection_error("Verbindung zurückgesetzt"), "connection failed: Verbindung zurückgesetzt");
    EXPECT_EQ(friendly_connection_error("\xC4\xB0NVAL\xC4\xB0" "D"), "connection failed: \xC4\xB0NVAL\xC4\xB0" "D");
}

// What the system said, with the host name in it as the resolver and curl put it.
TEST(FriendlyConnectionError, TheHostNameIsNotReadAsPartOfTheError) {
    struct HostCase {
        const char* host;
        const char* error;
        const char* expected;
    };
    const HostCase cases[] = {
        {"imap.failover.example", "could not resolve imap.failover.example: Host not found (authoritative)", kHost},
        {"mail.example.invalid", "could not resolve mail.example.invalid: Host not found (authoritative)", kHost},
        {"ssl.example.com", "could not resolve ssl.example.com: Name or service not known", kHost},
        {"SSL.Example.com", "Failed to connect to SSL.Example.com port 465: Connection refused", kRefused},
        {"tls-auth-fail.example", "Connection to tls-auth-fail.example timed out", kTimeout},
        {"refused.example", "server at refused.example said: LOGIN failed.", kAuth},
        // Only the whole name is left out; the same letters inside other words still count.
        {"auth", "authentication failed at auth", kAuth},
    };
    for (const HostCase& c : cases)
        EXPECT_EQ(friendly_connection_error(c.error, c.host), c.expected) << c.host << ": " << c.error;
    // Unmatched, the text comes back whole, host name included.
    EXPECT_EQ(friendly_connection_error("lost mail.failover.example", "mail.failover.example"),
              "connection failed: lost mail.failover.example");
}

// Where the network layer knew the kind from the system's error code, the words do not matter.
TEST(FriendlyConnectionError, AKnownKindDecidesWhateverTheWords) {
    struct KindCase {
        FailureKind kind;
        const char* error;
        const char* expected;
    };
    const KindCase cases[] = {
        {FailureKind::HostNotFound, "could not resolve auth-failed.invalid: Host not found (authoritative)", kHost},
        {FailureKind::Refused, "Failed to connect to ssl.example port 465: Couldn't connect to server", kRefused},
        {FailureKind::Unreachable, "authentication host unreachable", kUnreachable},
        {FailureKind::TimedOut, "ssl.example: no answer", kTimeout},
        {FailureKind::Certificate, "peer failed verification", kTls},
        {FailureKind::Authentication, "Login denied", kAuth},
        // No kind: the text decides, without the host.
        {FailureKind::Unspecified, "connection closed by the server", "connection failed: connection closed by the server"},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(friendly_connection_error(make_error(c.kind, c.error), "ssl.example"), c.expected) << c.error;
}

}  // namespace
}  // namespace mail
