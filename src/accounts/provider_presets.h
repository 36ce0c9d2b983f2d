#pragma once
// Built-in provider presets, known providers by domain and by mail exchanger, and the guess
// used when discovery finds nothing. Pure string work: the setup sheet calls the preset lookup
// after every key typed into the address.
#include <cstdint>
#include <optional>
#include <string_view>

#include "accounts/provider_settings.h"
#include "core/stored_config.h"

namespace mail::accounts {

enum class KnownProvider : std::uint8_t { Google = 0, Microsoft = 1, Yahoo = 2, Fastmail = 3, ICloud = 4 };

// By the domain's first label (its brand), so "gmail.co.uk" is Google; Microsoft's business
// domain is also matched whole.
std::optional<KnownProvider> known_provider_for_domain(std::string_view domain);

// By a plain suffix test on the mail exchanger's host (case and trailing dots ignored).
std::optional<KnownProvider> known_provider_for_mx_host(std::string_view host);

// The known provider's settings: both TLS flags on, no display name.
ProviderSettings known_provider_preset(KnownProvider provider);

// A known provider's preset, else the further presets reached by the first label; none for
// anything else.
std::optional<ProviderSettings> preset_for_domain(std::string_view domain);

// Fills `config` from its address when discovery found nothing: the user name and display name
// when empty, and the servers of a consumer domain or "imap."/"smtp." + domain. The sign-in
// method is left alone; without an at sign nothing changes.
void apply_fallback_guess(StoredConfig& config);

}  // namespace mail::accounts
