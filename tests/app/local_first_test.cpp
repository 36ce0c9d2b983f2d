// Local decisions survive the server: every change is recorded in the replica document first,
// and refreshes only fill in what the document does not hold.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/mail_actions.h"
#include "app/mail_app.h"
#include "platform/log/log.h"
#include "platform/services/temp_dir.h"

namespace mail::app {
namespace {

using namespace std::chrono_literals;

// Answers every refresh with the same server copy of one message: read, in the Inbox.
class ServerCopy : public engine::MailBackend {
public:
    explicit ServerCopy(MailMessage message) : message_(std::move(message)) {}
    void handle(EngineRequest request, const Sender<EngineEvent>& events) override {
        if (auto* r = std::get_if<RefreshFolder>(&request))
            events.send(event::FolderSynced{r->role, r->id, r->account.email, {message_}});
    }

private:
    MailMessage message_;
};

class LocalFirst : public ::testing::Test {
protected:
    void SetUp() override {
        server_copy_.id = stable_id_from_message_id("<weekly-1@example.test>");
        server_copy_.message_id = "<weekly-1@example.test>";
        server_copy_.subject = "Weekly report";
        server_copy_.folder = FolderRole::Inbox;
        server_copy_.seen = true;
        register_mail_actions(registry_);

        MailAccount account;
        account.id = "ada@example.test";
        account.config.email = account.id;
        state_ = std::make_shared<MailState>(std::vector<MailAccount>{account}, 0, 1000);
        app_ = std::make_unique<MailApp>(state_, engine::start_engine_with(std::make_unique<ServerCopy>(server_copy_)),
                                         StorageRoot::none());
        app_->attach_replica({&replica_, &host_, std::nullopt});
    }

    static ui::FrameContext frame() { return {}; }
    void settle() {
        for (int i = 0; i < 1000; ++i) {
            app_->sync(frame());
            if (app_->pending().empty()) return;
            std::this_thread::sleep_for(2ms);
        }
        FAIL() << "requests still pending";
    }
    void refresh() {
        ASSERT_TRUE(app_->refresh_current_folder());
        settle();
    }

    MailMessage server_copy_;
    actionfw::ActionRegistry registry_;
    actionfw::ActionHost host_{registry_};
    persist::Document replica_ = persist::open_in_memory();
    std::shared_ptr<MailState> state_;
    std::unique_ptr<MailApp> app_;
};

TEST_F(LocalFirst, UnreadStaysUnreadAfterARefreshThatSaysSeen) {
    settle();  // the start-up refresh brings the message in
    const StableId id = server_copy_.id;
    ASSERT_NE(state_->mailbox.find(id), nullptr);
    ASSERT_TRUE(state_->mailbox.find(id)->seen);

    state_->set_read(id, false);
    app_->sync(frame());  // the change is recorded in the document
    EXPECT_TRUE(state_->pending_actions.empty());
    refresh();
    EXPECT_FALSE(state_->mailbox.find(id)->seen) << "the server's \\Seen does not override the local decision";
    EXPECT_EQ(state_->status, "Synced 1 messages");
}

TEST_F(LocalFirst, APurgedMessageNeverComesBack) {
    settle();
    const StableId id = server_copy_.id;
    ASSERT_TRUE(state_->delete_message(id));  // to Trash
    app_->sync(frame());
    ASSERT_TRUE(state_->delete_message(id));  // and for good
    app_->sync(frame());
    EXPECT_EQ(state_->mailbox.find(id), nullptr);
    refresh();
    refresh();
    EXPECT_EQ(state_->mailbox.find(id), nullptr) << "the refresh returned it, the document keeps it purged";
}

TEST_F(LocalFirst, AMovedMessageStaysWhereTheUserPutIt) {
    settle();
    const StableId id = server_copy_.id;
    ASSERT_TRUE(state_->move_message(id, FolderRole::Archive));
    app_->sync(frame());
    refresh();
    EXPECT_EQ(state_->mailbox.find(id)->folder, FolderRole::Archive);
}

// Kill -9 tests: the child process is the application over a replica file, the parent plays
// the user closing it at the worst moment.

MailMessage inbox_message(FolderRole folder, bool seen) {
    MailMessage m;
    m.message_id = "<kill-1@example.test>";
    m.id = stable_id_from_message_id(*m.message_id);
    m.subject = "Quarterly figures";
    m.folder = folder;
    m.seen = seen;
    return m;
}

std::shared_ptr<MailState> state_with(const MailMessage& message) {
    MailAccount account;
    account.id = "ada@example.test";
    account.config.email = account.id;
    auto state = std::make_shared<MailState>(std::vector<MailAccount>{account}, 0, 1000);
    state->insert_message(message);
    return state;
}

bool is_server_change(const EngineRequest& request) {
    return std::holds_alternative<SyncFlags>(request) || std::holds_alternative<MoveMessage>(request) ||
           std::holds_alternative<MoveMessages>(request) || std::holds_alternative<PurgeMessage>(request) ||
           std::holds_alternative<SyncFlagsOfMessages>(request) || std::holds_alternative<PurgeMessages>(request);
}

// Writes one byte to the pipe when a server change arrives, then holds the worker there, as a
// server that is slow to answer would; refreshes are answered with `refresh_with`.
class SignalsServerChanges : public engine::MailBackend {
public:
    SignalsServerChanges(int fd, bool hold, std::function<std::vector<MailMessage>()> refresh_with = {})
        : fd_(fd), hold_(hold), refresh_with_(std::move(refresh_with)) {}
    void handle(EngineRequest request, const Sender<EngineEvent>& events) override {
        if (auto* r = std::get_if<RefreshFolder>(&request); r && refresh_with_)
            events.send(event::FolderSynced{r->role, r->id, r->account.email, refresh_with_()});
        if (!is_server_change(request)) return;
        const char byte = 1;
        if (::write(fd_, &byte, 1) != 1) _exit(90);
        while (hold_) ::pause();
    }

private:
    int fd_;
    bool hold_;
    std::function<std::vector<MailMessage>()> refresh_with_;
};

// Waits up to a generous limit for one byte: only a hang runs into it.
bool byte_arrives(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 60'000) == 1 && ::read(fd, &byte, 1) == 1;
}

// A window over a real replica file, wired as the launch code wires it: the document, the
// mail actions, the app attached to both. `ok` is false when the file could not be opened.
struct AppOverFile {
    AppOverFile(const std::filesystem::path& file, std::shared_ptr<MailState> state,
                std::optional<engine::EngineHandle> engine)
        : replica(persist::open(file)), app(std::move(state), std::move(engine), StorageRoot::none()) {
        register_mail_actions(registry);
        if (replica.ok()) app.attach_replica({&*replica, &host, std::nullopt});
    }
    bool ok() const { return replica.ok(); }

    Result<persist::Document> replica;
    actionfw::ActionRegistry registry;
    actionfw::ActionHost host{registry};
    MailApp app;
};

struct KillCase {
    const char* name;
    FolderRole folder;  // where the message is at the start
    bool seen;
    std::function<bool(MailState&, const StableId&)> change;
    // What the document must hold after the kill.
    std::function<bool(const persist::MapView& flags, const persist::MapView& messages)> recorded;
    // What the next start shows over an unchanged server copy.
    std::function<bool(const MailState&, const StableId&)> shown;
};

TEST(LocalChangeBeforeServer, AKillRightAfterTheServerRequestKeepsTheLocalDecision) {
    const KillCase cases[] = {
        {"mark unread", FolderRole::Inbox, true, [](MailState& s, const StableId& id) { return s.set_read(id, false); },
         [](const persist::MapView& f, const persist::MapView&) { return f.get_bool("read") == false; },
         [](const MailState& s, const StableId& id) { return !s.mailbox.find(id)->seen; }},
        {"star", FolderRole::Inbox, true, [](MailState& s, const StableId& id) { return s.toggle_star(id); },
         [](const persist::MapView& f, const persist::MapView&) { return f.get_bool("starred") == true; },
         [](const MailState& s, const StableId& id) { return s.mailbox.find(id)->flagged; }},
        {"move to Archive", FolderRole::Inbox, true,
         [](MailState& s, const StableId& id) { return s.move_message(id, FolderRole::Archive); },
         [](const persist::MapView& f, const persist::MapView&) { return f.get_text("folder") == "archive"; },
         [](const MailState& s, const StableId& id) { return s.mailbox.find(id)->folder == FolderRole::Archive; }},
        {"delete for good from Trash", FolderRole::Trash, true,
         [](MailState& s, const StableId& id) { return s.delete_message(id); },
         [](const persist::MapView&, const persist::MapView& m) { return m.get_bool("purged") == true; },
         [](const MailState& s, const StableId& id) { return s.mailbox.find(id) == nullptr; }},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.name);
        services::testing::TempDir dir;
        const auto file = dir / "document.sqlite3";
        const MailMessage server_copy = inbox_message(c.folder, c.seen);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            auto state = state_with(server_copy);
            AppOverFile window(file, state,
                               engine::start_engine_with(std::make_unique<SignalsServerChanges>(fds[1], true)));
            if (!window.ok()) _exit(10);
            MailApp& app = window.app;
            app.sync({});  // the first frame seeds the document
            // An event: the pane changes the state, then the window carries out what it queued.
            if (!c.change(*state, server_copy.id)) _exit(11);
            app.carry_out_commands();
            // No further frame: the window is killed before it comes.
            for (;;) ::pause();
        }
        ::close(fds[1]);
        const bool sent = byte_arrives(fds[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
        ASSERT_TRUE(sent) << "the server request never left";

        {
            auto replica = persist::open(file);
            ASSERT_TRUE(replica.ok()) << replica.error_text();
            const std::string id = server_copy.id.to_string();
            auto flags = replica->root().get_map("flags");
            auto messages = replica->root().get_map("messages");
            ASSERT_TRUE(flags && flags->get_map(id) && messages && messages->get_map(id)) << replica->to_json();
            EXPECT_TRUE(c.recorded(*flags->get_map(id), *messages->get_map(id)))
                << "the server was asked to change while the document lacks the change: " << replica->to_json();
        }
        // The next start over the same file shows the decision, whatever the server copy says.
        auto state = state_with(server_copy);
        AppOverFile window(file, state, std::nullopt);
        ASSERT_TRUE(window.ok()) << window.replica.error_text();
        window.app.sync({});
        EXPECT_TRUE(c.shown(*state, server_copy.id));
    }
}

// A write of the document that fails (here: a file size limit, as a full disk would) is logged
// and shown, the local change is not made, and the server is not asked to make it either.
TEST(LocalChangeBeforeServer, AFailedWriteIsShownAndNothingIsSent) {
    services::testing::TempDir dir;
    const auto file = dir / "document.sqlite3";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const MailMessage message = inbox_message(FolderRole::Inbox, true);
        auto state = state_with(message);
        int refreshes = 0;
        // Every refresh brings one message the document has not seen.
        auto refresh_with = [&refreshes] {
            MailMessage fresh = inbox_message(FolderRole::Inbox, false);
            fresh.message_id = "<fresh-" + std::to_string(++refreshes) + "@example.test>";
            fresh.id = stable_id_from_message_id(*fresh.message_id);
            return std::vector<MailMessage>{fresh};
        };
        auto backend = std::make_unique<SignalsServerChanges>(fds[1], false, refresh_with);
        AppOverFile window(file, state, engine::start_engine_with(std::move(backend)));
        if (!window.ok()) _exit(10);
        MailApp& app = window.app;
        auto settle = [&] {
            for (int i = 0; i < 30'000 && (app.sync({}), !app.pending().empty()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return app.pending().empty();
        };
        if (!settle()) _exit(11);  // start-up: seeded and refreshed while the disk takes writes

        log::Capture capture = log::capture();
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {1, 1};
        ::setrlimit(RLIMIT_FSIZE, &limit);

        if (state->toggle_star(message.id)) _exit(12);
        if (state->mailbox.find(message.id)->flagged) _exit(13);
        const std::string said = state->status.value_or("");
        if (said.rfind("Couldn\u2019t save that change: couldn\u2019t save the replica document", 0) != 0) _exit(14);
        app.carry_out_commands();
        if (capture.count("mail::app", log::Level::Error, "mail: could not record a local change") != 1) _exit(15);

        // Server state that cannot be seeded is shown all the same, and the failure said.
        if (!app.refresh_current_folder() || !settle()) _exit(16);
        if (!state->status || state->status->rfind("Couldn\u2019t save the synced messages: ", 0) != 0) _exit(17);
        if (capture.count("mail::app", log::Level::Error, "mail: could not write the replica document") != 1) _exit(19);
        if (state->mailbox.size() != 3) _exit(20);
        _exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the numbered checks of the child";
    char byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 0) << "a change that was not recorded reached the server";
    ::close(fds[0]);
}

TEST(MailActionRegistration, RefusesWhatDoesNotDecodeAndAppliesWhatDoes) {
    actionfw::ActionRegistry registry;
    register_mail_actions(registry);
    persist::Document replica = persist::open_in_memory();
    auto refused = registry.apply(replica, {"mail.action", R"({"Frobnicate":{"ids":[]}})"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text().rfind("mail.action", 0), 0u) << refused.error_text();
    EXPECT_TRUE(registry.apply(replica, {"mail.action", R"({"CreateFolder":{"id":"f1","name":"Receipts"}})"}).ok());
    auto folders = engine::list_user_folders(replica);
    ASSERT_EQ(folders.size(), 1u);
    // A purge of a message that is not in Trash is refused as a whole.
    auto purge = registry.apply(replica, {"mail.action", R"({"Purge":{"ids":["e71fa219-0541-574b-849d-e539a904eff8"]}})"});
    ASSERT_FALSE(purge.ok());
    EXPECT_EQ(purge.error_text(), "every message must still be present in Trash before permanent deletion");
}

}  // namespace
}  // namespace mail::app
