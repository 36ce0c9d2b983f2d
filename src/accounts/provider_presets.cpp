/*
 * Maps a domain or an MX host name to one of the known providers, turns providers and some further
 * domains into server presets, and writes a last-resort guess of hosts into a stored config.
 * Domain matching compares the first label of the lowercased domain with the brand lists, tried in
 * a fixed provider order, while MX matching compares lowercased host suffixes.
 * known_provider_preset reads the one table of hosts, ports and OAuth use, which both the preset
 * lookup and the fallback guess draw on.
 */
#include "accounts/provider_presets.h"

#include <array>
#include <string>

namespace mail::accounts {
namespace {

// Only ASCII letters change, and bytes of international names are kept as they are.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "mail.example.org" gives "mail", and a domain without a dot is its own first label.
std::string_view first_label(std::string_view domain) {
    std::size_t dot = domain.find('.');
    return dot == std::string_view::npos ? domain : domain.substr(0, dot);
}

std::string_view trim_space(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// One row per known provider: its hosts, the ports that go with them, and whether it signs in with
// OAuth.
struct ProviderTable {
    KnownProvider provider;
    std::string_view imap_host;
    std::string_view smtp_host;
    std::uint16_t imap_port;
    std::uint16_t smtp_port;
    bool oauth;
};

// The providers' published servers.
constexpr std::array<ProviderTable, 5> kKnown{{
    {KnownProvider::Google, "imap.gmail.com", "smtp.gmail.com", 993, 465, true},
    {KnownProvider::Microsoft, "outlook.office365.com", "smtp.office365.com", 993, 587, true},
    {KnownProvider::Yahoo, "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 993, 465, false},
    {KnownProvider::Fastmail, "imap.fastmail.com", "smtp.fastmail.com", 993, 465, false},
    {KnownProvider::ICloud, "imap.mail.me.com", "smtp.mail.me.com", 993, 587, false},
}};

// Brand labels, in the order the providers are tried.
constexpr std::array<std::string_view, 2> kGoogleLabels{"gmail", "googlemail"};
constexpr std::array<std::string_view, 4> kMicrosoftLabels{"outlook", "hotmail", "live", "msn"};
constexpr std::array<std::string_view, 3> kYahooLabels{"yahoo", "ymail", "rocketmail"};
constexpr std::array<std::string_view, 1> kFastmailLabels{"fastmail"};
constexpr std::array<std::string_view, 3> kICloudLabels{"icloud", "me", "mac"};
// Matched against the whole domain, not a label, because its first label is not one of the brand
// labels.
constexpr std::string_view kMicrosoftBusinessDomain = "office365.com";

// Mail exchanger suffixes; each starts at a dot so that only whole labels match.
constexpr std::array<std::string_view, 1> kGoogleMx{".google.com"};
constexpr std::array<std::string_view, 3> kMicrosoftMx{".outlook.com", ".hotmail.com", ".outlook.cn"};
constexpr std::array<std::string_view, 2> kYahooMx{".yahoodns.net", ".yahoo.com"};
constexpr std::array<std::string_view, 2> kFastmailMx{".messagingengine.com", ".fastmail.com"};
constexpr std::array<std::string_view, 3> kICloudMx{".mail.icloud.com", ".icloud.com", ".me.com"};

// Consumer domains of the fallback guess.
constexpr std::array<std::string_view, 2> kGoogleDomains{"gmail.com", "googlemail.com"};
constexpr std::array<std::string_view, 3> kMicrosoftDomains{"outlook.com", "hotmail.com", "live.com"};
constexpr std::array<std::string_view, 1> kYahooDomains{"yahoo.com"};
constexpr std::array<std::string_view, 2> kICloudDomains{"icloud.com", "me.com"};
constexpr std::array<std::string_view, 2> kProtonDomains{"proton.me", "protonmail.com"};

// Labels with no row in kKnown; preset_for_domain maps them to the local machine.
constexpr std::array<std::string_view, 3> kProtonLabels{"proton", "protonmail", "pm"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    for (std::string_view item : list) {
        if (item == value) return true;
    }
    return false;
}

template <std::size_t N>
bool ends_with_any(const std::array<std::string_view, N>& list, std::string_view value) {
    for (std::string_view item : list) {
        // The leading dot in every suffix means "mx1.example.net" matches ".example.net" while
        // "myexample.net" does not.
        if (value.ends_with(item)) return true;
    }
    return false;
}

ProviderSettings hosts(std::string_view imap, std::string_view smtp, std::uint16_t imap_port, std::uint16_t smtp_port) {
    ProviderSettings out;
    out.imap_host = std::string(imap);
    out.smtp_host = std::string(smtp);
    out.imap_port = imap_port;
    out.smtp_port = smtp_port;
    return out;
}

}  // namespace

// Only the first label decides, so "outlook.example.org" maps the same way as "outlook.com"; lists
// are tried in provider order, so a label found in two lists would go to the earlier one.
std::optional<KnownProvider> known_provider_for_domain(std::string_view domain) {
    std::string lower = lower_ascii(domain);
    std::string_view label = first_label(lower);
    if (contains(kGoogleLabels, label)) return KnownProvider::Google;
    if (contains(kMicrosoftLabels, label)) return KnownProvider::Microsoft;
    if (contains(kYahooLabels, label)) return KnownProvider::Yahoo;
    if (contains(kFastmailLabels, label)) return KnownProvider::Fastmail;
    if (contains(kICloudLabels, label)) return KnownProvider::ICloud;
    // Checked after the labels, against the full lowercased domain.
    if (lower == kMicrosoftBusinessDomain) return KnownProvider::Microsoft;
    return std::nullopt;
}

std::optional<KnownProvider> known_provider_for_mx_host(std::string_view host) {
    std::string lower = lower_ascii(host);
    while (!lower.empty() && lower.back() == '.') lower.pop_back();
    if (ends_with_any(kGoogleMx, lower)) return KnownProvider::Google;
    if (ends_with_any(kMicrosoftMx, lower)) return KnownProvider::Microsoft;
    if (ends_with_any(kYahooMx, lower)) return KnownProvider::Yahoo;
    if (ends_with_any(kFastmailMx, lower)) return KnownProvider::Fastmail;
    if (ends_with_any(kICloudMx, lower)) return KnownProvider::ICloud;
    return std::nullopt;
}

ProviderSettings known_provider_preset(KnownProvider provider) {
    for (const ProviderTable& row : kKnown) {
        if (row.provider != provider) continue;
        ProviderSettings out = hosts(row.imap_host, row.smtp_host, row.imap_port, row.smtp_port);
        out.oauth = row.oauth;
        return out;
    }
    // Reached only for a provider without a row, which gets default settings.
    return {};
}

std::optional<ProviderSettings> preset_for_domain(std::string_view domain) {
    // Known providers come first. Among the checks below, "gmx", "zoho" and "aol" match on the
    // first label alone, while "web" and "mail" need the exact domain, so "mail.example.org" gives
    // no preset.
    if (auto known = known_provider_for_domain(domain)) return known_provider_preset(*known);
    std::string lower = lower_ascii(domain);
    std::string_view label = first_label(lower);
    if (label == "gmx") return hosts("imap.gmx.net", "mail.gmx.net", 993, 587);
    if (label == "web") {
        if (lower != "web.de") return std::nullopt;
        return hosts("imap.web.de", "smtp.web.de", 993, 587);
    }
    if (label == "mail") {
        if (lower != "mail.com") return std::nullopt;
        return hosts("imap.mail.com", "smtp.mail.com", 993, 587);
    }
    if (label == "zoho") return hosts("imap.zoho.com", "smtp.zoho.com", 993, 465);
    if (label == "aol") return hosts("imap.aol.com", "smtp.aol.com", 993, 465);
    // These labels point to the local machine on ports 1143 and 1025.
    if (contains(kProtonLabels, label)) return hosts("127.0.0.1", "127.0.0.1", 1143, 1025);
    return std::nullopt;
}

void apply_fallback_guess(StoredConfig& config) {
    std::string address(trim_space(config.email));
    std::size_t at = address.find('@');
    if (at == std::string::npos) return;
    if (config.username.empty()) config.username = address;
    if (config.display_name.empty()) config.display_name = address.substr(0, at);
    std::string domain = lower_ascii(std::string_view(address).substr(at + 1));

    // Consumer domains get a preset's hosts but always ports 993 and 587, whatever SMTP port the
    // preset table lists.
    auto consumer = [&](std::string_view imap, std::string_view smtp) {
        config.imap_host = std::string(imap);
        config.smtp_host = std::string(smtp);
        config.imap_port = 993;
        config.smtp_port = 587;
        config.imap_tls = true;
        config.smtp_tls = true;
    };
    auto known = [&](KnownProvider provider) {
        ProviderSettings preset = known_provider_preset(provider);
        consumer(preset.imap_host, preset.smtp_host);
    };
    if (contains(kGoogleDomains, domain)) return known(KnownProvider::Google);
    if (contains(kMicrosoftDomains, domain)) return known(KnownProvider::Microsoft);
    if (contains(kYahooDomains, domain)) return known(KnownProvider::Yahoo);
    if (contains(kICloudDomains, domain)) return known(KnownProvider::ICloud);
    // kProtonDomains use the local machine with ports 993 and 587, not the 1143 and 1025 that
    // preset_for_domain gives.
    if (contains(kProtonDomains, domain)) return consumer("127.0.0.1", "127.0.0.1");

    // Any other domain is guessed from its name: "example.org" gives "imap.example.org" and
    // "smtp.example.org" on ports 993 and 465.
    config.imap_host = "imap." + domain;
    config.smtp_host = "smtp." + domain;
    config.imap_port = 993;
    config.smtp_port = 465;
    config.imap_tls = true;
    config.smtp_tls = true;
}

}  // namespace mail::accounts
