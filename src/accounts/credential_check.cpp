/*
 * Verifies an account's settings before they are saved by logging in to its IMAP server and
 * opening an authenticated SMTP connection, each bounded by the options' time limit, poll step and
 * a cancel flag. verify_account checks the settings' own problems first, then runs the IMAP check
 * and then the SMTP check. Credentials come either from the password entered or from an OAuth
 * token read from a newly opened vault. PendingVerification runs a verifier on a detached thread
 * that sends its Status over a channel; the holder polls the receiver and sets the cancel flag
 * when it is dropped or overwritten.
 */
#include "accounts/credential_check.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "accounts/config_validation.h"
#include "core/connection_errors.h"
#include "core/text_case.h"
#include "engine/oauth_refresh.h"
#include "engine/smtp_client.h"
#include "platform/services/net.h"

namespace mail::accounts {

namespace {

Error prefixed(std::string_view prefix, std::string_view text) {
    return make_error(std::string(prefix) + std::string(text));
}

// The flag is copied into the bounds; start relies on copies of a CancelFlag sharing one state,
// because the holder cancels its own copy while the thread reads another.
engine::CheckBounds bounds_of(const VerificationOptions& options, const CancelFlag& cancel) {
    engine::CheckBounds bounds;
    bounds.limit = options.limit;
    bounds.poll = options.poll;
    bounds.cancel = cancel;
    return bounds;
}

Status imap_check(const StoredConfig& config, const CancelFlag& cancel, const VerificationOptions& options) {
    // The host is trimmed once, so the blank test and the failure text both see the same name;
    // vault and TLS setup failures carry the IMAP prefix and are reported before any connection is
    // tried.
    const std::string host(trim_white_space(config.imap_host));
    if (host.empty()) return prefixed(kImapCheckPrefix, "no IMAP host");
    auto credentials = resolve_verification_credentials(config, options.open_vault);
    if (!credentials) return prefixed(kImapCheckPrefix, credentials.error_text());
    auto tls = net::client_config();
    if (!tls) return prefixed(kImapCheckPrefix, friendly_connection_error(tls.error(), host));
    const engine::CheckResult result = engine::check_imap_login(config, *credentials, std::move(*tls),
                                                                bounds_of(options, cancel), options.imap_starttls_port);
    // A timeout, a cancellation or a failed login becomes one prefixed line; a successful check
    // gives nothing, and the function returns success.
    if (auto failure = check_failure_text(AccountCheck::Imap, result, host)) return make_error(std::move(*failure));
    return {};
}

Status smtp_check(const StoredConfig& config, const CancelFlag& cancel, const VerificationOptions& options) {
    // The engine derives the server's host and port from the settings and the implicit-TLS port;
    // its host, not the raw field, is the one the failure text names.
    auto server = engine::smtp_server(config, options.smtp_implicit_tls_port);
    if (!server) return prefixed(kSmtpCheckPrefix, server.error_text());
    auto credentials = resolve_verification_credentials(config, options.open_vault);
    if (!credentials) return prefixed(kSmtpCheckPrefix, credentials.error_text());
    const engine::CheckResult result =
        engine::smtp_connection_test(*server, *credentials, bounds_of(options, cancel));
    if (auto failure = check_failure_text(AccountCheck::Smtp, result, server->host))
        return make_error(std::move(*failure));
    return {};
}

void name_this_thread(const char* name) {
    // Linux keeps at most 15 bytes of a thread name and refuses longer ones outright.
    const std::string cut = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace

Result<engine::Credentials> resolve_verification_credentials(
    const StoredConfig& config, const std::function<Result<services::SecretVault>()>& open_vault) {
    // Password accounts never open the vault, and an empty password fails here instead of at the
    // server. OAuth accounts open the vault on every call and look the secret up by the address.
    std::string login = engine::login_name(config);
    if (config.auth == AuthMethod::Password) {
        if (config.password.empty()) return make_error("enter a password to verify the account");
        return engine::Credentials(engine::PasswordCredentials{std::move(login), config.password});
    }
    auto vault = open_vault();
    if (!vault) return vault.error();
    std::optional<services::Secret> secret = vault->get(config.email);
    if (!secret) return make_error("sign in first \u2014 no OAuth token stored yet");
    // A secret without a token and a token that does not read as OAuth tokens both give the same
    // "not an OAuth token" error.
    std::optional<engine::OAuthTokens> tokens = secret->token ? engine::tokens_from_json(*secret->token) : std::nullopt;
    if (!tokens) return make_error("stored credential is not an OAuth token");
    if (tokens->access_token.empty()) return make_error("stored OAuth token is empty; sign in again");
    return engine::Credentials(engine::OAuthCredentials{std::move(login), tokens->access_token});
}

std::optional<std::string> check_failure_text(AccountCheck check, const engine::CheckResult& result,
                                              std::string_view host) {
    const std::string_view prefix = check == AccountCheck::Imap ? kImapCheckPrefix : kSmtpCheckPrefix;
    // Timeouts and cancellations take precedence over any status the engine recorded; only a
    // finished check looks at the status.
    switch (result.end) {
        case engine::CheckEnd::TimedOut: return std::string(prefix) + std::string(kVerificationTimedOut);
        case engine::CheckEnd::Cancelled: return std::string(prefix) + std::string(kVerificationCancelled);
        case engine::CheckEnd::Finished: break;
    }
    if (result.status) return std::nullopt;
    // The IMAP error text is used as it stands, while the SMTP error is rewritten with the host.
    if (check == AccountCheck::Imap) return std::string(prefix) + result.status.error_text();
    return std::string(prefix) + friendly_connection_error(result.status.error(), host);
}

Status verify_account(const StoredConfig& config, const CancelFlag& cancel, const VerificationOptions& options) {
    // A flag already set before anything runs gives the bare cancelled text, with no check prefix.
    if (cancel.is_cancelled()) return make_error(std::string(kVerificationCancelled));
    // Only the first problem is shown: an address without "@" together with a blank IMAP host
    // reports just "Enter a valid email address".
    if (auto problems = validate_config(config); !problems.empty()) return make_error(problems.front().message);
    MAIL_TRY(imap_check(config, cancel, options));
    MAIL_TRY(smtp_check(config, cancel, options));
    return {};
}

Result<PendingVerification> PendingVerification::start(StoredConfig config, VerificationOptions options) {
    // The options are moved into the verifier, so the thread holds its own copy, vault opener
    // included.
    return start(std::move(config), [options = std::move(options)](const StoredConfig& c, const CancelFlag& cancel) {
        return verify_account(c, cancel, options);
    });
}

Result<PendingVerification> PendingVerification::start(StoredConfig config, Verifier verifier) {
    // The holder keeps this flag and the receiver; the thread gets a copy of the flag, the sender
    // and the settings.
    CancelFlag cancel;
    auto [sender, receiver] = make_channel<Status>();
    try {
        // std::thread throws std::system_error when no thread can be created, and that is turned
        // into a start failure below.
        std::thread([config, cancel, sender = std::move(sender), verifier = std::move(verifier)]() mutable {
            name_this_thread("mail-account-validation");
            // An outcome that cannot be had leaves the channel without one; the sheet says so.
            try {
                Status outcome = verifier(config, cancel);
                sender.send(std::move(outcome));
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        return make_error(std::string(kVerificationStartFailed) + e.what());
    }
    // config was captured by copy in the thread's lambda, so it is still whole here for the holder
    // to keep.
    return PendingVerification(std::move(config), std::move(cancel), std::move(receiver));
}

// The moved-from object gives up ownership, so only one of the two sets the flag when destroyed;
// cancel_ is copied, so both still refer to the same flag.
PendingVerification::PendingVerification(PendingVerification&& other) noexcept
    : config_(std::move(other.config_)),
      cancel_(other.cancel_),
      outcome_(std::move(other.outcome_)),
      answered_(other.answered_),
      owner_(std::exchange(other.owner_, false)) {}

PendingVerification& PendingVerification::operator=(PendingVerification&& other) noexcept {
    if (this == &other) return *this;
    // The run being replaced is cancelled first, just as the destructor would have done.
    if (owner_) cancel_.cancel();
    config_ = std::move(other.config_);
    cancel_ = other.cancel_;
    outcome_ = std::move(other.outcome_);
    answered_ = other.answered_;
    owner_ = std::exchange(other.owner_, false);
    return *this;
}

PendingVerification::~PendingVerification() {
    if (owner_) cancel_.cancel();
}

std::optional<Status> PendingVerification::poll() {
    // A moved-from holder, or one that has already given its outcome, reports nothing more.
    if (answered_ || !owner_) return std::nullopt;
    if (auto outcome = outcome_.try_recv()) {
        answered_ = true;
        return std::move(*outcome);
    }
    // An empty channel that is still open means the thread is still running; a closed and empty
    // one means it ended without sending.
    if (!outcome_.is_closed()) return std::nullopt;
    answered_ = true;
    return make_error(std::string(kVerificationVanished));
}

}  // namespace mail::accounts
