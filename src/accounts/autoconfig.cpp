/*
 * Reads a provider's autoconfig XML by plain text search rather than a full XML parser, looking
 * for the first incoming server tagged "imap" and the first outgoing server tagged "smtp". Each
 * server block yields a host, port, TLS flag and OAuth flag through `read_server`, which works on
 * the block's simple child elements. Values that fail the plausibility checks are dropped instead
 * of passed on. The result is the provider's settings only when the document is small enough and
 * both servers name a usable host.
 */
#include "accounts/autoconfig.h"

#include <charconv>
#include <string>

#include "platform/base/utf8.h"

namespace mail::accounts {
namespace {

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxDisplayNameLength = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Accepts either quote style, so `type="imap"` and `type='imap'` both match; the quoted value may
// sit in any attribute of the tag.
bool quoted_in(std::string_view tag, std::string_view value) {
    for (char quote : {'"', '\''}) {
        std::string needle;
        needle.reserve(value.size() + 2);
        needle += quote;
        needle += value;
        needle += quote;
        if (tag.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

// The content of the first element `name` whose start tag carries `filter` in quotes (any
// start tag when the filter is empty). A start tag ends at its ">"; one that meets another "<"
// first is not a tag, which keeps the scan linear however the document is written.
std::optional<std::string_view> element(std::string_view text, std::string_view name, std::string_view filter = {}) {
    std::string open = "<" + std::string(name);
    std::size_t from = 0;
    while (true) {
        std::size_t start = text.find(open, from);
        if (start == std::string_view::npos) return std::nullopt;
        std::size_t after = start + open.size();
        from = after;
        if (after >= text.size()) return std::nullopt;
        char next = text[after];
        // Rejects a longer element name that shares the prefix, such as "<incomingServers", by
        // requiring a space, "/" or ">" right after the name.
        if (!(is_space(next) || next == '/' || next == '>')) continue;
        std::size_t end = text.find_first_of("<>", after);
        if (end == std::string_view::npos) return std::nullopt;
        if (text[end] == '<') {
            // Resuming at the stray "<" rather than after `start` means no byte is scanned twice.
            from = end;
            continue;
        }
        std::string_view tag = text.substr(start, end + 1 - start);
        if (!filter.empty() && !quoted_in(tag, filter)) {
            from = end + 1;
            continue;
        }
        std::string close = "</" + std::string(name) + ">";
        std::size_t content = end + 1;
        // Content runs to the first matching close tag after the start tag, so a nested element of
        // the same name would cut it short.
        std::size_t stop = text.find(close, content);
        if (stop == std::string_view::npos) return std::nullopt;
        return text.substr(content, stop - content);
    }
}

// A child written as "<name>text</name>"; only its first occurrence counts.
std::string_view child(std::string_view server, std::string_view name) {
    std::string open = "<" + std::string(name) + ">";
    std::size_t start = server.find(open);
    // An absent or unclosed child gives an empty view, which every caller treats as missing.
    if (start == std::string_view::npos) return {};
    // Only the attribute-free form "<name>" is found; "<name attr=...>" is not.
    std::size_t content = start + open.size();
    std::size_t stop = server.find("</" + std::string(name) + ">", content);
    if (stop == std::string_view::npos) return {};
    return trim(server.substr(content, stop - content));
}

bool plausible_host(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

// The name lands in the account's sender name, so nothing that could break a header line.
bool plausible_display_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxDisplayNameLength || !utf8::is_valid(name)) return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct Server {
    std::string host;
    std::uint16_t port = 0;
    bool tls = true;
    bool oauth = false;
};

Server read_server(std::string_view content) {
    Server out;
    std::string_view host = child(content, "hostname");
    // An implausible host leaves `host` empty, which `read_autoconfig` then refuses.
    if (plausible_host(host)) out.host = std::string(host);
    std::string_view port = child(content, "port");
    std::uint16_t number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The whole trimmed text must be a number that fits 16 bits: "993" gives 993, while "99x",
    // "70000" or an empty port leave 0.
    if (error == std::errc() && end == port.data() + port.size() && !port.empty()) out.port = number;
    std::string socket = upper(child(content, "socketType"));
    // Any socket type except a missing one or "PLAIN" (in any case) counts as TLS, so "STARTTLS"
    // and "SSL" both set it.
    out.tls = !(socket.empty() || socket == "PLAIN");
    // Any authentication text containing "oauth" in any case, such as "OAuth2", marks the server
    // as OAuth.
    out.oauth = lower(child(content, "authentication")).find("oauth") != std::string::npos;
    return out;
}

}  // namespace

std::optional<ProviderSettings> read_autoconfig(std::string_view document) {
    // Oversized documents are refused before any scanning.
    if (document.size() > kMaxAutoconfigBytes) return std::nullopt;
    auto incoming = element(document, "incomingServer", "imap");
    auto outgoing = element(document, "outgoingServer", "smtp");
    if (!incoming || !outgoing) return std::nullopt;
    Server imap = read_server(*incoming);
    Server smtp = read_server(*outgoing);
    // Both hosts are required; the other fields may stay at their defaults (port 0, TLS on).
    if (imap.host.empty() || smtp.host.empty()) return std::nullopt;

    ProviderSettings out;
    out.imap_host = imap.host;
    out.smtp_host = smtp.host;
    out.imap_port = imap.port;
    out.smtp_port = smtp.port;
    out.imap_tls = imap.tls;
    out.smtp_tls = smtp.tls;
    // One server using OAuth is enough to mark the whole provider as OAuth.
    out.oauth = imap.oauth || smtp.oauth;
    if (auto provider = element(document, "emailProvider")) {
        std::string_view name = child(*provider, "displayName");
        // An unusable display name is left out while the rest of the settings still stand.
        if (plausible_display_name(name)) out.display_name = std::string(name);
    }
    return out;
}

}  // namespace mail::accounts
