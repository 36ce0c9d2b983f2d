#pragma once
// Provider discovery: autoconfig documents at the domain's own hosts and in the public provider
// database, then the domain's mail exchangers through DNS-over-HTTPS, matched against the known
// providers. Every failure is silent and only leads to the next step; the caller applies the
// fallback guess when nothing is found.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/provider_settings.h"
#include "platform/base/channel.h"
#include "platform/base/result.h"

namespace mail::accounts {

// Set to a base such as "http://127.0.0.1:8080", every discovery request goes to
// BASE/HOST/PATH instead of https://HOST/PATH (for tests).
inline constexpr const char* kDiscoveryBaseVariable = "VARO_MAIL_DISCOVERY_BASE";

struct DiscoveryOptions {
    std::chrono::milliseconds per_request{8000};
    std::chrono::milliseconds total{30000};
    std::string base;  // empty: the public hosts over https

    // The defaults, with the base taken from the environment variable above.
    static DiscoveryOptions from_environment();
};

struct MxRecord {
    std::uint16_t preference = 0;
    std::string host;
    friend bool operator==(const MxRecord&, const MxRecord&) = default;
};

// The MX records of a DNS-over-HTTPS JSON answer, in answer order; anything unreadable gives
// none, and an entry whose preference does not parse is dropped.
std::vector<MxRecord> read_mx_answer(std::string_view body);

// The three autoconfig candidates in the order they are tried; none when the address has no at
// sign or its domain could not be a host name (so nothing typed can reshape the URLs).
std::vector<std::string> autoconfig_urls(std::string_view address, const DiscoveryOptions& options);
// The MX queries of the two resolvers, in order.
std::vector<std::string> mx_query_urls(std::string_view domain, const DiscoveryOptions& options);

// Blocking, one request at a time: 8 s per request and 30 s in all by default, and nothing
// found within 50 ms of `cancel` being set.
std::optional<ProviderSettings> discover(std::string_view address, const CancelFlag& cancel,
                                         const DiscoveryOptions& options = DiscoveryOptions::from_environment());

// What a run does on its thread; the real search is `discover`.
using DiscoverySearch = std::function<std::optional<ProviderSettings>(const std::string& address, const CancelFlag&)>;

// One discovery on its own "mail-provider-discovery" thread, which owns copies of what it needs.
// Dropping it cancels the run (the thread then ends by itself).
class PendingDiscovery {
public:
    struct Outcome {
        std::optional<ProviderSettings> settings;  // none: nothing found
        bool vanished = false;                     // the thread ended without a result
    };

    // Fails only when the thread cannot be started, with the system's reason.
    static Result<PendingDiscovery> start(std::string address,
                                          DiscoveryOptions options = DiscoveryOptions::from_environment());
    // A search that throws ends its thread without a result: the run has then vanished.
    static Result<PendingDiscovery> start(std::string address, DiscoverySearch search);

    PendingDiscovery(PendingDiscovery&&) noexcept;
    PendingDiscovery& operator=(PendingDiscovery&&) noexcept;  // cancels the run it replaces
    ~PendingDiscovery();

    // Without waiting: nothing while the run goes on, then its outcome once.
    std::optional<Outcome> poll();
    void cancel();
    const std::string& address() const;

private:
    struct State;
    explicit PendingDiscovery(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace mail::accounts
