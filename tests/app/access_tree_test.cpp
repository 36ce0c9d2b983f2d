// The main window's accessibility tree over small mailboxes: which panes are present, the
// list's rows and bulk controls, and the reader's document.
#include "app/access_tree.h"

#include <gtest/gtest.h>

#include "core/message_fixture.h"

namespace mail::app {
namespace {

using testing::account;
using testing::Msg;
using ui::AccessNode;
using ui::AccessRole;

// Holds everything main_access_tree reads; a test edits these fields and calls tree() again, and
// each call builds a fresh tree from the current values.
struct Fixture {
    // Two accounts and an empty mailbox to start; the tests that need messages add them through
    // add().
    MailState state{{account("me@mail.test"), account("other@mail.test")}, 0, 1'000'000};
    bool busy = false;
    std::vector<panes::HitRegion> list_regions;
    // With window and list_rect left empty, the root and list nodes carry no bounds (see the
    // rectangle test at the end).
    std::optional<ui::Rect> window;
    std::optional<ui::Rect> list_rect;

    // Returns a new tree by value, so a node taken from an earlier call keeps the old values after
    // the fixture changes.
    AccessNode tree() const {
        return main_access_tree({.state = state, .busy = busy, .list_regions = list_regions, .window = window,
                                 .list_rect = list_rect});
    }
    // The returned id is the one the row, reader and toolbar keys embed after "mail.message:" or
    // "mail.reader:".
    StableId add(const Msg& m) { return testing::add(state.mailbox, m); }
};

// Returns the first direct child with that role; when none exists it records a non-fatal failure
// and returns a static empty node, so the caller gets a valid reference and the test goes on.
const AccessNode& child_with_role(const AccessNode& parent, AccessRole role) {
    for (const AccessNode& child : parent.children)
        if (child.role == role) return child;
    ADD_FAILURE() << "no child with role " << ui::access_role_name(role) << " under " << parent.label;
    static const AccessNode none;
    return none;
}

// Direct children only, in their published order, because the tests compare pane and control order
// as well as presence.
std::vector<AccessRole> roles(const AccessNode& node) {
    std::vector<AccessRole> out;
    for (const AccessNode& child : node.children) out.push_back(child.role);
    return out;
}

// A child with no key shows as "-", so a missing key makes the comparison fail instead of
// shortening the list.
std::vector<std::string> keys(const AccessNode& node) {
    std::vector<std::string> out;
    for (const AccessNode& child : node.children) out.push_back(child.key.value_or("-"));
    return out;
}

// Keeps only ListItem children, skipping the bulk toggle button and any toolbar, so rows()[0] is
// the first message row whatever controls come before it.
std::vector<const AccessNode*> rows(const AccessNode& list) {
    std::vector<const AccessNode*> out;
    for (const AccessNode& child : list.children)
        if (child.role == AccessRole::ListItem) out.push_back(&child);
    return out;
}

TEST(AccessTree, WideWindowWithAnEmptyInbox) {
    Fixture f;
    const AccessNode root = f.tree();
    EXPECT_EQ(root.role, AccessRole::Application);
    EXPECT_EQ(root.label, "Mail");
    EXPECT_EQ(root.description, "Current view: folders, message list, and reading pane");
    // A wide window publishes all three panes in this order, so children[1] is the list and
    // children[2] the reader below.
    EXPECT_EQ(roles(root), (std::vector{AccessRole::Tree, AccessRole::List, AccessRole::Group}));

    const AccessNode& list = root.children[1];
    EXPECT_EQ(list.label, "Inbox messages");
    EXPECT_EQ(list.description, "No messages in Inbox");
    // ASSERT rather than EXPECT so children[0] is never read from an empty vector; an empty list
    // still carries its bulk toggle button.
    ASSERT_EQ(list.children.size(), 1u);
    EXPECT_EQ(list.children[0].role, AccessRole::Button);
    EXPECT_EQ(list.children[0].label, "Select messages for bulk actions");
    EXPECT_EQ(list.children[0].key, "mail.bulk:toggle");

    const AccessNode& reader = root.children[2];
    EXPECT_EQ(reader.label, "No conversation selected");
    EXPECT_EQ(reader.description, "Select a conversation to read");
    // With nothing selected the reader has no toolbar or articles.
    EXPECT_TRUE(reader.children.empty());
}

TEST(AccessTree, FolderTreeHasEveryAccountAndTheFoldersOfExpandedOnes) {
    Fixture f;
    // A third, collapsed account: it is listed but shows no folders.
    f.state.accounts.push_back(account("third@mail.test", /*collapsed=*/true));
    // With the address cleared, the account's label falls back to its display name "Work".
    f.state.accounts[1].config.email.clear();
    f.state.accounts[1].config.display_name = "Work";
    f.state.selected_account = 0;
    // Archive is chosen for account 0 only, which the checks on account 1 depend on.
    f.state.folder = FolderRole::Archive;

    const AccessNode tree = f.tree().children[0];
    EXPECT_EQ(tree.role, AccessRole::Tree);
    EXPECT_EQ(tree.label, "Mail folders");
    ASSERT_EQ(tree.children.size(), 3u);
    const std::vector<std::string> labels = {"me@mail.test", "Work", "third@mail.test"};
    for (std::size_t i = 0; i < 3; ++i) {
        const AccessNode& item = tree.children[i];
        EXPECT_EQ(item.role, AccessRole::TreeItem);
        EXPECT_EQ(item.label, labels[i]);
        // Account keys use the account's index in state.accounts, not its address.
        EXPECT_EQ(item.key, "mail.account:" + std::to_string(i));
        EXPECT_EQ(item.selected, i == 0);
        // Only the collapsed third account reports expanded as false.
        EXPECT_EQ(item.expanded, i != 2);
    }
    EXPECT_TRUE(tree.children[2].children.empty()) << "a collapsed account shows no folders";

    const AccessNode& first = tree.children[0];
    std::vector<std::string> folder_labels;
    for (const AccessNode& folder : first.children) folder_labels.push_back(folder.label);
    // Every expanded account lists the same seven folders in this fixed order, and each key
    // carries the account index and the folder.
    EXPECT_EQ(folder_labels, (std::vector<std::string>{"Inbox", "Starred", "Sent", "Drafts", "Archive", "Junk", "Trash"}));
    EXPECT_EQ(keys(first), (std::vector<std::string>{"mail.folder:0:inbox", "mail.folder:0:starred", "mail.folder:0:sent",
                                                     "mail.folder:0:drafts", "mail.folder:0:archive",
                                                     "mail.folder:0:junk", "mail.folder:0:trash"}));
    // Only the chosen folder of the selected account is marked selected.
    for (const AccessNode& folder : first.children) EXPECT_EQ(folder.selected, folder.label == "Archive");
    // The other account's Archive is not the one shown.
    for (const AccessNode& folder : tree.children[1].children) EXPECT_EQ(folder.selected, false) << folder.label;

    // With no accounts the tree pane stays first in the root, just with no items; were it dropped,
    // children[0] would be the list with its toggle button and the check would fail.
    f.state.accounts.clear();
    EXPECT_TRUE(f.tree().children[0].children.empty());
}

// In a compact layout the root publishes a single pane, chosen from the drawer and detail flags.
TEST(AccessTree, CompactWindowsPublishOnlyThePaneShown) {
    struct Case {
        bool sidebar_open;
        bool detail_open;
        const char* view;
        AccessRole pane;
    };
    const Case cases[] = {
        {true, false, "folder drawer", AccessRole::Tree},
        {true, true, "folder drawer", AccessRole::Tree},  // the drawer covers whatever is under it
        {false, true, "reading pane", AccessRole::Group},
        {false, false, "message list", AccessRole::List},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The sidebar flag takes precedence: with both open, the drawer is the pane published.
        f.state.layout = ShellLayout{true, c.detail_open, c.sidebar_open, std::nullopt};
        const AccessNode root = f.tree();
        EXPECT_EQ(root.description, std::string("Current view: ") + c.view);
        // Exactly one pane, so the hidden ones are absent from the tree rather than marked hidden.
        EXPECT_EQ(roles(root), std::vector{c.pane}) << c.view;
    }
}

TEST(AccessTree, ProgressAndStatusComeBeforeThePanes) {
    Fixture f;
    // Busy adds a progress indicator and a status string adds a text node, both ahead of the
    // panes.
    f.busy = true;
    f.state.status = "Syncing Inbox\u2026";
    AccessNode root = f.tree();
    ASSERT_EQ(roles(root), (std::vector{AccessRole::ProgressIndicator, AccessRole::Text, AccessRole::Tree,
                                        AccessRole::List, AccessRole::Group}));
    // The progress label is fixed text; the status string goes only to the text node.
    EXPECT_EQ(root.children[0].label, "Syncing mail");
    EXPECT_EQ(root.children[1].label, "Syncing Inbox\u2026");

    f.busy = false;
    // Clearing both removes both nodes and leaves the three panes as before.
    f.state.status.reset();
    EXPECT_EQ(roles(f.tree()), (std::vector{AccessRole::Tree, AccessRole::List, AccessRole::Group}));
}

TEST(AccessTree, RowsNameTheMessageTheirBodyAndTheirConversation) {
    Fixture f;
    // A three-message conversation, the newest first in the list.
    f.add({.subject = "Plans", .date = 100, .message_id = "a@x", .from = "ann@mail.test", .name = "Ann",
           .body = "\n   \n  First   line\twith  gaps  \nsecond line"});
    // in_reply_to links this message to the first and the next to this one, so the three form one
    // conversation.
    f.add({.subject = "Re: Plans", .date = 200, .message_id = "b@x", .in_reply_to = "a@x", .from = "bob@mail.test"});
    f.add({.subject = "Re: Plans", .date = 300, .message_id = "c@x", .in_reply_to = "b@x", .from = "cy@mail.test"});
    // A body of only whitespace and blank lines gives the row no value at all.
    const StableId lone = f.add({.subject = "Alone", .date = 50, .from = "dee@mail.test", .body = " \n\t\n  "});
    f.state.selected = lone;

    AccessNode list = f.tree().children[1];
    // A list with messages has no description; only the empty case explains itself.
    EXPECT_FALSE(list.description.has_value());
    const auto items = rows(list);
    // Four messages make two rows: one for the three-message conversation and one for the lone
    // message.
    ASSERT_EQ(items.size(), 2u);
    // The conversation shows as its oldest message.
    EXPECT_EQ(items[0]->label, "Ann: Plans");
    // The value is the first non-blank line with runs of spaces and tabs collapsed to single
    // spaces: "  First   line\twith  gaps  " becomes "First line with gaps".
    EXPECT_EQ(items[0]->value, "First line with gaps");
    EXPECT_EQ(items[0]->description, "3 messages in this conversation");
    EXPECT_EQ(items[0]->key, "mail.message:" + stable_id_from_message_id("a@x").to_string());
    // pos is the row's 1-based place and the number of rows: (1, 2) here and (2, 2) for the lone
    // message.
    EXPECT_EQ(items[0]->pos, std::pair(1, 2));
    EXPECT_EQ(items[0]->selected, false);

    // With no display name the sender's address names the row.
    EXPECT_EQ(items[1]->label, "dee@mail.test: Alone");
    EXPECT_FALSE(items[1]->value.has_value()) << "a body of blank lines has no first line";
    EXPECT_FALSE(items[1]->description.has_value());
    EXPECT_EQ(items[1]->key, "mail.message:" + lone.to_string());
    EXPECT_EQ(items[1]->pos, std::pair(2, 2));
    // The row of state.selected is the one marked selected.
    EXPECT_EQ(items[1]->selected, true);
}

TEST(AccessTree, DraftsAreNamedAsDrafts) {
    Fixture f;
    f.add({.subject = "Half written", .folder = FolderRole::Drafts, .from = "me@mail.test", .name = "Me"});
    f.state.folder = FolderRole::Drafts;
    const AccessNode list = f.tree().children[1];
    const auto items = rows(list);
    ASSERT_EQ(items.size(), 1u);
    // A draft's row starts with "Draft" in place of the sender, although the message has a sender
    // name.
    EXPECT_EQ(items[0]->label, "Draft: Half written");
}

TEST(AccessTree, SearchNamesItsListAndItsEmptiness) {
    Fixture f;
    f.add({.subject = "Invoice", .body = "numbers"});
    // A query that matches no message renames the list and gives it a search-specific empty
    // description.
    f.state.search_query = "zebra";
    AccessNode list = f.tree().children[1];
    EXPECT_EQ(list.label, "Search results in Inbox");
    EXPECT_EQ(list.description, "No matching messages");

    // A whitespace-only query counts as no search, so the list goes back to its folder name and,
    // having a message, has no description.
    f.state.search_query = "   ";
    list = f.tree().children[1];
    EXPECT_EQ(list.label, "Inbox messages") << "a blank query is no search";
    EXPECT_FALSE(list.description.has_value());
}

TEST(AccessTree, BulkModeWithNothingChosen) {
    Fixture f;
    f.add({.subject = "One", .date = 2});
    f.add({.subject = "Two", .date = 1});
    f.state.bulk_mode = true;
    const AccessNode root = f.tree();
    const AccessNode& list = root.children[1];
    // In bulk mode the toggle button becomes "Done selecting messages", and with nothing chosen no
    // toolbar is added between it and the rows.
    EXPECT_EQ(roles(list), (std::vector{AccessRole::Button, AccessRole::ListItem, AccessRole::ListItem}))
        << "no toolbar without a selection";
    EXPECT_EQ(list.children[0].label, "Done selecting messages");
    for (const auto* row : rows(list)) EXPECT_EQ(row->selected, false);

    const AccessNode& reader = root.children[2];
    EXPECT_EQ(reader.role, AccessRole::Group);
    // In bulk mode the reader pane becomes a Group that shows the selection count in place of a
    // message.
    EXPECT_EQ(reader.label, "0 selected");
    EXPECT_EQ(reader.description,
              "Choose a batch action in the message list. Individual message actions are paused while selecting.");
}

TEST(AccessTree, BulkToolbarOffersPurgeOnlyForAnAllTrashSelection) {
    Fixture f;
    const StableId t1 = f.add({.subject = "Old", .date = 2, .folder = FolderRole::Trash});
    const StableId t2 = f.add({.subject = "Older", .date = 1, .folder = FolderRole::Trash});
    const StableId inbox = f.add({.subject = "Keep", .date = 3});
    f.state.folder = FolderRole::Trash;
    f.state.bulk_mode = true;
    // Both chosen messages are in Trash, the folder on show.
    f.state.bulk_selection = {t1, t2};

    const std::vector<std::string> first_four = {"mail.bulk:select-all", "mail.bulk:archive", "mail.bulk:read",
                                                 "mail.bulk:unread"};
    // The lambda's return type is deduced as a value, so the toolbar is copied out before the
    // local list it came from goes away.
    auto toolbar_of = [&] {
        const AccessNode list = f.tree().children[1];
        return child_with_role(list, AccessRole::Toolbar);
    };

    AccessNode toolbar = toolbar_of();
    EXPECT_EQ(toolbar.label, "2 selected");
    std::vector<std::string> expected = first_four;
    // When every chosen message is in Trash, the fifth button is a permanent purge.
    expected.push_back("mail.bulk:purge");
    EXPECT_EQ(keys(toolbar), expected);
    EXPECT_EQ(toolbar.children[4].label, "Delete selected trashed messages permanently");
    EXPECT_EQ(toolbar.children[0].label, "Select all visible messages");
    const AccessNode list = f.tree().children[1];
    // Both rows are in the bulk selection, so both are marked selected.
    for (const auto* row : rows(list)) EXPECT_EQ(row->selected, true);

    // One Inbox message among them, although the list shows Trash.
    f.state.bulk_selection.push_back(inbox);
    toolbar = toolbar_of();
    EXPECT_EQ(toolbar.label, "3 selected");
    // One chosen message outside Trash turns the fifth button into a move to Trash, although the
    // list shows Trash.
    expected.back() = "mail.bulk:delete";
    EXPECT_EQ(keys(toolbar), expected);
    EXPECT_EQ(toolbar.children[4].label, "Move selected messages to Trash");

    // Ids whose messages are gone are not counted, and a selection of only such ids has no toolbar.
    f.state.mailbox.remove(inbox);
    f.state.mailbox.remove(t2);
    EXPECT_EQ(toolbar_of().label, "1 selected");
    EXPECT_EQ(keys(toolbar_of()).back(), "mail.bulk:purge") << "the vanished Inbox message no longer counts";
    // The reader's count follows the same rule as the toolbar.
    EXPECT_EQ(f.tree().children[2].label, "1 selected");
    f.state.mailbox.remove(t1);
    // With no chosen id left in the mailbox the toolbar goes, and the list holds only its toggle
    // button.
    EXPECT_EQ(roles(f.tree().children[1]), std::vector{AccessRole::Button});
    EXPECT_EQ(f.tree().children[2].label, "0 selected");
}

TEST(AccessTree, ReaderDocumentDescribesTheConversationAndPreview) {
    Fixture f;
    const StableId lunch = f.add({.subject = "Lunch", .date = 10, .from = "ann@mail.test", .name = "Ann",
                                  .body = "Noon?"});
    // Lowercase "lunch" does not join the conversation, so the counts below stay at 1.
    f.add({.subject = "lunch", .date = 20});                                  // another subject key
    f.add({.subject = "Re: Lunch", .date = 5, .folder = FolderRole::Archive});  // another folder

    // A preview opens the message without marking it read, which the description states.
    ASSERT_TRUE(f.state.preview(lunch));
    AccessNode document = f.tree().children[2];
    EXPECT_EQ(document.role, AccessRole::Document);
    EXPECT_EQ(document.label, "Reading: Lunch");
    EXPECT_EQ(document.description, "Current message from Ann; 1 message in this conversation; previewing without "
                                    "changing its read state");

    ASSERT_TRUE(f.state.open(lunch));
    document = f.tree().children[2];
    // Opening it for reading drops the preview clause.
    EXPECT_EQ(document.description, "Current message from Ann; 1 message in this conversation");

    // A reply in the same folder joins the conversation: articles oldest first, with their bodies.
    f.add({.subject = "RE: Fwd: Lunch", .date = 30, .from = "bob@mail.test", .body = "Yes\n\nBob"});
    document = f.tree().children[2];
    EXPECT_EQ(document.description, "Current message from Ann; 2 messages in this conversation");
    // The action toolbar comes first, then one article per message, oldest first: Ann (date 10)
    // before Bob (date 30).
    ASSERT_EQ(roles(document), (std::vector{AccessRole::Toolbar, AccessRole::Article, AccessRole::Article}));
    EXPECT_EQ(document.children[1].label, "From Ann");
    EXPECT_EQ(document.children[1].value, "Noon?");
    EXPECT_EQ(document.children[2].label, "From bob@mail.test");
    // Article values are whole bodies with their line breaks, unlike the row value, which is one
    // collapsed line.
    EXPECT_EQ(document.children[2].value, "Yes\n\nBob");

    const AccessNode& toolbar = document.children[0];
    EXPECT_EQ(toolbar.label, "Message actions");
    // Every action key embeds the id of the message being read.
    const std::string prefix = "mail.reader:" + lunch.to_string() + ":";
    EXPECT_EQ(keys(toolbar), (std::vector<std::string>{prefix + "reply", prefix + "archive", prefix + "delete",
                                                       prefix + "star", prefix + "read"}));
    std::vector<std::string> labels;
    for (const AccessNode& b : toolbar.children) labels.push_back(b.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Reply", "Archive", "Delete", "Toggle star", "Toggle read"}));

    // A selection that is no longer in the mailbox leaves nothing to read.
    f.state.mailbox.remove(lunch);
    // The reader falls back to its empty state, as in the empty-inbox test.
    EXPECT_EQ(f.tree().children[2].label, "No conversation selected");
}

TEST(AccessTree, AttachmentsCanBeSavedOnlyOnceDownloaded) {
    Fixture f;
    MailMessage m = testing::make({.subject = "Files", .from = "ann@mail.test"});
    // The last field marks this attachment as downloaded, so its save button is enabled.
    m.attachments.push_back({"report.pdf", "application/pdf", "%PDF", std::nullopt, 1536, true});
    // Not downloaded, so its save button is disabled; its size is 3 × 1,048,576 + 200,000 =
    // 3,345,728 bytes.
    m.attachments.push_back({"photo.jpg", "image/jpeg", "", std::nullopt, 3 * 1024 * 1024 + 200'000, false});
    const StableId id = m.id;
    f.state.mailbox.insert(std::move(m));
    f.state.selected = id;

    const AccessNode document = f.tree().children[2];
    // Attachment buttons follow the message's article.
    ASSERT_EQ(document.children.size(), 4u);  // toolbar, one article, two buttons
    const AccessNode& pdf = document.children[2];
    EXPECT_EQ(pdf.role, AccessRole::Button);
    // 1536 bytes / 1024 = 1.5, shown as "1.5 KB".
    EXPECT_EQ(pdf.label, "Save attachment report.pdf (1.5 KB)");
    // Attachment keys end in the attachment's index in the message, 0 and 1 here.
    EXPECT_EQ(pdf.key, "mail.reader:" + id.to_string() + ":save-attachment:0");
    // An enabled button leaves disabled unset rather than false, and has no description.
    EXPECT_FALSE(pdf.disabled.has_value());
    EXPECT_FALSE(pdf.description.has_value());

    const AccessNode& photo = document.children[3];
    // 3,345,728 / 1,048,576 ≈ 3.19, shown with one decimal as "3.2 MB".
    EXPECT_EQ(photo.label, "Save attachment photo.jpg (3.2 MB)");
    EXPECT_EQ(photo.key, "mail.reader:" + id.to_string() + ":save-attachment:1");
    EXPECT_EQ(photo.disabled, true);
    EXPECT_EQ(photo.description, "Download this attachment before saving it");
}

TEST(AccessTree, PanesTakeTheirRectanglesAndRowsAndButtonsTheirHitRegions) {
    Fixture f;
    const StableId a = f.add({.subject = "A", .date = 2});
    const StableId b = f.add({.subject = "B", .date = 1});
    // Hit regions exist only for the toggle button, B's row and B's star, so A's row has no
    // rectangle.
    f.list_regions = {
        {ui::Rect{0, 0, 340, 40}, panes::RegionKind::BulkToggle, {}},
        {ui::Rect{0, 60, 340, 140}, panes::RegionKind::MessageRow, b},
        {ui::Rect{300, 60, 330, 90}, panes::RegionKind::Star, b},
    };
    f.window = ui::Rect{0, 0, 1280, 800};
    f.list_rect = ui::Rect{260, 0, 600, 800};
    const AccessNode root = f.tree();
    // The root takes the window rectangle and the list the list rectangle; the tree pane has none
    // because none was given.
    EXPECT_EQ(root.bounds, f.window);
    EXPECT_FALSE(root.children[0].bounds.has_value()) << "no drawer rectangle was given";
    const AccessNode& list = root.children[1];
    EXPECT_EQ(list.bounds, f.list_rect);
    EXPECT_EQ(list.children[0].bounds, (ui::Rect{0, 0, 340, 40}));
    const auto items = rows(list);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->key, "mail.message:" + a.to_string());
    EXPECT_FALSE(items[0]->bounds.has_value()) << "a row that is not laid out has no bounds";
    // B's row takes the MessageRow region, not the smaller Star region of the same message.
    EXPECT_EQ(items[1]->bounds, (ui::Rect{0, 60, 340, 140}));
}

}  // namespace
}  // namespace mail::app
