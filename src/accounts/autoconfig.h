#pragma once
// Reading autoconfig ("config-v1.1") documents: a plain text scanner, not an XML parser. The
// documents come from arbitrary web servers, so any bytes are read without harm and in time
// linear in their size.
#include <cstddef>
#include <optional>
#include <string_view>

#include "accounts/provider_settings.h"

namespace mail::accounts {

// Larger documents are not read at all.
inline constexpr std::size_t kMaxAutoconfigBytes = 1u << 20;

// The first IMAP incoming server and the first SMTP outgoing server, when both are present and
// name a host; POP3-only documents give nothing. Host names that could not be a server's name
// (spaces, control characters, markup) count as missing.
std::optional<ProviderSettings> read_autoconfig(std::string_view document);

}  // namespace mail::accounts
