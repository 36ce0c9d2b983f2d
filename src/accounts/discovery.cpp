/*
 * Finds server settings for an address by trying, one request at a time, the domain's autoconfig
 * documents, then the public provider database, then a built-in preset for the domain, and finally
 * the domain's MX records from two DNS-over-HTTPS resolvers, matched against known provider
 * suffixes. A Run bundles the HTTP client, the cancel flag and one overall deadline. Each GET
 * waits in short slices, so a cancel or the deadline ends the whole search within one slice. A
 * failed fetch or an unreadable answer only moves on to the next candidate. PendingDiscovery runs
 * the search on a detached thread and hands back its result over a channel that the holder polls.
 */
#include "accounts/discovery.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "accounts/autoconfig.h"
#include "accounts/provider_presets.h"
#include "platform/json/strict_json.h"
#include "platform/services/net.h"

namespace mail::accounts {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kProviderDatabaseHost = "autoconfig.thunderbird.net";
constexpr std::string_view kFirstResolverHost = "dns.google";
constexpr std::string_view kSecondResolverHost = "cloudflare-dns.com";
// 253 is the longest a DNS domain name can be in text form.
constexpr std::size_t kMaxDomainLength = 253;
// The longest single wait for a reply, so a cancel or the deadline is noticed within about this
// time.
constexpr auto kCancelPoll = 50ms;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Letters, digits, hyphens and dots, plus the bytes of international names: nothing that
// could end the host part of a URL or start its path, query or fragment.
bool usable_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > kMaxDomainLength) return false;
    for (char c : domain) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass so that UTF-8 names are accepted, while "@", "/", ":", "?"
        // and "#" all fail; for example, "example.org/x" is refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || byte >= 0x80;
        if (!ok) return false;
    }
    return true;
}

// Percent-encodes all but the unreserved characters, so an at sign becomes "%40" and nothing
// in an address ("+", "&", "#") changes the meaning of the query.
std::string encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            // High nibble first, then low nibble: "@" (0x40) becomes "%40" and "+" (0x2B) becomes
            // "%2B".
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

std::string url(const DiscoveryOptions& options, std::string_view host, std::string_view path) {
    if (options.base.empty()) return "https://" + std::string(host) + std::string(path);
    return options.base + "/" + encode_component(host) + std::string(path);
}

// Body means a 2xx reply's body was stored; Skip means this candidate failed and the next is
// tried; Stop means the search was cancelled or ran out of time and must end.
enum class Fetch { Body, Skip, Stop };

struct Run {
    const net::http::Client& client;
    const CancelFlag& cancel;
    // A single deadline for the whole search, shared by every request it makes.
    Clock::time_point deadline;

    bool should_stop() const { return cancel.is_cancelled() || Clock::now() >= deadline; }

    // One GET, waited for in short steps so that the cancel flag and the overall limit are seen.
    Fetch get(const std::string& address, std::vector<net::http::Header> headers, std::string& body) const {
        if (should_stop()) return Fetch::Stop;
        // Each request gets its own flag, so abandoning it never sets the caller's flag; the
        // request's flag is cancelled only when the search stops.
        CancelFlag request;
        net::http::Pending pending = client.get(address, std::move(headers), request);
        while (true) {
            if (should_stop()) {
                request.cancel();
                return Fetch::Stop;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Waits for the smaller of the time left and the poll step, but at least 1 ms: with 20
            // ms left it waits 20 ms, and with 3 s left it waits 50 ms.
            auto reply = pending.recv_for(std::clamp(left, 1ms, std::chrono::milliseconds(kCancelPoll)));
            if (!reply) {
                // Nothing arrived: a closed channel means the request ended without a reply, and
                // otherwise the loop checks the cancel flag and the deadline again.
                if (pending.is_closed()) return Fetch::Skip;
                continue;
            }
            if (!reply->ok()) return Fetch::Skip;
            // Any status outside 200–299 counts like a transport error and skips the candidate.
            if (reply->value().status < 200 || reply->value().status > 299) return Fetch::Skip;
            body = std::move(reply->value().body);
            return Fetch::Body;
        }
    }
};

std::optional<ProviderSettings> discover_with(const Run& run, std::string_view address, std::string_view domain,
                                              const DiscoveryOptions& options) {
    // One buffer is reused, and each fetch overwrites it only when it returns Body.
    std::string body;
    for (const std::string& candidate : autoconfig_urls(address, options)) {
        Fetch got = run.get(candidate, {}, body);
        if (got == Fetch::Stop) return std::nullopt;
        if (got == Fetch::Skip) continue;
        // An autoconfig document that was fetched but gives no usable IMAP and SMTP pair falls
        // through to the next candidate.
        if (auto settings = read_autoconfig(body)) return settings;
    }
    // The preset lookup needs no network, so without this check a search that was cancelled or
    // timed out could still return a preset.
    if (run.should_stop()) return std::nullopt;
    if (auto preset = preset_for_domain(domain)) return preset;

    for (const std::string& query : mx_query_urls(domain, options)) {
        Fetch got = run.get(query, {{"accept", "application/dns-json"}}, body);
        if (got == Fetch::Stop) return std::nullopt;
        if (got == Fetch::Skip) continue;
        // Records are tried lowest preference first, and stable_sort keeps answer order among
        // equal preferences. The first record that names a known provider wins; an answer that
        // matches none falls through to the second resolver.
        std::vector<MxRecord> records = read_mx_answer(body);
        std::stable_sort(records.begin(), records.end(),
                         [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
        for (const MxRecord& record : records) {
            if (auto known = known_provider_for_mx_host(record.host)) return known_provider_preset(*known);
        }
    }
    return std::nullopt;
}

}  // namespace

DiscoveryOptions DiscoveryOptions::from_environment() {
    DiscoveryOptions options;
    if (const char* base = std::getenv(kDiscoveryBaseVariable)) {
        options.base = base;
        while (!options.base.empty() && options.base.back() == '/') options.base.pop_back();
    }
    return options;
}

std::vector<MxRecord> read_mx_answer(std::string_view body) {
    std::vector<MxRecord> out;
    // Parsed without exceptions: malformed JSON comes back discarded instead of throwing.
    auto parsed = json::Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return out;
    auto answer = parsed.find("Answer");
    if (answer == parsed.end() || !answer->is_array()) return out;
    for (const auto& entry : *answer) {
        if (!entry.is_object()) continue;
        auto type = entry.find("type");
        // Only entries of integer type 15 (MX) are kept, and other record types in the same answer
        // are skipped.
        if (type == entry.end() || !type->is_number_integer() || type->get<std::int64_t>() != 15) continue;
        auto data = entry.find("data");
        if (data == entry.end() || !data->is_string()) continue;
        // data holds a preference, whitespace, then the host: "10 mx1.example.org." gives
        // preference 10 and host "mx1.example.org.", with the dot kept for the suffix matching to
        // strip.
        std::string_view text = trim(data->get_ref<const std::string&>());
        std::size_t gap = 0;
        while (gap < text.size() && !is_space(text[gap])) ++gap;
        std::string_view number = text.substr(0, gap);
        MxRecord record;
        auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), record.preference);
        // The whole first token must be a number that fits in 16 bits, so "10x" or "70000" drops
        // the entry.
        if (number.empty() || error != std::errc() || end != number.data() + number.size()) continue;
        record.host = std::string(trim(text.substr(gap)));
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<std::string> autoconfig_urls(std::string_view address, const DiscoveryOptions& options) {
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return {};
    std::string_view domain = address.substr(at + 1);
    if (!usable_domain(domain)) return {};
    std::string query = "?emailaddress=" + encode_component(address);
    std::string plain(domain);
    // In order: the autoconfig subdomain, the domain's well-known path, then the provider database
    // looked up by the domain alone.
    return {
        url(options, "autoconfig." + plain, "/mail/config-v1.1.xml" + query),
        url(options, plain, "/.well-known/autoconfig/mail/config-v1.1.xml" + query),
        url(options, kProviderDatabaseHost, "/v1.1/" + encode_component(domain)),
    };
}

std::vector<std::string> mx_query_urls(std::string_view domain, const DiscoveryOptions& options) {
    if (!usable_domain(domain)) return {};
    std::string query = "?name=" + encode_component(domain) + "&type=MX";
    return {
        url(options, kFirstResolverHost, "/resolve" + query),
        url(options, kSecondResolverHost, "/dns-query" + query),
    };
}

std::optional<ProviderSettings> discover(std::string_view address, const CancelFlag& cancel,
                                         const DiscoveryOptions& options) {
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view domain = address.substr(at + 1);
    // A flag that is already set skips building the client at all.
    if (!usable_domain(domain) || cancel.is_cancelled()) return std::nullopt;

    // Both the connect timeout and the overall timeout use per_request, and bodies are capped at
    // the size read_autoconfig accepts.
    auto client = net::http::client()
                      .user_agent(net::http::kUserAgent)
                      .timeout(options.per_request)
                      .connect_timeout(options.per_request)
                      .max_body_bytes(kMaxAutoconfigBytes)
                      .build();
    // A client that cannot be built counts as nothing found, like any other failure.
    if (!client) return std::nullopt;
    Run run{*client, cancel, Clock::now() + options.total};
    return discover_with(run, address, domain, options);
}

// Kept behind a pointer so that a moved-from holder has a null state_, which poll, cancel and
// address treat as an empty holder.
struct PendingDiscovery::State {
    std::string address;
    CancelFlag cancel;
    Receiver<std::optional<ProviderSettings>> result;
    // Set once an outcome has been returned, so poll gives it only once.
    bool done = false;
};

PendingDiscovery::PendingDiscovery(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingDiscovery::PendingDiscovery(PendingDiscovery&&) noexcept = default;

PendingDiscovery& PendingDiscovery::operator=(PendingDiscovery&& other) noexcept {
    if (this != &other) {
        // The replaced run is cancelled, not waited for; its thread ends on its own.
        if (state_) state_->cancel.cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

PendingDiscovery::~PendingDiscovery() {
    if (state_) state_->cancel.cancel();
}

Result<PendingDiscovery> PendingDiscovery::start(std::string address, DiscoveryOptions options) {
    return start(std::move(address), [options = std::move(options)](const std::string& a, const CancelFlag& cancel) {
        return discover(a, cancel, options);
    });
}

Result<PendingDiscovery> PendingDiscovery::start(std::string address, DiscoverySearch search) {
    auto state = std::make_unique<State>();
    // A copy is kept for address(), because the original string is moved into the thread.
    state->address = address;
    auto channel = make_channel<std::optional<ProviderSettings>>();
    state->result = std::move(channel.receiver);
    try {
        std::thread worker([address = std::move(address), search = std::move(search), cancel = state->cancel,
                            reply = std::move(channel.sender)] {
            // Thread names are cut to 15 bytes.
            pthread_setname_np(pthread_self(), std::string("mail-provider-discovery").substr(0, 15).c_str());
            // A search that fails outright must not end the program: the channel then closes
            // without a result, and the sheet says so.
            try {
                reply.send(search(address, cancel));
            } catch (...) {
            }
        });
        worker.detach();
    } catch (const std::system_error& e) {
        // Unlike a failed verification start, this failure is the system's reason alone, with no
        // prefix.
        return make_error(e.what());
    }
    return PendingDiscovery(std::move(state));
}

std::optional<PendingDiscovery::Outcome> PendingDiscovery::poll() {
    if (!state_ || state_->done) return std::nullopt;
    if (auto value = state_->result.try_recv()) {
        state_->done = true;
        // No settings here means the search ran and found nothing, which is not a vanished run.
        return Outcome{std::move(*value), false};
    }
    if (state_->result.is_closed()) {
        state_->done = true;
        // Closed with nothing sent: the thread ended without a result, so the run is reported as
        // vanished.
        return Outcome{std::nullopt, true};
    }
    return std::nullopt;
}

void PendingDiscovery::cancel() {
    if (state_) state_->cancel.cancel();
}

const std::string& PendingDiscovery::address() const {
    // A moved-from holder reports an empty address instead of dereferencing a null state.
    static const std::string kNone;
    return state_ ? state_->address : kNone;
}

}  // namespace mail::accounts
