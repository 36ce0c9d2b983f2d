/*
 * Provider settings, token storage and the refresh exchange for OAuth mail sign-in.
 * provider_for_domain and detect_provider pick a provider from an address; provider_config gives
 * its endpoints, which environment variables may override; client_id reads its client id from the
 * environment. refresh_tokens posts the stored refresh token to the token endpoint through
 * post_to_token_endpoint, whose check_endpoint admits https or loopback http only, and
 * parse_token_response turns the answer into tokens stamped with the local time. needs_refresh
 * decides when to call it, tokens_to_json and tokens_from_json persist the tokens, and
 * xoauth2_string builds the sign-in string from the access token.
 */
#include "engine/oauth_refresh.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/text_case.h"
#include "platform/json/strict_json.h"
#include "platform/services/net.h"

namespace mail::engine {

namespace {

std::string from_env(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the fallback applies.
    return value && *value ? std::string(value) : std::move(fallback);
}


bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8, written as four decimal parts.
    if (!host.starts_with("127.")) return false;
    int parts = 2, digits = 0;  // "127" and the part being read
    for (char c : host.substr(4)) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 4 && digits > 0;
}

}  // namespace

ProviderConfig provider_config(OAuthProvider provider) {
    if (provider == OAuthProvider::Google) {
        // Only the client id variable's name is returned here; client_id reads its value. The
        // endpoint URLs may be overridden from the environment, and each post checks the token URL
        // with check_endpoint.
        return {"Google", "VARO_MAIL_GOOGLE_CLIENT_ID",
                from_env("VARO_MAIL_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth"),
                from_env("VARO_MAIL_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token"),
                "https://mail.google.com/"};
    }
    // Every provider other than Google gets these settings.
    return {"Microsoft", "VARO_MAIL_MICROSOFT_CLIENT_ID",
            from_env("VARO_MAIL_MICROSOFT_AUTH_URL", "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"),
            from_env("VARO_MAIL_MICROSOFT_TOKEN_URL", "https://login.microsoftonline.com/common/oauth2/v2.0/token"),
            "offline_access https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send"};
}

Status check_endpoint(std::string_view url) {
    const std::string lower = to_ascii_lower(url);
    if (lower.starts_with("https://") && lower.size() > 8) return {};
    if (lower.starts_with("http://")) {
        std::string_view rest = std::string_view(lower).substr(7);
        rest = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
        std::string_view host = rest;
        if (host.starts_with("[")) {
            // A bracketed IPv6 host keeps its brackets so "[::1]:9000" compares as "[::1]".
            host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
        } else {
            host = host.substr(0, host.find(':'));
        }
        if (is_loopback_host(host)) return {};
    }
    // The message quotes the URL as given, not lower-cased.
    return make_error("refusing the sign-in address " + std::string(url) +
                      ": only https is allowed (plain http only to this machine)");
}

Result<net::http::HttpResponse> post_to_token_endpoint(const std::string& url, const net::http::FormFields& fields) {
    MAIL_TRY(check_endpoint(url));
    // Redirects are switched off, so the form, refresh token included, only ever goes to the
    // address check_endpoint accepted.
    auto http = net::http::blocking_client().timeout(std::chrono::seconds(20)).max_redirects(0).build();
    if (!http) return http.error();
    auto response = http->post_form(url, fields);
    if (!response) return response.error();
    // Any other status is returned for the caller's parser to judge.
    if (response->status >= 300 && response->status < 400)
        return make_error("token endpoint answered with a redirect (HTTP " + std::to_string(response->status) +
                          "), which is not followed");
    return response;
}

std::optional<OAuthProvider> provider_for_domain(std::string_view domain) {
    static constexpr std::array<std::string_view, 2> kGoogle{"gmail.com", "googlemail.com"};
    // The consumer domains, their regional forms people hold addresses at, and the business domain.
    static constexpr std::array<std::string_view, 24> kMicrosoft{
        "outlook.com",    "hotmail.com", "live.com",      "msn.com",       "office365.com",  "outlook.de",
        "outlook.fr",     "outlook.es",  "outlook.it",    "outlook.jp",    "outlook.com.au", "outlook.com.br",
        "hotmail.co.uk",  "hotmail.fr",  "hotmail.de",    "hotmail.it",    "hotmail.es",     "live.co.uk",
        "live.fr",        "live.de",     "live.it",       "live.nl",       "live.ca",        "live.com.au",
    };
    // Exact match after lower-casing; subdomains of these domains match nothing.
    const std::string lower = to_ascii_lower(domain);
    for (std::string_view d : kGoogle)
        if (lower == d) return OAuthProvider::Google;
    for (std::string_view d : kMicrosoft)
        if (lower == d) return OAuthProvider::Microsoft;
    return std::nullopt;
}

std::optional<OAuthProvider> detect_provider(std::string_view address) {
    // The split is at the first '@'; an address with a second '@' keeps it in the domain and so
    // matches no provider.
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    return provider_for_domain(address.substr(at + 1));
}

std::optional<std::string> client_id(OAuthProvider provider) {
    const char* value = std::getenv(provider_config(provider).client_id_variable);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::uint64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch reads as 0 rather than wrapping.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool needs_refresh(const OAuthTokens& tokens, std::uint64_t now) {
    // A lifetime of zero is treated as unknown, so the token is always refreshed.
    if (tokens.expires_in == 0) return true;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Both sums saturate at the maximum instead of wrapping. Example: obtained_at 1000 and
    // expires_in 3600 give expiry 4600; at now 4540 the 60-second margin reaches 4600 and refresh
    // is due, at 4539 it is not.
    std::uint64_t expiry = tokens.obtained_at > kMax - tokens.expires_in ? kMax : tokens.obtained_at + tokens.expires_in;
    std::uint64_t soon = now > kMax - 60 ? kMax : now + 60;
    return soon >= expiry;
}

std::string tokens_to_json(const OAuthTokens& tokens) {
    // ordered_json keeps the fields in the order written here.
    nlohmann::ordered_json j;
    j["access_token"] = tokens.access_token;
    j["refresh_token"] = tokens.refresh_token;
    j["expires_in"] = tokens.expires_in;
    j["obtained_at"] = tokens.obtained_at;
    return j.dump();
}

std::optional<OAuthTokens> tokens_from_json(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& j = *parsed;
    auto text_field = [&](const char* key) -> const nlohmann::json* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? &*it : nullptr;
    };
    auto number_field = [&](const char* key) -> const nlohmann::json* {
        auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? &*it : nullptr;
    };
    const auto *access = text_field("access_token"), *refresh = text_field("refresh_token");
    const auto *expires = number_field("expires_in"), *obtained = number_field("obtained_at");
    // All four fields are required, and the numbers must be non-negative integers; anything else
    // means no stored tokens.
    if (!access || !refresh || !expires || !obtained) return std::nullopt;
    return OAuthTokens{access->get<std::string>(), refresh->get<std::string>(), expires->get<std::uint64_t>(),
                       obtained->get<std::uint64_t>()};
}

std::optional<OAuthTokens> parse_token_response(std::string_view body, std::uint64_t now) {
    // Parsed without exceptions: malformed text comes back discarded and is rejected on the next
    // line.
    nlohmann::json j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto access = j.find("access_token");
    if (access == j.end() || !access->is_string() || access->get<std::string>().empty()) return std::nullopt;
    OAuthTokens tokens;
    tokens.access_token = access->get<std::string>();
    // refresh_token and expires_in are optional here; a missing or mistyped one keeps the default
    // of a fresh OAuthTokens.
    if (auto r = j.find("refresh_token"); r != j.end() && r->is_string()) tokens.refresh_token = r->get<std::string>();
    if (auto e = j.find("expires_in"); e != j.end() && e->is_number_unsigned()) tokens.expires_in = e->get<std::uint64_t>();
    // The answer gives only a relative lifetime, so the local time of receipt anchors it for
    // needs_refresh.
    tokens.obtained_at = now;
    return tokens;
}

Result<OAuthTokens> refresh_tokens(OAuthProvider provider, const std::string& client, const std::string& refresh_token) {
    auto response = post_to_token_endpoint(provider_config(provider).token_url, {{"grant_type", "refresh_token"},
                                                                                {"client_id", client},
                                                                                {"refresh_token", refresh_token}});
    if (!response) return response.error();
    auto tokens = parse_token_response(response->body, now_seconds());
    // The error carries the whole response body as the provider sent it.
    if (!tokens) return make_error("token refresh rejected: " + response->body);
    // An answer without a new refresh token keeps the one just used, so the next refresh still has
    // one.
    if (tokens->refresh_token.empty()) tokens->refresh_token = refresh_token;
    return *tokens;
}

std::string xoauth2_string(std::string_view login, std::string_view access_token) {
    std::string out = "user=";
    out += login;
    // Fields are separated by the 0x01 byte and the string ends with two of them, the layout of
    // the XOAUTH2 initial response; no encoding is applied here.
    out += '\x01';
    out += "auth=Bearer ";
    out += access_token;
    out += "\x01\x01";
    return out;
}


}  // namespace mail::engine
