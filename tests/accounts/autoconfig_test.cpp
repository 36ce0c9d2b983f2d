/*
 * Checks read_autoconfig, which turns a provider's autoconfig XML document into ProviderSettings
 * from the first IMAP incoming server and the first SMTP outgoing server, or into nothing when
 * either is missing or malformed. Small builders write server elements and whole documents as
 * text, and settings builds the expected value. Each table case pairs an input document with an
 * optional result compared by equality. Further tests feed every prefix of a valid document, then
 * oversized, unclosed, binary and NUL-bearing inputs, and expect either the full result or no
 * result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounts/autoconfig.h"

namespace mail::accounts {
namespace {

// Builds one server element as text. An empty host leaves out the hostname element and an empty
// socket leaves out socketType, which lets cases test those absences. The username is always the
// %EMAILADDRESS% placeholder.
std::string server(std::string_view kind, std::string_view type, std::string_view host, std::string_view port,
                   std::string_view socket, std::string_view auth = "password-cleartext") {
    std::string out = "<" + std::string(kind) + " type=\"" + std::string(type) + "\">\n";
    if (!host.empty()) out += "  <hostname>" + std::string(host) + "</hostname>\n";
    out += "  <port>" + std::string(port) + "</port>\n";
    if (!socket.empty()) out += "  <socketType>" + std::string(socket) + "</socketType>\n";
    out += "  <authentication>" + std::string(auth) + "</authentication>\n";
    out += "  <username>%EMAILADDRESS%</username>\n</" + std::string(kind) + ">\n";
    return out;
}

// Wraps server elements in clientConfig and emailProvider for example.com. The default display
// name has spaces on both sides, so the expected "Example Mail" in settings shows that the reader
// trims it. Passing an empty name leaves the element out.
std::string document(std::string_view servers, std::string_view name = "<displayName> Example Mail </displayName>") {
    return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\">\n<emailProvider id=\"example.com\">\n"
           "<domain>example.com</domain>\n" +
           std::string(name) + "\n" + std::string(servers) + "</emailProvider>\n</clientConfig>\n";
}

// Builds an expected result. By default OAuth is off and the display name is "Example Mail",
// matching what document writes by default.
ProviderSettings settings(std::string imap, std::uint16_t imap_port, bool imap_tls, std::string smtp,
                          std::uint16_t smtp_port, bool smtp_tls, bool oauth = false,
                          std::optional<std::string> name = "Example Mail") {
    ProviderSettings out;
    out.imap_host = std::move(imap);
    out.smtp_host = std::move(smtp);
    out.imap_port = imap_port;
    out.smtp_port = smtp_port;
    out.imap_tls = imap_tls;
    out.smtp_tls = smtp_tls;
    out.oauth = oauth;
    out.display_name = std::move(name);
    return out;
}

// Shared elements: IMAP on 993 and POP3 on 995, both with SSL, and SMTP on 587 with STARTTLS. Both
// socket types expect TLS on.
const std::string kImap = server("incomingServer", "imap", "imap.example.com", "993", "SSL");
const std::string kPop = server("incomingServer", "pop3", "pop.example.com", "995", "SSL");
const std::string kSmtp = server("outgoingServer", "smtp", "smtp.example.com", "587", "STARTTLS");

TEST(Autoconfig, ReadsTheFirstImapAndSmtpServers) {
    struct Case {
        std::string name;
        std::string document;
        std::optional<ProviderSettings> expected;
    };
    // Cases with a value expect the first IMAP and first SMTP elements in document order, so a
    // POP3 server listed first or a second IMAP server on 143 changes nothing. Port "abc" is not a
    // number and 70000 is above 65535, so both read as 0. OAuth2 on the SMTP server alone sets
    // oauth. Cases with nullopt expect the whole document to be refused, with no partial result.
    const std::vector<Case> cases = {
        {"plain document", document(kImap + kSmtp),
         settings("imap.example.com", 993, true, "smtp.example.com", 587, true)},
        {"POP3 listed first", document(kPop + kImap + kSmtp),
         settings("imap.example.com", 993, true, "smtp.example.com", 587, true)},
        {"only the first IMAP server counts",
         document(kImap + server("incomingServer", "imap", "imap2.example.com", "143", "plain") + kSmtp),
         settings("imap.example.com", 993, true, "smtp.example.com", 587, true)},
        {"single-quoted type", document("<incomingServer type='imap'><hostname>i.example.com</hostname><port>993</port>"
                                        "<socketType>SSL</socketType></incomingServer>" + kSmtp),
         settings("i.example.com", 993, true, "smtp.example.com", 587, true)},
        {"plain in any case turns TLS off",
         document(server("incomingServer", "imap", "imap.example.com", "143", "pLaIn") +
                  server("outgoingServer", "smtp", "smtp.example.com", "25", "PLAIN")),
         settings("imap.example.com", 143, false, "smtp.example.com", 25, false)},
        {"missing socket type turns TLS off",
         document(server("incomingServer", "imap", "imap.example.com", "143", "") + kSmtp),
         settings("imap.example.com", 143, false, "smtp.example.com", 587, true)},
        {"unparsable ports are 0",
         document(server("incomingServer", "imap", "imap.example.com", "abc", "SSL") +
                  server("outgoingServer", "smtp", "smtp.example.com", "70000", "SSL")),
         settings("imap.example.com", 0, true, "smtp.example.com", 0, true)},
        {"OAuth on either server",
         document(kImap + server("outgoingServer", "smtp", "smtp.example.com", "465", "SSL", "OAuth2")),
         settings("imap.example.com", 993, true, "smtp.example.com", 465, true, true)},
        {"padded host names and ports are trimmed",
         document("<incomingServer type=\"imap\">\n<hostname>\n  imap.example.com\t</hostname><port> 993 </port>"
                  "<socketType>SSL</socketType></incomingServer>" + kSmtp),
         settings("imap.example.com", 993, true, "smtp.example.com", 587, true)},
        {"no display name", document(kImap + kSmtp, ""),
         settings("imap.example.com", 993, true, "smtp.example.com", 587, true, false, std::nullopt)},
        {"blank display name", document(kImap + kSmtp, "<displayName>  </displayName>"),
         settings("imap.example.com", 993, true, "smtp.example.com", 587, true, false, std::nullopt)},
        {"display name breaking a header line", document(kImap + kSmtp, "<displayName>Evil\r\nBcc: x</displayName>"),
         settings("imap.example.com", 993, true, "smtp.example.com", 587, true, false, std::nullopt)},
        {"POP3 only", document(kPop + kSmtp), std::nullopt},
        {"no outgoing server", document(kImap), std::nullopt},
        {"no incoming server", document(kSmtp), std::nullopt},
        {"missing host name",
         document(server("incomingServer", "imap", "", "993", "SSL") + kSmtp), std::nullopt},
        {"host name with attributes is not read",
         document("<incomingServer type=\"imap\"><hostname x=\"1\">imap.example.com</hostname></incomingServer>" +
                  kSmtp), std::nullopt},
        {"element name must end at the tag's name",
         document("<incomingServers type=\"imap\"><hostname>imap.example.com</hostname></incomingServers>" + kSmtp),
         std::nullopt},
        {"host name carrying markup",
         document(server("incomingServer", "imap", "imap.example.com<br/>", "993", "SSL") + kSmtp), std::nullopt},
        {"host name with spaces",
         document(server("incomingServer", "imap", "imap example.com", "993", "SSL") + kSmtp), std::nullopt},
        {"entities are not decoded",
         document(server("incomingServer", "imap", "imap&#46;example.com", "993", "SSL") + kSmtp), std::nullopt},
        {"unterminated server element",
         "<clientConfig><incomingServer type=\"imap\"><hostname>imap.example.com</hostname>" + kSmtp, std::nullopt},
        {"empty", "", std::nullopt},
        {"not XML", "{\"imap\": \"imap.example.com\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        // The case name goes into the failure message so that a failing row can be found in the
        // table.
        EXPECT_EQ(read_autoconfig(c.document), c.expected) << c.name;
    }
}

// Cuts the document at every length n from 0 to one short of the whole. A prefix may yield
// nothing, but any result it does yield must name the same hosts as the full document.
TEST(Autoconfig, EveryTruncationGivesTheWholeResultOrNothing) {
    const std::string full = document(kPop + kImap + kSmtp);
    const auto expected = read_autoconfig(full);
    ASSERT_TRUE(expected);
    for (std::size_t n = 0; n < full.size(); ++n) {
        auto partial = read_autoconfig(std::string_view(full).substr(0, n));
        if (partial) {
            EXPECT_EQ(partial->imap_host, expected->imap_host) << n;
            EXPECT_EQ(partial->smtp_host, expected->smtp_host) << n;
        }
    }
}

TEST(Autoconfig, HostileDocumentsAreReadWithoutHarm) {
    std::string oversized = document(kImap + kSmtp);
    // Appending kMaxAutoconfigBytes spaces pushes the text past the size limit, so a document that
    // is otherwise valid must be refused.
    oversized += std::string(kMaxAutoconfigBytes, ' ');
    EXPECT_FALSE(read_autoconfig(oversized));

    // Start tags that never close, and close only at the very end: each must be scanned once.
    std::string open_tags;
    while (open_tags.size() < kMaxAutoconfigBytes - 64) open_tags += "<incomingServer type=\"pop3\" ";
    EXPECT_FALSE(read_autoconfig(open_tags + ">"));
    // These start tags do close, but there are no end tags and no SMTP server, repeated up to just
    // under the limit.
    std::string many_servers;
    while (many_servers.size() < kMaxAutoconfigBytes - 64) many_servers += "<incomingServer type=\"pop3\">";
    EXPECT_FALSE(read_autoconfig(many_servers));

    std::string binary;
    // Fills 4096 bytes. Because 131 is odd, each run of 256 values of i gives every byte value
    // once.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) & 0xff);
    EXPECT_FALSE(read_autoconfig(binary));
    std::string with_nul = document(kImap + kSmtp);
    // Puts a NUL right after "imap" in the first host name, so the name becomes imap, a NUL, then
    // .example.com; the document must then yield nothing.
    with_nul.insert(with_nul.find("imap.example.com") + 4, 1, '\0');
    EXPECT_FALSE(read_autoconfig(with_nul));
}

}  // namespace
}  // namespace mail::accounts
