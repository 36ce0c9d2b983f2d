// Bulk operations from the window to a real Dovecot on loopback: the window with its live engine
// archives, marks read and unread, and purges a batch chosen as a user chooses it, and a separate
// IMAP session checks that exactly those messages changed on the server, nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "app/mail_actions.h"
#include "app/mail_app.h"
#include "e2e/mail_env.h"
#include "engine/engine.h"

namespace mail::e2e {
namespace {

using namespace std::chrono_literals;

std::string notice(const std::string& kind, int n) {
    return "From: Archive Bot <bot@example.test>\r\nTo: you@example.test\r\nSubject: Old notice " +
           std::to_string(n) + "\r\nDate: Mon, 1 Jan 2024 0" + std::to_string(n % 10) +
           ":00:00 +0000\r\nMessage-ID: <" + kind + "-" + std::to_string(n) +
           "@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nNothing to see " + std::to_string(n) +
           ".\r\n";
}

std::string trash_message(int n) { return notice("trash", n); }

// The Message-IDs of a mailbox as the server holds it, with each message's flags.
std::map<std::string, std::vector<std::string>> server_state(MailEnv& env, const std::string& user,
                                                             const std::string& mailbox) {
    std::map<std::string, std::vector<std::string>> out;
    for (ProbeRow& row : env.probe(user, mailbox)) {
        // \Recent says which session saw a message first, not what happened to it.
        std::erase(row.flags, "\\Recent");
        std::sort(row.flags.begin(), row.flags.end());
        out[row.message_id] = row.flags;
    }
    return out;
}

// The server state expected once the read state of `changed` (ids without angle brackets) is
// `seen`: their other flags as they were, every other message untouched.
std::map<std::string, std::vector<std::string>> with_seen(std::map<std::string, std::vector<std::string>> state,
                                                          const std::vector<std::string>& changed, bool seen) {
    for (const std::string& id : changed) {
        std::vector<std::string>& flags = state.at("<" + id + ">");
        std::erase(flags, "\\Seen");
        if (seen) flags.push_back("\\Seen");
        std::sort(flags.begin(), flags.end());
    }
    return state;
}

std::set<std::string> ids_of(const std::map<std::string, std::vector<std::string>>& state) {
    std::set<std::string> out;
    for (const auto& [id, flags] : state) out.insert(id);
    return out;
}

class BulkOperationsEndToEnd : public MailEnvTest {
protected:
    void start(const std::string& user) {
        MailAccount account;
        account.id = user;
        account.config.email = user;
        account.config.imap_host = "localhost";
        account.config.imap_port = static_cast<std::uint16_t>(env.imaps_port());
        account.config.username = user;
        account.config.password = MailEnv::password_of(user);
        state_ = std::make_shared<MailState>(std::vector<MailAccount>{account}, 0, 29'000'000);
        auto backend = engine::build_live_backend();
        ASSERT_TRUE(backend.ok()) << backend.error_text();
        app::register_mail_actions(registry_);
        app_ = std::make_unique<app::MailApp>(state_, engine::start_engine_with(std::move(*backend)),
                                              StorageRoot::none());
        app_->attach_replica({&replica_, &host_, std::nullopt});
        settle();  // the start-up connect and Inbox refresh
    }

    // Frames until the engine has answered everything; the limit only catches a hang.
    void settle() {
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        do {
            app_->sync({});
            if (app_->pending().empty()) return;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < give_up);
        FAIL() << "requests still pending";
    }

    StableId id_of(const std::string& message_id) {
        for (const MailMessage* m : state_->mailbox.ordered_messages())
            if (m->message_id == message_id) return m->id;
        ADD_FAILURE() << "no message " << message_id;
        return {};
    }

    // Chooses the messages with the list's checkboxes' own operation, then runs the toolbar's verb.
    void choose(const std::vector<std::string>& message_ids) {
        for (const std::string& id : message_ids) ASSERT_TRUE(state_->toggle_bulk(id_of(id)));
    }
    void act(const std::string& key) {
        ASSERT_TRUE(app_->perform_semantic_action({key, ui::SemanticKind::Activate, {}})) << key;
        settle();
    }

    actionfw::ActionRegistry registry_;
    actionfw::ActionHost host_{registry_};
    persist::Document replica_ = persist::open_in_memory();
    std::shared_ptr<MailState> state_;
    std::unique_ptr<app::MailApp> app_;
};

TEST_F(BulkOperationsEndToEnd, ArchiveMarkReadAndPurgeChangeExactlyTheChosenMessages) {
    const std::string user = env.add_user("bulk");
    env.seed(user, "INBOX", 12);
    env.doveadm_flags(user, "INBOX", "add", "\\Seen", "2,11");
    env.doveadm_flags(user, "INBOX", "add", "\\Flagged", "4,5,11");
    std::vector<std::string> trash;
    for (int n = 1; n <= 6; ++n) trash.push_back(trash_message(n));
    env.seed_messages(user, "Trash", trash);
    const auto inbox_before = server_state(env, user, "INBOX");
    const auto trash_before = server_state(env, user, "Trash");
    ASSERT_EQ(inbox_before.size(), 12u);

    start(user);
    ASSERT_EQ(state_->folder_list(FolderRole::Inbox).size(), 12u);

    // seed-1 beside seed-10, 11 and 12, whose ids it is the start of.
    const std::vector<std::string> archived{"seed-1@example.test", "seed-2@example.test", "seed-7@example.test"};
    choose(archived);
    act("mail.bulk:archive");
    EXPECT_EQ(state_->status, "Archived 3 messages");

    auto inbox = server_state(env, user, "INBOX");
    auto archive = server_state(env, user, "Archive");
    EXPECT_EQ(ids_of(archive),
              (std::set<std::string>{"<seed-1@example.test>", "<seed-2@example.test>", "<seed-7@example.test>"}));
    std::set<std::string> kept_in_inbox = ids_of(inbox_before);
    for (const std::string& id : archived) kept_in_inbox.erase("<" + id + ">");
    EXPECT_EQ(ids_of(inbox), kept_in_inbox);
    for (const auto& [id, flags] : inbox) EXPECT_EQ(flags, inbox_before.at(id)) << id << " changed flags";
    EXPECT_EQ(archive["<seed-2@example.test>"], inbox_before.at("<seed-2@example.test>")) << "moved with its flags";

    // Read: unread and read ones, starred and not; the stars stay as they were.
    const std::vector<std::string> read{"seed-4@example.test", "seed-5@example.test", "seed-8@example.test",
                                        "seed-11@example.test"};
    choose(read);
    act("mail.bulk:read");
    EXPECT_EQ(state_->status, "Marked 4 messages read");
    inbox = with_seen(inbox, read, true);
    EXPECT_EQ(server_state(env, user, "INBOX"), inbox);
    // Then two of them unread again, after leaving the first selection.
    state_->toggle_bulk_mode();
    const std::vector<std::string> unread{"seed-5@example.test", "seed-11@example.test"};
    choose(unread);
    act("mail.bulk:unread");
    EXPECT_EQ(state_->status, "Marked 2 messages unread");
    inbox = with_seen(inbox, unread, false);
    EXPECT_EQ(server_state(env, user, "INBOX"), inbox);
    state_->toggle_bulk_mode();

    // Then three of the six trashed messages, through the confirmation.
    state_->select_folder(FolderRole::Trash);
    ASSERT_TRUE(app_->refresh_current_folder());
    settle();
    ASSERT_EQ(state_->folder_list(FolderRole::Trash).size(), 6u);
    const std::vector<std::string> purged{"trash-1@example.test", "trash-4@example.test", "trash-6@example.test"};
    choose(purged);
    act("mail.bulk:purge");
    ASSERT_TRUE(app_->layers().shown(app::LayerId::PurgeConfirmation));
    act("mail.bulk-purge:confirm");
    EXPECT_EQ(state_->status, "Permanently deleted 3 trashed messages");

    std::set<std::string> kept_in_trash = ids_of(trash_before);
    for (const std::string& id : purged) kept_in_trash.erase("<" + id + ">");
    const auto trash_after = server_state(env, user, "Trash");
    EXPECT_EQ(ids_of(trash_after), kept_in_trash);
    for (const auto& [id, flags] : trash_after) EXPECT_EQ(flags, trash_before.at(id)) << id << " changed flags";
    // The other mailboxes are as the archive left them.
    EXPECT_EQ(server_state(env, user, "INBOX"), inbox);
    EXPECT_EQ(server_state(env, user, "Archive"), archive);
    for (const char* mailbox : {"Junk", "Sent", "Drafts"}) EXPECT_TRUE(env.probe(user, mailbox).empty());
}

// One batch over two source folders, with a message another client expunged after the window
// listed it: every other message still moves, and the failure is said.
TEST_F(BulkOperationsEndToEnd, AMessageGoneFromTheServerLeavesTheRestOfTheBatchMoving) {
    const std::string user = env.add_user("bulkgone");
    env.seed(user, "INBOX", 6);
    env.seed_messages(user, "Junk", {notice("junk", 1), notice("junk", 2)});
    const auto inbox_before = server_state(env, user, "INBOX");
    ASSERT_EQ(inbox_before.size(), 6u);

    start(user);
    state_->select_folder(FolderRole::Junk);
    ASSERT_TRUE(app_->refresh_current_folder());
    settle();
    ASSERT_EQ(state_->folder_list(FolderRole::Junk).size(), 2u);

    run_shell("doveadm -c " + shell_quote((env.base / "dovecot" / "dovecot.conf").string()) + " expunge -u " +
              shell_quote(user) + " mailbox INBOX header Message-ID " + shell_quote("<seed-3@example.test>"));
    ASSERT_EQ(server_state(env, user, "INBOX").count("<seed-3@example.test>"), 0u);

    choose({"seed-1@example.test", "junk-1@example.test", "seed-3@example.test", "seed-4@example.test"});
    act("mail.bulk:archive");
    ASSERT_TRUE(state_->status);
    EXPECT_NE(state_->status->find("not found"), std::string::npos) << *state_->status;

    EXPECT_EQ(ids_of(server_state(env, user, "Archive")),
              (std::set<std::string>{"<seed-1@example.test>", "<junk-1@example.test>", "<seed-4@example.test>"}));
    EXPECT_EQ(ids_of(server_state(env, user, "INBOX")),
              (std::set<std::string>{"<seed-2@example.test>", "<seed-5@example.test>", "<seed-6@example.test>"}));
    EXPECT_EQ(ids_of(server_state(env, user, "Junk")), (std::set<std::string>{"<junk-2@example.test>"}));
}

// Mark read and purge over a batch holding a message another client expunged after the window
// listed it: the others still change, the failure is said, and nothing else changes.
TEST_F(BulkOperationsEndToEnd, AMessageGoneFromTheServerLeavesTheRestOfAMarkOrPurgeChanging) {
    const std::string user = env.add_user("bulkflags");
    env.seed(user, "INBOX", 6);
    env.seed_messages(user, "Trash", {trash_message(1), trash_message(2), trash_message(3), trash_message(4)});
    start(user);
    state_->select_folder(FolderRole::Trash);
    ASSERT_TRUE(app_->refresh_current_folder());
    settle();
    ASSERT_EQ(state_->folder_list(FolderRole::Trash).size(), 4u);

    const std::string conf = (env.base / "dovecot" / "dovecot.conf").string();
    run_shell("doveadm -c " + shell_quote(conf) + " expunge -u " + shell_quote(user) + " mailbox INBOX header Message-ID " +
              shell_quote("<seed-3@example.test>"));
    run_shell("doveadm -c " + shell_quote(conf) + " expunge -u " + shell_quote(user) + " mailbox Trash header Message-ID " +
              shell_quote("<trash-2@example.test>"));
    const auto inbox_before = server_state(env, user, "INBOX");
    ASSERT_EQ(inbox_before.size(), 5u);

    state_->select_folder(FolderRole::Inbox);
    choose({"seed-1@example.test", "seed-3@example.test", "seed-4@example.test"});
    act("mail.bulk:read");
    ASSERT_TRUE(state_->status);
    EXPECT_NE(state_->status->find("not found"), std::string::npos) << *state_->status;
    EXPECT_EQ(server_state(env, user, "INBOX"), with_seen(inbox_before, {"seed-1@example.test", "seed-4@example.test"}, true));
    state_->toggle_bulk_mode();

    state_->select_folder(FolderRole::Trash);
    choose({"trash-1@example.test", "trash-2@example.test", "trash-4@example.test"});
    act("mail.bulk:purge");
    ASSERT_TRUE(app_->layers().shown(app::LayerId::PurgeConfirmation));
    act("mail.bulk-purge:confirm");
    ASSERT_TRUE(state_->status);
    EXPECT_NE(state_->status->find("not found"), std::string::npos) << *state_->status;
    EXPECT_EQ(ids_of(server_state(env, user, "Trash")), (std::set<std::string>{"<trash-3@example.test>"}));
    EXPECT_EQ(ids_of(server_state(env, user, "INBOX")), ids_of(inbox_before));
}

}  // namespace
}  // namespace mail::e2e
