// The setup form's rules, with scripted stand-ins for the check of the settings and for
// discovery, so every outcome and every moment can be chosen.
#include "accounts/setup_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/credentials.h"
#include "platform/services/secret_vault.h"

namespace mail::accounts {
namespace {

using F = SetupField;

// What a scripted run was asked and is to answer, shared with the test.
template <typename Outcome>
struct Script {
    // Only a successful start appends here, since a refusal returns before recording.
    std::vector<std::string> started;  // the address or e-mail of each start
    std::optional<Outcome> outcome;    // answered on the next poll once set
    bool cancelled = false;
    std::optional<std::string> refuse;  // the start fails with this
};

// poll uses exchange, so an outcome is handed out once and the next poll sees nothing until the
// test sets another.
struct ScriptedVerification : VerificationRun {
    explicit ScriptedVerification(std::shared_ptr<Script<Outcome>> s) : script(std::move(s)) {}
    std::optional<Outcome> poll() override { return std::exchange(script->outcome, std::nullopt); }
    void cancel() override { script->cancelled = true; }
    std::shared_ptr<Script<Outcome>> script;
};

// Shares its Script with the test exactly like ScriptedVerification, but for discovery outcomes.
struct ScriptedDiscovery : DiscoveryRun {
    explicit ScriptedDiscovery(std::shared_ptr<Script<Outcome>> s) : script(std::move(s)) {}
    std::optional<Outcome> poll() override { return std::exchange(script->outcome, std::nullopt); }
    void cancel() override { script->cancelled = true; }
    std::shared_ptr<Script<Outcome>> script;
};

// The form is built with two start functions. Each returns a run that shares the test's script, so
// a test steers a run by setting outcome or refuse and watches started and cancelled.
class SetupFormTest : public ::testing::Test {
protected:
    std::shared_ptr<Script<VerificationRun::Outcome>> checks = std::make_shared<Script<VerificationRun::Outcome>>();
    std::shared_ptr<Script<DiscoveryRun::Outcome>> finds = std::make_shared<Script<DiscoveryRun::Outcome>>();
    SetupForm form{
        [c = checks](const StoredConfig& config) -> Result<std::unique_ptr<VerificationRun>> {
            if (c->refuse) return make_error(*c->refuse);
            c->started.push_back(config.email);
            // Cleared on each start so that cancelled reflects only the latest run.
            c->cancelled = false;
            return std::unique_ptr<VerificationRun>(std::make_unique<ScriptedVerification>(c));
        },
        [d = finds](const std::string& address) -> Result<std::unique_ptr<DiscoveryRun>> {
            if (d->refuse) return make_error(*d->refuse);
            d->started.push_back(address);
            d->cancelled = false;
            return std::unique_ptr<DiscoveryRun>(std::make_unique<ScriptedDiscovery>(d));
        }};

    // A form that passes validation, at a domain no preset knows, once discovery found nothing.
    void fill_valid() {
        form.open_add();
        form.set_text(F::Email, "ada@example.test", true);
        // An empty Outcome means nothing was found; the next poll ends discovery, and the texts
        // set afterwards overwrite whatever the fallback guess filled.
        finds->outcome = DiscoveryRun::Outcome{};
        form.poll();
        form.set_text(F::Username, "ada");
        form.set_text(F::Password, "secret");
        form.set_text(F::ImapHost, "imap.example.test");
        form.set_text(F::SmtpHost, "smtp.example.test");
    }
};

// Surrounding white space and one leading '+' are accepted, and leading zeros are read as decimal
// ("0143" is 143). 0 parses; its range is left to validation. Anything else, including values over
// 65535 or a second '+', gives the fallback, here 7.
TEST(SetupFormRules, PortsParseAsSixteenBitDecimalsOrFallBack) {
    const struct {
        const char* text;
        std::uint16_t port;
    } cases[] = {
        {"993", 993},  {" +587 ", 587}, {"0", 0},      {"65535", 65535}, {"65536", 7},   {"abc", 7},
        {"", 7},       {"  ", 7},       {"+", 7},      {"-1", 7},        {"12a", 7},     {"99999999999999", 7},
        {"0143", 143}, {"++1", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.text, 7), c.port) << '"' << c.text << '"';
}

// Problems come in a fixed order: email, imap_host, smtp_host, username, imap_port, smtp_port.
// White space alone counts as blank, and a missing password is not a problem.
TEST(SetupFormRules, ProblemsComeInTheirOrderWithTheirTexts) {
    StoredConfig good;
    good.email = "ada@example.test";
    good.username = "ada";
    good.imap_host = "imap.example.test";
    good.smtp_host = "smtp.example.test";
    EXPECT_TRUE(validate_config(good).empty());

    StoredConfig bad;  // the new-account values with ports 0 and blank texts
    bad.email = "ada";
    bad.imap_host = "  ";
    bad.username = "\t";
    bad.imap_port = 0;
    bad.smtp_port = 0;
    EXPECT_EQ(validate_config(bad), (std::vector<ConfigProblem>{{"email", "Enter a valid email address"},
                                                              {"imap_host", "IMAP host is required"},
                                                              {"smtp_host", "SMTP host is required"},
                                                              {"username", "Username is required"},
                                                              {"imap_port", "Port must be 1-65535"},
                                                              {"smtp_port", "Port must be 1-65535"}}));
}

// Each toggle writes the standard port for the new state even over a custom one: IMAP 143 or 993,
// SMTP 587 or 465. The final state is TLS on for both.
TEST_F(SetupFormTest, TlsTogglesSetTheirPortOverACustomOne) {
    form.open_add();
    form.set_text(F::ImapPort, "1143");
    form.set_text(F::SmtpPort, "2525");
    const struct {
        bool imap;  // else SMTP
        bool tls_after;
        const char* port_after;
    } steps[] = {{true, false, "143"}, {true, true, "993"}, {false, false, "587"}, {false, true, "465"}};
    for (const auto& step : steps) {
        step.imap ? form.toggle_imap_tls() : form.toggle_smtp_tls();
        EXPECT_EQ(step.imap ? form.imap_tls() : form.smtp_tls(), step.tls_after);
        EXPECT_EQ(form.text(step.imap ? F::ImapPort : F::SmtpPort), step.port_after);
    }
    EXPECT_EQ(form.config().imap_port, 993);
    EXPECT_EQ(form.config().smtp_port, 465);
}

// The preset applies as soon as the typed domain matches. The trimmed address becomes the username
// and its local part the display name, and an OAuth preset hides the password field.
TEST_F(SetupFormTest, TypingAnAddressFillsWhatItsPresetKnowsWithoutTheNetwork) {
    const struct {
        const char* address;
        const char* imap;  // "" = left blank
        const char* smtp;
        const char* username;
        const char* display_name;
        AuthMethod method;
    } cases[] = {
        {"jo@fastmail.com", "imap.fastmail.com", "smtp.fastmail.com", "jo@fastmail.com", "jo", AuthMethod::Password},
        {" Jo.Doe@GMAIL.com ", "imap.gmail.com", "smtp.gmail.com", "Jo.Doe@GMAIL.com", "Jo.Doe", AuthMethod::OAuth},
        {"jo@example.test", "", "", "", "", AuthMethod::Password},  // no preset: nothing yet
        {"jo.example.test", "", "", "", "", AuthMethod::Password},  // no at sign
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        form.open_add();
        // Key by key, as typed.
        std::string typed;
        // typed += k returns the growing prefix, so set_text sees "j", "jo", "jo@" and so on up to
        // the full address.
        for (char k : std::string(c.address)) form.set_text(F::Email, typed += k);
        EXPECT_EQ(form.text(F::ImapHost), c.imap);
        EXPECT_EQ(form.text(F::SmtpHost), c.smtp);
        EXPECT_EQ(form.text(F::Username), c.username);
        EXPECT_EQ(form.text(F::DisplayName), c.display_name);
        EXPECT_EQ(form.method(), c.method);
        if (*c.imap) {
            EXPECT_EQ(form.text(F::ImapPort), "993");
            EXPECT_EQ(form.text(F::SmtpPort), "465");
        }
        EXPECT_EQ(form.field_present(F::Password), c.method == AuthMethod::Password);
        EXPECT_FALSE(form.discovering()) << "typing never starts discovery";
    }
    EXPECT_TRUE(finds->started.empty());
}

// The preset only fills fields that are blank or still hold what the form itself filled: the typed
// IMAP host, port, username and name survive, while the blank SMTP host is filled.
TEST_F(SetupFormTest, APresetLeavesWhatTheUserTypedAlone) {
    form.open_add();
    form.set_text(F::DisplayName, "Jo Doe");
    form.set_text(F::ImapHost, "mail.internal.test");
    form.set_text(F::ImapPort, "1993");
    form.set_text(F::Username, "jo");
    form.set_text(F::Email, "jo@fastmail.com");
    EXPECT_EQ(form.text(F::ImapHost), "mail.internal.test");
    EXPECT_EQ(form.text(F::ImapPort), "1993");
    EXPECT_EQ(form.text(F::SmtpHost), "smtp.fastmail.com") << "SMTP was blank";
    EXPECT_EQ(form.text(F::Username), "jo");
    EXPECT_EQ(form.text(F::DisplayName), "Jo Doe");

    // What the form filled follows the address; what the user changed stays.
    form.open_add();
    form.set_text(F::Email, "jo@fastmail.com");
    form.set_text(F::Username, "jo");
    // The IMAP host the form filled for the first address follows the new address, while the
    // username typed between the two stays.
    form.set_text(F::Email, "jo@gmail.com");
    EXPECT_EQ(form.text(F::ImapHost), "imap.gmail.com");
    EXPECT_EQ(form.text(F::Username), "jo");
}

// Order runs DisplayName, Email, Username, Password, ImapHost through SmtpPort and wraps both
// ways. Under OAuth, Password is skipped in both directions.
TEST_F(SetupFormTest, FocusMovesInOrderAndWrapsSkippingThePasswordUnderOAuth) {
    const struct {
        AuthMethod method;
        F from;
        bool back;
        F to;
    } cases[] = {
        {AuthMethod::Password, F::DisplayName, false, F::Email},
        {AuthMethod::Password, F::Username, false, F::Password},
        {AuthMethod::Password, F::SmtpPort, false, F::DisplayName},
        {AuthMethod::Password, F::DisplayName, true, F::SmtpPort},
        {AuthMethod::Password, F::ImapHost, true, F::Password},
        {AuthMethod::OAuth, F::Username, false, F::ImapHost},
        {AuthMethod::OAuth, F::ImapHost, true, F::Username},
    };
    for (const auto& c : cases) {
        form.open_add();
        form.set_method(c.method);
        form.focus_field(c.from);
        c.back ? form.focus_previous() : form.focus_next();
        EXPECT_EQ(form.focus(), c.to) << static_cast<int>(c.from) << (c.back ? " back" : " forward");
    }
    form.open_add();
    EXPECT_EQ(form.focus(), F::Email) << "the sheet opens on the address";
    form.focus_field(F::Password);
    // Switching to OAuth while Password has focus must move focus, since that field is no longer
    // drawn.
    form.set_method(AuthMethod::OAuth);
    EXPECT_NE(form.focus(), F::Password) << "no focus on an input that is not drawn";
}

// Typing alone starts nothing; moving focus off the address starts one discovery for it, and the
// primary button's label key shows the search.
TEST_F(SetupFormTest, LeavingTheAddressStartsDiscoveryAndItsResultFillsTheBlanks) {
    form.open_add();
    form.set_text(F::Email, "jo@example.test");
    EXPECT_FALSE(form.discovering());
    form.focus_next();
    ASSERT_EQ(finds->started, (std::vector<std::string>{"jo@example.test"}));
    EXPECT_EQ(form.primary_label_key(), "mail-setup-finding-provider");

    // Save while looking does nothing; nothing is checked.
    form.save_and_verify();
    EXPECT_TRUE(checks->started.empty());
    EXPECT_FALSE(form.take_status());

    ProviderSettings found;
    found.imap_host = "imap.found.test";
    found.smtp_host = "smtp.found.test";
    found.imap_port = 143;
    found.imap_tls = false;
    found.smtp_port = 587;
    found.smtp_tls = false;
    found.display_name = "Found Mail";
    // The second member is vanished; false marks an ordinary end with settings.
    finds->outcome = DiscoveryRun::Outcome{found, false};
    // poll returns a config only when a check succeeds, never for a discovery result.
    EXPECT_FALSE(form.poll());
    EXPECT_FALSE(form.discovering());
    EXPECT_EQ(form.text(F::ImapHost), "imap.found.test");
    EXPECT_EQ(form.text(F::ImapPort), "143");
    EXPECT_FALSE(form.imap_tls());
    EXPECT_EQ(form.text(F::SmtpPort), "587");
    // The username was blank, so it is filled from the address, while the display name comes from
    // the found settings.
    EXPECT_EQ(form.text(F::Username), "jo@example.test");
    EXPECT_EQ(form.text(F::DisplayName), "Found Mail");

    // Pressed again, with a password, the check starts.
    form.set_text(F::Password, "pw");
    form.save_and_verify();
    EXPECT_EQ(checks->started, (std::vector<std::string>{"jo@example.test"}));
    EXPECT_EQ(form.primary_label_key(), "mail-setup-verifying");
}

// The third argument to set_text starts discovery at once, as leaving the field would.
TEST_F(SetupFormTest, DiscoveryOutcomesThatAreNotApplied) {
    // Nothing found: the fallback guess.
    form.open_add();
    form.set_text(F::Email, "jo@example.test", true);
    finds->outcome = DiscoveryRun::Outcome{std::nullopt, false};
    form.poll();
    EXPECT_EQ(form.text(F::ImapHost), "imap.example.test");
    EXPECT_EQ(form.text(F::SmtpHost), "smtp.example.test");

    // The thread vanished.
    form.open_add();
    form.set_text(F::Email, "jo@example.test", true);
    // With vanished set, nothing is filled and an error tells the user to enter the servers by
    // hand.
    finds->outcome = DiscoveryRun::Outcome{std::nullopt, true};
    form.poll();
    EXPECT_EQ(form.error(), "Provider discovery ended without a result; enter server details manually");
    EXPECT_TRUE(form.text(F::ImapHost).empty());

    // A different address drops the run.
    form.open_add();
    form.set_text(F::Email, "jo@example.test", true);
    // Without the third argument, changing the address cancels the running discovery and starts no
    // new one.
    form.set_text(F::Email, "jo@example.test2");
    EXPECT_TRUE(finds->cancelled);
    EXPECT_FALSE(form.discovering());

    // Closing drops it too.
    form.set_text(F::Email, "jo@example.test", true);
    form.close();
    EXPECT_TRUE(finds->cancelled);

    // A thread that cannot start.
    finds->refuse = "no threads left";
    form.open_add();
    form.set_text(F::Email, "jo@example.test", true);
    // A refused start is reported with its reason behind a fixed prefix.
    EXPECT_EQ(form.error(), "Couldn\u2019t start provider discovery: no threads left");
}

// Save stops at the first problem, shows it as the error and hands it out once through
// take_status. Per the expected marks, only Email "ada" and ImapHost " " are marked; an empty
// username and the port texts are not.
TEST_F(SetupFormTest, SaveRefusesTheFirstProblemAndMarksOnlyTypedFields) {
    const struct {
        F field;
        const char* text;
        const char* message;
    } cases[] = {
        {F::Email, "ada", "Enter a valid email address"},
        {F::ImapHost, " ", "IMAP host is required"},
        {F::Username, "", "Username is required"},
        {F::ImapPort, "0", "Port must be 1-65535"},
        {F::SmtpPort, "+0", "Port must be 1-65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fill_valid();
        const std::size_t discoveries = finds->started.size();
        form.set_text(c.field, c.text);
        form.save_and_verify();
        // set_text without the third argument never starts discovery, and "ada" has no '@' to
        // discover from.
        EXPECT_EQ(finds->started.size(), discoveries) << "no second discovery, none without an at sign";
        EXPECT_EQ(form.error(), c.message);
        EXPECT_EQ(form.take_status(), c.message);
        EXPECT_FALSE(form.verifying());
        EXPECT_EQ(form.marked(c.field), c.field == F::Email || c.field == F::ImapHost) << "only non-empty texts";
    }
    EXPECT_TRUE(checks->started.empty());

    fill_valid();
    form.set_text(F::ImapPort, "abc");
    form.set_text(F::SmtpPort, "");
    // Port texts that do not parse fall back to 993 and 465 in config(), so validation passes and
    // the check starts.
    EXPECT_EQ(form.config().imap_port, 993);
    EXPECT_EQ(form.config().smtp_port, 465);
    form.save_and_verify();
    EXPECT_TRUE(form.verifying());
}

// Save while a check runs starts no second one, and poll yields nothing until the check's outcome
// is set. On success, poll hands back the checked config, password included.
TEST_F(SetupFormTest, TheCheckEndsInSavingOnlyWhenTheFormIsUnchanged) {
    fill_valid();
    form.save_and_verify();
    ASSERT_TRUE(form.verifying());
    form.save_and_verify();
    EXPECT_EQ(checks->started.size(), 1u) << "one check at a time";
    EXPECT_FALSE(form.poll()) << "nothing while it runs";

    checks->outcome = VerificationRun::Outcome{true, ""};
    const std::optional<StoredConfig> verified = form.poll();
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->email, "ada@example.test");
    EXPECT_EQ(verified->password, "secret");
    EXPECT_FALSE(form.verifying());
    EXPECT_FALSE(form.error());

    // A failure keeps the sheet open with its message.
    form.save_and_verify();
    // A failed check yields no config and keeps its message as both error and status.
    checks->outcome = VerificationRun::Outcome{false, "Authentication failed"};
    EXPECT_FALSE(form.poll());
    EXPECT_EQ(form.error(), "Authentication failed");
    EXPECT_EQ(form.take_status(), "Authentication failed");

    // Any field edited meanwhile: nothing is saved, even on success.
    for (F field : {F::DisplayName, F::Password, F::SmtpPort}) {
        form.save_and_verify();
        form.set_text(field, form.text(field) + "1");
        checks->outcome = VerificationRun::Outcome{true, ""};
        EXPECT_FALSE(form.poll());
        EXPECT_EQ(form.error(), "Account settings changed; verify them again before saving");
    }
    form.save_and_verify();
    form.toggle_imap_tls();
    checks->outcome = VerificationRun::Outcome{true, ""};
    EXPECT_FALSE(form.poll());
    EXPECT_EQ(form.take_status(), "Account settings changed; verify them again before saving");

    // Closing cancels the check; its late outcome is never read.
    fill_valid();
    form.save_and_verify();
    form.close();
    EXPECT_TRUE(checks->cancelled);
    // The outcome set after close is never read, because close cancelled the run and dropped it.
    checks->outcome = VerificationRun::Outcome{true, ""};
    EXPECT_FALSE(form.poll());

    checks->refuse = "no threads left";
    fill_valid();
    form.save_and_verify();
    // A check that cannot start reports its reason behind a fixed prefix, as discovery does.
    EXPECT_EQ(form.error(), "Couldn\u2019t start account verification: no threads left");
}

// Enter on any field but the last moves focus and returns false. On SmtpPort, the last field, it
// saves and returns true once the check has started.
TEST_F(SetupFormTest, EnterMovesOnAndSavesFromTheLastInput) {
    fill_valid();
    form.focus_field(F::SmtpHost);
    EXPECT_FALSE(form.enter());
    EXPECT_EQ(form.focus(), F::SmtpPort);
    EXPECT_TRUE(form.enter());
    EXPECT_TRUE(form.verifying());
}

// open_edit takes the account's index and its stored settings and shows them, including the
// non-default port and TLS off. A null config still keeps the given index but shows default
// settings.
TEST_F(SetupFormTest, EditOpensTheAccountsSettingsAndOutOfRangeStaysInEditMode) {
    StoredConfig c;
    c.email = "jo@gmail.com";
    c.imap_host = "imap.gmail.com";
    c.imap_port = 143;
    c.imap_tls = false;
    c.auth = AuthMethod::OAuth;
    form.open_edit(2, &c);
    EXPECT_EQ(form.editing(), 2u);
    EXPECT_EQ(form.text(F::ImapPort), "143");
    EXPECT_FALSE(form.imap_tls());
    EXPECT_EQ(form.oauth_provider(), OAuthProvider::Google);
    EXPECT_EQ(form.config().imap_host, "imap.gmail.com");

    form.open_edit(9, nullptr);
    EXPECT_EQ(form.editing(), 9u);
    EXPECT_EQ(form.config(), StoredConfig{});
}

// Whether an address signs in with a provider is one rule: the sheet offers the browser sign-in
// exactly where the engine can later refresh the token, so no account signs in and then fails
// with "unknown OAuth provider". Presets still reach look-alike domains by their first label.
TEST_F(SetupFormTest, TheSheetOffersSignInExactlyWhereTheEngineCanRefresh) {
    // Each address is checked at three points that must agree: the sheet's detection while typing,
    // the provider the browser sign-in starts, and the provider the engine refreshes with. kNone
    // marks addresses where none may apply.
    const std::optional<OAuthProvider> kNone;
    const struct {
        const char* address;
        std::optional<OAuthProvider> provider;
    } cases[] = {
        {"jo@gmail.com", OAuthProvider::Google},
        {"jo@GoogleMail.COM", OAuthProvider::Google},
        {"jo@outlook.com", OAuthProvider::Microsoft},
        {"jo@hotmail.com", OAuthProvider::Microsoft},
        {"jo@live.com", OAuthProvider::Microsoft},
        {"jo@msn.com", OAuthProvider::Microsoft},
        {"jo@office365.com", OAuthProvider::Microsoft},
        {"jo@Outlook.de", OAuthProvider::Microsoft},  // regional forms of the provider's own domains
        {"jo@hotmail.co.uk", OAuthProvider::Microsoft},
        {"jo@live.fr", OAuthProvider::Microsoft},
        {"jo@gmail.co.uk", kNone},  // a look-alike that is not the provider's
        {"jo@live.example.org", kNone},
        {"jo@outlook.example.test", kNone},
        {"jo@gmail.com.evil", kNone},
        {"jo@mail.gmail.com", kNone},
        {"jo@fastmail.com", kNone},
    };
    // The process id in the directory name keeps concurrent runs from sharing a vault, and the
    // vault is wiped before and after.
    const auto root = std::filesystem::temp_directory_path() / ("setup-provider-rule-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", "google-client", 1);
    ::setenv("VARO_MAIL_MICROSOFT_CLIENT_ID", "microsoft-client", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        form.open_add();
        form.set_text(F::Email, c.address);
        EXPECT_EQ(form.oauth_provider(), c.provider) << "what the sheet detects while typing";
        EXPECT_EQ(oauth_sign_in_start(c.address).provider, c.provider) << "what Sign in with starts";
        EXPECT_EQ(engine::detect_provider(c.address), c.provider) << "what the engine refreshes with";

        // An expired token stored under the address: refreshed with the same provider, or
        // refused where the sheet never offered the sign-in.
        auto vault = services::SecretVault::open_in(root);
        ASSERT_TRUE(vault.ok());
        // The stored token is old compared with the now of 1'000'000 given below, so
        // resolve_credentials must refresh it through sources.refresh.
        vault->put(c.address, {"", engine::tokens_to_json(engine::OAuthTokens{"old", "refresh-me", 3600, 1})});
        ASSERT_TRUE(vault->try_save().ok());
        std::optional<OAuthProvider> refreshed_by;
        engine::CredentialSources sources;
        sources.open_vault = [&] { return services::SecretVault::open_in(root); };
        sources.now = [] { return std::uint64_t{1'000'000}; };
        // Records which provider asked for the refresh; it stays empty when resolve_credentials
        // refuses the token.
        sources.refresh = [&](OAuthProvider p, const std::string&, const std::string&) -> Result<engine::OAuthTokens> {
            refreshed_by = p;
            return engine::OAuthTokens{"new", "refresh-me", 3600, 1'000'000};
        };
        StoredConfig account;
        account.email = c.address;
        account.auth = AuthMethod::OAuth;
        auto resolved = engine::resolve_credentials(account, sources);
        EXPECT_EQ(refreshed_by, c.provider);
        if (c.provider) {
            EXPECT_TRUE(resolved.ok()) << resolved.error_text();
        } else {
            EXPECT_EQ(resolved.error_text(), "cannot refresh: unknown OAuth provider");
        }
    }
    ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
    ::unsetenv("VARO_MAIL_MICROSOFT_CLIENT_ID");
    std::filesystem::remove_all(root);

    // The preset still fills the servers of a look-alike by its first label.
    form.open_add();
    // gmail.co.uk gets no sign-in, but its first label still selects the preset's servers.
    form.set_text(F::Email, "jo@gmail.co.uk");
    EXPECT_EQ(form.text(F::ImapHost), "imap.gmail.com");
}

}  // namespace
}  // namespace mail::accounts
