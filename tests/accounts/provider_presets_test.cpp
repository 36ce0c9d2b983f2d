/*
 * Table tests for the provider presets: the preset for a domain by its first label, the known
 * provider behind an MX host name, the fixed settings of each known provider, and how
 * apply_fallback_guess fills a StoredConfig from its address. servers() builds whole expected
 * ProviderSettings so that each case compares complete values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounts/provider_presets.h"

namespace mail::accounts {
namespace {

// Fields not set here keep their ProviderSettings defaults, so each comparison also requires the
// presets to carry those defaults.
ProviderSettings servers(std::string imap, std::string smtp, std::uint16_t imap_port, std::uint16_t smtp_port,
                         bool oauth = false) {
    ProviderSettings out;
    out.imap_host = std::move(imap);
    out.smtp_host = std::move(smtp);
    out.imap_port = imap_port;
    out.smtp_port = smtp_port;
    out.oauth = oauth;
    return out;
}

const ProviderSettings kGoogle = servers("imap.gmail.com", "smtp.gmail.com", 993, 465, true);
const ProviderSettings kMicrosoft = servers("outlook.office365.com", "smtp.office365.com", 993, 587, true);
const ProviderSettings kYahoo = servers("imap.mail.yahoo.com", "smtp.mail.yahoo.com", 993, 465);
const ProviderSettings kFastmail = servers("imap.fastmail.com", "smtp.fastmail.com", 993, 465);
const ProviderSettings kICloud = servers("imap.mail.me.com", "smtp.mail.me.com", 993, 587);
const ProviderSettings kProton = servers("127.0.0.1", "127.0.0.1", 1143, 1025);

// The first label is matched whole and ignoring case, and the rest of the domain is ignored
// ("yahoo.co.jp"). Labels that only contain or extend a known name miss ("mygmail", "gmailx"), as
// does a known domain with a label in front ("sub.gmail.com"). The empty domain finds nothing.
TEST(ProviderPresets, DomainsFindTheirPresetByFirstLabel) {
    struct Case {
        std::string domain;
        std::optional<ProviderSettings> expected;
    };
    const std::vector<Case> cases = {
        {"gmail.com", kGoogle},
        {"GMail.co.uk", kGoogle},  // another top-level domain, any case
        {"googlemail.com", kGoogle},
        {"gmail", kGoogle},  // no dot: the whole domain is the first label
        {"outlook.com", kMicrosoft},
        {"hotmail.de", kMicrosoft},
        {"live.com", kMicrosoft},
        {"msn.com", kMicrosoft},
        {"office365.com", kMicrosoft},  // the business domain, matched whole
        {"yahoo.co.jp", kYahoo},
        {"ymail.com", kYahoo},
        {"rocketmail.com", kYahoo},
        {"fastmail.fm", kFastmail},
        {"icloud.com", kICloud},
        {"me.com", kICloud},
        {"mac.com", kICloud},
        {"gmx.de", servers("imap.gmx.net", "mail.gmx.net", 993, 587)},
        {"web.de", servers("imap.web.de", "smtp.web.de", 993, 587)},
        {"mail.com", servers("imap.mail.com", "smtp.mail.com", 993, 587)},
        {"zoho.eu", servers("imap.zoho.com", "smtp.zoho.com", 993, 465)},
        {"aol.com", servers("imap.aol.com", "smtp.aol.com", 993, 465)},
        {"proton.me", kProton},
        {"protonmail.ch", kProton},
        {"pm.me", kProton},
        // A "web" or "mail" first label on another domain ends the lookup with nothing.
        {"web.example.org", std::nullopt},
        {"mail.example.org", std::nullopt},
        {"mail.zoho.com", std::nullopt},
        {"example.com", std::nullopt},
        {"mygmail.com", std::nullopt},
        {"gmailx.com", std::nullopt},
        {"sub.gmail.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preset_for_domain(c.domain), c.expected) << c.domain;
    }
}

// The five KnownProvider values used by the MX lookup must each come with TLS on for both servers,
// no display name and both host names set.
TEST(ProviderPresets, EveryKnownPresetHasBothTlsFlagsAndNoDisplayName) {
    for (auto provider : {KnownProvider::Google, KnownProvider::Microsoft, KnownProvider::Yahoo,
                          KnownProvider::Fastmail, KnownProvider::ICloud}) {
        ProviderSettings preset = known_provider_preset(provider);
        EXPECT_TRUE(preset.imap_tls && preset.smtp_tls);
        EXPECT_FALSE(preset.display_name);
        EXPECT_FALSE(preset.imap_host.empty() || preset.smtp_host.empty());
    }
}

// Matching ignores case and trailing dots ("smtp.google.com.." still matches). The known name has
// to end the host at a label boundary, so "notgoogle.com" and "google.com.example.net" miss.
TEST(ProviderPresets, MailExchangersNameTheirProvider) {
    struct Case {
        std::string host;
        std::optional<KnownProvider> expected;
    };
    const std::vector<Case> cases = {
        {"aspmx.l.google.com.", KnownProvider::Google},
        {"ALT1.ASPMX.L.GOOGLE.COM", KnownProvider::Google},
        {"smtp.google.com..", KnownProvider::Google},
        {"example-com.mail.protection.outlook.com", KnownProvider::Microsoft},
        {"hotmail-com.olc.protection.outlook.com.", KnownProvider::Microsoft},
        {"mta7.am0.yahoodns.net", KnownProvider::Yahoo},
        {"in1-smtp.messagingengine.com", KnownProvider::Fastmail},
        {"mx01.mail.icloud.com.", KnownProvider::ICloud},
        {"mail.example.com", std::nullopt},
        {"notgoogle.com", std::nullopt},
        {"google.com.example.net", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(known_provider_for_mx_host(c.host), c.expected) << c.host;
    }
}

TEST(ProviderPresets, FallbackGuessFillsWhatIsMissing) {
    // TLS starts off and auth as OAuth, so each case shows the guess turning TLS on and leaving
    // auth untouched.
    auto config = [](std::string email, std::string username = "", std::string name = "") {
        StoredConfig c;
        c.email = std::move(email);
        c.username = std::move(username);
        c.display_name = std::move(name);
        c.imap_tls = false;
        c.smtp_tls = false;
        c.auth = AuthMethod::OAuth;
        return c;
    };
    // Builds the expected result: IMAP port 993 and both TLS flags on; only the SMTP port differs
    // between cases.
    auto guessed = [](StoredConfig c, std::string user, std::string name, std::string imap, std::string smtp,
                      std::uint16_t smtp_port) {
        c.username = std::move(user);
        c.display_name = std::move(name);
        c.imap_host = std::move(imap);
        c.smtp_host = std::move(smtp);
        c.imap_port = 993;
        c.smtp_port = smtp_port;
        c.imap_tls = true;
        c.smtp_tls = true;
        return c;
    };
    struct Case {
        StoredConfig before;
        StoredConfig after;
    };
    // The address is trimmed, and an empty username or display name becomes the whole address or
    // its local part, while set values ("custom", "Ann") stay. An unknown domain gets imap. and
    // smtp. plus the lowercased domain with SMTP on 465. A domain with a preset gets the preset's
    // hosts, yet SMTP 587 in every such case here. Without an '@' nothing changes.
    const std::vector<Case> cases = {
        {config("jo@Example.ORG"),
         guessed(config("jo@Example.ORG"), "jo@Example.ORG", "jo", "imap.example.org", "smtp.example.org", 465)},
        {config("ann@gmail.com", "custom", "Ann"),
         guessed(config("ann@gmail.com"), "custom", "Ann", "imap.gmail.com", "smtp.gmail.com", 587)},
        {config("x@HOTMAIL.com"),
         guessed(config("x@HOTMAIL.com"), "x@HOTMAIL.com", "x", "outlook.office365.com", "smtp.office365.com", 587)},
        {config("x@yahoo.com"),
         guessed(config("x@yahoo.com"), "x@yahoo.com", "x", "imap.mail.yahoo.com", "smtp.mail.yahoo.com", 587)},
        {config("x@me.com"), guessed(config("x@me.com"), "x@me.com", "x", "imap.mail.me.com", "smtp.mail.me.com", 587)},
        {config("x@proton.me"), guessed(config("x@proton.me"), "x@proton.me", "x", "127.0.0.1", "127.0.0.1", 587)},
        // Spaces around the address are not part of the host names.
        {config(" sp@example.net "),
         guessed(config(" sp@example.net "), "sp@example.net", "sp", "imap.example.net", "smtp.example.net", 465)},
        {config("no-at-sign"), config("no-at-sign")},
    };
    for (const Case& c : cases) {
        StoredConfig actual = c.before;
        apply_fallback_guess(actual);
        EXPECT_EQ(actual, c.after) << c.before.email;
        EXPECT_EQ(actual.auth, AuthMethod::OAuth);
    }
}

}  // namespace
}  // namespace mail::accounts
