#pragma once
// Proving an account's settings before they are saved: a login to the IMAP server and an
// authenticated SMTP connection, with the settings and secret just entered. Each check has a
// time limit of its own and ends soon after the cancel flag is set. The setup sheet starts a
// verification on its own thread and polls for the outcome without waiting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/stored_config.h"
#include "engine/credentials.h"
#include "engine/login_check.h"
#include "platform/base/channel.h"
#include "platform/base/result.h"
#include "platform/services/secret_vault.h"

namespace mail::accounts {

inline constexpr std::string_view kImapCheckPrefix = "IMAP login failed: ";
inline constexpr std::string_view kSmtpCheckPrefix = "SMTP handshake failed: ";
inline constexpr std::string_view kVerificationCancelled = "Account verification cancelled";
inline constexpr std::string_view kVerificationTimedOut = "Account verification timed out";
inline constexpr std::string_view kVerificationVanished = "Account verification ended without a result";
inline constexpr std::string_view kVerificationStartFailed = "Couldn\u2019t start account verification: ";

struct VerificationOptions {
    // Per check, so a whole verification may take about twice as long.
    std::chrono::milliseconds limit{30000};
    std::chrono::milliseconds poll{50};
    // The ports whose TLS mode differs (STARTTLS for IMAP, implicit TLS for SMTP); tests run
    // their servers on unprivileged ones.
    std::uint16_t imap_starttls_port = 143;
    std::uint16_t smtp_implicit_tls_port = 465;
    // Read independently of the interface's and the engine's vault, at most once per check.
    std::function<Result<services::SecretVault>()> open_vault = [] { return services::SecretVault::open(); };
};

// The login name (the user name unless blank, else the address) and the secret: the password
// entered, or the OAuth access token stored for the address. The token is neither refreshed nor
// checked for age; an expired one fails at the server.
Result<engine::Credentials> resolve_verification_credentials(
    const StoredConfig& config, const std::function<Result<services::SecretVault>()>& open_vault);

enum class AccountCheck { Imap, Smtp };

// The failure text of a check that did not succeed, prefixed with the check's name; nothing
// when it succeeded. A finished SMTP check's error is made friendly here; the IMAP check's
// already is.
std::optional<std::string> check_failure_text(AccountCheck check, const engine::CheckResult& result,
                                              std::string_view host);

// Blocking: the settings' own problems, then the IMAP check, then the SMTP check. Success, or
// one line for the user saying what failed.
Status verify_account(const StoredConfig& config, const CancelFlag& cancel, const VerificationOptions& options = {});

using Verifier = std::function<Status(const StoredConfig&, const CancelFlag&)>;

// One verification running on its own thread ("mail-account-validation") with its own copy of
// the settings. Dropping it sets the cancel flag, so the thread stops early and its outcome is
// never read; the thread is never joined.
class PendingVerification {
public:
    // Fails with kVerificationStartFailed and the reason when no thread can be started.
    static Result<PendingVerification> start(StoredConfig config, VerificationOptions options = {});
    static Result<PendingVerification> start(StoredConfig config, Verifier verifier);

    PendingVerification(PendingVerification&& other) noexcept;
    PendingVerification& operator=(PendingVerification&& other) noexcept;
    ~PendingVerification();

    // Without waiting: nothing while the verification runs, then its outcome once. A thread that
    // ended without sending one gives the failure kVerificationVanished.
    std::optional<Status> poll();
    void cancel() { cancel_.cancel(); }

    // The copy being verified, to compare with the form when the outcome arrives.
    const StoredConfig& config() const { return config_; }

private:
    PendingVerification(StoredConfig config, CancelFlag cancel, Receiver<Status> outcome)
        : config_(std::move(config)), cancel_(std::move(cancel)), outcome_(std::move(outcome)) {}

    StoredConfig config_;
    CancelFlag cancel_;
    Receiver<Status> outcome_;
    bool answered_ = false;
    bool owner_ = true;  // false once moved from: the flag then belongs to the new holder
};

}  // namespace mail::accounts
