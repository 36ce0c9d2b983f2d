#pragma once
// The account setup form: its eight inputs, TLS flags and sign-in method, the config it stands
// for, its problems, focus order, address handling with presets and discovery, and the check
// of the settings before they are saved. Drawing and key routing belong to the window's layer;
// this is the state and rules alone. UI thread only.
//
// The check of the settings against the servers, and provider discovery, run elsewhere: the
// form starts them through the starters it is given and polls what they hand back, without
// waiting, on every synchronisation of the window.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/config_validation.h"
#include "accounts/discovery.h"
#include "accounts/provider_settings.h"
#include "core/engine_request.h"
#include "core/stored_config.h"
#include "platform/base/result.h"

namespace mail::accounts {

enum class SetupField : std::uint8_t { DisplayName, Email, Username, Password, ImapHost, ImapPort, SmtpHost, SmtpPort };
inline constexpr std::size_t kSetupFieldCount = 8;

// Trimmed, an optional leading "+", unsigned decimal up to 65535; else `fallback`.
std::uint16_t parse_port(std::string_view text, std::uint16_t fallback);
// Servers, ports and TLS flags from the record; OAuth when it says so (never back to password);
// its display name only into a blank one.
void apply_provider_settings(StoredConfig& config, const ProviderSettings& settings);
// Google and Microsoft sign in with OAuth; none for any other domain. The engine's rule, which
// token refresh follows too.
std::optional<OAuthProvider> oauth_provider_for_domain(std::string_view domain);

// Pressing "Sign in with": the address and its provider, or the text saying why it cannot start.
// An empty address is told apart from one at another provider, so the user learns what is missing.
struct OAuthSignInStart {
    std::string address;  // trimmed
    std::optional<OAuthProvider> provider;
    std::optional<std::string> status;  // for the status line
};
OAuthSignInStart oauth_sign_in_start(std::string_view address_text);

// A check of the settings against the servers, running on its own thread.
class VerificationRun {
public:
    struct Outcome {
        bool ok = false;
        std::string message;  // why it failed
    };
    virtual ~VerificationRun() = default;
    // Without waiting: nothing while the check runs, then its outcome once. A check whose
    // thread ended without one answers with the failure that says so.
    virtual std::optional<Outcome> poll() = 0;
    // Sets the cancel flag; the outcome is never read after this.
    virtual void cancel() = 0;
};
// Starts a check of a copy of the config; fails only when its thread cannot be started.
using StartVerification = std::function<Result<std::unique_ptr<VerificationRun>>(const StoredConfig&)>;
// The real check, IMAP then SMTP, on its "mail-account-validation" thread.
StartVerification thread_verification();

// Provider discovery for one address, running on its own thread.
class DiscoveryRun {
public:
    struct Outcome {
        std::optional<ProviderSettings> settings;  // none: nothing found
        bool vanished = false;                     // the thread ended without a result
    };
    virtual ~DiscoveryRun() = default;
    virtual std::optional<Outcome> poll() = 0;
    virtual void cancel() = 0;
};
using StartDiscovery = std::function<Result<std::unique_ptr<DiscoveryRun>>(const std::string& address)>;
// The real discovery, on its "mail-provider-discovery" thread.
StartDiscovery thread_discovery();
// The same thread running another search.
StartDiscovery thread_discovery(DiscoverySearch search);

class SetupForm {
public:
    SetupForm(StartVerification verify, StartDiscovery discover);
    ~SetupForm();
    void set_verification(StartVerification verify) { verify_ = std::move(verify); }

    // Opening either way drops what is pending. An edit of an index the caller has no account
    // for opens with the new-account values and stays in edit mode.
    void open_add();
    void open_edit(std::size_t index, const StoredConfig* config);
    // Drops what is pending, clears the error line and the focus.
    void close();
    bool is_open() const { return open_; }
    std::optional<std::size_t> editing() const { return editing_; }

    const std::string& text(SetupField field) const { return inputs_[index(field)]; }
    bool imap_tls() const { return imap_tls_; }
    bool smtp_tls() const { return smtp_tls_; }
    AuthMethod method() const { return method_; }
    std::optional<OAuthProvider> oauth_provider() const { return oauth_provider_; }
    std::optional<SetupField> focus() const { return focus_; }
    const std::optional<std::string>& error() const { return error_; }
    bool verifying() const { return verification_ != nullptr; }
    bool discovering() const { return discovery_ != nullptr; }
    // The primary button's key: verifying, else finding the provider, else save.
    std::string_view primary_label_key() const;

    // The inputs in focus order: the password input only with password sign-in.
    std::vector<SetupField> focus_order() const;
    bool field_present(SetupField field) const;
    // Moves the focus to `field`; leaving the address runs address handling with discovery.
    void focus_field(SetupField field);
    // Tab and Shift+Tab, wrapping at both ends.
    void focus_next();
    void focus_previous();
    // Enter: the next input, or save and verify on the last one. True when it started the save.
    bool enter();

    // Typed text replaces the input's text; into the address it runs address handling without
    // discovery. A semantic action sets the text with `from_action`, which lets the address
    // start discovery.
    void set_text(SetupField field, std::string text, bool from_action = false);
    void set_method(AuthMethod method);
    // The port follows the flag: 993/143 for IMAP, 465/587 for SMTP, over any custom port.
    void toggle_imap_tls();
    void toggle_smtp_tls();

    StoredConfig config() const;
    std::vector<ConfigProblem> problems() const { return validate_config(config()); }
    // Whether the input is drawn in the error style: the address, user name and hosts, when
    // not empty and named by a problem.
    bool marked(SetupField field) const;

    // Presets fill the servers at once; `allow_discovery` starts discovery for an address no
    // preset knows.
    void handle_address(bool allow_discovery);

    // Save & verify: nothing while a check is pending or discovery is still looking; else the
    // first problem, or the check started through the starter.
    void save_and_verify();

    // Takes a finished check or discovery without waiting. A config that was verified and is
    // still what the form holds is handed back for the window to save.
    std::optional<StoredConfig> poll();

    // What the window's status line should say, once.
    std::optional<std::string> take_status() { return std::exchange(status_, std::nullopt); }
    // Finishing a verified config failed (persisting): the form stays as it was.
    void fail_finish(std::string message);
    // Shows a message on the sheet's error line alone.
    void set_error(std::string message) { error_ = std::move(message); }
    void clear_error() { error_.reset(); }

private:
    static std::size_t index(SetupField field) { return static_cast<std::size_t>(field); }
    std::string& input(SetupField field) { return inputs_[index(field)]; }
    void load(const StoredConfig& config);
    // An input the form may fill: blank, or still holding what the form last put there, so a
    // value filled from "jo@fastmail" follows the address on to "jo@fastmail.com".
    bool fillable(SetupField field) const;
    void fill(SetupField field, std::string value);
    void drop_pending();
    void fail(std::string message);

    StartVerification verify_;
    StartDiscovery discover_;
    bool open_ = false;
    std::optional<std::size_t> editing_;
    std::array<std::string, kSetupFieldCount> inputs_;
    std::array<std::optional<std::string>, kSetupFieldCount> filled_;
    bool imap_tls_ = true;
    bool smtp_tls_ = true;
    AuthMethod method_ = AuthMethod::Password;
    std::optional<OAuthProvider> oauth_provider_;
    std::optional<SetupField> focus_;
    std::optional<std::string> error_;
    std::optional<std::string> status_;

    std::unique_ptr<VerificationRun> verification_;
    std::optional<std::size_t> verification_editing_;
    StoredConfig verified_config_;

    std::unique_ptr<DiscoveryRun> discovery_;
    std::optional<std::size_t> discovery_editing_;
    StoredConfig discovery_snapshot_;
    std::string discovery_address_;
    // The address discovery last ended for: pressing Save again after it checks the settings
    // instead of looking the same address up once more.
    std::string discovered_address_;
};

}  // namespace mail::accounts
