// The semantic actions of the main window: each id with its kind and what it changes, and the
// ids that must change nothing.
#include "app/semantic_actions.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/message_fixture.h"

namespace mail::app {
namespace {

using testing::account;
using testing::Msg;
using ui::SemanticKind;

// Two accounts (the second one's group collapsed); Inbox holds a two-message conversation and a
// single message, which is selected; Drafts, Archive and Trash hold one message each.
struct Fixture {
    // Account 0 starts selected, so activating "mail.account:1" can be seen to move the selection
    // to 1 and expanding can be seen to leave it at 0; the second account's group is the collapsed
    // one the Expand and folder cases act on.
    MailState state{{account("me@mail.test"), account("other@mail.test", true)}, 0, 1'000'000};
    // Each id is filled in by the constructor as its message is added, and the cases compare
    // against these ids rather than against positions in the list.
    StableId thread_oldest, thread_newest, single, draft, archived, trashed;

    Fixture() {
        // Added unseen, so opening it can be checked to mark it read. Dates only order the
        // messages.
        thread_oldest = add({.subject = "Plan", .date = 10, .message_id = "p1@x"});
        // The in_reply_to link to the first message's message_id joins both into one conversation.
        // The list shows that conversation as a single row under the oldest member's id, so
        // message_key(thread_oldest) reaches it while message_key(thread_newest) is refused as a
        // newer member.
        thread_newest = add({.subject = "Re: Plan", .date = 30, .message_id = "p2@x", .in_reply_to = "p1@x"});
        // Already seen, so the "read" verb on it toggles to unread, the opposite of the
        // thread_newest case.
        single = add({.subject = "Files", .date = 20, .seen = true});
        // The draft, archived and trashed messages each sit in their own folder. From the Inbox
        // they are unreachable until a case switches the folder.
        draft = add({.subject = "Unsent", .date = 5, .folder = FolderRole::Drafts});
        archived = add({.subject = "Old", .date = 4, .folder = FolderRole::Archive});
        trashed = add({.subject = "Gone", .date = 3, .folder = FolderRole::Trash});
        // A copy is taken, given attachments and inserted back. The attachment cases rely on the
        // insert replacing the stored message with the same id.
        MailMessage m = *state.mailbox.find(single);
        // Attachment 0 ends in true and attachment 1 in false. The cases treat index 0 as
        // downloaded and savable, index 1 as not downloaded and refused, and index 2 as past the
        // end.
        m.attachments.push_back({"a.txt", "text/plain", "hello", std::nullopt, 5, true});
        m.attachments.push_back({"b.bin", "application/octet-stream", "", std::nullopt, 900, false});
        state.mailbox.insert(std::move(m));
        // The reader's verbs act only on the shown message. A reader id naming thread_oldest is
        // therefore refused, and cases that use another message select it first.
        state.selected = single;
    }
    // Wraps the shared test helper so each case adds to this fixture's mailbox and gets the new
    // message's id back.
    StableId add(const Msg& m) { return testing::add(state.mailbox, m); }
    // Returns whether the action was taken. The action carries an empty value, which is all that
    // Activate, Expand, Collapse and Focus need here.
    bool run(const std::string& id, SemanticKind kind = SemanticKind::Activate) {
        return perform_mail_semantic_action(state, {id, kind, {}});
    }
};

// Picks out the queued pane commands of one variant alternative, copying them in queue order. The
// cases can then count or inspect one command type and ignore the rest.
template <typename Command>
std::vector<Command> queued(const MailState& state) {
    std::vector<Command> out;
    for (const PaneCommand& c : state.commands)
        if (const auto* command = std::get_if<Command>(&c)) out.push_back(*command);
    return out;
}

// The id of a list row: "mail.message:" followed by the message's id in its string form.
std::string message_key(const StableId& id) { return "mail.message:" + id.to_string(); }
// The id of a reading-pane button: message id, then a colon and the verb, e.g.
// "mail.reader:<id>:star". Attachment verbs carry their index as "save-attachment:0".
std::string reader_key(const StableId& id, const std::string& verb) {
    return "mail.reader:" + id.to_string() + ":" + verb;
}

// Each case builds its id from a fresh fixture, may adjust the state first, runs the action, and
// then checks what it changed.
TEST(SemanticActions, EachIdDoesWhatItsControlDoes) {
    // The id is a function because most ids embed a StableId that exists only once the fixture has
    // added its messages.
    struct Case {
        const char* what;
        std::function<std::string(const Fixture&)> id;
        SemanticKind kind;
        std::function<void(Fixture&)> before;
        std::function<void(const Fixture&)> check;
    };
    // A no-op setup for cases that run against the fixture as built.
    const auto none = [](Fixture&) {};
    const Case cases[] = {
        {"a row opens its message and shows the reading pane", [](auto& f) { return message_key(f.thread_oldest); },
         SemanticKind::Activate, none,
         [](const Fixture& f) {
             // The row of the conversation is reached through its oldest member, which was unseen
             // and becomes seen on opening.
             EXPECT_EQ(f.state.selected, f.thread_oldest);
             EXPECT_TRUE(f.state.mailbox.find(f.thread_oldest)->seen);
             // Exactly one ShowReadingPane is queued, so opening from the list also asks the pane
             // to show.
             EXPECT_EQ(queued<command::ShowReadingPane>(f.state).size(), 1u);
         }},
        {"opening ends a preview", [](auto& f) { return message_key(f.single); }, SemanticKind::Activate,
         [](Fixture& f) { f.state.previewing = f.single; },
         [](const Fixture& f) {
             EXPECT_EQ(f.state.selected, f.single);
             // Opening a previewed message turns it into the selection and drops the preview.
             EXPECT_FALSE(f.state.previewing.has_value());
         }},
        {"in bulk mode a row joins the selection", [](auto& f) { return message_key(f.thread_oldest); },
         SemanticKind::Activate, [](Fixture& f) { f.state.bulk_mode = true; },
         [](const Fixture& f) {
             EXPECT_EQ(f.state.bulk_selection, std::vector{f.thread_oldest});
             // The selection stays on single, where the fixture put it.
             EXPECT_EQ(f.state.selected, f.single) << "bulk mode does not open";
             // Nothing is queued for the panes while rows are only being collected.
             EXPECT_TRUE(f.state.commands.empty());
         }},
        {"in bulk mode a chosen row leaves the selection", [](auto& f) { return message_key(f.single); },
         SemanticKind::Activate,
         [](Fixture& f) {
             f.state.bulk_mode = true;
             // Activating single, which is already collected, removes it and leaves the rest in
             // their order: {thread_oldest, single} becomes {thread_oldest}.
             f.state.bulk_selection = {f.thread_oldest, f.single};
         },
         [](const Fixture& f) { EXPECT_EQ(f.state.bulk_selection, std::vector{f.thread_oldest}); }},
        {"a draft opens in the composer", [](auto& f) { return message_key(f.draft); }, SemanticKind::Activate,
         [](Fixture& f) { f.state.folder = FolderRole::Drafts; },
         [](const Fixture& f) {
             // The setup switches to Drafts so the draft's row is listed. A draft goes to the
             // composer through one EditDraft command instead of being selected.
             ASSERT_EQ(queued<command::EditDraft>(f.state).size(), 1u);
             EXPECT_EQ(queued<command::EditDraft>(f.state)[0].id, f.draft);
             // Editing a draft leaves the selection untouched.
             EXPECT_EQ(f.state.selected, f.single);
         }},
        {"reply", [](auto& f) { return reader_key(f.single, "reply"); }, SemanticKind::Activate, none,
         [](const Fixture& f) {
             // Reply only queues a command for the shown message; the fixture itself is not
             // changed by it.
             ASSERT_EQ(queued<command::Reply>(f.state).size(), 1u);
             EXPECT_EQ(queued<command::Reply>(f.state)[0].id, f.single);
         }},
        {"archive", [](auto& f) { return reader_key(f.single, "archive"); }, SemanticKind::Activate, none,
         [](const Fixture& f) { EXPECT_EQ(f.state.mailbox.find(f.single)->folder, FolderRole::Archive); }},
        {"delete moves to Trash", [](auto& f) { return reader_key(f.single, "delete"); }, SemanticKind::Activate, none,
         [](const Fixture& f) { EXPECT_EQ(f.state.mailbox.find(f.single)->folder, FolderRole::Trash); }},
        {"delete in Trash removes for good", [](auto& f) { return reader_key(f.trashed, "delete"); },
         SemanticKind::Activate, [](Fixture& f) { f.state.selected = f.trashed; },
         [](const Fixture& f) { EXPECT_FALSE(f.state.mailbox.contains(f.trashed)); }},
        {"star", [](auto& f) { return reader_key(f.single, "star"); }, SemanticKind::Activate, none,
         [](const Fixture& f) { EXPECT_TRUE(f.state.mailbox.find(f.single)->flagged); }},
        {"read toggles a read message to unread", [](auto& f) { return reader_key(f.single, "read"); },
         SemanticKind::Activate, none, [](const Fixture& f) { EXPECT_FALSE(f.state.mailbox.find(f.single)->seen); }},
        {"read toggles an unread message to read", [](auto& f) { return reader_key(f.thread_newest, "read"); },
         SemanticKind::Activate, [](Fixture& f) { f.state.selected = f.thread_newest; },
         [](const Fixture& f) { EXPECT_TRUE(f.state.mailbox.find(f.thread_newest)->seen); }},
        {"a downloaded attachment is saved", [](auto& f) { return reader_key(f.single, "save-attachment:0"); },
         SemanticKind::Activate, none,
         [](const Fixture& f) {
             // Saving a downloaded attachment queues one SaveAttachment naming the message and the
             // attachment's index.
             ASSERT_EQ(queued<command::SaveAttachment>(f.state).size(), 1u);
             EXPECT_EQ(queued<command::SaveAttachment>(f.state)[0].id, f.single);
             EXPECT_EQ(queued<command::SaveAttachment>(f.state)[0].index, 0u);
         }},
        {"an account shows its Inbox and closes the drawer", [](auto&) { return std::string("mail.account:1"); },
         SemanticKind::Activate, [](Fixture& f) { f.state.folder = FolderRole::Sent; },
         [](const Fixture& f) {
             // Activating account 1 selects it, resets the folder from Sent back to Inbox and asks
             // the drawer to close.
             EXPECT_EQ(f.state.selected_account, 1u);
             EXPECT_EQ(f.state.folder, FolderRole::Inbox);
             EXPECT_EQ(queued<command::CloseDrawer>(f.state).size(), 1u);
         }},
        {"expanding an account", [](auto&) { return std::string("mail.account:1"); }, SemanticKind::Expand, none,
         [](const Fixture& f) {
             // Expanding clears the collapsed flag of the second account's group.
             EXPECT_FALSE(f.state.accounts[1].collapsed);
             EXPECT_EQ(f.state.selected_account, 0u) << "expanding does not select";
         }},
        {"collapsing an account", [](auto&) { return std::string("mail.account:0"); }, SemanticKind::Collapse, none,
         [](const Fixture& f) { EXPECT_TRUE(f.state.accounts[0].collapsed); }},
        {"a folder of an expanded account", [](auto&) { return std::string("mail.folder:0:trash"); },
         SemanticKind::Activate, none,
         [](const Fixture& f) {
             // Switching to Trash moves the selection to its only message and closes the drawer,
             // as choosing an account does.
             EXPECT_EQ(f.state.folder, FolderRole::Trash);
             EXPECT_EQ(f.state.selected, f.trashed);
             EXPECT_EQ(queued<command::CloseDrawer>(f.state).size(), 1u);
         }},
        {"the bulk toggle enters bulk mode", [](auto&) { return std::string("mail.bulk:toggle"); },
         SemanticKind::Activate, none, [](const Fixture& f) { EXPECT_TRUE(f.state.bulk_mode); }},
        {"the bulk toggle leaves bulk mode and forgets the selection",
         [](auto&) { return std::string("mail.bulk:toggle"); }, SemanticKind::Activate,
         [](Fixture& f) {
             // Leaving bulk mode is checked with a non-empty selection, so the test can see the
             // selection discarded.
             f.state.bulk_mode = true;
             f.state.bulk_selection = {f.single};
         },
         [](const Fixture& f) {
             EXPECT_FALSE(f.state.bulk_mode);
             EXPECT_TRUE(f.state.bulk_selection.empty());
         }},
    };
    // Each case gets a fresh fixture, so no case sees another's changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.before(f);
        // The changed flag is cleared after the setup, so the check below sees only what the
        // action itself set.
        f.state.changed = false;
        EXPECT_TRUE(f.run(c.id(f), c.kind));
        // Every accepted action here, including ones that only queue a command, raises changed.
        EXPECT_TRUE(f.state.changed);
        c.check(f);
    }
}

// The bulk toolbar's buttons over assistive technology do what the list's buttons do.
TEST(SemanticActions, BulkVerbsActOnTheExistingSelection) {
    // The selection is a function because it names ids that exist only once the fixture is built.
    struct Case {
        const char* what;
        const char* verb;
        std::function<std::vector<StableId>(Fixture&)> selection;
        std::function<void(const Fixture&)> check;
    };
    // A random id that was never added to the mailbox.
    const StableId vanished = Uuid::random_v4();
    const Case cases[] = {
        {"select-all takes the visible rows", "select-all", [](Fixture&) { return std::vector<StableId>{}; },
         [](const Fixture& f) {
             std::vector<StableId> rows;
             // The Inbox lists two rows, the conversation and single. select-all collects exactly
             // those row ids, in list order.
             for (const VisibleRow& row : f.state.visible_list()) rows.push_back(row.id);
             EXPECT_EQ(rows.size(), 2u);
             EXPECT_EQ(f.state.bulk_selection, rows);
         }},
        {"archive", "archive", [](Fixture& f) { return std::vector{f.single, f.thread_oldest}; },
         [](const Fixture& f) {
             EXPECT_EQ(f.state.mailbox.find(f.single)->folder, FolderRole::Archive);
             EXPECT_EQ(f.state.mailbox.find(f.thread_oldest)->folder, FolderRole::Archive);
             // The status counts the messages acted on, with the noun in the singular or plural to
             // match.
             EXPECT_EQ(f.state.status, "Archived 2 messages");
             // After archiving, the selection is emptied, since its messages left the list.
             EXPECT_TRUE(f.state.bulk_selection.empty());
         }},
        {"delete moves to Trash", "delete", [](Fixture& f) { return std::vector{f.single}; },
         [](const Fixture& f) {
             // Bulk delete outside Trash moves to Trash.
             EXPECT_EQ(f.state.mailbox.find(f.single)->folder, FolderRole::Trash);
             EXPECT_EQ(f.state.status, "Moved 1 message to Trash");
         }},
        {"read", "read", [](Fixture& f) { return std::vector{f.thread_oldest}; },
         [](const Fixture& f) {
             EXPECT_TRUE(f.state.mailbox.find(f.thread_oldest)->seen);
             EXPECT_EQ(f.state.status, "Marked 1 message read");
         }},
        {"unread", "unread", [](Fixture& f) { return std::vector{f.single}; },
         [](const Fixture& f) {
             EXPECT_FALSE(f.state.mailbox.find(f.single)->seen);
             EXPECT_EQ(f.state.status, "Marked 1 message unread");
         }},
        {"purge of an all-Trash selection asks first", "purge", [](Fixture& f) { return std::vector{f.trashed}; },
         [](const Fixture& f) {
             // A selection wholly in Trash only queues ConfirmPurge. The message stays and no
             // status is set until the confirmation is answered.
             EXPECT_EQ(queued<command::ConfirmPurge>(f.state).size(), 1u);
             EXPECT_TRUE(f.state.mailbox.contains(f.trashed)) << "nothing goes before the confirmation";
             EXPECT_FALSE(f.state.status);
         }},
        {"purge leaves out a selected message that vanished", "purge",
         [&](Fixture& f) { return std::vector{vanished, f.trashed}; },
         [](const Fixture& f) { EXPECT_EQ(queued<command::ConfirmPurge>(f.state).size(), 1u); }},
        {"purge of a selection outside Trash is refused", "purge",
         [](Fixture& f) { return std::vector{f.trashed, f.single}; },
         [](const Fixture& f) {
             // A mixed selection is refused with a status explaining why, and neither message is
             // touched. The action still counts as taken and sets changed, because the status
             // changed.
             EXPECT_TRUE(queued<command::ConfirmPurge>(f.state).empty());
             EXPECT_EQ(f.state.status, "Permanent deletion requires an all-Trash selection");
             EXPECT_TRUE(f.state.mailbox.contains(f.trashed));
             EXPECT_EQ(f.state.mailbox.find(f.single)->folder, FolderRole::Inbox);
         }},
    };
    // Each case runs in bulk mode with its own selection, on a fresh fixture.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.state.bulk_mode = true;
        f.state.bulk_selection = c.selection(f);
        // Cleared after the setup, so the setup's own changes do not count.
        f.state.changed = false;
        EXPECT_TRUE(f.run(std::string("mail.bulk:") + c.verb));
        EXPECT_TRUE(f.state.changed);
        c.check(f);
    }
}

// What an action may change, to show that a refused one changed none of it.
struct Observed {
    // The mailbox's revision is compared instead of its messages; the test relies on it moving
    // whenever a message is added, moved, changed or removed.
    std::uint64_t revision;
    std::optional<StableId> selected;
    FolderRole folder;
    std::size_t account;
    bool bulk_mode;
    std::vector<StableId> bulk_selection;
    // Only the number of queued commands is kept, which is enough to see that none was added.
    std::size_t commands;
    // One flag per account, in account order, so expanding or collapsing any group shows up.
    std::vector<bool> collapsed;
    std::optional<std::string> status;
    // The defaulted comparison compares every field in turn, so EXPECT_EQ fails on a change to any
    // one of them.
    friend bool operator==(const Observed&, const Observed&) = default;
};

// Takes the snapshot compared before and after a refused action.
Observed observe(const MailState& s) {
    std::vector<bool> collapsed;
    for (const MailAccount& a : s.accounts) collapsed.push_back(a.collapsed);
    return {s.mailbox.revision(), s.selected, s.folder, s.selected_account, s.bulk_mode, s.bulk_selection,
            s.commands.size(), collapsed, s.status};
}

// Each case must make run return false and leave every observed field as it was.
TEST(SemanticActions, UnknownWrongKindAndUnreachableIdsChangeNothing) {
    struct Case {
        const char* what;
        std::function<std::string(const Fixture&)> id;
        // Defaults let most cases give only a description and an id.
        SemanticKind kind = SemanticKind::Activate;
        std::function<void(Fixture&)> before = [](Fixture&) {};
    };
    const Case cases[] = {
        {"an unknown id", [](auto&) { return std::string("mail.nothing:1"); }},
        {"a message of another folder", [](auto& f) { return message_key(f.archived); }},
        {"a newer member of a listed conversation", [](auto& f) { return message_key(f.thread_newest); }},
        {"a message no longer in the mailbox", [](auto& f) { return message_key(f.thread_oldest); },
         SemanticKind::Activate, [](Fixture& f) { f.state.mailbox.remove(f.thread_oldest); }},
        {"a message id that is no id", [](auto&) { return std::string("mail.message:not-a-uuid"); }},
        {"a row asked to expand", [](auto& f) { return message_key(f.single); }, SemanticKind::Expand},
        {"a row asked to take the focus", [](auto& f) { return message_key(f.single); }, SemanticKind::Focus},
        {"a reader button of a message not shown", [](auto& f) { return reader_key(f.thread_oldest, "star"); }},
        {"a reader button while selecting for a batch", [](auto& f) { return reader_key(f.single, "star"); },
         SemanticKind::Activate, [](Fixture& f) { f.state.bulk_mode = true; }},
        {"an unknown reader verb", [](auto& f) { return reader_key(f.single, "print"); }},
        {"a reader id without a verb", [](auto& f) { return "mail.reader:" + f.single.to_string(); }},
        {"an attachment not downloaded", [](auto& f) { return reader_key(f.single, "save-attachment:1"); }},
        {"an attachment past the last", [](auto& f) { return reader_key(f.single, "save-attachment:2"); }},
        {"an attachment index not in its written form",
         [](auto& f) { return reader_key(f.single, "save-attachment:00"); }},
        {"a reader button asked to collapse", [](auto& f) { return reader_key(f.single, "star"); },
         SemanticKind::Collapse},
        {"an account past the list", [](auto&) { return std::string("mail.account:2"); }},
        {"an account index with a sign", [](auto&) { return std::string("mail.account:+1"); }},
        {"an account asked to take the focus", [](auto&) { return std::string("mail.account:1"); },
         SemanticKind::Focus},
        {"a folder of a collapsed account", [](auto&) { return std::string("mail.folder:1:sent"); }},
        {"a folder role in the wrong case", [](auto&) { return std::string("mail.folder:0:Inbox"); }},
        {"a folder of an account past the list", [](auto&) { return std::string("mail.folder:7:inbox"); }},
        {"a folder asked to expand", [](auto&) { return std::string("mail.folder:0:inbox"); }, SemanticKind::Expand},
        {"the bulk toggle asked to take the focus", [](auto&) { return std::string("mail.bulk:toggle"); },
         SemanticKind::Focus},
        // The toolbar exists only while selecting.
        {"select-all outside bulk mode", [](auto&) { return std::string("mail.bulk:select-all"); }},
        {"archive outside bulk mode", [](auto&) { return std::string("mail.bulk:archive"); }, SemanticKind::Activate,
         [](Fixture& f) { f.state.bulk_selection = {f.single}; }},
        {"delete outside bulk mode", [](auto&) { return std::string("mail.bulk:delete"); }, SemanticKind::Activate,
         [](Fixture& f) { f.state.bulk_selection = {f.single}; }},
        {"purge outside bulk mode", [](auto&) { return std::string("mail.bulk:purge"); }, SemanticKind::Activate,
         [](Fixture& f) { f.state.bulk_selection = {f.trashed, f.single}; }},
        {"read outside bulk mode", [](auto&) { return std::string("mail.bulk:read"); }, SemanticKind::Activate,
         [](Fixture& f) { f.state.bulk_selection = {f.thread_oldest}; }},
        {"unread outside bulk mode", [](auto&) { return std::string("mail.bulk:unread"); }, SemanticKind::Activate,
         [](Fixture& f) { f.state.bulk_selection = {f.single}; }},
        {"an unknown bulk verb", [](auto&) { return std::string("mail.bulk:shred"); }, SemanticKind::Activate,
         [](Fixture& f) {
             // Bulk mode is on with a selection, so the refusal can only come from the verb's
             // spelling and not from the mode.
             f.state.bulk_mode = true;
             f.state.bulk_selection = {f.single};
         }},
        {"a bulk verb in the wrong case", [](auto&) { return std::string("mail.bulk:Archive"); },
         SemanticKind::Activate,
         [](Fixture& f) {
             f.state.bulk_mode = true;
             f.state.bulk_selection = {f.single};
         }},
        {"a bulk verb asked to take the focus", [](auto&) { return std::string("mail.bulk:archive"); },
         SemanticKind::Focus,
         [](Fixture& f) {
             // Here the verb is valid and bulk mode is on, so only the kind, Focus, is what gets
             // refused.
             f.state.bulk_mode = true;
             f.state.bulk_selection = {f.single};
         }},
    };
    // A fresh fixture per case; the snapshot is taken after the setup, so only the action's effect
    // is compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.before(f);
        const Observed before = observe(f.state);
        EXPECT_FALSE(f.run(c.id(f), c.kind));
        // The changed flag is not part of the snapshot; refusal is judged by the return value and
        // the observed fields.
        EXPECT_EQ(observe(f.state), before);
    }
}

}  // namespace
}  // namespace mail::app
