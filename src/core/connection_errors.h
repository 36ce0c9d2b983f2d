#pragma once
// Low-level connection failures (name resolution, TCP, TLS, IMAP, SMTP) as one short sentence.
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace mail {

// Pure; callable from any thread. An error text that matches no known kind comes back as
// "connection failed: " followed by the text unchanged. `host`, when given, is not read as
// part of the text: a server named "imap.failover.example" is no authentication failure.
std::string friendly_connection_error(std::string_view error, std::string_view host = {});

// A failure whose kind its layer knew from the system's error code is told by that kind alone;
// any other by its text, as above.
std::string friendly_connection_error(const Error& error, std::string_view host = {});

}  // namespace mail
