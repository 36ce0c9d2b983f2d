/*
 * Maps a connection failure to one of six fixed sentences. The text is lowercased, every whole
 * occurrence of the server name is blanked with spaces, and the result is matched against keyword
 * lists one kind at a time; the first kind that matches wins. Text that matches nothing comes back
 * behind a prefix. An Error that already carries a known kind skips the text matching.
 */
#include "core/connection_errors.h"

#include <initializer_list>

#include "core/text_case.h"

namespace mail {
namespace {

constexpr const char* kAuthentication = "authentication failed \u2014 check the username and password";
constexpr const char* kCertificate = "TLS/certificate error \u2014 the server's certificate wasn't trusted";
constexpr const char* kRefused = "connection refused \u2014 check the host and port";
constexpr const char* kTimedOut = "connection timed out \u2014 the server didn't respond";
constexpr const char* kHostNotFound = "host not found \u2014 check the server address";
constexpr const char* kUnreachable = "network unreachable \u2014 check your connection";

// Matches the SMTP reply code 535, the IMAP response code AUTHENTICATIONFAILED, or text that
// mentions "auth" together with a word of refusal, such as "auth rejected".
bool is_authentication(std::string_view text) {
    if (contains_any(text, {"535", "authenticationfailed", "authentication failed", "invalid credentials"}))
        return true;
    if (text.find("auth") != std::string_view::npos && contains_any(text, {"fail", "reject", "denied", "invalid"}))
        return true;
    return contains_any(text, {"login failed", "[authenticationfailed]"});
}


// Characters that can continue a lowercased host name. A match next to one of them is part of a
// longer name and is left alone.
bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// Blanks each whole occurrence of the host name, so its letters cannot match a fragment.
void blank_host(std::string& text, std::string_view host) {
    const std::string name = to_ascii_lower(host);
    if (name.empty()) return;
    // The search resumes one past each hit, and blanking keeps the length, so offsets stay valid.
    // With host "mail.example", "webmail.example" is kept because 'b' comes before it, while
    // "mail.example:993" is blanked.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        const bool whole = (at == 0 || !is_name_character(text[at - 1])) &&
                           (end == text.size() || !is_name_character(text[end]));
        if (whole) text.replace(at, name.size(), name.size(), ' ');
    }
}

}  // namespace

std::string friendly_connection_error(std::string_view error, std::string_view host) {
    std::string text = to_ascii_lower(error);
    blank_host(text, host);

    // The order decides between kinds: "tls handshake timed out" is reported as a certificate
    // error, because that check comes before the timeout one.
    if (is_authentication(text)) return kAuthentication;
    if (contains_any(text, {"certificate", "tls", "handshake", "self-signed", "ssl"})) return kCertificate;
    if (contains_any(text, {"refused"})) return kRefused;
    if (contains_any(text, {"timed out", "timeout"})) return kTimedOut;
    if (contains_any(text, {"dns", "lookup", "resolve", "name or service not known", "not known", "no such host"}))
        return kHostNotFound;
    if (contains_any(text, {"unreachable", "network is unreachable"})) return kUnreachable;
    // The fallback quotes the caller's original text, not the lowercased, host-blanked copy.
    return "connection failed: " + std::string(error);
}

std::string friendly_connection_error(const Error& error, std::string_view host) {
    // Only Unspecified falls through to the text matching.
    switch (error.kind) {
        case FailureKind::Authentication: return kAuthentication;
        case FailureKind::Certificate: return kCertificate;
        case FailureKind::Refused: return kRefused;
        case FailureKind::TimedOut: return kTimedOut;
        case FailureKind::HostNotFound: return kHostNotFound;
        case FailureKind::Unreachable: return kUnreachable;
        case FailureKind::Unspecified: break;
    }
    return friendly_connection_error(error.message, host);
}

}  // namespace mail

