// The main window's keyboard shortcuts: which key does what in which state, and what a key
// press does to a window over a small mailbox once nothing else took it.
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/mail_app.h"
#include "core/message_fixture.h"
#include "ui/list_view.h"
#include "ui/pane.h"

namespace mail::app {
namespace {

using testing::Msg;

// Builds the press a test sends, with the name and modifiers as given. Multi-character names such
// as "Enter", "F5" or "ArrowDown" never get text, so the app sees them only as named keys.
ui::KeyPress key(std::string name, ui::Modifiers modifiers = {}) {
    ui::KeyPress press;
    press.key = name;
    press.modifiers = modifiers;
    // A character key types itself unless a command modifier is held.
    if (press.key.size() == 1 && !modifiers.command()) press.text = press.key;
    return press;
}
// Each sets one flag and leaves every other flag at its default; the table below pairs a key with
// at most one of them.
constexpr ui::Modifiers kShift{.shift = true};
constexpr ui::Modifiers kCtrl{.ctrl = true};
constexpr ui::Modifiers kMeta{.meta = true};
constexpr ui::Modifiers kAlt{.alt = true};

// Checks the mapping from a press and a ShortcutState to a Shortcut, with no window.
// Shortcut::None means the key is no shortcut and goes on unhandled. Shortcut::Nothing means the
// key is taken but does nothing, as the window test's "p with nothing selected" case shows.
TEST(ShortcutTable, EachKeyInEachState) {
    // Every state but nothing_selected keeps a selection. Each one therefore differs from idle
    // only in the flag it names, so a row's result can be put down to that flag.
    const ShortcutState idle{.has_selection = true};
    const ShortcutState nothing_selected{};
    const ShortcutState bulk{.bulk_mode = true, .has_selection = true};
    const ShortcutState narrow_reading{.has_selection = true, .narrow_reading = true};
    const ShortcutState reference{.has_selection = true, .reference_open = true};
    struct Case {
        ui::KeyPress press;
        ShortcutState state;
        Shortcut expected;
    };
    // Rows go key by key. Most letters give None once Ctrl or Alt is held. Shift is what "?"
    // needs, and it turns Delete or Backspace into RequestPurge, though only in bulk mode. One key
    // can map to several actions by state: "e" is Archive with a selection, BulkArchive in bulk
    // mode and Nothing without a selection.
    const Case cases[] = {
        {key("p"), idle, Shortcut::Preview},
        {key("p"), nothing_selected, Shortcut::Nothing},  // taken all the same
        {key("p"), bulk, Shortcut::None},
        {key("p", kCtrl), idle, Shortcut::None},
        {key("?", kShift), idle, Shortcut::OpenReference},
        {key("?", kShift), reference, Shortcut::Nothing},
        {key("x"), idle, Shortcut::ToggleBulk},
        {key("x"), bulk, Shortcut::ToggleBulk},
        {key("x", kAlt), idle, Shortcut::None},
        {key("a", kCtrl), idle, Shortcut::SelectAll},
        {key("a", kMeta), nothing_selected, Shortcut::SelectAll},
        {key("a", kCtrl), narrow_reading, Shortcut::None},
        {key("a"), idle, Shortcut::None},
        {key("c"), idle, Shortcut::Compose},
        {key("/"), idle, Shortcut::FocusSearch},
        {key("f", kCtrl), idle, Shortcut::FocusSearch},
        {key("f"), idle, Shortcut::None},
        {key("e"), idle, Shortcut::Archive},
        {key("e"), bulk, Shortcut::BulkArchive},
        {key("e"), nothing_selected, Shortcut::Nothing},
        {key("e", kCtrl), idle, Shortcut::None},
        {key("s"), idle, Shortcut::ToggleStar},
        {key("s"), bulk, Shortcut::ToggleStar},  // the selected message, not the batch
        {key("r"), idle, Shortcut::Reply},
        {key("u"), idle, Shortcut::MarkUnread},
        {key("u"), bulk, Shortcut::BulkMarkUnread},
        {key("Enter"), idle, Shortcut::Open},
        {key("Enter"), bulk, Shortcut::None},
        {key("Enter"), nothing_selected, Shortcut::None},
        {key("Enter"), narrow_reading, Shortcut::None},
        {key("Enter", kCtrl), idle, Shortcut::None},
        {key("ArrowDown"), idle, Shortcut::MoveDown},
        {key("ArrowDown"), bulk, Shortcut::MoveDown},
        {key("ArrowUp"), nothing_selected, Shortcut::MoveUp},
        {key("Delete"), idle, Shortcut::Delete},
        {key("Backspace"), idle, Shortcut::Delete},
        {key("Delete"), bulk, Shortcut::BulkTrash},
        {key("Delete", kShift), bulk, Shortcut::RequestPurge},
        {key("Backspace", kShift), bulk, Shortcut::RequestPurge},
        {key("Delete", kShift), idle, Shortcut::None},
        {key("Delete", kCtrl), idle, Shortcut::None},
        {key("Escape"), bulk, Shortcut::LeaveBulk},
        {key("Escape"), idle, Shortcut::None},
        {key("F5"), idle, Shortcut::Refresh},
        {key("F5"), bulk, Shortcut::Refresh},
        {key("ContextMenu"), idle, Shortcut::ContextMenu},
        {key("F10", kShift), idle, Shortcut::ContextMenu},
        {key("F10"), idle, Shortcut::None},
        {key("q"), idle, Shortcut::None},
    };
    // The message names the key, shift, ctrl and the bulk and selection flags, so a failing row
    // can be told from the rest.
    for (const Case& c : cases) {
        EXPECT_EQ(shortcut_for(c.press, c.state), c.expected)
            << c.press.key << " shift " << c.press.modifiers.shift << " ctrl " << c.press.modifiers.ctrl << " bulk "
            << c.state.bulk_mode << " selection " << c.state.has_selection;
    }
}

// A wide window without an engine. Inbox: a conversation of two, a read starred message and an
// unread one (selected); Archive holds one message, Trash two.
struct Window {
    // Shared between the test and the app, so the checks read the same MailState that the key
    // handlers change.
    std::shared_ptr<MailState> state =
        std::make_shared<MailState>(std::vector{testing::account("me@mail.test")}, 0, 1'000'000);
    std::unique_ptr<MailApp> app;
    StableId thread_old, thread_new, starred, unread, archived, trash_a, trash_b;

    Window() {
        // Inbox rows are ordered by date, newest first: the conversation (its newer message at
        // 40), then Coffee at 30, then Files at 20. The conversation's row is thread_old, which is
        // what ArrowUp from Coffee and Ctrl+A are expected to give.
        thread_old = add({.subject = "Plan", .date = 10, .message_id = "p1@x", .seen = true});
        thread_new = add({.subject = "Re: Plan", .date = 40, .message_id = "p2@x", .in_reply_to = "p1@x"});
        starred = add({.subject = "Files", .date = 20, .seen = true, .flagged = true});
        unread = add({.subject = "Coffee", .date = 30});
        // Archive and Trash messages are not Inbox rows, so Ctrl+A selects only the three Inbox
        // rows.
        archived = add({.subject = "Old", .date = 5, .folder = FolderRole::Archive});
        trash_a = add({.subject = "Gone", .date = 3, .folder = FolderRole::Trash});
        trash_b = add({.subject = "Gone too", .date = 2, .folder = FolderRole::Trash});
        // The app is built with no engine and no storage root, once the mailbox is filled. The
        // selection on Coffee is set after that and before the first layout.
        app = std::make_unique<MailApp>(state, std::nullopt, StorageRoot::none());
        state->selected = unread;
        // A wide window; the narrow reading case lays it out again at 560 wide.
        layout(1280, 800);
    }
    StableId add(const Msg& m) { return testing::add(state->mailbox, m); }
    // build_layout comes before apply_layout, and both take the same context, so the tree is built
    // and placed for one size and scale.
    void layout(float width, float height) {
        const ui::LayoutContext context{{width, height}, 1};
        app->build_layout(context);
        app->apply_layout({0, 0, width, height}, context);
    }
    // Dereferences find's result unchecked, so it is only for messages still in the mailbox.
    FolderRole folder(const StableId& id) const { return state->mailbox.find(id)->folder; }
    // Reaches the list pane's view and casts it down to ListView; this holds only while the
    // shell's list pane shows a ListView.
    const ui::TextInput& search() const {
        return static_cast<const panes::ListView&>(static_cast<const panes::Pane*>(app->shell().list())->view())
            .search_input();
    }
};

// Each case runs on a fresh Window. Its before step changes the state, its keys then go through
// handle_event, and only the last key's result is compared with handled. A key can be taken yet
// change nothing, or be a shortcut in one state and go on unhandled in another.
TEST(Shortcuts, ActOnTheWindowOnlyWhenNothingElseTookTheKey) {
    struct Case {
        const char* what;
        std::function<void(Window&)> before;
        std::vector<ui::KeyPress> keys;
        bool handled;  // the last key
        std::function<void(const Window&)> check;
    };
    const auto none = [](Window&) {};
    // Puts thread_old and starred in the batch, which turns bulk mode on. The selection stays on
    // Coffee, outside the batch, so each bulk case can tell a batch action from one on the
    // selected message.
    const auto bulk_two = [](Window& w) {
        w.state->toggle_bulk(w.thread_old);
        w.state->toggle_bulk(w.starred);
    };
    const Case cases[] = {
        {"p previews without reading", none, {key("p")}, true,
         [](const Window& w) {
             // The selected message is shown but stays unread, and the status says so.
             EXPECT_EQ(w.state->previewing, w.unread);
             EXPECT_FALSE(w.state->mailbox.find(w.unread)->seen);
             EXPECT_EQ(w.state->status, "Previewing without changing this message\u2019s read state");
         }},
        {"p with nothing selected is taken and changes nothing", [](Window& w) { w.state->selected.reset(); },
         {key("p")}, true,
         [](const Window& w) {
             // The key is taken with no selection, yet no preview starts and no status is set.
             EXPECT_FALSE(w.state->previewing.has_value());
             EXPECT_FALSE(w.state->selected.has_value());
             EXPECT_FALSE(w.state->status.has_value());
         }},
        {"Enter opens and reads", none, {key("Enter")}, true,
         [](const Window& w) { EXPECT_TRUE(w.state->mailbox.find(w.unread)->seen); }},
        {"Enter in bulk mode opens nothing", bulk_two, {key("Enter")}, false,
         [](const Window& w) { EXPECT_FALSE(w.state->mailbox.find(w.unread)->seen); }},
        {"ArrowDown moves the selection in bulk mode too", bulk_two, {key("ArrowDown")}, true,
         [](const Window& w) {
             // Rows newest first: the conversation (by its oldest), Coffee, Files.
             EXPECT_EQ(w.state->selected, w.starred);
             // ArrowDown from Coffee lands on Files, the next row; the batch keeps its two ids,
             // since moving is not a batch action.
             EXPECT_EQ(w.state->bulk_selection.size(), 2u);
         }},
        {"ArrowUp", none, {key("ArrowUp")}, true, [](const Window& w) { EXPECT_EQ(w.state->selected, w.thread_old); }},
        {"e archives the selected message", none, {key("e")}, true,
         [](const Window& w) { EXPECT_EQ(w.folder(w.unread), FolderRole::Archive); }},
        {"e in bulk mode archives the batch, not the selected message", bulk_two, {key("e")}, true,
         [](const Window& w) {
             // Only the two batch members move. Coffee, though selected, stays in the Inbox, and
             // the status counts the batch.
             EXPECT_EQ(w.folder(w.thread_old), FolderRole::Archive);
             EXPECT_EQ(w.folder(w.starred), FolderRole::Archive);
             EXPECT_EQ(w.folder(w.unread), FolderRole::Inbox);
             EXPECT_EQ(w.state->status, "Archived 2 messages");
         }},
        {"s in bulk mode stars the selected message", bulk_two, {key("s")}, true,
         [](const Window& w) {
             // s acts on the selected Coffee even in bulk mode. Files keeps its star because it is
             // in the batch but not selected, and the batch itself is untouched.
             EXPECT_TRUE(w.state->mailbox.find(w.unread)->flagged);
             EXPECT_TRUE(w.state->mailbox.find(w.starred)->flagged);
             EXPECT_EQ(w.state->bulk_selection.size(), 2u);
         }},
        {"u marks the selected message unread", [](Window& w) { w.state->selected = w.starred; }, {key("u")}, true,
         [](const Window& w) { EXPECT_FALSE(w.state->mailbox.find(w.starred)->seen); }},
        {"u in bulk mode marks the batch unread", bulk_two, {key("u")}, true,
         [](const Window& w) {
             // thread_old was read before and is now unread; the status counts both batch members.
             EXPECT_FALSE(w.state->mailbox.find(w.thread_old)->seen);
             EXPECT_EQ(w.state->status, "Marked 2 messages unread");
         }},
        {"Delete moves to Trash", none, {key("Delete")}, true,
         [](const Window& w) { EXPECT_EQ(w.folder(w.unread), FolderRole::Trash); }},
        {"Backspace in Trash deletes for good without asking",
         [](Window& w) {
             // The folder is chosen first, and a Trash message is selected after it.
             w.state->select_folder(FolderRole::Trash);
             w.state->selected = w.trash_a;
         },
         {key("Backspace")}, true,
         [](const Window& w) {
             // In Trash the delete key removes the message outright with no confirmation step,
             // unlike Shift+Delete in bulk mode, which only requests a purge; the other Trash
             // message stays.
             EXPECT_EQ(w.state->mailbox.find(w.trash_a), nullptr);
             EXPECT_NE(w.state->mailbox.find(w.trash_b), nullptr);
         }},
        {"Delete in bulk mode trashes the batch", bulk_two, {key("Delete")}, true,
         [](const Window& w) { EXPECT_EQ(w.state->status, "Moved 2 messages to Trash"); }},
        {"Shift+Delete over a mixed batch is refused",
         [](Window& w) {
             // A batch of one Trash message and one Inbox message; toggling them also turns bulk
             // mode on.
             w.state->toggle_bulk(w.trash_a);
             w.state->toggle_bulk(w.unread);
         },
         {key("Delete", kShift)}, true,
         [](const Window& w) {
             // The purge request is refused with a status, and the Trash member survives.
             EXPECT_EQ(w.state->status, "Permanent deletion requires an all-Trash selection");
             EXPECT_NE(w.state->mailbox.find(w.trash_a), nullptr);
         }},
        {"Shift+Delete outside bulk mode deletes nothing", none, {key("Delete", kShift)}, false,
         [](const Window& w) { EXPECT_EQ(w.folder(w.unread), FolderRole::Inbox); }},
        {"x enters bulk mode, Escape leaves it and forgets the batch", bulk_two, {key("Escape")}, true,
         [](const Window& w) {
             // Leaving bulk mode empties the batch as well as turning the mode off.
             EXPECT_FALSE(w.state->bulk_mode);
             EXPECT_TRUE(w.state->bulk_selection.empty());
         }},
        {"x toggles", none, {key("x")}, true, [](const Window& w) { EXPECT_TRUE(w.state->bulk_mode); }},
        {"Escape outside bulk mode does nothing", none, {key("Escape")}, false,
         [](const Window& w) {
             // Outside bulk mode Escape is no shortcut: it goes on unhandled and leaves the
             // selection where it was.
             EXPECT_FALSE(w.state->bulk_mode);
             EXPECT_EQ(w.state->selected, w.unread);
         }},
        {"Ctrl+A selects every row", none, {key("a", kCtrl)}, true,
         [](const Window& w) {
             // The batch holds every Inbox row in row order, and selecting them turns bulk mode
             // on.
             EXPECT_TRUE(w.state->bulk_mode);
             EXPECT_EQ(w.state->bulk_selection, (std::vector{w.thread_old, w.unread, w.starred}));
         }},
        {"Ctrl+A in a narrow window reading a message is left alone",
         [](Window& w) {
             // Lays out a narrow window, asks for the detail snap and lays out again after the
             // request, so the window is reading a message, where Ctrl+A maps to None and is left
             // for others.
             w.layout(560, 860);
             w.app->request_snap(MailApp::ShellSnap::Detail);
             w.layout(560, 860);
         },
         {key("a", kCtrl)}, false, [](const Window& w) { EXPECT_FALSE(w.state->bulk_mode); }},
        {"Ctrl+E is not e", none, {key("e", kCtrl)}, false,
         [](const Window& w) { EXPECT_EQ(w.folder(w.unread), FolderRole::Inbox); }},
        {"/ gives the search field the keyboard, whose keys are then typed, not shortcuts", none,
         {key("/"), key("e")}, true,
         [](const Window& w) {
             // After "/" the search field has focus and takes "e" as text. The query becomes "e",
             // nothing is archived, and the last key still counts as handled.
             EXPECT_TRUE(w.search().is_focused());
             EXPECT_EQ(w.state->search_query, "e");
             EXPECT_EQ(w.folder(w.unread), FolderRole::Inbox);
         }},
        {"Ctrl+F focuses search too", none, {key("f", kCtrl)}, true,
         [](const Window& w) { EXPECT_TRUE(w.search().is_focused()); }},
        {"an open setup sheet takes the keys first", [](Window& w) { w.app->set_setup_open(true); }, {key("e")}, true,
         [](const Window& w) { EXPECT_EQ(w.folder(w.unread), FolderRole::Inbox); }},
        {"F5 without an engine changes nothing", none, {key("F5")}, true,
         [](const Window& w) { EXPECT_FALSE(w.state->status.has_value()); }},
        {"a key that is no shortcut goes on unhandled", none, {key("q")}, false,
         [](const Window& w) { EXPECT_EQ(w.state->selected, w.unread); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        c.before(w);
        // Starts as Ignored, so a case with no keys would read as unhandled; each press overwrites
        // it, leaving the last key's result.
        ui::EventResult result = ui::EventResult::Ignored;
        for (const ui::KeyPress& press : c.keys) result = w.app->handle_event(press);
        EXPECT_EQ(result == ui::EventResult::Handled, c.handled);
        // Checked for every case, including those that change nothing: handle_event leaves no
        // queued command behind.
        EXPECT_TRUE(w.state->commands.empty()) << "what the keys queued is carried out";
        c.check(w);
    }
}

}  // namespace
}  // namespace mail::app
