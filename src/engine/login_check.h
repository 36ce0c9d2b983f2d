#pragma once
// Checks that an account's servers take its credentials, each on a runtime of its own, bounded
// in time and abandoned as soon as a cancel flag is set. Nothing here sees Asio or curl, so the
// account setup can call it from a plain thread.
#include <chrono>
#include <cstdint>

#include "core/stored_config.h"
#include "engine/credentials.h"
#include "platform/base/channel.h"
#include "platform/base/result.h"
#include "platform/services/net.h"

namespace mail::engine {

// How long a check may take and what stops it early. The flag is looked at every `poll`.
struct CheckBounds {
    std::chrono::milliseconds limit{30000};
    std::chrono::milliseconds poll{50};
    CancelFlag cancel;
};

enum class CheckEnd { Finished, TimedOut, Cancelled };

// `status` is the check's own outcome when it finished; a check that was cut short has none
// worth reading (its connection is already dropped).
struct CheckResult {
    CheckEnd end = CheckEnd::Finished;
    Status status;
};

// TCP, TLS, greeting and login as the engine opens its IMAP connections (the port alone picks
// the TLS mode, STARTTLS on `starttls_port`, implicit TLS elsewhere), then LOGOUT. Failures are
// the friendly connection error, or the engine's own plain texts for a host name that cannot be
// a TLS server name and for a server that will not encrypt.
CheckResult check_imap_login(const StoredConfig& account, const Credentials& credentials, net::TlsClientConfig tls,
                             const CheckBounds& bounds, std::uint16_t starttls_port = 143);

}  // namespace mail::engine
