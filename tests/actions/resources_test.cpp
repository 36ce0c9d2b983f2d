// The mailbox's action resources, built from plain snapshots and from a state with a replica
// document behind it.
#include "actions/mail_resources.h"

#include <gtest/gtest.h>

#include "core/mail_operation.h"
#include "core/mail_state.h"
#include "core/message_fixture.h"
#include "engine/mail_reducer.h"
#include "engine/replica_schema.h"
#include "platform/json/strict_json.h"
#include "platform/replica/document.h"

namespace mail::actions {
namespace {

using actionfw::ActionKind;
using actionfw::Resource;

// Returns the child with the given address. On a miss it records a non-fatal failure and returns a
// static empty Resource, so the caller keeps a valid reference and the test can go on reporting
// further mismatches.
const Resource& child(const Resource& parent, std::string_view address) {
    for (const Resource& c : parent.children)
        if (c.address == address) return c;
    ADD_FAILURE() << parent.address << " has no child " << address;
    static const Resource none("", "", "");
    return none;
}

// Collects addresses in tree order so a whole child list can be compared in one expectation.
std::vector<std::string> addresses(const std::vector<Resource>& resources) {
    std::vector<std::string> out;
    for (const Resource& r : resources) out.push_back(r.address);
    return out;
}

// Collects action ids in the order the resource lists them, so the tests also check that order.
std::vector<std::string> action_ids(const Resource& resource) {
    std::vector<std::string> out;
    for (const auto& a : resource.actions) out.push_back(a.id);
    return out;
}

// Runs the action's encoder on the given args. A failed encode is recorded, and a default
// EncodedAction is returned so the comparison that follows fails visibly instead of dereferencing
// an error.
EncodedAction encode(const actionfw::ActionSpec& action, actionfw::ActionArgs args = {}) {
    auto encoded = action.encoder(args);
    EXPECT_TRUE(encoded.ok());
    return encoded.ok() ? *encoded : EncodedAction{};
}

// Builds a snapshot message whose conversation key is its own id, so each one forms its own thread
// unless a test overrides the key. The thread title is derived from the raw subject through
// thread_title.
SnapshotMessage snap(std::string id, std::string subject, FolderRole folder = FolderRole::Inbox) {
    SnapshotMessage m;
    m.id = std::move(id);
    m.conversation_key = m.id;
    m.subject = subject;
    m.thread_title = thread_title(subject);
    m.folder = folder;
    return m;
}

TEST(ResourceTree, RootLabelAndOfflineActionsFollowTheAccountAndTheEngine) {
    struct Case {
        const char* name;
        std::vector<MailAccount> accounts;
        bool engine;
        const char* label;
        bool connected;
    };
    MailAccount blank = testing::account("");
    blank.id = "account-1";
    const Case cases[] = {
        {"no account", {}, true, "Mailbox", false},
        {"engine, empty address", {blank}, true, "Mailbox", false},
        {"address, no engine", {testing::account("me@mail.test")}, false, "me@mail.test", false},
        {"address and engine", {testing::account("me@mail.test")}, true, "me@mail.test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state holds the case's accounts, with 0 passed for both of the other constructor
        // arguments.
        MailState state(c.accounts, 0, 0);
        // Only the engine flag varies between cases; the document pointer is null.
        const ResourceSnapshot snapshot = take_snapshot(state, {nullptr, c.engine, std::nullopt});
        EXPECT_EQ(snapshot.connected, c.connected);
        const Resource root = build_resource_tree(snapshot).at(0);
        EXPECT_EQ(root.label, c.label);
        struct Offline {
            const char* id;
            const char* message;
        };
        for (Offline o : {Offline{"refresh", "No connected mail account is available"},
                          Offline{"prepare-calendar-invitation", "Connect a Mail account before preparing an invitation"}}) {
            const auto* action = root.action(o.id);
            ASSERT_NE(action, nullptr);
            // Both offline-gated actions stay listed in every case; only their unavailability
            // appears or disappears with the connection.
            EXPECT_EQ(action->unavailability.has_value(), !c.connected) << o.id;
            if (action->unavailability) {
                EXPECT_EQ(action->unavailability->code, "account_offline");
                EXPECT_EQ(action->unavailability->message, o.message);
            }
        }
    }
}

// The root's actions are compared one by one against the table in exact order, and every parameter
// must be required. A prompt of "" in the table stands for no prompt, matched through
// value_or("").
TEST(ResourceTree, RootActionsCarryTheirPromptsParametersKindsAndFlags) {
    const Resource root = build_resource_tree(ResourceSnapshot{}).at(0);
    struct Row {
        const char* id;
        const char* title;
        const char* prompt;  // "" none
        std::vector<std::string> params;
        ActionKind kind;
        bool destructive;
        std::vector<std::string> contract;
    };
    const std::vector<std::string> ids{"ids"};
    const Row rows[] = {
        {"compose", "Compose message", "", {}, ActionKind::View, false, {}},
        {"archive-messages", "Archive messages", "message ids\u2026", ids, ActionKind::Change, false, {}},
        {"move-messages-to-trash", "Move messages to Trash", "message ids\u2026", ids, ActionKind::Change, false, {}},
        {"mark-messages-read", "Mark messages read", "message ids\u2026", ids, ActionKind::Change, false, {}},
        {"mark-messages-unread", "Mark messages unread", "message ids\u2026", ids, ActionKind::Change, false, {}},
        {"purge-trashed-messages", "Delete trashed messages permanently", "message ids\u2026", ids, ActionKind::Change,
         true, {}},
        {"refresh", "Refresh current folder", "", {}, ActionKind::Effect, false, {"network", "mail", "refresh"}},
        {"new-folder", "New folder", "folder name\u2026", {"value"}, ActionKind::Change, false, {}},
        {"prepare-calendar-invitation", "Prepare calendar invitation", "recipient, subject and calendar payload",
         {"to", "subject", "body", "calendar_ics"}, ActionKind::Effect, false,
         {"mail.draft", "mail", "calendar", "invitation", "device-local-sensitive"}},
    };
    // The size check comes first so that indexing root.actions[i] below stays in range.
    ASSERT_EQ(root.actions.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const auto& a = root.actions[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(a.id, row.id);
        EXPECT_EQ(a.title, row.title);
        EXPECT_EQ(a.input_prompt.value_or(""), row.prompt);
        std::vector<std::string> names;
        for (const auto& p : a.params) {
            names.push_back(p.name);
            EXPECT_TRUE(p.required);
        }
        EXPECT_EQ(names, row.params);
        EXPECT_EQ(a.kind, row.kind);
        EXPECT_EQ(a.is_destructive, row.destructive);
        EXPECT_EQ(a.contract, row.contract);
    }
    // The id list's schema has exactly these keys.
    const auto& param = root.action("archive-messages")->params.at(0);
    EXPECT_EQ(param.kind, actionfw::ParamKind::TextArray);
    EXPECT_EQ(param.label, "Stable ids of loaded messages to archive together");
    // The schema is parsed strictly and compared as a JSON value, so key order and whitespace in
    // the expected text do not matter.
    auto schema = json::parse_strict(param.schema.value_or(""));
    ASSERT_TRUE(schema.ok());
    EXPECT_EQ(*schema, json::Json::parse(R"({"minItems":1,"maxItems":256,
        "items":{"type":"string","minLength":1,"maxLength":128}})"));
    // The free-text value parameter of new-folder carries no schema at all.
    EXPECT_FALSE(root.action("new-folder")->params.at(0).schema.has_value());
}

// Each batch action must encode exactly what encode_mail_action gives for the equivalent
// MailAction built by hand. Archive and trash are moves to a named folder, and read and unread set
// the flag to true or false. Compose and refresh encode as mail.operation with a quoted operation
// name.
TEST(ResourceTree, RootActionsEncodeTheirChanges) {
    const Resource root = build_resource_tree(ResourceSnapshot{}).at(0);
    actionfw::ActionArgs ids;
    ids.set("ids", std::vector<std::string>{"a", "b"});
    struct Case {
        const char* id;
        MailAction expected;
    };
    const Case cases[] = {
        {"archive-messages", MailAction::Move{{"a", "b"}, "archive"}},
        {"move-messages-to-trash", MailAction::Move{{"a", "b"}, "trash"}},
        {"mark-messages-read", MailAction::SetRead{{"a", "b"}, true}},
        {"mark-messages-unread", MailAction::SetRead{{"a", "b"}, false}},
        {"purge-trashed-messages", MailAction::Purge{{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(encode(*root.action(c.id), ids), encode_mail_action(c.expected));
    }
    EXPECT_EQ(encode(*root.action("compose")), (EncodedAction{"mail.operation", "\"ComposeNew\""}));
    EXPECT_EQ(encode(*root.action("refresh")), (EncodedAction{"mail.operation", "\"RefreshCurrentFolder\""}));

    // A new folder gets a fresh version 4 id and the trimmed name.
    actionfw::ActionArgs name;
    // Leading spaces and the trailing space and newline are trimmed away, leaving "Receipts".
    name.set("value", std::string("  Receipts \n"));
    auto created = decode_mail_action(encode(*root.action("new-folder"), name));
    ASSERT_TRUE(created.ok());
    const auto& folder = std::get<MailAction::CreateFolder>(created->value);
    EXPECT_EQ(folder.name, "Receipts");
    auto id = Uuid::parse(folder.id);
    ASSERT_TRUE(id.has_value());
    // In the standard UUID layout the high four bits of byte 6 hold the version, so a value of 4
    // marks a random version 4 id.
    EXPECT_EQ(id->bytes[6] >> 4, 4);
}

TEST(ResourceTree, FoldersComeInDisplayOrderThenUserFoldersById) {
    // The folders are written into an in-memory replica document in reverse id order, f-2 before
    // f-1, so the order in the tree cannot simply follow creation order.
    auto doc = persist::open_in_memory();
    for (auto [id, name] : {std::pair{"f-2", "Travel"}, std::pair{"f-1", "Receipts"}})
        ASSERT_TRUE(engine::apply_action(doc, MailAction::CreateFolder{id, name}).ok());
    MailState state;
    // This snapshot reads user folders from doc, with the engine flag off.
    const ResourceSnapshot snapshot = take_snapshot(state, {&doc, false, std::nullopt});
    const Resource root = build_resource_tree(snapshot).at(0);
    // Accounts come first, then the seven system folders in display order, then the user folders.
    EXPECT_EQ(addresses(root.children),
              (std::vector<std::string>{"mail.accounts", "mail.folder:inbox", "mail.folder:starred", "mail.folder:sent",
                                        "mail.folder:drafts", "mail.folder:archive", "mail.folder:junk",
                                        "mail.folder:trash", "mail.folder:f-1", "mail.folder:f-2"}));
    const Resource& receipts = child(root, "mail.folder:f-1");
    EXPECT_EQ(receipts.label, "Receipts");
    // User folders offer rename and a destructive delete-folder. Rename trims its value: " Bills "
    // becomes "Bills".
    EXPECT_EQ(action_ids(receipts), (std::vector<std::string>{"rename", "delete-folder"}));
    EXPECT_TRUE(receipts.action("delete-folder")->is_destructive);
    actionfw::ActionArgs name;
    name.set("value", std::string(" Bills "));
    EXPECT_EQ(encode(*receipts.action("rename"), name), encode_mail_action(MailAction::RenameFolder{"f-1", "Bills"}));
    EXPECT_EQ(encode(*receipts.action("delete-folder")), encode_mail_action(MailAction::DeleteFolder{"f-1"}));
    // System folders get a fixed label and an open action that reveals the folder by its role
    // name.
    EXPECT_EQ(child(root, "mail.folder:junk").label, "Junk");
    EXPECT_EQ(encode(*child(root, "mail.folder:junk").action("open")),
              encode_mail_operation(MailOperation::RevealFolder{"junk"}));
}

// The second constructor argument selects index 1, the account that has a display name but no
// address. Its label is the display name followed by an Active marker, and it is addressed by its
// id.
TEST(ResourceTree, AccountsAreListedWithTheActiveOneMarked) {
    MailAccount named = testing::account("");
    named.id = "account-2";
    named.config.display_name = "Sam";
    MailState state({testing::account("a@mail.test"), named}, 1, 0);
    const Resource root = build_resource_tree(take_snapshot(state, {})).at(0);
    const Resource& accounts = child(root, "mail.accounts");
    EXPECT_EQ(accounts.type, "mail.account.collection");
    ASSERT_EQ(accounts.children.size(), 2u);
    // An account with an address and no display name is labelled by its address alone.
    EXPECT_EQ(accounts.children[0].label, "a@mail.test");
    EXPECT_EQ(accounts.children[1].address, "mail.account:account-2");
    EXPECT_EQ(accounts.children[1].label, "Sam \u00b7 Active");
    EXPECT_EQ(encode(*accounts.children[1].action("open")),
              encode_mail_operation(MailOperation::RevealAccount{"account-2"}));
    EXPECT_EQ(root.label, "Mailbox");  // the selected account has no address
}

// A draft counts only if it has a recipient, a subject or a body; cc alone leaves Drafts with just
// open and no children.
TEST(ResourceTree, TheDraftIsPresentOnlyWithRecipientSubjectOrBody) {
    struct Case {
        DraftData draft;
        bool present;
    };
    // Builds a DraftData with one field set through a pointer to member, so each case differs from
    // the empty draft by one field.
    auto with = [](auto field, const char* text) {
        DraftData d;
        d.*field = text;
        return d;
    };
    const Case cases[] = {
        {DraftData{}, false},
        {with(&DraftData::cc, "cc@mail.test"), false},
        {with(&DraftData::to, "to@mail.test"), true},
        {with(&DraftData::subject, "Plans"), true},
        {with(&DraftData::body, "Hello"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft.to + "|" + c.draft.cc + "|" + c.draft.subject + "|" + c.draft.body);
        // Each case saves its draft into a fresh in-memory document so that no draft carries over
        // from one case to the next.
        auto doc = persist::open_in_memory();
        ASSERT_TRUE(engine::apply_action(doc, MailAction::SaveDraft{c.draft}).ok());
        MailState state;
        state.folder = FolderRole::Inbox;
        const Resource root = build_resource_tree(take_snapshot(state, {&doc, false, std::nullopt})).at(0);
        const Resource& drafts = child(root, "mail.folder:drafts");
        if (!c.present) {
            EXPECT_EQ(action_ids(drafts), std::vector<std::string>{"open"});
            EXPECT_TRUE(drafts.children.empty());
            continue;
        }
        // With a draft present, Drafts gains a destructive discard-draft and exactly one child at
        // the fixed address mail.draft:current, whose open action is titled for continuing the
        // edit.
        EXPECT_EQ(action_ids(drafts), (std::vector<std::string>{"open", "discard-draft"}));
        EXPECT_TRUE(drafts.action("discard-draft")->is_destructive);
        ASSERT_EQ(drafts.children.size(), 1u);
        const Resource& draft = drafts.children[0];
        EXPECT_EQ(draft.address, "mail.draft:current");
        EXPECT_EQ(draft.label, "Current draft");
        EXPECT_EQ(action_ids(draft), (std::vector<std::string>{"open", "discard"}));
        EXPECT_EQ(draft.action("open")->title, "Continue editing");
        EXPECT_EQ(encode(*draft.action("discard")), encode_mail_action(MailAction::DiscardDraft{}));
    }
}

// The titles follow the message state. Read offers the opposite of seen, star offers the opposite
// of flagged, and delete purges when the message is in Trash but moves it to trash elsewhere. The
// label trims the subject, shows "(no subject)" when it is blank, and puts a star in front when
// the message is flagged.
TEST(ResourceTree, MessageResourcesFollowTheMessageState) {
    struct Case {
        const char* name;
        std::string subject;
        bool seen, flagged;
        FolderRole folder;
        const char* label;
        const char* read_title;
        const char* star_title;
        const char* delete_title;
    };
    const Case cases[] = {
        {"flagged, no subject", "  ", false, true, FolderRole::Inbox, "\u2605 (no subject)", "Mark read", "Unstar",
         "Delete"},
        {"seen, plain", " Lunch ", true, false, FolderRole::Archive, "Lunch", "Mark unread", "Star", "Delete"},
        {"in Trash", "Old", true, false, FolderRole::Trash, "Old", "Mark unread", "Star", "Delete permanently"},
    };
    const std::string id = "0ee69981-5b5b-4b1b-89de-6bc3567284ba";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotMessage m = snap(id, c.subject, c.folder);
        m.seen = c.seen;
        m.flagged = c.flagged;
        const Resource r = message_resource(m);
        EXPECT_EQ(r.address, "mail.message:" + id);
        EXPECT_EQ(r.label, c.label);
        // The same ten actions appear in the same order whatever the state; only their titles and
        // encodings change.
        EXPECT_EQ(action_ids(r), (std::vector<std::string>{"open", "inspect", "reply", "reply-all", "forward", "read",
                                                           "star", "archive", "delete", "add-label"}));
        EXPECT_EQ(r.action("read")->title, c.read_title);
        EXPECT_EQ(encode(*r.action("read")), encode_mail_action(MailAction::SetRead{{id}, !c.seen}));
        EXPECT_EQ(r.action("star")->title, c.star_title);
        EXPECT_EQ(encode(*r.action("star")), encode_mail_action(MailAction::SetStarred{{id}, !c.flagged}));
        EXPECT_EQ(r.action("delete")->title, c.delete_title);
        EXPECT_TRUE(r.action("delete")->is_destructive);
        EXPECT_EQ(encode(*r.action("delete")), c.folder == FolderRole::Trash
                                                   ? encode_mail_action(MailAction::Purge{{id}})
                                                   : encode_mail_action(MailAction::Move{{id}, "trash"}));
    }
}

// Each label adds a remove-label action numbered by its position, and add-label trims its value.
// Each attachment becomes a child addressed by message id and index, labelled with its size: 2048
// bytes shows as "2.0 KB". The second attachment has false as its third field, so its save action
// is still listed but marked not_downloaded, and it still encodes SaveAttachment with index 1.
TEST(ResourceTree, LabelsAndAttachmentsBecomeActionsAndChildren) {
    const std::string id = "0ee69981-5b5b-4b1b-89de-6bc3567284ba";
    SnapshotMessage m = snap(id, "Plans");
    m.labels = {"work", "later"};
    m.attachments = {{"a.pdf", 2048, true}, {"b.log", 10, false}};
    const Resource r = message_resource(m);
    ASSERT_NE(r.action("remove-label-1"), nullptr);
    EXPECT_EQ(r.action("remove-label-0")->title, "Remove label \u201cwork\u201d");
    EXPECT_EQ(r.action("remove-label-1")->title, "Remove label \u201clater\u201d");
    EXPECT_EQ(encode(*r.action("remove-label-1")), encode_mail_action(MailAction::RemoveLabel{{id}, "later"}));
    actionfw::ActionArgs label;
    label.set("value", std::string(" urgent "));
    EXPECT_EQ(encode(*r.action("add-label"), label), encode_mail_action(MailAction::AddLabel{{id}, "urgent"}));

    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(r.children[0].address, "mail.attachment:" + id + ":0");
    EXPECT_EQ(r.children[0].label, "a.pdf \u00b7 2.0 KB");
    EXPECT_FALSE(r.children[0].action("save")->unavailability.has_value());
    EXPECT_EQ(r.children[0].action("save")->contract, (std::vector<std::string>{"mail", "attachment", "file-save"}));
    const auto* save = r.children[1].action("save");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->unavailability.has_value());
    EXPECT_EQ(save->unavailability->code, "not_downloaded");
    EXPECT_EQ(save->unavailability->message, "Attachment content is not downloaded yet");
    EXPECT_EQ(encode(*save), encode_mail_operation(MailOperation::SaveAttachment{id, 1}));
}

TEST(ResourceTree, ThreadTitlesDropReplyAndForwardPrefixes) {
    struct Case {
        const char* subject;
        const char* title;
    };
    // The prefixes are stripped repeatedly and in any case, with or without a space after the
    // colon, along with the surrounding blanks. "Re:" alone leaves an empty title, and "Reply all"
    // is kept because no colon follows "Re".
    const Case cases[] = {
        {"Lunch", "Lunch"},          {"Re: Fwd: Lunch", "Lunch"}, {"  rE:fWD:   Lunch at Noon ", "Lunch at Noon"},
        {"FW: re: lunch", "lunch"},  {"Re:", ""},                 {"Reply all", "Reply all"},
        {"Fwd:Re:Fw: x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(thread_title(c.subject), c.title) << c.subject;

    // Grouped by conversation key in order of first appearance; an empty title is "(no subject)".
    ResourceSnapshot snapshot;
    snapshot.messages = {snap("11111111-1111-4111-8111-111111111111", "Re: Lunch"),
                         snap("22222222-2222-4222-8222-222222222222", "Re:"),
                         snap("33333333-3333-4333-8333-333333333333", "Lunch")};
    // The third message joins the first's conversation, giving two threads. The first is titled
    // Lunch, holds two messages and has no actions. The second has an empty title and is shown as
    // "(no subject)".
    snapshot.messages[2].conversation_key = snapshot.messages[0].conversation_key;
    const Resource inbox = child(build_resource_tree(snapshot).at(0), "mail.folder:inbox");
    ASSERT_EQ(inbox.children.size(), 2u);
    EXPECT_EQ(inbox.children[0].address, "mail.thread:inbox:11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(inbox.children[0].type, "mail.thread");
    EXPECT_EQ(inbox.children[0].label, "Lunch");
    EXPECT_EQ(inbox.children[0].children.size(), 2u);
    EXPECT_TRUE(inbox.children[0].actions.empty());
    EXPECT_EQ(inbox.children[1].label, "(no subject)");
    // Only the shown folder has threads.
    EXPECT_TRUE(child(build_resource_tree(snapshot).at(0), "mail.folder:trash").children.empty());
}

// An empty snapshot yields accounts plus the seven system folders. A search error appends the
// status resource as the ninth child, and its label carries the error text.
TEST(ResourceTree, ASearchIndexErrorAddsTheStatusResourceLast) {
    ResourceSnapshot snapshot;
    snapshot.search_error = "disk full";
    const Resource root = build_resource_tree(snapshot).at(0);
    EXPECT_EQ(root.children.back().address, "mail.search-status");
    EXPECT_EQ(root.children.back().type, "mail.search_status");
    EXPECT_EQ(root.children.back().label, "Search index unavailable: disk full");
    EXPECT_EQ(root.children.size(), 9u);
}

// resource_page returns the root only when both optional fields of the request are empty and the
// limit is at least 1. The root comes back stripped of its children but keeping all nine actions.
// A zero limit, or either optional field set, gives an empty page.
TEST(ResourceTree, OnlyTheFirstPageHoldsTheRootWithoutChildren) {
    ResourceSnapshot snapshot;
    struct Case {
        actionfw::PageRequest request;
        bool root;
    };
    const Case cases[] = {
        {{std::nullopt, std::nullopt, 1}, true},
        {{std::nullopt, std::nullopt, 50}, true},
        {{std::nullopt, std::nullopt, 0}, false},
        {{"mail.mailbox", std::nullopt, 10}, false},
        {{std::nullopt, "next", 10}, false},
    };
    for (const Case& c : cases) {
        actionfw::ResourcePage page = resource_page(snapshot, c.request);
        ASSERT_EQ(page.entries.size(), c.root ? 1u : 0u);
        if (c.root) {
            EXPECT_EQ(page.entries[0].address, "mail.mailbox");
            EXPECT_TRUE(page.entries[0].children.empty());
            EXPECT_EQ(page.entries[0].actions.size(), 9u);
        }
    }
}

class ResourceLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // 150 messages in the Inbox, one conversation of three, one message with an attachment.
        for (int i = 0; i < 150; ++i) ids.push_back(testing::add(state.mailbox, {"Note " + std::to_string(i), i}));
        root_id = testing::add(state.mailbox, {"Plan", 200, FolderRole::Inbox, "plan@mail.test"});
        testing::add(state.mailbox, {"Re: Plan", 201, FolderRole::Inbox, "plan-2@mail.test", "plan@mail.test"});
        // The message with the attachment is built with make and inserted directly, so it can
        // carry an attachment of 3 bytes, and it lives in Archive rather than the Inbox.
        MailMessage with_file = testing::make({"Files", 5, FolderRole::Archive});
        with_file.attachments.push_back({"a.txt", "text/plain", "", std::nullopt, 3, false});
        file_id = with_file.id;
        state.mailbox.insert(with_file);
    }
    // Takes a fresh snapshot on every call and resolves the address through resource_at against
    // the whole mailbox rather than against the built tree.
    std::optional<Resource> at(std::string_view address) {
        return resource_at(take_snapshot(state, {}), state.mailbox, address);
    }
    MailState state;
    std::vector<StableId> ids;
    StableId root_id, file_id;
};

// The Inbox threads in the tree hold 100 of the 152 Inbox messages. find_resource on that tree
// misses the oldest note, while resource_at still finds it, and it also finds the archived
// message.
TEST_F(ResourceLookup, TheTreeHoldsTheNewestHundredButLookupsFindAnyMessage) {
    const Resource inbox = child(build_resource_tree(take_snapshot(state, {})).at(0), "mail.folder:inbox");
    std::size_t messages = 0;
    for (const Resource& thread : inbox.children) messages += thread.children.size();
    EXPECT_EQ(messages, 100u);
    // The oldest note is not in the tree, yet its address answers; so does an archived one.
    EXPECT_EQ(actionfw::find_resource({inbox}, "mail.message:" + ids[0].to_string()), nullptr);
    for (const StableId& id : {ids[0], file_id}) {
        auto found = at("mail.message:" + id.to_string());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->address, "mail.message:" + id.to_string());
    }
}

// An attachment address needs an in-range numeric index after the message id: with one attachment,
// 1, x, -1 and a missing index all fail. A message address must name a stored id, a thread address
// needs the lowercase role and a known non-empty key, and unknown prefixes resolve to nothing.
TEST_F(ResourceLookup, AddressesThatNameNothingAnswerNothing) {
    const std::string file = file_id.to_string();
    struct Case {
        std::string address;
        std::optional<std::string> found;  // the label, when something answers
    };
    const Case cases[] = {
        {"mail.attachment:" + file + ":0", "a.txt \u00b7 3 B"},
        {"mail.attachment:" + file + ":1", std::nullopt},
        {"mail.attachment:" + file + ":x", std::nullopt},
        {"mail.attachment:" + file + ":-1", std::nullopt},
        {"mail.attachment:" + file, std::nullopt},
        {"mail.message:not-a-uuid", std::nullopt},
        {"mail.message:" + Uuid::random_v4().to_string(), std::nullopt},
        {"mail.thread:inbox:plan@mail.test", "Plan"},
        {"mail.thread:Inbox:plan@mail.test", std::nullopt},
        {"mail.thread:inbox:", std::nullopt},
        {"mail.thread:inbox:nobody@mail.test", std::nullopt},
        {"mail.folder:trash", "Trash"},
        {"mail.accounts", "Accounts"},
        {"mail.nothing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto found = at(c.address);
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->label, *c.found);
        }
    }
    // A thread found by address holds its conversation's messages.
    auto thread = at("mail.thread:inbox:plan@mail.test");
    ASSERT_TRUE(thread.has_value());
    EXPECT_EQ(thread->children.size(), 2u);
}

// The dump uses the field names id, kind, prompt, params with schema, unavailable, contract and
// destructive. The indexes follow the root's action order: 1 is archive-messages, 5 is
// purge-trashed-messages and 6 is refresh. An empty snapshot is offline, so refresh carries
// account_offline. The root has 8 children because there is no search error.
TEST(ResourceJson, TheDumpNamesEveryFieldOfAnAction) {
    ResourceSnapshot snapshot;
    auto dumped = json::parse_strict(actionfw::resources_json(build_resource_tree(snapshot)));
    ASSERT_TRUE(dumped.ok());
    const json::Json& root = (*dumped)[0];
    EXPECT_EQ(root["address"], "mail.mailbox");
    const json::Json& archive = root["actions"][1];
    EXPECT_EQ(archive["id"], "archive-messages");
    EXPECT_EQ(archive["kind"], "change");
    EXPECT_EQ(archive["prompt"], "message ids\u2026");
    EXPECT_EQ(archive["params"][0]["schema"]["maxItems"], 256);
    const json::Json& refresh = root["actions"][6];
    EXPECT_EQ(refresh["unavailable"]["code"], "account_offline");
    EXPECT_EQ(refresh["contract"][2], "refresh");
    EXPECT_EQ(root["actions"][5]["destructive"], true);
    EXPECT_EQ(root["children"].size(), 8u);
}

}  // namespace
}  // namespace mail::actions
