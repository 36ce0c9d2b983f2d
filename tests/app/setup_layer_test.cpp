// The setup sheet inside the window: it takes every event while open, its tree is the whole
// tree, and its keys act on the form as the buttons and keys do.
#include "app/setup_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "accounts/account_storage.h"
#include "app/mail_app.h"
#include "platform/services/account_store.h"

namespace mail::app {
namespace {

using accounts::SetupField;

// Builds an account with every server, user and password field set, using its address as id, email
// and username. An account shaped like this can be persisted and connected.
MailAccount account(const std::string& email) {
    MailAccount a;
    a.id = email;
    a.config.email = email;
    a.config.username = email;
    a.config.imap_host = "imap.example.test";
    a.config.smtp_host = "smtp.example.test";
    a.config.password = "hunter2";
    return a;
}

// Builds an app with one account, then runs one sync and one layout at the given width. Shell
// rectangles such as the drawer button exist only after apply_layout.
std::unique_ptr<MailApp> laid_out_app(float width = 1280) {
    auto app = std::make_unique<MailApp>(
        std::make_shared<MailState>(std::vector<MailAccount>{account("ada@example.test")}, 0, 29'000'000),
        std::nullopt, StorageRoot::none());
    // Syncing before building the layout lets the app take in its state first, in the order the
    // window uses.
    app->sync(ui::FrameContext{});
    const ui::LayoutContext context{{width, 800}, 1};
    app->build_layout(context);
    app->apply_layout({0, 0, width, 800}, context);
    return app;
}

// Lays the app out again, e.g. after opening the sheet, so the sheet's frame and input rectangles
// exist before position-based events are sent.
void relayout(MailApp& app, float width = 1280) {
    const ui::LayoutContext context{{width, 800}, 1};
    app.build_layout(context);
    app.apply_layout({0, 0, width, 800}, context);
}

// Collects the keys of a node's direct children, in order and skipping unkeyed children, so tests
// can compare both which controls exist and their order.
std::vector<std::string> keys(const ui::AccessNode& node) {
    std::vector<std::string> out;
    for (const ui::AccessNode& child : node.children)
        if (child.key) out.push_back(*child.key);
    return out;
}

// A named key with no text, so it moves focus or edits without inserting characters.
ui::KeyPress key(std::string name, bool shift = false) {
    ui::KeyPress k;
    k.key = std::move(name);
    k.modifiers.shift = shift;
    return k;
}

// A printable key whose text is the same character. The text is what the focused input receives.
ui::KeyPress typed(char c) {
    ui::KeyPress k;
    k.key = std::string(1, c);
    k.text = std::string(1, c);
    return k;
}

TEST(SetupSheetLayer, WhileOpenNothingReachesThePanesAndEscapeCloses) {
    // At width 500 the layout is compact, and the drawer button is at the list's top left.
    auto app = laid_out_app(500);  // compact: the drawer button is at the list's top left
    ASSERT_TRUE(app->shell().drawer_button_rect());
    // The point is taken before the sheet opens, so it lies on a pane control that the sheet now
    // covers.
    const ui::Point on_drawer_button = app->shell().drawer_button_rect()->center();
    app->setup_sheet().open(SetupMode::Edit, 0);
    relayout(*app, 500);

    // The press is handled, yet the drawer stays closed: the open sheet swallowed it.
    EXPECT_EQ(app->handle_event(ui::PointerPress{on_drawer_button, ui::PointerButton::Left, {}, 1}),
              ui::EventResult::Handled);
    EXPECT_FALSE(app->shell().sidebar_open()) << "the press stayed with the sheet";

    // The press may have closed the sheet (a press outside it does, as the next test shows), so it
    // is opened again before Escape is tried.
    app->setup_sheet().open(SetupMode::Edit, 0);
    app->handle_event(key("Escape"));
    EXPECT_FALSE(app->setup_open());
    EXPECT_FALSE(app->shell().sidebar_open());
    // With the sheet closed, the same press reaches the drawer button and opens the sidebar.
    app->handle_event(ui::PointerPress{on_drawer_button, ui::PointerButton::Left, {}, 1});
    EXPECT_TRUE(app->shell().sidebar_open()) << "closed, the panes take presses again";
}

TEST(SetupSheetLayer, APressOutsideTheSheetClosesItAndGoesNoFurther) {
    auto app = laid_out_app();
    app->setup_sheet().open(SetupMode::Add, 0);
    relayout(*app);
    const ui::Rect frame = app->setup_sheet().frame().frame;
    // The sheet must leave more than 20 pixels on its left, so a point 10 pixels left of it is
    // still inside the window.
    ASSERT_GT(frame.x0, 20);
    const auto selected = app->state().selected;
    // A press 10 pixels left of the sheet and 40 below its top edge.
    app->handle_event(ui::PointerPress{{frame.x0 - 10, frame.y0 + 40}, ui::PointerButton::Left, {}, 1});
    EXPECT_FALSE(app->setup_open());
    // The selection is unchanged: the press closed the sheet and was not passed on to the list.
    EXPECT_EQ(app->state().selected, selected);
}

TEST(SetupSheetLayer, TypedKeysFillTheFocusedInputAndTabMovesOn) {
    auto app = laid_out_app();
    SetupSheetLayer& sheet = app->setup_sheet();
    sheet.open(SetupMode::Add, 0);
    relayout(*app);
    // The Email input starts focused in Add mode, so each typed character goes there.
    for (char c : std::string("jo@fastmail.com")) app->handle_event(typed(c));
    EXPECT_EQ(sheet.form().text(SetupField::Email), "jo@fastmail.com");
    // The address's domain selects a preset that fills the server fields.
    EXPECT_EQ(sheet.form().text(SetupField::ImapHost), "imap.fastmail.com") << "the preset filled the servers";
    // Tab moves from Email to Username.
    app->handle_event(key("Tab"));
    EXPECT_EQ(sheet.form().focus(), SetupField::Username);
    // Two Shift+Tab presses go back from Username through Email to DisplayName.
    app->handle_event(key("Tab", true));
    app->handle_event(key("Tab", true));
    EXPECT_EQ(sheet.form().focus(), SetupField::DisplayName);
    // The display name was derived from the address's local part while the email was typed.
    EXPECT_EQ(sheet.form().text(SetupField::DisplayName), "jo") << "filled from the address";
    // Backspace removes the last character and typed text is appended: "jo" becomes "j", then
    // "jJ".
    app->handle_event(key("Backspace"));
    app->handle_event(typed('J'));
    EXPECT_EQ(sheet.form().text(SetupField::DisplayName), "jJ");

    // A press on an input focuses it.
    app->handle_event(ui::PointerPress{sheet.input_rect(SetupField::SmtpPort).center(), ui::PointerButton::Left, {}, 1});
    // A press at the centre of the SmtpPort input's rectangle focuses that input.
    EXPECT_EQ(sheet.form().focus(), SetupField::SmtpPort);
}

TEST(SetupSheetLayer, TheTreeNamesEveryControlOfTheModeAndHidesThePassword) {
    auto app = laid_out_app();
    SetupSheetLayer& sheet = app->setup_sheet();
    // Fields 0 to 7 come first in the tree, in form order. Later tests show 0 is the display name,
    // 1 the email, 3 the password, 4 the IMAP host and 5 a port.
    const std::vector<std::string> fields{"mail.setup:field:0", "mail.setup:field:1", "mail.setup:field:2",
                                          "mail.setup:field:3", "mail.setup:field:4", "mail.setup:field:5",
                                          "mail.setup:field:6", "mail.setup:field:7"};
    // Appends the mode's buttons after the eight field keys, so each expectation spells out only
    // what differs by mode.
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = fields;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    sheet.open(SetupMode::Edit, 0);
    relayout(*app);
    // While the sheet is open, the app's whole accessibility tree is the dialog.
    ui::AccessNode tree = app->accessibility();
    EXPECT_EQ(tree.role, ui::AccessRole::Dialog);
    EXPECT_EQ(tree.label, "Mail account setup");
    // Edit mode under password sign-in lists both auth choices, the TLS toggles, Save, Cancel and
    // Remove.
    EXPECT_EQ(keys(tree), with({"mail.setup:auth-password", "mail.setup:auth-oauth", "mail.setup:imap-tls",
                                "mail.setup:smtp-tls", "mail.setup:save", "mail.setup:cancel", "mail.setup:remove"}));
    const ui::AccessNode* password = tree.find_key("mail.setup:field:3");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->label, "Password");
    // The password node has a label but no value at all.
    EXPECT_FALSE(password->value) << "not even its length";
    // The email field's value is the stored address of account 0.
    EXPECT_EQ(tree.find_key("mail.setup:field:1")->value, "ada@example.test");
    EXPECT_EQ(tree.find_key("mail.setup:field:5")->label, "Port");

    // Add mode under OAuth: no password input, the browser sign-in, no Remove.
    sheet.open(SetupMode::Add, 0);
    // Switching to OAuth through the tree is accepted, and the tree is read again afterwards.
    EXPECT_TRUE(app->perform_semantic_action({"mail.setup:auth-oauth", ui::SemanticKind::Activate, ""}));
    tree = app->accessibility();
    // Under OAuth the browser sign-in button appears after the auth choices, field 3 (the
    // password) is gone, and Add mode has no Remove.
    std::vector<std::string> expected = with({"mail.setup:auth-password", "mail.setup:auth-oauth",
                                              "mail.setup:oauth-sign-in", "mail.setup:imap-tls",
                                              "mail.setup:smtp-tls", "mail.setup:save", "mail.setup:cancel"});
    std::erase(expected, "mail.setup:field:3");
    EXPECT_EQ(keys(tree), expected);
    // Actions naming controls absent in this mode are refused, as are ids outside the sheet such
    // as a message row.
    EXPECT_FALSE(app->perform_semantic_action({"mail.setup:remove", ui::SemanticKind::Activate, ""}));
    EXPECT_FALSE(app->perform_semantic_action({"mail.setup:field:3", ui::SemanticKind::SetValue, "x"}));
    EXPECT_FALSE(app->perform_semantic_action({"mail.setup:field:8", ui::SemanticKind::Focus, ""}));
    EXPECT_FALSE(app->perform_semantic_action({"mail.message:1", ui::SemanticKind::Activate, ""}))
        << "nothing behind the sheet is reachable";
}

TEST(SetupSheetLayer, SemanticActionsActOnTheForm) {
    auto app = laid_out_app();
    SetupSheetLayer& sheet = app->setup_sheet();
    sheet.open(SetupMode::Add, 0);
    // The form reference stays valid for the whole test, including after the sheet closes.
    const accounts::SetupForm& form = sheet.form();
    // Each step runs an action and then checks one field's text.
    const struct {
        ui::SemanticAction action;
        SetupField field;  // whose text is then checked
        const char* text;
    } steps[] = {
        {{"mail.setup:field:1", ui::SemanticKind::SetValue, "jo@fastmail.com"}, SetupField::SmtpHost,
         "smtp.fastmail.com"},
        {{"mail.setup:imap-tls", ui::SemanticKind::Activate, ""}, SetupField::ImapPort, "143"},
        {{"mail.setup:smtp-tls", ui::SemanticKind::Activate, ""}, SetupField::SmtpPort, "587"},
        {{"mail.setup:imap-tls", ui::SemanticKind::Activate, ""}, SetupField::ImapPort, "993"},
        {{"mail.setup:field:0", ui::SemanticKind::SetValue, "Jo"}, SetupField::DisplayName, "Jo"},
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(app->perform_semantic_action(step.action)) << step.action.id;
        EXPECT_EQ(form.text(step.field), step.text) << step.action.id;
    }
    // Focusing field 4 moves the form's focus to the IMAP host.
    EXPECT_TRUE(app->perform_semantic_action({"mail.setup:field:4", ui::SemanticKind::Focus, ""}));
    EXPECT_EQ(form.focus(), SetupField::ImapHost);

    // Save with no password and no check available keeps the sheet open and says why.
    EXPECT_TRUE(app->perform_semantic_action({"mail.setup:save", ui::SemanticKind::Activate, ""}));
    // laid_out_app sets no verification, so Save cannot start a check. The sheet stays open and
    // the error line says so.
    EXPECT_TRUE(app->setup_open());
    ASSERT_TRUE(form.error());
    EXPECT_NE(form.error()->find("Couldn\u2019t start account verification"), std::string::npos) << *form.error();

    // Cancel closes the sheet and clears its error line.
    EXPECT_TRUE(app->perform_semantic_action({"mail.setup:cancel", ui::SemanticKind::Activate, ""}));
    EXPECT_FALSE(app->setup_open());
    EXPECT_FALSE(form.error()) << "closing clears the error line";
}

TEST(SetupSheetLayer, AValidationProblemReachesTheStatusLine) {
    auto app = laid_out_app();
    app->setup_sheet().open(SetupMode::Add, 0);
    // An address without "@" fails validation when Save is pressed.
    app->perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue, "no-at-sign"});
    app->perform_semantic_action({"mail.setup:save", ui::SemanticKind::Activate, ""});
    // The problem goes to the status line as well as the sheet.
    EXPECT_EQ(app->state().status, "Enter a valid email address");
    // The error line is the dialog's last child, so a screen reader reaches it with the sheet.
    EXPECT_EQ(app->accessibility().children.back().label, "Enter a valid email address")
        << "the error line is read out with the sheet";
}

// A check that answers when the test says so.
struct ScriptedCheck : accounts::VerificationRun {
    // The answer slot is shared with the test, which fills it when the check should finish.
    explicit ScriptedCheck(std::shared_ptr<std::optional<Outcome>> a) : answer(std::move(a)) {}
    // Hands the outcome over once and empties the slot. Until the test fills it, each poll returns
    // nullopt, meaning the check is still running.
    std::optional<Outcome> poll() override { return std::exchange(*answer, std::nullopt); }
    // Nothing to stop; the scripted check has no work under way.
    void cancel() override {}
    std::shared_ptr<std::optional<Outcome>> answer;
};

TEST(SetupSheetLayer, AVerifiedFirstAccountIsStoredBeforeTheListChanges) {
    namespace fs = std::filesystem;
    // A per-process directory name keeps parallel runs apart.
    const fs::path dir = fs::temp_directory_path() / ("setup-finish-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A plain file inside the directory; using it as a storage root puts a file where a directory
    // is expected, so storing fails.
    std::ofstream(dir / "blocker") << "x";

    // The failing pass runs first, then the writable one. The unwritable pass checks that nothing
    // changes when the account cannot be stored.
    for (const bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "writable" : "a file where the directory should be");
        // No accounts at all, so the verified account becomes the first.
        auto state = std::make_shared<MailState>(std::vector<MailAccount>{}, 0, 29'000'000);
        MailApp app(state, std::nullopt, StorageRoot::directory(writable ? dir : dir / "blocker"));
        app.sync(ui::FrameContext{});
        auto answer = std::make_shared<std::optional<accounts::VerificationRun::Outcome>>();
        // Each Save creates a ScriptedCheck reading the shared answer, so the test decides when
        // and how the check finishes.
        app.setup_sheet().set_verification([answer](const StoredConfig&) -> Result<std::unique_ptr<accounts::VerificationRun>> {
            return std::unique_ptr<accounts::VerificationRun>(std::make_unique<ScriptedCheck>(answer));
        });
        // The add-account action opens the sheet in Add mode.
        ASSERT_TRUE(app.perform_action("mail.add-account"));
        app.perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue, "ada@fastmail.com"});
        app.perform_semantic_action({"mail.setup:field:3", ui::SemanticKind::SetValue, "pw"});
        app.perform_semantic_action({"mail.setup:save", ui::SemanticKind::Activate, ""});
        // Save with a valid address and a password starts the scripted check, and the sheet waits
        // for it.
        ASSERT_TRUE(app.setup_sheet().waiting());
        // While the check is pending, the app asks to be synced even when idle, so its answer is
        // polled.
        EXPECT_TRUE(app.needs_idle_sync()) << "the window keeps polling the check";
        // A sync with no answer yet keeps the sheet open.
        app.sync(ui::FrameContext{});
        EXPECT_TRUE(app.setup_open());

        *answer = accounts::VerificationRun::Outcome{true, ""};
        // The next sync polls the success and tries to store the account.
        app.sync(ui::FrameContext{});
        if (!writable) {
            EXPECT_TRUE(app.setup_open());
            EXPECT_TRUE(state->accounts.empty()) << "the list changes only once it is stored";
            ASSERT_TRUE(state->status);
            // rfind with position 0 tests for the prefix: the status must begin with "Couldn’t
            // save account: ", whatever detail follows.
            EXPECT_EQ(state->status->rfind("Couldn’t save account: ", 0), 0u) << *state->status;
            // The sheet's error line shows the same message as the status.
            EXPECT_EQ(app.setup_sheet().form().error(), state->status);
            continue;
        }
        // Once stored, the sheet closes, the account joins the list, the mailbox switches to it
        // and the welcome screen goes away.
        EXPECT_FALSE(app.setup_open());
        ASSERT_EQ(state->accounts.size(), 1u);
        EXPECT_EQ(state->accounts[0].id, "ada@fastmail.com");
        EXPECT_EQ(state->accounts[0].config.imap_host, "imap.fastmail.com");
        EXPECT_EQ(state->mailbox.account.email, "ada@fastmail.com");
        EXPECT_EQ(state->status, "Account saved");
        EXPECT_FALSE(app.welcome_shown());
        // Reading the store back from disk shows the new account recorded as active.
        auto store = services::AccountStore::load_in(dir);
        ASSERT_TRUE(store.ok());
        EXPECT_EQ(store->active_id(accounts::email_account_type()), "ada@fastmail.com");
    }
    fs::remove_all(dir);
}

TEST(SetupSheetLayer, RemoveDeletesTheStoredAccountAndTheLastOneLeavesTheWelcomeScreen) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("setup-remove-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Two accounts are persisted with index 1 active, so the store on disk matches the state the
    // app starts with.
    const std::vector<MailAccount> both{account("ada@example.test"), account("bob@example.test")};
    ASSERT_TRUE(accounts::persist_accounts(both, 1, StorageRoot::directory(dir)).ok());

    auto state = std::make_shared<MailState>(both, 1, 29'000'000);
    MailApp app(state, std::nullopt, StorageRoot::directory(dir));
    app.sync(ui::FrameContext{});
    // Remove goes through a control invocation: the semantic action only answers with one, and
    // running that invocation's action performs the removal.
    auto remove = [&](std::size_t index) {
        app.setup_sheet().open(SetupMode::Edit, index);
        EXPECT_TRUE(app.perform_semantic_action({"mail.setup:remove", ui::SemanticKind::Activate, ""}));
        auto invocation = app.take_control_invocation();
        ASSERT_TRUE(invocation);
        EXPECT_TRUE(app.perform_action(invocation->action));
    };

    // Removing the active account at index 1 leaves one account, and the active index is clamped
    // from 1 to 0.
    remove(1);
    EXPECT_FALSE(app.setup_open());
    ASSERT_EQ(state->accounts.size(), 1u);
    EXPECT_EQ(state->accounts[0].id, "ada@example.test");
    EXPECT_EQ(state->selected_account, 0u) << "the active index is clamped to what remains";
    EXPECT_EQ(state->mailbox.account.email, "ada@example.test");
    EXPECT_EQ(state->status, "Account removed");
    auto store = services::AccountStore::load_in(dir);
    ASSERT_TRUE(store.ok());
    // The store on disk records the remaining account as active.
    EXPECT_EQ(store->active_id(accounts::email_account_type()), "ada@example.test");

    // Removing the last account empties the list and brings back the welcome screen.
    remove(0);
    EXPECT_TRUE(state->accounts.empty());
    EXPECT_TRUE(app.welcome_shown());

    // Storage that cannot be written: nothing changes and the sheet says why.
    std::ofstream(dir / "blocker") << "x";
    // A second app stores under a file instead of a directory, so removal cannot be written.
    auto blocked_state = std::make_shared<MailState>(both, 0, 29'000'000);
    MailApp blocked(blocked_state, std::nullopt, StorageRoot::directory(dir / "blocker"));
    blocked.setup_sheet().open(SetupMode::Edit, 0);
    // The remove action is performed directly, skipping the invocation step.
    blocked.perform_action("mail.setup:remove");
    EXPECT_TRUE(blocked.setup_open());
    // The list stays exactly as both accounts, and the status begins with the removal error
    // prefix.
    EXPECT_EQ(blocked_state->accounts, both);
    ASSERT_TRUE(blocked_state->status);
    EXPECT_EQ(blocked_state->status->rfind("Couldn’t remove account: ", 0), 0u) << *blocked_state->status;
    fs::remove_all(dir);
}

TEST(SetupSheetLayer, AfterARemovalTheAccountNowActiveIsConnectedAndItsInboxRefreshed) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("setup-remove-connect-" + std::to_string(::getpid()));
    const struct {
        const char* name;
        std::size_t selected;
        std::size_t removed;
        // When true, the passwords are also cleared, so the remaining account has no password to
        // sign in with.
        bool secret_unread;                 // the vault could not give the remaining account's password
        std::optional<std::string> active;  // the account that must be connected; none: nothing sent
    } cases[] = {
        {"the active account removed", 1, 1, false, "ada@example.test"},
        {"another account removed", 0, 1, false, "ada@example.test"},
        {"the first of the list removed", 0, 0, false, "bob@example.test"},
        {"without its password", 1, 1, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory and persists its own pair of accounts.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<MailAccount> both{account("ada@example.test"), account("bob@example.test")};
        if (c.secret_unread)
            for (MailAccount& a : both) {
                a.secret_unread = true;
                a.config.password.clear();
            }
        ASSERT_TRUE(accounts::persist_accounts(both, c.selected, StorageRoot::directory(dir)).ok());
        // The test keeps the request receiver to see what the app sends and the event sender to
        // answer, while the engine handle takes the other ends.
        auto request_channel = make_channel<EngineRequest>();
        auto event_channel = make_channel<EngineEvent>();
        auto state = std::make_shared<MailState>(both, c.selected, 29'000'000);
        MailApp app(state, engine::EngineHandle(std::move(request_channel.sender), std::move(event_channel.receiver)),
                    StorageRoot::directory(dir));
        app.sync(ui::FrameContext{});
        (void)request_channel.receiver.drain();  // the start-up's own connection

        app.setup_sheet().open(SetupMode::Edit, c.removed);
        ASSERT_TRUE(app.perform_action("mail.setup:remove"));
        ASSERT_EQ(state->accounts.size(), 1u);
        EXPECT_EQ(state->status, "Account removed");

        // Everything the removal sent, in order.
        std::vector<EngineRequest> sent = request_channel.receiver.drain();
        if (!c.active) {
            EXPECT_TRUE(sent.empty()) << "no sign-in without the password";
            continue;
        }
        // Exactly two requests: a Connect first, then a RefreshFolder of the Inbox, both for the
        // account now active.
        ASSERT_EQ(sent.size(), 2u);
        const auto* connect = std::get_if<Connect>(&sent[0]);
        ASSERT_TRUE(connect);
        EXPECT_EQ(connect->account.email, *c.active);
        const auto* refresh = std::get_if<RefreshFolder>(&sent[1]);
        ASSERT_TRUE(refresh);
        EXPECT_EQ(refresh->account.email, *c.active);
        EXPECT_EQ(refresh->role, FolderRole::Inbox);
        // Both request ids are recorded as pending, so their answers will be matched when they
        // arrive.
        EXPECT_TRUE(app.pending().count(connect->id) && app.pending().count(refresh->id)) << "their answers are awaited";
    }
    fs::remove_all(dir);
}

// Polls the sheet as the window does until its discovery has ended; generous, only against a hang.
bool discovery_ends(SetupSheetLayer& sheet) {
    // A 30-second deadline only keeps a hung discovery from stalling the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 5 ms, as the window's frames would, until discovery ends or time runs out.
    while (sheet.form().discovering() && std::chrono::steady_clock::now() < deadline) {
        sheet.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // False means the deadline passed with discovery still running.
    return !sheet.form().discovering();
}

TEST(SetupSheetLayer, ADiscoveryThreadEndingWithoutAnAnswerIsReportedAndTheSheetWorksOn) {
    // The sheet is tested on its own, with a bare state and no app.
    MailState state(std::vector<MailAccount>{}, 0, 29'000'000);
    // Atomic because the search runs on the discovery thread while the test reads the count.
    auto searched = std::make_shared<std::atomic<int>>(0);
    // A search that fails outright on its thread, which then ends without answering.
    auto search = [searched](const std::string& address, const CancelFlag&) -> std::optional<accounts::ProviderSettings> {
        // Counts every lookup, so the test can tell whether an address was searched again.
        ++*searched;
        // For this domain the search throws, so the thread ends without an answer. Any other
        // address returns nullopt, meaning nothing found.
        if (address.ends_with("@vanishing.test")) throw std::runtime_error("the resolver library gave up");
        return std::nullopt;
    };
    auto checks = std::make_shared<int>(0);
    auto answer = std::make_shared<std::optional<accounts::VerificationRun::Outcome>>();
    // The sheet gets a verification factory that counts its checks and a discovery that runs the
    // search on its own thread.
    SetupSheetLayer sheet(
        state,
        [checks, answer](const StoredConfig&) -> Result<std::unique_ptr<accounts::VerificationRun>> {
            ++*checks;
            return std::unique_ptr<accounts::VerificationRun>(std::make_unique<ScriptedCheck>(answer));
        },
        accounts::thread_discovery(search));
    sheet.open(SetupMode::Add, 0);
    // Setting the email starts discovery for the address.
    ASSERT_TRUE(sheet.perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue, "jo@vanishing.test"}));
    ASSERT_TRUE(sheet.form().discovering());
    // The sheet notices the thread ended with no answer and stops discovering instead of waiting
    // forever.
    ASSERT_TRUE(discovery_ends(sheet)) << "the sheet stops waiting for a thread that is gone";

    const std::string said = "Provider discovery ended without a result; enter server details manually";
    EXPECT_EQ(sheet.form().error(), said);
    ui::AccessNode tree = sheet.accessibility();
    const ui::AccessNode* save = tree.find_key("mail.setup:save");
    ASSERT_TRUE(save);
    // Save loses its description, which described the discovery still in progress.
    EXPECT_FALSE(save->description) << "Save & verify is no longer finding the provider";
    // The same message also appears as a Text child of the tree.
    EXPECT_TRUE(std::any_of(tree.children.begin(), tree.children.end(),
                            [&](const ui::AccessNode& n) { return n.role == ui::AccessRole::Text && n.label == said; }))
        << "a screen reader hears it too";
    // No server is filled in, since the failed run gave nothing to apply.
    EXPECT_TRUE(sheet.form().text(SetupField::ImapHost).empty()) << "nothing is guessed from a run that said nothing";

    // The servers typed by hand are checked at once; the same address is not looked up again.
    for (const auto& [field, text] : std::vector<std::pair<int, std::string>>{
             {2, "jo"}, {3, "pw"}, {4, "imap.vanishing.test"}, {6, "smtp.vanishing.test"}})
        sheet.perform_semantic_action({"mail.setup:field:" + std::to_string(field), ui::SemanticKind::SetValue, text});
    ASSERT_TRUE(sheet.perform_semantic_action({"mail.setup:save", ui::SemanticKind::Activate, ""}));
    // Save starts exactly one check at once and clears the error line while it runs.
    EXPECT_EQ(*checks, 1);
    EXPECT_TRUE(sheet.form().verifying());
    EXPECT_FALSE(sheet.form().error()) << "the check under way replaces the message";
    // The search count stays at 1: the same address is not looked up again.
    EXPECT_EQ(searched->load(), 1);

    // Another address is looked up afresh, and what that run says applies.
    sheet.open(SetupMode::Add, 0);
    // A new address starts a second search. It returns nothing, so the sheet falls back to a host
    // guessed from the domain.
    sheet.perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue, "jo@other.test"});
    ASSERT_TRUE(discovery_ends(sheet));
    EXPECT_EQ(searched->load(), 2);
    EXPECT_FALSE(sheet.form().error());
    EXPECT_EQ(sheet.form().text(SetupField::ImapHost), "imap.other.test") << "nothing found: the guess";
}

TEST(SetupSheetLayer, TheOAuthNoteSaysWhetherTheBrowserSignInIsConfigured) {
    auto app = laid_out_app();
    SetupSheetLayer& sheet = app->setup_sheet();
    const struct {
        const char* address;
        const char* client_id;  // for Google; none when null
        const char* note;
    } cases[] = {
        {"jo@gmail.com", nullptr, "Not available in this installation \u00b7 Password sign-in is available."},
        {"jo@gmail.com", "client-123", "Opens your browser to authorize (OAuth2 + PKCE)."},
        {"jo@fastmail.com", "client-123", "Not available in this installation \u00b7 Password sign-in is available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // The third argument 1 overwrites any value left by the previous case.
        if (c.client_id) ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", c.client_id, 1);
        else ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
        // The sheet is reopened per case, so the note reflects the variable as it is now.
        sheet.open(SetupMode::Add, 0);
        app->perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue, c.address});
        app->perform_semantic_action({"mail.setup:auth-oauth", ui::SemanticKind::Activate, ""});
        // OAuth can be chosen for either address; only the sign-in button's note differs.
        EXPECT_EQ(sheet.form().method(), AuthMethod::OAuth);
        const ui::AccessNode tree = app->accessibility();
        const ui::AccessNode* button = tree.find_key("mail.setup:oauth-sign-in");
        ASSERT_TRUE(button);
        // The note says the browser sign-in works only for a provider the sheet knows whose client
        // id is set. The third case shows a set id does not help an address of another provider.
        EXPECT_EQ(button->description, c.note);
    }
    ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
}

TEST(SetupSheetLayer, SignInWithTheProviderSaysWhatIsMissingOrHandsTheSignInToTheEngine) {
    const struct {
        const char* address;
        // Each case sets both providers' variables to this value, or clears both.
        const char* client_id;  // for the address's provider; none when null
        bool engine;
        std::optional<std::string> status;
        std::optional<std::string> error_line;
        bool sent;
    } cases[] = {
        {"   ", "client-123", true, "Enter your email address first", std::nullopt, false},
        {"jo@fastmail.com", "client-123", true, "Enter a Gmail or Outlook address to sign in", std::nullopt, false},
        {"jo@gmail.com", nullptr, true, std::nullopt,
         "Google sign-in isn\u2019t available here yet. Choose Password to continue with an app password.", false},
        {"jo@gmail.com", "client-123", false, "Sign-in isn't available in this mode", std::nullopt, false},
        {" Jo@Outlook.com ", "client-456", true, "Opening Microsoft sign-in in your browser\u2026", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        for (const char* variable : {"VARO_MAIL_GOOGLE_CLIENT_ID", "VARO_MAIL_MICROSOFT_CLIENT_ID"}) {
            if (c.client_id) ::setenv(variable, c.client_id, 1);
            else ::unsetenv(variable);
        }
        auto request_channel = make_channel<EngineRequest>();
        auto event_channel = make_channel<EngineEvent>();
        // The handle exists only when the case has an engine; otherwise the app runs without one.
        std::optional<engine::EngineHandle> handle;
        if (c.engine) handle.emplace(std::move(request_channel.sender), std::move(event_channel.receiver));
        auto state = std::make_shared<MailState>(std::vector<MailAccount>{account("ada@example.test")}, 0, 29'000'000);
        MailApp app(state, std::move(handle), StorageRoot::none());
        app.sync(ui::FrameContext{});
        relayout(app);
        SetupSheetLayer& sheet = app.setup_sheet();
        sheet.open(SetupMode::Add, 0);
        app.perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue, c.address});
        app.perform_semantic_action({"mail.setup:auth-oauth", ui::SemanticKind::Activate, ""});
        // An earlier error is planted and the status cleared, so the checks see only what the
        // press does.
        sheet.form_mut().set_error("an earlier problem");
        state->status.reset();
        (void)request_channel.receiver.drain();  // the start-up's own connection

        // Pressing the sign-in button yields a control invocation, and performing its action does
        // the work.
        ASSERT_TRUE(app.perform_semantic_action({"mail.setup:oauth-sign-in", ui::SemanticKind::Activate, ""}));
        auto invocation = app.take_control_invocation();
        ASSERT_TRUE(invocation);
        EXPECT_TRUE(app.perform_action(invocation->action));

        EXPECT_EQ(state->status, c.status);
        if (c.error_line) {
            EXPECT_EQ(sheet.form().error(), c.error_line);
        }
        std::vector<EngineRequest> arrived = request_channel.receiver.drain();
        // When nothing is sent, the earlier error stays unless the case replaced it with its own
        // error line.
        if (!c.sent) {
            EXPECT_TRUE(arrived.empty());
            if (!c.error_line) {
                EXPECT_EQ(sheet.form().error(), "an earlier problem");
            }
            continue;
        }
        // A sign-in handed to the engine clears the earlier error.
        EXPECT_FALSE(sheet.form().error()) << "a sign-in under way clears the earlier problem";
        ASSERT_EQ(arrived.size(), 1u);
        const auto* sign_in = std::get_if<OAuthSignIn>(&arrived[0]);
        ASSERT_TRUE(sign_in);
        // The address's surrounding spaces are trimmed and its case is kept, for both the account
        // key and the login hint.
        EXPECT_EQ(sign_in->account_key, "Jo@Outlook.com");
        EXPECT_EQ(sign_in->login_hint, "Jo@Outlook.com");
        EXPECT_EQ(sign_in->provider, OAuthProvider::Microsoft);
        // The sheet stays open while the browser sign-in runs.
        EXPECT_TRUE(sheet.shown()) << "the sheet stays open while the browser signs in";

        // The engine's answer names the address the tokens were stored under.
        event_channel.sender.send(event::SignedIn{sign_in->id, sign_in->account_key});
        // Finished follows SignedIn for the same id, and the next sync applies both and reports
        // the address the engine named.
        event_channel.sender.send(event::Finished{sign_in->id, RequestKind::OAuthSignIn});
        app.sync(ui::FrameContext{});
        EXPECT_EQ(state->status, "Signed in as Jo@Outlook.com");
    }
    ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
    ::unsetenv("VARO_MAIL_MICROSOFT_CLIENT_ID");
}

TEST(SetupSheetLayer, OneBrowserSignInAtATimeAndANewOneOnceItEnded) {
    ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", "client-123", 1);
    // The sign-in is ended once by success and once by failure; after either, a new press must
    // work again.
    const struct {
        const char* name;
        bool signed_in;  // else it failed
        const char* status;
    } endings[] = {
        {"signed in", true, "Signed in as jo@gmail.com"},
        {"failed", false, "oauth: timed out waiting for the sign-in redirect"},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        auto request_channel = make_channel<EngineRequest>();
        auto event_channel = make_channel<EngineEvent>();
        // No accounts, so the sign-in is for a first account.
        auto state = std::make_shared<MailState>(std::vector<MailAccount>{}, 0, 29'000'000);
        MailApp app(state, engine::EngineHandle(std::move(request_channel.sender), std::move(event_channel.receiver)),
                    StorageRoot::none());
        app.sync(ui::FrameContext{});
        ASSERT_TRUE(app.perform_action("mail.add-account"));
        // For this address the sheet chooses OAuth on its own, without the auth-oauth action.
        app.perform_semantic_action({"mail.setup:field:1", ui::SemanticKind::SetValue, "jo@gmail.com"});
        ASSERT_EQ(app.setup_sheet().form().method(), AuthMethod::OAuth);
        // One press, the same way every time: the semantic action, then the invocation it yields.
        auto press = [&] {
            ASSERT_TRUE(app.perform_semantic_action({"mail.setup:oauth-sign-in", ui::SemanticKind::Activate, ""}));
            auto invocation = app.take_control_invocation();
            ASSERT_TRUE(invocation);
            EXPECT_TRUE(app.perform_action(invocation->action));
        };

        press();
        std::vector<EngineRequest> sent = request_channel.receiver.drain();
        ASSERT_EQ(sent.size(), 1u);
        const auto* first_sign_in = std::get_if<OAuthSignIn>(&sent[0]);
        ASSERT_TRUE(first_sign_in);
        // A copy is kept because sent is reassigned below, which would leave the pointer into it
        // dangling.
        const OAuthSignIn first = *first_sign_in;
        EXPECT_EQ(state->status, "Opening Google sign-in in your browser\u2026");

        // Pressed again while the browser is still open: nothing more goes to the engine.
        state->status = "Synced 3 messages";
        // While the first sign-in is open, further presses send nothing and leave the status
        // alone.
        press();
        press();
        EXPECT_TRUE(request_channel.receiver.drain().empty());
        EXPECT_EQ(state->status, "Synced 3 messages") << "the status stays as it is";

        // Either ending is followed by Finished for the same id. A Failed status reads as its
        // kind, a colon, then its message.
        if (ending.signed_in) event_channel.sender.send(event::SignedIn{first.id, first.account_key});
        else event_channel.sender.send(event::Failed{RequestKind::OAuthSignIn, first.id, "oauth",
                                                     "timed out waiting for the sign-in redirect"});
        event_channel.sender.send(event::Finished{first.id, RequestKind::OAuthSignIn});
        app.sync(ui::FrameContext{});
        EXPECT_EQ(state->status, ending.status);

        // Once it ended, a press starts a new sign-in.
        press();
        sent = request_channel.receiver.drain();
        ASSERT_EQ(sent.size(), 1u);
        const auto* second = std::get_if<OAuthSignIn>(&sent[0]);
        ASSERT_TRUE(second);
        EXPECT_NE(second->id, first.id);
        EXPECT_EQ(state->status, "Opening Google sign-in in your browser\u2026");
    }
    ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
}

}  // namespace
}  // namespace mail::app
