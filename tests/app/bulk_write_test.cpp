// A bulk operation is one change of the replica document, whatever the number of messages: it
// reaches the disk in one write, holds every message of the batch (also past the reducer's
// per-action limit of ids), and is refused whole when any part of it is refused. The server work
// then goes to the engine as one request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/mail_actions.h"
#include "app/mail_app.h"
#include "engine/mail_reducer.h"
#include "engine/replica_schema.h"
#include "platform/services/temp_dir.h"

namespace mail::app {
namespace {

// More than the reducer takes in one action.
constexpr std::size_t kBatch = 300;

MailAccount test_account() {
    MailAccount account;
    account.id = "ada@example.test";
    account.config.email = account.id;
    return account;
}

// The server's copies: distinct subjects, so every message is a row of its own.
std::vector<MailMessage> server_copies(FolderRole folder) {
    std::vector<MailMessage> out;
    for (std::size_t i = 0; i < kBatch; ++i) {
        MailMessage m;
        m.id = new_stable_id();
        m.folder = folder;
        m.date = 1'700'000'000 - static_cast<std::int64_t>(i) * 60;  // list order is index order
        m.subject = "Batch message " + std::to_string(i);
        m.seen = false;
        out.push_back(std::move(m));
    }
    return out;
}

// The window over a replica file, as the launch code wires it.
struct Window {
    Window(const std::filesystem::path& file, const std::vector<MailMessage>& copies)
        : replica(persist::open(file)),
          state(std::make_shared<MailState>(std::vector<MailAccount>{test_account()}, 0, 1000)),
          app(state, std::nullopt, StorageRoot::none()) {
        register_mail_actions(registry);
        for (const MailMessage& m : copies) state->insert_message(m);
    }
    void attach() { app.attach_replica({&*replica, &host, std::nullopt}); }

    Result<persist::Document> replica;
    actionfw::ActionRegistry registry;
    actionfw::ActionHost host{registry};
    std::shared_ptr<MailState> state;
    MailApp app;
};

// What the next start shows for the server's copies, from the document alone.
Mailbox reopened(const std::filesystem::path& file, const std::vector<MailMessage>& copies) {
    Mailbox mailbox(test_account().config);
    for (const MailMessage& m : copies) mailbox.insert(m);
    auto replica = persist::open(file);
    EXPECT_TRUE(replica.ok()) << replica.error_text();
    if (replica.ok()) engine::project_onto(*replica, mailbox);
    return mailbox;
}

TEST(BulkWrite, EachBulkOperationIsOneChangeHoldingTheWholeBatch) {
    struct Case {
        const char* name;
        FolderRole start;
        std::function<std::size_t(MailState&)> run;
        std::function<bool(const Mailbox&, const StableId&)> shown;  // after a restart
        std::string status;
    };
    const Case cases[] = {
        {"archive", FolderRole::Inbox, [](MailState& s) { return s.bulk_archive(); },
         [](const Mailbox& m, const StableId& id) { return m.find(id)->folder == FolderRole::Archive; },
         "Archived 300 messages"},
        {"move to Trash", FolderRole::Inbox, [](MailState& s) { return s.bulk_trash(); },
         [](const Mailbox& m, const StableId& id) { return m.find(id)->folder == FolderRole::Trash; },
         "Moved 300 messages to Trash"},
        {"mark read", FolderRole::Inbox, [](MailState& s) { return s.bulk_mark_read(); },
         [](const Mailbox& m, const StableId& id) { return m.find(id)->seen; }, "Marked 300 messages read"},
        {"purge from Trash", FolderRole::Trash, [](MailState& s) { return s.bulk_purge(); },
         [](const Mailbox& m, const StableId& id) { return m.find(id) == nullptr; },
         "Permanently deleted 300 trashed messages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services::testing::TempDir dir;
        const auto file = dir / "document.sqlite3";
        const std::vector<MailMessage> copies = server_copies(c.start);
        {
            Window window(file, copies);
            ASSERT_TRUE(window.replica.ok()) << window.replica.error_text();
            // Another message gives the document its maps; the batch itself was never seeded,
            // so its seeding is part of the operation's write.
            MailMessage other = server_copies(FolderRole::Inbox).front();
            ASSERT_TRUE(engine::seed_message(*window.replica, other).ok());
            window.attach();
            MailState& state = *window.state;
            state.select_folder(c.start);
            state.select_all_visible();
            ASSERT_EQ(state.bulk_selection.size(), kBatch);

            const std::uint64_t before = window.replica->generation();
            (void)state.take_commands();
            ASSERT_EQ(c.run(state), kBatch);
            EXPECT_EQ(state.status, c.status);
            const std::uint64_t after = window.replica->generation();
            ASSERT_NE(after, before);
            // And one server request naming the whole batch, queued after that write.
            std::vector<StableId> named;
            std::size_t requests = 0;
            for (const PaneCommand& command : state.take_commands())
                if (const auto* engine = std::get_if<command::Engine>(&command)) {
                    ++requests;
                    std::visit(
                        [&](const auto& r) {
                            if constexpr (requires { r.messages; })
                                for (const auto& m : r.messages) named.push_back(m.id);
                        },
                        engine->request);
                }
            EXPECT_EQ(requests, 1u);
            std::vector<StableId> expected;
            for (const MailMessage& m : copies) expected.push_back(m.id);
            EXPECT_EQ(named, expected) << "every message of the batch, in the order chosen";
            // Everything the operation wrote was written by the document's last change.
            for (std::string_view map : {engine::kFlagsKey, engine::kMessagesKey}) {
                const persist::MapView::Changes changes =
                    window.replica->root().get_map(map)->changes_since(after - 1);
                ASSERT_FALSE(changes.everything);
                std::size_t batch_keys = 0;
                for (const MailMessage& m : copies)
                    batch_keys += std::count(changes.keys.begin(), changes.keys.end(), m.id.to_string());
                EXPECT_EQ(batch_keys, kBatch) << "in \"" << map << "\", written by earlier changes";
            }
        }
        const Mailbox shown = reopened(file, copies);
        std::size_t kept = 0;
        for (const MailMessage& m : copies) kept += c.shown(shown, m.id);
        EXPECT_EQ(kept, kBatch) << "the next start lost part of the batch";
    }
}

// A refused part refuses the whole batch: no message of it is purged, in the document or here.
TEST(BulkWrite, APurgeRefusedForOneMessageDeletesNoneOfTheBatch) {
    services::testing::TempDir dir;
    const auto file = dir / "document.sqlite3";
    const std::vector<MailMessage> copies = server_copies(FolderRole::Inbox);
    {
        Window window(file, copies);
        ASSERT_TRUE(window.replica.ok());
        // The document knows every message, all but the last (past the first run of ids) as
        // moved to Trash; here all of them show in Trash.
        ASSERT_TRUE(engine::seed_messages(*window.replica, copies).ok());
        std::vector<std::string> trashed;
        for (std::size_t i = 0; i + 1 < kBatch; ++i) trashed.push_back(copies[i].id.to_string());
        for (std::size_t at = 0; at < trashed.size(); at += engine::kMaxActionIds) {
            const auto end = trashed.begin() + static_cast<std::ptrdiff_t>(std::min(trashed.size(), at + engine::kMaxActionIds));
            ASSERT_TRUE(engine::apply_action(*window.replica,
                                             MailAction::Move{{trashed.begin() + static_cast<std::ptrdiff_t>(at), end}, "trash"})
                            .ok());
        }
        for (const MailMessage& m : copies) window.state->mailbox.set_folder(m.id, FolderRole::Trash);
        window.attach();
        MailState& state = *window.state;
        state.select_folder(FolderRole::Trash);
        state.select_all_visible();
        ASSERT_EQ(state.bulk_selection.size(), kBatch);
        ASSERT_EQ(state.bulk_selection.back(), copies.back().id);

        (void)state.take_commands();
        EXPECT_EQ(state.bulk_purge(), 0u);
        EXPECT_EQ(state.status, "Couldn\u2019t save that change: " + std::string(engine::kPurgeRefusal));
        for (const MailMessage& m : copies) ASSERT_TRUE(state.mailbox.contains(m.id));
        for (const PaneCommand& command : state.take_commands())
            EXPECT_FALSE(std::holds_alternative<command::Engine>(command)) << "a server deletion without the local one";
    }
    const Mailbox shown = reopened(file, copies);
    for (const MailMessage& m : copies) ASSERT_NE(shown.find(m.id), nullptr) << "purged by a refused batch";
}

}  // namespace
}  // namespace mail::app
