// MailApp's exchange with the engine, its status line, its periodic refresh and the files it
// keeps: driven through sync with a scripted engine behind the real worker thread.
#include "app/mail_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "accounts/account_storage.h"
#include "app/preferences.h"
#include "platform/json/strict_json.h"
#include "platform/log/log.h"
#include "platform/services/files.h"
#include "platform/services/paths.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Id, email and username are one address; the host and the nonempty password are what MailApp
// needs to try a Connect at start, which the test of unreadable passwords shows it does not do
// with an empty password.
MailAccount account(const std::string& email) {
    MailAccount a;
    a.id = email;
    a.config.email = email;
    a.config.imap_host = "imap.example.test";
    a.config.username = email;
    a.config.password = "secret";
    return a;
}

// new_stable_id gives every call a fresh id, so two messages with the same folder, date and
// subject still count as two.
MailMessage message(FolderRole folder, std::int64_t date, std::string subject = "Hello") {
    MailMessage m;
    m.id = new_stable_id();
    m.folder = folder;
    m.date = date;
    m.subject = std::move(subject);
    return m;
}

// Answers each request with events the test scripts per kind, and records what it was asked.
class ScriptedBackend : public engine::MailBackend {
public:
    // Shared by the test thread and the engine's worker thread; the mutex guards both the record
    // of requests and the answer, which a test may swap between steps.
    struct Script {
        std::mutex mutex;
        std::vector<EngineRequest> seen;
        std::function<void(const EngineRequest&, const Sender<EngineEvent>&)> answer;
    };
    explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void handle(EngineRequest request, const Sender<EngineEvent>& events) override {
        // The answer is copied under the lock and called after it is released, so events it sends
        // never go out while the mutex is held, and seen() on the test thread only waits for the
        // push_back.
        std::function<void(const EngineRequest&, const Sender<EngineEvent>&)> answer;
        {
            std::lock_guard lock(script_->mutex);
            script_->seen.push_back(request);
            answer = script_->answer;
        }
        // A request with no answer set is still recorded; nothing is sent back for it.
        if (answer) answer(request, events);
    }

private:
    std::shared_ptr<Script> script_;
};

class MailAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name give each test and each test process a directory of its own,
        // and remove_all first drops whatever an earlier run left behind, so files found later
        // were written by this test.
        dir_ = fs::temp_directory_path() / ("mail-app-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        script_ = std::make_shared<ScriptedBackend::Script>();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each call replaces state_ with a fresh MailState at account 0 and minute 29,000,000, the
    // same as minute_, and gives the app a minute clock that reads minute_ through this, so a test
    // moves the periodic refresh on by adding to minute_; with_engine false leaves the engine
    // empty.
    std::unique_ptr<MailApp> make_app(std::vector<MailAccount> accounts, bool with_engine = true) {
        state_ = std::make_shared<MailState>(std::move(accounts), 0, 29'000'000);
        std::optional<engine::EngineHandle> engine;
        if (with_engine) engine = engine::start_engine_with(std::make_unique<ScriptedBackend>(script_));
        auto app = std::make_unique<MailApp>(state_, std::move(engine), StorageRoot::directory(dir_));
        app->set_minute_clock([this] { return minute_; });
        return app;
    }

    // Syncs until nothing is pending (the worker answers on its own thread).
    void settle(MailApp& app, ui::Instant now = ui::Clock::now()) {
        // At most 1000 rounds 2 ms apart; every round passes the same now, so nothing timed by the
        // frame clock, such as the status line, moves on while the test waits for the worker.
        for (int i = 0; i < 1000; ++i) {
            app.sync(ui::FrameContext{now});
            if (app.pending().empty()) return;
            std::this_thread::sleep_for(2ms);
        }
        FAIL() << "requests still pending";
    }

    // Returns a copy taken under the lock, since the worker may still be appending.
    std::vector<EngineRequest> seen() {
        std::lock_guard lock(script_->mutex);
        return script_->seen;
    }

    fs::path dir_;
    std::shared_ptr<ScriptedBackend::Script> script_;
    std::shared_ptr<MailState> state_;
    // Minutes, read by the app through set_minute_clock; it starts equal to the minute make_app
    // gives every MailState.
    std::int64_t minute_ = 29'000'000;
};

// The cases give failed, Couldn’t and an upper-case ERROR as errors, offline as a warning, Syncing
// and Connecting as progress, while Mail worker is unavailable stays plain.
TEST(StatusTone, IsChosenFromTheWordsOfTheText) {
    struct Case {
        const char* text;
        ui::ToastTone tone;
    };
    const Case cases[] = {
        {"Syncing\u2026", ui::ToastTone::Progress},
        {"Send failed: could not sync", ui::ToastTone::Error},
        {"Couldn\u2019t save account: disk full", ui::ToastTone::Error},
        {"You\u2019re offline \u00b7 Showing downloaded mail", ui::ToastTone::Warning},
        {"Mail worker is unavailable", ui::ToastTone::Plain},
        {"Connecting to imap.example.test", ui::ToastTone::Progress},
        {"fetch: ERROR in response", ui::ToastTone::Error},
    };
    for (const auto& c : cases) EXPECT_EQ(status_tone(c.text), c.tone) << c.text;
}

TEST_F(MailAppTest, StartsWithOneConnectAndAnInboxRefreshAndTakesInTheirAnswers) {
    // Connect is answered with Connected and a folder list, the Inbox refresh with one new
    // message; other requests get no answer.
    script_->answer = [](const EngineRequest& r, const Sender<EngineEvent>& events) {
        if (auto* c = std::get_if<Connect>(&r)) {
            events.send(event::Connected{c->id, c->account.email});
            events.send(event::FoldersListed{c->id, c->account.email, {"INBOX", "Sent", "Trash"}});
        } else if (auto* f = std::get_if<RefreshFolder>(&r)) {
            MailMessage m;
            m.id = new_stable_id();
            m.folder = FolderRole::Inbox;
            m.subject = "Welcome";
            events.send(event::FolderSynced{f->role, f->id, f->account.email, {m}});
        }
    };
    auto capture = log::capture();
    auto app = make_app({account("ada@example.test")});
    // The first frame sends the start-up requests; their answers come on the worker thread, so
    // right after it the status says Syncing, the app is busy and needs_idle_sync keeps the window
    // polling.
    app->sync(ui::FrameContext{});
    EXPECT_EQ(state_->status, "Syncing\u2026");
    EXPECT_TRUE(app->busy());
    EXPECT_TRUE(app->needs_idle_sync());
    settle(*app);

    auto requests = seen();
    // Exactly two requests, the Connect first, then the refresh of the Inbox.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Connect>(requests[0]));
    EXPECT_EQ(std::get<RefreshFolder>(requests[1]).role, FolderRole::Inbox);
    EXPECT_EQ(state_->status, "Synced 1 messages");
    EXPECT_FALSE(app->busy());
    ASSERT_EQ(state_->mailbox.size(), 1u);
    EXPECT_TRUE(state_->selected.has_value()) << "the shown folder was synced and nothing was selected";
    // The FoldersListed answer is logged once at Info level.
    EXPECT_EQ(capture.count("mail::app", log::Level::Info, "mail: server folders listed"), 1u);

    // The start-up work happens once per MailApp.
    app->sync(ui::FrameContext{});
    // Still two: a later frame sends neither the Connect nor the Inbox refresh again.
    EXPECT_EQ(seen().size(), 2u);
}

TEST_F(MailAppTest, SyncOfAnotherFolderChangesNeitherSelectionNorList) {
    // Only an Archive refresh brings a message; the start-up Inbox refresh is answered with none.
    script_->answer = [](const EngineRequest& r, const Sender<EngineEvent>& events) {
        if (auto* f = std::get_if<RefreshFolder>(&r)) {
            std::vector<MailMessage> messages;
            if (f->role == FolderRole::Archive) messages.push_back(message(FolderRole::Archive, 5));
            events.send(event::FolderSynced{f->role, f->id, f->account.email, messages});
        }
    };
    auto app = make_app({account("ada@example.test")});
    settle(*app);
    // An empty answer for the shown Inbox reads Inbox up to date, while the Archive answer below
    // reads Synced 1 messages though the Inbox is still shown.
    EXPECT_EQ(state_->status, "Inbox up to date");
    EXPECT_FALSE(state_->selected.has_value());

    // send_request is used because refresh_current_folder would refresh the shown Inbox; the
    // Archive message goes into the mailbox but not into the visible list.
    app->send_request(RefreshFolder(state_->mailbox.account, FolderRole::Archive));
    settle(*app);
    EXPECT_EQ(state_->status, "Synced 1 messages");
    EXPECT_EQ(state_->mailbox.size(), 1u);
    EXPECT_FALSE(state_->selected.has_value());
    EXPECT_TRUE(state_->visible_list().empty()) << "the Inbox list is unchanged";
}

TEST_F(MailAppTest, AnswersToNothingPendingOrOfTheWrongKindAreIgnoredWithAWarning) {
    RequestId stranger = Uuid::random_v4();
    // A random v4 id matches no pending request, so each Finished for it is unmatched; the
    // FolderSynced reuses the Connect's own id, so it matches a request of the wrong kind.
    script_->answer = [stranger](const EngineRequest& r, const Sender<EngineEvent>& events) {
        events.send(event::Finished{stranger, RequestKind::Connect});  // not ours
        if (auto* c = std::get_if<Connect>(&r))
            events.send(event::FolderSynced{FolderRole::Inbox, c->id, "x", {message(FolderRole::Inbox, 1)}});
    };
    auto capture = log::capture();
    auto app = make_app({account("ada@example.test")});
    settle(*app);
    EXPECT_EQ(capture.count("mail::app", log::Level::Warn, "mail: ignoring unmatched or wrong-kind engine event"),
              3u);  // a stranger after each request, and the sync that answers a Connect
    EXPECT_EQ(state_->mailbox.size(), 0u) << "a FolderSynced answering a Connect is not applied";
}

TEST_F(MailAppTest, FailuresReachTheStatusLineAndTheSyncStatus) {
    // Reads every file under sync-status into one string, so the checks do not depend on how the
    // files are named.
    auto sync_status = [&] {
        std::string all;
        for (const auto& file : fs::directory_iterator(dir_ / "sync-status")) {
            std::ifstream in(file.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    };
    // A sign-in stage counts as needing authentication, whatever the message says.
    script_->answer = [](const EngineRequest& r, const Sender<EngineEvent>& events) {
        // The Failed carries the Connect's kind and id, the stage oauth and the text; the status
        // line joins them as stage, colon, text.
        if (auto* c = std::get_if<Connect>(&r)) events.send(event::Failed{c->kind, c->id, "oauth", "token expired"});
    };
    auto app = make_app({account("ada@example.test")});
    settle(*app);
    EXPECT_EQ(state_->status, "oauth: token expired");
    EXPECT_NE(sync_status().find("needs_authentication"), std::string::npos) << sync_status();

    // Any other failure is reported as failed, with the status text.
    script_->answer = [](const EngineRequest& r, const Sender<EngineEvent>& events) {
        // std::visit answers every request kind alike with a Failed of its own kind and id, stage
        // fetch.
        std::visit([&](const auto& q) { events.send(event::Failed{q.kind, q.id, "fetch", "connection refused"}); }, r);
    };
    // The new answer takes effect for the next request, the refresh started here.
    app->refresh_current_folder();
    settle(*app);
    EXPECT_EQ(state_->status, "fetch: connection refused");
    EXPECT_NE(sync_status().find("fetch: connection refused"), std::string::npos) << sync_status();
}

TEST_F(MailAppTest, StatusClearsThreeAndAHalfSecondsAfterItWasFirstSeen) {
    // No accounts and no engine, so no request is ever sent or pending.
    auto app = make_app({}, /*with_engine=*/false);
    (void)app->catalogue_mut().wait_for_rebuild();  // the index built at start is not what is measured
    const ui::Instant t0 = ui::Clock::now();
    state_->status = "Hello";
    // Worked times: Hello is first seen at t0 and still shown at t0+3s; Another replaces it at
    // t0+3s, so its 3.5 s run to t0+6.5s, keeping it at t0+6s and clearing it at t0+6500ms.
    app->sync(ui::FrameContext{t0});
    EXPECT_TRUE(app->needs_idle_sync());
    app->sync(ui::FrameContext{t0 + 3s});
    state_->status = "Another";  // a new text restarts the time
    app->sync(ui::FrameContext{t0 + 3s});
    app->sync(ui::FrameContext{t0 + 6s});
    EXPECT_EQ(state_->status, "Another");
    state_->status = "Another";  // the same text again does not
    app->sync(ui::FrameContext{t0 + 6500ms});
    // Cleared, with no engine and the catalogue already built, nothing is left to wake for.
    EXPECT_FALSE(state_->status.has_value());
    EXPECT_FALSE(app->needs_idle_sync());
    EXPECT_FALSE(app->next_wake_up().has_value()) << "an idle window asks for nothing";
}

TEST_F(MailAppTest, RefreshesTheShownFolderOnceMoreThanFourMinutesPassed) {
    script_->answer = [](const EngineRequest& r, const Sender<EngineEvent>& events) {
        if (auto* f = std::get_if<RefreshFolder>(&r)) events.send(event::FolderSynced{f->role, f->id, "", {}});
    };
    auto app = make_app({account("ada@example.test")});
    settle(*app);
    const auto after_start = seen().size();
    // 29,000,004 is four minutes after the start and sends nothing; one more minute, 29,000,005,
    // passes the four and the next frame sends one refresh of the shown Inbox.
    minute_ += 4;
    settle(*app);
    EXPECT_EQ(seen().size(), after_start) << "exactly four minutes is not more than four";
    minute_ += 1;
    // One frame without settling shows the refresh has started before its answer arrives.
    app->sync(ui::FrameContext{});
    EXPECT_EQ(state_->status, "Syncing\u2026");
    settle(*app);
    ASSERT_EQ(seen().size(), after_start + 1);
    EXPECT_EQ(std::get<RefreshFolder>(seen().back()).role, FolderRole::Inbox);
}

TEST_F(MailAppTest, WithoutAnEngineNothingIsSentAndNothingWaits) {
    auto app = make_app({account("ada@example.test")}, /*with_engine=*/false);
    app->sync(ui::FrameContext{});
    // Without an engine refresh_current_folder returns false and leaves the status empty rather
    // than announcing a sync.
    EXPECT_FALSE(app->refresh_current_folder());
    EXPECT_FALSE(app->busy());
    EXPECT_FALSE(state_->status.has_value());
}

TEST_F(MailAppTest, ActiveAccountIsSavedWhenTheSelectionChangesNotAtStart) {
    auto app = make_app({account("ada@example.test"), account("bob@example.test")}, false);
    // The first frame takes the starting selection as it is; nothing is saved until it changes.
    app->sync(ui::FrameContext{});
    EXPECT_FALSE(fs::exists(services::AccountStore::file_in(dir_))) << "starting writes nothing";
    // Selecting the second account saves its id as the active email account in the account store,
    // with nothing on the status line on success.
    state_->selected_account = 1;
    app->sync(ui::FrameContext{});
    auto store = services::AccountStore::load_in(dir_);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->active_id(accounts::email_account_type()), "bob@example.test");
    EXPECT_FALSE(state_->status.has_value());
}

TEST_F(MailAppTest, AFailingSaveOfTheActiveAccountNamesItsFileAndWaitsLongerEachTime) {
    // The registry is saved for three accounts, then the vault beside it is overwritten with text
    // that is not valid JSON, so each later save of the active account fails until the vault is
    // removed.
    ASSERT_TRUE(accounts::persist_accounts(
                    {account("ada@example.test"), account("bob@example.test"), account("cy@example.test")}, 0,
                    StorageRoot::directory(dir_))
                    .ok());
    const fs::path vault = services::SecretVault::file_in(dir_);
    std::ofstream(vault, std::ios::trunc) << "{broken";
    auto app = make_app({account("ada@example.test"), account("bob@example.test"), account("cy@example.test")}, false);
    // Whether a frame tried the save: a failed try puts its text on the status line.
    auto tried_at = [&](ui::Instant now) {
        // Clearing first means only a try made in this frame leaves text.
        state_->status.reset();
        app->sync(ui::FrameContext{now});
        return state_->status.has_value();
    };
    const ui::Instant t0 = ui::Clock::now();
    state_->selected_account = 1;
    // Worked waits: a try at t0 fails, the next comes 1 s later at t0+1000ms, then 2 s later at
    // t0+3000ms, then 4 s later at t0+7000ms; frames in between try nothing.
    ASSERT_TRUE(tried_at(t0));
    EXPECT_EQ(state_->status->rfind("Selected account, but couldn\u2019t save it: ", 0), 0u) << *state_->status;
    EXPECT_NE(state_->status->find(vault.string()), std::string::npos) << *state_->status;
    EXPECT_EQ(status_tone(*state_->status), ui::ToastTone::Error);

    EXPECT_FALSE(tried_at(t0 + 10ms)) << "not again at the next frame";
    EXPECT_FALSE(tried_at(t0 + 999ms));
    EXPECT_TRUE(tried_at(t0 + 1000ms));
    EXPECT_FALSE(tried_at(t0 + 2999ms)) << "the second wait is twice the first";
    EXPECT_TRUE(tried_at(t0 + 3000ms));
    EXPECT_FALSE(tried_at(t0 + 6999ms));
    // The search catalogue builds on a thread of its own at start and is polled while it does;
    // on a busy machine it may still be building here. Only the retry may be left to wake for.
    for (int i = 0; i < 2500 && app->needs_idle_sync(); ++i) {
        // Each pass keeps the frame time at t0+6999ms, so the retry due at t0+7000ms cannot happen
        // inside this loop.
        std::this_thread::sleep_for(2ms);
        app->sync(ui::FrameContext{t0 + 6999ms});
    }
    ASSERT_FALSE(app->needs_idle_sync());
    ASSERT_TRUE(app->next_wake_up().has_value());
    EXPECT_EQ(*app->next_wake_up(), t0 + 7000ms) << "an idle window still wakes for the next try";

    // Time goes back here because frames pass explicit instants; a new selection is tried at once,
    // however far off the scheduled retry is.
    state_->selected_account = 2;
    EXPECT_TRUE(tried_at(t0 + 3001ms)) << "another selection is tried at once";

    // The retry at t0+4001ms is 1 s after the failed try at t0+3001ms, so the new selection
    // started the waits again from one second; with the vault gone the save succeeds and says
    // nothing.
    fs::remove(vault);  // repaired (a missing vault is an empty one)
    EXPECT_FALSE(tried_at(t0 + 4001ms)) << "saved without a word";
    EXPECT_EQ(services::AccountStore::load_in(dir_)->active_id(accounts::email_account_type()), "cy@example.test");
    // After a success no retry is pending, so a much later frame tries nothing.
    EXPECT_FALSE(tried_at(t0 + 60s));

    // A storage root that is a file cannot hold the registry; the text names the path.
    std::ofstream(dir_ / "blocker") << "x";
    // A root that is a regular file makes the first save fail, at whatever time the frame carries.
    auto blocked = std::make_shared<MailState>(
        std::vector<MailAccount>{account("ada@example.test"), account("bob@example.test")}, 0, 0);
    MailApp other(blocked, std::nullopt, StorageRoot::directory(dir_ / "blocker"));
    blocked->selected_account = 1;
    other.sync(ui::FrameContext{});
    ASSERT_TRUE(blocked->status.has_value());
    EXPECT_NE(blocked->status->find((dir_ / "blocker").string()), std::string::npos) << *blocked->status;
}

// As a newer version might leave them: keys this version does not know in a record's settings,
// in a record and beside the list, and one account whose port this version refuses.
constexpr std::string_view kRegistryOfTwoVersions = R"({
  "version": 1,
  "accounts": [
    {"id": "ada@example.test", "type": "email", "label": "ada@example.test", "color": 4, "pinned": true,
     "settings": "{\"display_name\":\"Ada\",\"email\":\"ada@example.test\",\"imap_host\":\"imap.example.test\",\"imap_port\":993,\"imap_tls\":true,\"smtp_host\":\"smtp.example.test\",\"smtp_port\":465,\"smtp_tls\":true,\"username\":\"ada\",\"auth\":\"Password\",\"collapsed\":false,\"signature\":\"-- Ada\"}"},
    {"id": "bob@example.test", "type": "email", "label": "bob@example.test", "color": 9,
     "settings": "{\"display_name\":\"Bob\",\"email\":\"bob@example.test\",\"imap_host\":\"imap.example.test\",\"imap_port\":70000,\"imap_tls\":true,\"smtp_host\":\"smtp.example.test\",\"smtp_port\":465,\"smtp_tls\":true,\"username\":\"bob\"}"},
    {"id": "cy@example.test", "type": "email", "label": "cy@example.test", "color": 0,
     "settings": "{\"display_name\":\"Cy\",\"email\":\"cy@example.test\",\"imap_host\":\"imap.example.test\",\"imap_port\":993,\"imap_tls\":true,\"smtp_host\":\"smtp.example.test\",\"smtp_port\":465,\"smtp_tls\":true,\"username\":\"cy\"}"}
  ],
  "active": {"email": "ada@example.test"},
  "groups": ["work"]
}
)";
// The vault keeps an extra created key for ada and a password for bob, whose record in the
// registry has port 70000, beyond the 65535 a TCP port can take.
constexpr std::string_view kVaultOfTwoVersions =
    R"({"version": 1, "secrets": {"ada@example.test": {"password": "ada-pw", "created": 7},
  "bob@example.test": {"password": "bob-pw"}, "cy@example.test": {"password": "cy-pw"}}}
)";

TEST_F(MailAppTest, StartRestartAndSavingAnotherAccountKeepWhatThisVersionCannotRead) {
    const fs::path registry = services::AccountStore::file_in(dir_);
    const fs::path vault = services::SecretVault::file_in(dir_);
    std::ofstream(registry) << kRegistryOfTwoVersions;
    std::ofstream(vault) << kVaultOfTwoVersions;
    fs::permissions(vault, fs::perms::owner_read | fs::perms::owner_write);
    // A missing file reads as the empty string.
    auto text = [](const fs::path& file) { return services::read_file(file).value().value_or(""); };

    // The start of the program: load the accounts from the configuration root, then frames.
    services::set_root_override(dir_);
    // The destructor clears the root override even when an ASSERT returns from the test early, so
    // later tests see the normal configuration root.
    struct ClearRoot {
        ~ClearRoot() { services::clear_root_override(); }
    } clear_root;
    // Stands for a program start: load the accounts from the overridden root, build the state and
    // an app over config_root, report the load problems, then run three frames so any write the
    // start would make has had its chance.
    auto start = [&] {
        accounts::LoadedAccounts loaded = accounts::load_accounts();
        state_ = std::make_shared<MailState>(std::move(loaded.accounts), loaded.active, minute_);
        auto app = std::make_unique<MailApp>(state_, std::nullopt, StorageRoot::config_root());
        app->show_account_problems(std::move(loaded.list_error), std::move(loaded.problems),
                                   std::move(loaded.vault_error));
        for (int frame = 0; frame < 3; ++frame) app->sync(ui::FrameContext{});
        return app;
    };
    for (int run = 0; run < 2; ++run) {
        auto app = start();
        // Bob is left out in both runs, so Ada and Cy are the two accounts, with their passwords
        // from the vault.
        ASSERT_EQ(state_->accounts.size(), 2u) << "run " << run;
        EXPECT_EQ(state_->accounts[0].config.password, "ada-pw");
        EXPECT_EQ(state_->accounts[1].config.password, "cy-pw");
        EXPECT_EQ(text(registry), kRegistryOfTwoVersions) << "run " << run << ": nothing is written at start";
        EXPECT_EQ(text(vault), kVaultOfTwoVersions) << "run " << run;
        // The account left out is not left unsaid.
        ASSERT_TRUE(state_->status.has_value());
        EXPECT_NE(state_->status->find("bob@example.test"), std::string::npos) << *state_->status;
        EXPECT_NE(state_->status->find(registry.string()), std::string::npos) << *state_->status;
    }

    // Saving the other account: only the active id changes.
    {
        // The app is destroyed at the end of this block, before the files are read.
        auto app = start();
        state_->selected_account = 1;
        app->sync(ui::FrameContext{});
    }
    EXPECT_EQ(text(vault), kVaultOfTwoVersions) << "no secret changed";
    auto before = json::parse_strict(kRegistryOfTwoVersions);
    auto after = json::parse_strict(text(registry));
    ASSERT_TRUE(before.ok() && after.ok());
    // Selection 1 is Cy, because Bob was left out; after the save only the active email differs.
    EXPECT_EQ((*after)["active"]["email"], "cy@example.test");
    (*after)["active"]["email"] = "ada@example.test";
    // Putting the old active email back makes the parsed registry equal the original, so the
    // record of Bob and the keys pinned, collapsed, signature and groups all survived the save.
    EXPECT_EQ(*after, *before) << "every record and key as it was";

    auto app = start();
    ASSERT_EQ(state_->accounts.size(), 2u);
    // The next start picks Cy again from the saved active id.
    EXPECT_EQ(state_->selected_account, 1u);
    auto secrets = services::SecretVault::open_in(dir_);
    ASSERT_TRUE(secrets.ok());
    // Bob's secret survives though his account was never loaded.
    EXPECT_EQ(secrets->get("bob@example.test"), (services::Secret{"bob-pw", std::nullopt}));
}

TEST_F(MailAppTest, PasswordsUnreadAtStartAreKeptWhenTheVaultIsReadableAtTheNextSave) {
    // Both accounts are saved with the password secret from account(); cutting the vault to half
    // its length then leaves it unreadable at the next load.
    ASSERT_TRUE(accounts::persist_accounts({account("ada@example.test"), account("bob@example.test")}, 0,
                                           StorageRoot::directory(dir_))
                    .ok());
    const fs::path vault = services::SecretVault::file_in(dir_);
    const std::string readable = services::read_file(vault).value().value_or("");
    ASSERT_NE(readable.find("secret"), std::string::npos);
    std::ofstream(vault, std::ios::trunc) << readable.substr(0, readable.size() / 2);  // cut short

    services::set_root_override(dir_);
    struct ClearRoot {
        ~ClearRoot() { services::clear_root_override(); }
    } clear_root;
    accounts::LoadedAccounts loaded = accounts::load_accounts();
    state_ = std::make_shared<MailState>(std::move(loaded.accounts), loaded.active, minute_);
    MailApp app(state_, engine::start_engine_with(std::make_unique<ScriptedBackend>(script_)),
                StorageRoot::config_root());
    app.show_account_problems(std::move(loaded.list_error), std::move(loaded.problems),
                              std::move(loaded.vault_error));
    app.sync(ui::FrameContext{});
    ASSERT_EQ(state_->accounts.size(), 2u);
    // The load could not read the vault, so the accounts come in with empty passwords.
    EXPECT_EQ(state_->accounts[0].config.password, "");
    // Signing in with an empty password would only read as a wrong password: none is tried,
    // and the reason stays in the window rather than on a status line that fades.
    settle(app);
    // No request at all reached the backend, not even a Connect.
    EXPECT_TRUE(seen().empty());
    const ui::AccessNode tree = app.accessibility();
    // The notice comes first, before the panes.
    ASSERT_FALSE(tree.children.empty());
    EXPECT_EQ(tree.children[0].role, ui::AccessRole::Text);
    EXPECT_EQ(tree.children[0].label, "Passwords couldn\u2019t be read");
    // The notice's description names the vault file.
    EXPECT_NE(tree.children[0].description.value_or("").find(vault.string()), std::string::npos);

    std::ofstream(vault, std::ios::trunc) << readable;  // mended while the window is open
    // The save after the vault is mended writes the new active account, and both passwords read
    // back are the ones from before the cut, not the empty ones held in memory.
    state_->selected_account = 1;
    app.sync(ui::FrameContext{});
    EXPECT_EQ(services::AccountStore::load_in(dir_)->active_id(accounts::email_account_type()), "bob@example.test");
    auto secrets = services::SecretVault::open_in(dir_);
    ASSERT_TRUE(secrets.ok());
    EXPECT_EQ(secrets->get("ada@example.test"), (services::Secret{"secret", std::nullopt}));
    EXPECT_EQ(secrets->get("bob@example.test"), (services::Secret{"secret", std::nullopt}));
}

// The cases give true for a compose_format of text, with or without other keys, and false for
// TEXT, a number, a repeated key, a missing key, text that is not JSON and an empty file.
TEST(Preferences, FileContentsDecideTheStartingFormat) {
    struct Case {
        const char* text;
        bool plain;
    };
    const Case cases[] = {
        {R"({"compose_format":"text"})", true},
        {R"({"compose_format":"html"})", false},
        {R"({"compose_format":"TEXT"})", false},
        {R"({"compose_format":"text","theme":"dark"})", true},
        {R"(["text"])", true},
        {R"({"compose_format":"text","compose_format":"text"})", false},
        {R"({"theme":"dark"})", false},
        {R"({"compose_format":1})", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_plain_text_preference(c.text), c.plain) << c.text;
}

TEST_F(MailAppTest, ComposeFormatIsWrittenOnlyWhenItChanges) {
    // No accounts and no engine; dir_ is the storage root, so the preference file is
    // mail-local.json in it.
    auto app = make_app({}, false);
    const fs::path file = dir_ / "mail-local.json";
    // The format has not changed from what was loaded, so nothing is written and the file does not
    // appear.
    app->save_preferences_if_changed();
    EXPECT_FALSE(fs::exists(file));
    app->set_compose_plain_text(true);
    app->save_preferences_if_changed();
    std::ifstream in(file, std::ios::binary);
    // The file holds exactly one key, compact, with no whitespace.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"compose_format\":\"text\"}");
    EXPECT_TRUE(load_plain_text_preference(StorageRoot::directory(dir_)));

    // A new MailApp over the same root starts in plain text.
    auto again = make_app({}, false);
    // A new app loads the preference from the same root when it is constructed.
    EXPECT_TRUE(again->compose_plain_text());

    // With no storage root nothing is written and nothing is said.
    auto state = std::make_shared<MailState>();
    // With StorageRoot::none the change is kept in memory only: no file and no status text.
    MailApp nowhere(state, std::nullopt, StorageRoot::none());
    nowhere.set_compose_plain_text(true);
    nowhere.save_preferences_if_changed();
    EXPECT_FALSE(state->status.has_value());
}

TEST_F(MailAppTest, AFailedPreferenceWriteIsReportedAndRetried) {
    std::ofstream(dir_ / "blocker") << "x";
    auto state = std::make_shared<MailState>();
    // The root lies below a regular file, so its directories cannot be created and every write
    // fails.
    MailApp app(state, std::nullopt, StorageRoot::directory(dir_ / "blocker" / "below"));
    app.set_compose_plain_text(true);
    app.save_preferences_if_changed();
    ASSERT_TRUE(state->status.has_value());
    EXPECT_EQ(state->status->rfind("Compose format changed, but could not save that preference: ", 0), 0u);
    state->status.reset();
    // The change is still unsaved, so the next call tries again and reports again, with no wait
    // between tries.
    app.save_preferences_if_changed();
    EXPECT_TRUE(state->status.has_value());
    state->status.reset();
    app.set_compose_plain_text(false);  // back to the saved format: nothing to write
    app.save_preferences_if_changed();
    EXPECT_FALSE(state->status.has_value());
}

}  // namespace
}  // namespace mail::app
