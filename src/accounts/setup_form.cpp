/*
 * Runs the account setup sheet's state: the inputs and flags, focus movement, address handling,
 * and the two background jobs it starts and polls. Typing or leaving the address lowercases its
 * domain. A preset fills the servers at once; otherwise a discovery run is started, and poll()
 * later fills from its result or from the fallback guess. `filled_` remembers what the form itself
 * last wrote into each input, so later fills replace only those values and blank ones, never text
 * the user typed. save_and_verify() validates the config and starts a verification run; poll()
 * hands the config back only if the form still holds exactly what was checked. Opening, closing
 * and destroying the form cancel both runs first.
 */
#include "accounts/setup_form.h"

#include <algorithm>

#include "accounts/credential_check.h"
#include "accounts/discovery.h"
#include "accounts/provider_presets.h"
#include "core/text_case.h"
#include "engine/oauth_refresh.h"

namespace mail::accounts {

namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

// Returns a view into `text` itself. All-blank input gives an empty view; for example "  a b \n"
// gives "a b". Once `first` is found, find_last_not_of cannot return npos.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool blank(std::string_view text) { return trimmed(text).empty(); }

std::string local_part(std::string_view address) { return std::string(address.substr(0, address.find('@'))); }

// Adapts a PendingDiscovery to the DiscoveryRun interface that the form polls.
class ThreadDiscovery : public DiscoveryRun {
public:
    explicit ThreadDiscovery(PendingDiscovery pending) : pending_(std::move(pending)) {}
    std::optional<Outcome> poll() override {
        auto outcome = pending_.poll();
        if (!outcome) return std::nullopt;
        return Outcome{std::move(outcome->settings), outcome->vanished};
    }
    void cancel() override { pending_.cancel(); }

private:
    PendingDiscovery pending_;
};

// Adapts a PendingVerification: an outcome that tests true is success with an empty message;
// otherwise its error text becomes the message.
class ThreadVerification : public VerificationRun {
public:
    explicit ThreadVerification(PendingVerification pending) : pending_(std::move(pending)) {}
    std::optional<Outcome> poll() override {
        auto outcome = pending_.poll();
        if (!outcome) return std::nullopt;
        return *outcome ? Outcome{true, {}} : Outcome{false, outcome->error_text()};
    }
    void cancel() override { pending_.cancel(); }

private:
    PendingVerification pending_;
};

}  // namespace

// " +587 " gives 587. "12a", "" and "-1" give `fallback`. For "70000" the value passes 65535 at
// the fifth digit, so it gives `fallback`. The check after each digit keeps the running value
// small enough for 32 bits.
std::uint16_t parse_port(std::string_view text, std::uint16_t fallback) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return fallback;
    }
    return static_cast<std::uint16_t>(value);
}

// Hosts are copied even when empty, and the ports replace whatever the config held.
void apply_provider_settings(StoredConfig& config, const ProviderSettings& settings) {
    config.imap_host = settings.imap_host;
    config.imap_port = settings.imap_port;
    config.imap_tls = settings.imap_tls;
    config.smtp_host = settings.smtp_host;
    config.smtp_port = settings.smtp_port;
    config.smtp_tls = settings.smtp_tls;
    if (settings.oauth) config.auth = AuthMethod::OAuth;
    if (blank(config.display_name) && settings.display_name) config.display_name = *settings.display_name;
}

std::optional<OAuthProvider> oauth_provider_for_domain(std::string_view domain) {
    return engine::provider_for_domain(domain);
}

OAuthSignInStart oauth_sign_in_start(std::string_view address_text) {
    OAuthSignInStart start;
    start.address = std::string(trimmed(address_text));
    if (start.address.empty()) {
        start.status = "Enter your email address first";
        return start;
    }
    const auto at = start.address.find('@');
    if (at != std::string::npos) start.provider = oauth_provider_for_domain(to_ascii_lower(start.address.substr(at + 1)));
    if (!start.provider) start.status = "Enter a Gmail or Outlook address to sign in";
    return start;
}

namespace {

// Passes a start failure through unchanged; otherwise wraps the pending discovery in the adapter
// the form polls.
Result<std::unique_ptr<DiscoveryRun>> discovery_run(Result<PendingDiscovery> started) {
    if (!started) return started.error();
    return std::unique_ptr<DiscoveryRun>(std::make_unique<ThreadDiscovery>(std::move(started).value()));
}

}  // namespace

// Each call of the returned starter starts a new discovery thread for that address.
StartDiscovery thread_discovery() {
    return [](const std::string& address) { return discovery_run(PendingDiscovery::start(address)); };
}

StartDiscovery thread_discovery(DiscoverySearch search) {
    // The search is moved into the starter once and passed to every discovery it starts.
    return [search = std::move(search)](const std::string& address) {
        return discovery_run(PendingDiscovery::start(address, search));
    };
}

StartVerification thread_verification() {
    return [](const StoredConfig& config) -> Result<std::unique_ptr<VerificationRun>> {
        auto started = PendingVerification::start(config);
        if (!started) {
            // The form says what could not start; the reason is what is left to tell.
            std::string reason = started.error_text();
            if (reason.starts_with(kVerificationStartFailed)) reason.erase(0, kVerificationStartFailed.size());
            return make_error(std::move(reason));
        }
        return std::unique_ptr<VerificationRun>(std::make_unique<ThreadVerification>(std::move(started).value()));
    };
}

// --- the form -------------------------------------------------------------------------------

SetupForm::SetupForm(StartVerification verify, StartDiscovery discover)
    : verify_(std::move(verify)), discover_(std::move(discover)) {}

// Cancels any running check or discovery so its outcome is never read after the form is gone.
SetupForm::~SetupForm() { drop_pending(); }

// Each run is cancelled before it is released, so a thread that is still running sees the cancel
// flag.
void SetupForm::drop_pending() {
    if (verification_) verification_->cancel();
    verification_.reset();
    if (discovery_) discovery_->cancel();
    discovery_.reset();
}

// Clearing `filled_` makes every loaded value count as the user's own, so later fills only enter
// blank inputs. Clearing `discovered_address_` lets the same address be looked up again. The OAuth
// provider is derived from the address, but the method comes from the config.
void SetupForm::load(const StoredConfig& config) {
    input(SetupField::DisplayName) = config.display_name;
    input(SetupField::Email) = config.email;
    input(SetupField::Username) = config.username;
    input(SetupField::Password) = config.password;
    input(SetupField::ImapHost) = config.imap_host;
    input(SetupField::ImapPort) = std::to_string(config.imap_port);
    input(SetupField::SmtpHost) = config.smtp_host;
    input(SetupField::SmtpPort) = std::to_string(config.smtp_port);
    imap_tls_ = config.imap_tls;
    smtp_tls_ = config.smtp_tls;
    method_ = config.auth;
    const std::string_view address = trimmed(config.email);
    const auto at = address.find('@');
    oauth_provider_ =
        at == std::string_view::npos ? std::nullopt : oauth_provider_for_domain(to_ascii_lower(address.substr(at + 1)));
    error_.reset();
    filled_ = {};
    discovered_address_.clear();
    open_ = true;
    focus_ = SetupField::Email;
}

// An empty entry in `filled_` equals no string, so an input the form never filled is fillable only
// while it is blank.
bool SetupForm::fillable(SetupField field) const {
    return blank(text(field)) || filled_[index(field)] == text(field);
}

// The value is recorded before it is moved into the input, so fillable() can later tell whether
// the user has changed it.
void SetupForm::fill(SetupField field, std::string value) {
    filled_[index(field)] = value;
    input(field) = std::move(value);
}

void SetupForm::open_add() {
    drop_pending();
    editing_.reset();
    load(StoredConfig{});
}

// A null config opens the new-account values but keeps `editing_` set to `index`.
void SetupForm::open_edit(std::size_t index, const StoredConfig* config) {
    drop_pending();
    editing_ = index;
    load(config ? *config : StoredConfig{});
}

void SetupForm::close() {
    drop_pending();
    open_ = false;
    error_.reset();
    focus_.reset();
}

std::string_view SetupForm::primary_label_key() const {
    if (verifying()) return "mail-setup-verifying";
    if (discovering()) return "mail-setup-finding-provider";
    return "mail-setup-save";
}

bool SetupForm::field_present(SetupField field) const {
    return field != SetupField::Password || method_ == AuthMethod::Password;
}

// Follows the enum's order. Under OAuth the password input is skipped, leaving seven entries.
std::vector<SetupField> SetupForm::focus_order() const {
    std::vector<SetupField> order;
    for (std::size_t k = 0; k < kSetupFieldCount; ++k)
        if (field_present(static_cast<SetupField>(k))) order.push_back(static_cast<SetupField>(k));
    return order;
}

void SetupForm::focus_field(SetupField field) {
    // Computed before `focus_` changes, because handle_address must run only when the focus moves
    // from the address to another input.
    const bool leaves_address = focus_ == SetupField::Email && field != SetupField::Email;
    focus_ = field;
    if (leaves_address) handle_address(true);
}

void SetupForm::focus_next() {
    const auto order = focus_order();
    const auto at = focus_ ? std::find(order.begin(), order.end(), *focus_) : order.end();
    // With no focus, or a focus not in the order, this goes to the first input. From the last
    // input it wraps: under OAuth, SmtpPort goes to DisplayName.
    focus_field(at == order.end() || at + 1 == order.end() ? order.front() : *(at + 1));
}

void SetupForm::focus_previous() {
    const auto order = focus_order();
    const auto at = focus_ ? std::find(order.begin(), order.end(), *focus_) : order.end();
    // Mirrors focus_next: with no focus, or from the first input, this goes to the last one.
    focus_field(at == order.end() || at == order.begin() ? order.back() : *(at - 1));
}

bool SetupForm::enter() {
    // SmtpPort is always present, so it is always last. With no focus this comparison fails and
    // Enter only moves the focus.
    if (focus_ == focus_order().back()) {
        save_and_verify();
        return true;
    }
    focus_next();
    return false;
}

void SetupForm::set_text(SetupField field, std::string text, bool from_action) {
    input(field) = std::move(text);
    if (field == SetupField::Email) handle_address(from_action);
}

void SetupForm::set_method(AuthMethod method) {
    method_ = method;
    // The password input goes away under OAuth; the focus must not stay on what is not drawn.
    if (!field_present(SetupField::Password) && focus_ == SetupField::Password) focus_ = SetupField::Username;
}

// A custom port is replaced by the standard one for the new flag.
void SetupForm::toggle_imap_tls() {
    imap_tls_ = !imap_tls_;
    input(SetupField::ImapPort) = imap_tls_ ? "993" : "143";
}

void SetupForm::toggle_smtp_tls() {
    smtp_tls_ = !smtp_tls_;
    input(SetupField::SmtpPort) = smtp_tls_ ? "465" : "587";
}

// Under OAuth the password is left out of the config. A port that cannot be parsed becomes 993 or
// 465 whatever the TLS flag, so "abc" with TLS off gives 993.
StoredConfig SetupForm::config() const {
    StoredConfig c;
    c.display_name = text(SetupField::DisplayName);
    c.email = text(SetupField::Email);
    c.username = text(SetupField::Username);
    c.password = method_ == AuthMethod::Password ? text(SetupField::Password) : std::string();
    c.imap_host = text(SetupField::ImapHost);
    c.imap_port = parse_port(text(SetupField::ImapPort), 993);
    c.imap_tls = imap_tls_;
    c.smtp_host = text(SetupField::SmtpHost);
    c.smtp_port = parse_port(text(SetupField::SmtpPort), 465);
    c.smtp_tls = smtp_tls_;
    c.auth = method_;
    return c;
}

// Inputs other than these four are never marked. Each call validates the whole config again.
bool SetupForm::marked(SetupField field) const {
    std::string_view name;
    switch (field) {
        case SetupField::Email: name = "email"; break;
        case SetupField::Username: name = "username"; break;
        case SetupField::ImapHost: name = "imap_host"; break;
        case SetupField::SmtpHost: name = "smtp_host"; break;
        default: return false;
    }
    if (text(field).empty()) return false;
    const auto found = problems();
    return std::any_of(found.begin(), found.end(), [&](const ConfigProblem& p) { return p.field == name; });
}

// Trimming first keeps an address that only gained spaces from cancelling its own discovery. A
// discovery for another address is dropped even when the new text has no at sign, so its stale
// result is never applied.
void SetupForm::handle_address(bool allow_discovery) {
    const std::string address(trimmed(text(SetupField::Email)));
    if (discovery_ && discovery_address_ != address) {
        discovery_->cancel();
        discovery_.reset();
    }
    const auto at = address.find('@');
    if (at == std::string::npos) return;
    const std::string domain = to_ascii_lower(std::string_view(address).substr(at + 1));
    oauth_provider_ = oauth_provider_for_domain(domain);
    if (oauth_provider_) set_method(AuthMethod::OAuth);

    if (auto preset = preset_for_domain(domain)) {
        StoredConfig c = config();
        c.imap_port = 993;
        c.smtp_port = 465;
        c.imap_tls = c.smtp_tls = true;
        apply_provider_settings(c, *preset);
        // The host decides for the whole server: if the user typed a host, their port and TLS flag
        // stay as well.
        if (fillable(SetupField::ImapHost)) {
            fill(SetupField::ImapHost, c.imap_host);
            fill(SetupField::ImapPort, std::to_string(c.imap_port));
            imap_tls_ = c.imap_tls;
        }
        if (fillable(SetupField::SmtpHost)) {
            fill(SetupField::SmtpHost, c.smtp_host);
            fill(SetupField::SmtpPort, std::to_string(c.smtp_port));
            smtp_tls_ = c.smtp_tls;
        }
        // The user name is filled with the whole trimmed address, not just its local part.
        if (fillable(SetupField::Username)) fill(SetupField::Username, address);
        if (fillable(SetupField::DisplayName))
            fill(SetupField::DisplayName, preset->display_name ? *preset->display_name : local_part(address));
        if (preset->oauth) set_method(AuthMethod::OAuth);
        return;
    }
    // Discovery starts only when it is allowed, none is running, and this is not the address the
    // last discovery ended for.
    if (!allow_discovery || discovery_ || address == discovered_address_) return;
    // poll() compares this snapshot against the form, so port, TLS or method changes made during
    // discovery are kept.
    discovery_snapshot_ = config();
    // Without a starter the start fails, and the error line shows "not available".
    auto started = discover_ ? discover_(address) : Result<std::unique_ptr<DiscoveryRun>>(make_error("not available"));
    if (!started) {
        error_ = "Couldn\u2019t start provider discovery: " + started.error_text();
        return;
    }
    discovery_ = std::move(started).value();
    // The account and address are recorded so poll() can tell whether the result still belongs to
    // what the form shows.
    discovery_editing_ = editing_;
    discovery_address_ = address;
}

// The message goes to both the sheet's error line and the one-shot status line.
void SetupForm::fail(std::string message) {
    error_ = message;
    status_ = std::move(message);
}

void SetupForm::fail_finish(std::string message) { fail(std::move(message)); }

void SetupForm::save_and_verify() {
    if (verifying()) return;
    // May start discovery for an address no preset knows; in that case no check starts yet.
    handle_address(true);
    // The user presses again once discovery has filled in what it found.
    if (discovering()) return;
    const StoredConfig c = config();
    // Only the first problem is shown, and no check starts while any remain.
    if (auto found = validate_config(c); !found.empty()) return fail(found.front().message);
    auto started = verify_ ? verify_(c) : Result<std::unique_ptr<VerificationRun>>(make_error("not available"));
    if (!started) {
        error_ = "Couldn\u2019t start account verification: " + started.error_text();
        return;
    }
    verification_ = std::move(started).value();
    verification_editing_ = editing_;
    // A copy of what is being checked; poll() compares the form against it before handing the
    // config back.
    verified_config_ = c;
    error_.reset();
}

// Each run is released as soon as its outcome arrives, so every outcome is handled exactly once.
std::optional<StoredConfig> SetupForm::poll() {
    std::optional<StoredConfig> verified;
    if (verification_) {
        if (auto outcome = verification_->poll()) {
            verification_.reset();
            if (!open_) {
                // Dropped with the sheet.
            } else if (verification_editing_ != editing_ || config() != verified_config_) {
                fail("Account settings changed; verify them again before saving");
            } else if (!outcome->ok) {
                fail(outcome->message);
            } else {
                error_.reset();
                verified = verified_config_;
            }
        }
    }
    if (discovery_) {
        if (auto outcome = discovery_->poll()) {
            discovery_.reset();
            // Recorded for every ended discovery, including stale or vanished ones, so pressing
            // Save does not look the same address up again.
            discovered_address_ = discovery_address_;
            if (outcome->vanished) {
                error_ = "Provider discovery ended without a result; enter server details manually";
            } else if (open_ && discovery_editing_ == editing_ &&
                       trimmed(text(SetupField::Email)) == discovery_address_) {
                const StoredConfig form = config();
                StoredConfig c = form;
                if (outcome->settings) apply_provider_settings(c, *outcome->settings);
                else apply_fallback_guess(c);
                const StoredConfig& snap = discovery_snapshot_;
                // A server is filled only if its host is still fillable and its port and TLS flag
                // are unchanged since discovery began.
                if (fillable(SetupField::ImapHost) && form.imap_port == snap.imap_port &&
                    form.imap_tls == snap.imap_tls) {
                    fill(SetupField::ImapHost, c.imap_host);
                    fill(SetupField::ImapPort, std::to_string(c.imap_port));
                    imap_tls_ = c.imap_tls;
                }
                if (fillable(SetupField::SmtpHost) && form.smtp_port == snap.smtp_port &&
                    form.smtp_tls == snap.smtp_tls) {
                    fill(SetupField::SmtpHost, c.smtp_host);
                    fill(SetupField::SmtpPort, std::to_string(c.smtp_port));
                    smtp_tls_ = c.smtp_tls;
                }
                // Takes the address input's text as it stands, untrimmed.
                if (fillable(SetupField::Username)) fill(SetupField::Username, text(SetupField::Email));
                if (fillable(SetupField::DisplayName))
                    fill(SetupField::DisplayName, outcome->settings && outcome->settings->display_name
                                                      ? *outcome->settings->display_name
                                                      : local_part(discovery_address_));
                // The method changes only if the user has not changed it since discovery began.
                // `c.auth` differs from the form only when the found settings ask for OAuth.
                if (method_ == snap.auth) set_method(c.auth);
            }
        }
    }
    return verified;
}

}  // namespace mail::accounts
