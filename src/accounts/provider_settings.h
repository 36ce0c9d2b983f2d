#pragma once
// What presets, autoconfig documents and the fallback guess tell about an address's servers.
#include <cstdint>
#include <optional>
#include <string>

namespace mail::accounts {

struct ProviderSettings {
    std::string imap_host;
    std::string smtp_host;
    std::optional<std::string> display_name;  // only autoconfig documents name the provider
    std::uint16_t imap_port = 0;
    std::uint16_t smtp_port = 0;
    bool imap_tls = true;
    bool smtp_tls = true;
    bool oauth = false;  // the provider signs in with OAuth

    friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};

}  // namespace mail::accounts
