// The permanent-delete confirmation: where it lies, what each key and press does, that it never
// deletes more than it asked about, and the tree it publishes while open.
#include "app/purge_dialog_layer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/mail_app.h"
#include "engine/sample_mailbox.h"

namespace mail::app {
namespace {

TEST(PurgeDialogGeometry, CentredAndCappedWithButtonsAtTheBottomRight) {
    struct Case {
        ui::Rect window;
        ui::Rect dialog;
    };
    // Width 420 and height 206 are centred: (1280 − 420) / 2 = 430 and (800 − 206) / 2 = 297. The
    // offset window adds its origin, 100 + 430 = 530. A window too small collapses the dialog to
    // its centre point, (15, 10).
    const Case cases[] = {
        {{0, 0, 400, 300}, {20, 47, 380, 253}},        // both sides 40 short of the window
        {{0, 0, 1280, 800}, {430, 297, 850, 503}},     // the full 420 × 206
        {{100, 50, 1380, 850}, {530, 347, 950, 553}},  // a window not at the origin
        {{0, 0, 30, 20}, {15, 10, 15, 10}},            // no room: empty, not inverted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        const PurgeDialogGeometry g = purge_dialog_geometry(c.window);
        EXPECT_EQ(g.dialog, c.dialog);
        // The buttons are anchored to the dialog's bottom-right corner. Confirm is 142 × 34 and
        // sits 24 in from the right edge; cancel is 86 wide, with a 10-point gap before confirm
        // (176 − 166).
        const float r = c.dialog.x1, b = c.dialog.y1;
        EXPECT_EQ(g.confirm, (ui::Rect{r - 166, b - 52, r - 24, b - 18}));
        EXPECT_EQ(g.cancel, (ui::Rect{r - 262, b - 52, r - 176, b - 18}));
    }
}

TEST(PurgeDialogTexts, CountAndPlural) {
    // The count chooses between "message" and "messages"; the description adds the warning about
    // the server.
    EXPECT_EQ(purge_dialog_line(1), "1 trashed message will be removed from this mailbox.");
    EXPECT_EQ(purge_dialog_line(2), "2 trashed messages will be removed from this mailbox.");
    EXPECT_EQ(purge_dialog_description(1),
              "1 trashed message will be removed from this mailbox and cannot be recovered from the server.");
}

// The sample mailbox with its two newest Inbox messages in Trash and chosen for a batch.
class PurgeDialog : public ::testing::Test {
public:
    void SetUp() override {
        state_ = std::make_shared<MailState>(engine::build_sample_state());
        app_ = std::make_unique<MailApp>(state_, std::nullopt, StorageRoot::none());
        std::vector<StableId> inbox;
        for (const MailMessage* message : state_->folder_list(FolderRole::Inbox)) inbox.push_back(message->id);
        // At least three are needed, because inbox[2] becomes other_, the message that stays
        // outside the batch.
        ASSERT_GE(inbox.size(), 3u);
        // Bulk mode is switched on first, so the toggle_bulk calls below add each trashed message
        // to the selection.
        state_->toggle_bulk_mode();
        trashed_ = {inbox[0], inbox[1]};
        for (const StableId& id : trashed_) {
            state_->mailbox.set_folder(id, FolderRole::Trash);
            state_->toggle_bulk(id);
        }
        other_ = inbox[2];
        // The dialog's geometry depends on the layout, so the app is laid out before any test
        // presses a point.
        layout(1280, 800);
    }
    void layout(float w, float h) {
        app_->build_layout({{w, h}, 1});
        app_->apply_layout({0, 0, w, h}, {{w, h}, 1});
    }
    // The window's own way in: the bulk toolbar's purge.
    void ask() {
        // The purge is asked for through the bulk toolbar's semantic action. The app is then laid
        // out again so the newly shown dialog has geometry.
        ASSERT_TRUE(app_->perform_semantic_action({"mail.bulk:purge", ui::SemanticKind::Activate, {}}));
        layout(1280, 800);
    }
    bool open() const { return app_->layers().shown(LayerId::PurgeConfirmation); }
    // Counts how many of the two trashed messages are still in the mailbox: 2 means nothing was
    // deleted, 0 means both were purged.
    std::size_t left_of_trashed() const {
        return static_cast<std::size_t>(std::count_if(trashed_.begin(), trashed_.end(), [&](const StableId& id) {
            return state_->mailbox.contains(id);
        }));
    }
    const PurgeDialogGeometry& geometry() { return app_->purge_dialog().geometry(); }

    std::shared_ptr<MailState> state_;
    std::unique_ptr<MailApp> app_;
    std::vector<StableId> trashed_;
    StableId other_;
};

TEST_F(PurgeDialog, EachWayOutOfTheDialog) {
    enum class Then { Deleted, Kept, StillOpen };
    struct Case {
        const char* what;
        std::function<void(MailApp&, const PurgeDialogGeometry&)> act;
        Then then;
    };
    auto key = [](const char* name) {
        return [name](MailApp& app, const PurgeDialogGeometry&) { app.handle_event(ui::KeyPress{name, "", {}}); };
    };
    // A pointer-to-member picks the confirm or the cancel rectangle from whatever geometry the
    // case is given, and the press lands at its centre.
    auto press = [](ui::Rect PurgeDialogGeometry::*where, ui::PointerButton button = ui::PointerButton::Left) {
        return [where, button](MailApp& app, const PurgeDialogGeometry& g) {
            app.handle_event(ui::PointerPress{(g.*where).center(), button, {}, 1});
        };
    };
    auto semantic = [](const char* id, ui::SemanticKind kind = ui::SemanticKind::Activate) {
        return [id, kind](MailApp& app, const PurgeDialogGeometry&) { app.perform_semantic_action({id, kind, {}}); };
    };
    const Case cases[] = {
        {"Enter", key("Enter"), Then::Deleted},
        {"Escape", key("Escape"), Then::Kept},
        {"another key", key("Delete"), Then::StillOpen},
        {"press on confirm", press(&PurgeDialogGeometry::confirm), Then::Deleted},
        {"press on cancel", press(&PurgeDialogGeometry::cancel), Then::Kept},
        {"secondary press on confirm", press(&PurgeDialogGeometry::confirm, ui::PointerButton::Right),
         Then::StillOpen},
        {"press on the dialog's text",
         [](MailApp& app, const PurgeDialogGeometry& g) {
             // At 1280 × 800 the buttons begin at y0 + 154 (206 − 52), so y0 + 80 lands inside the
             // dialog but above both buttons.
             app.handle_event(ui::PointerPress{{g.dialog.x0 + 30, g.dialog.y0 + 80}, ui::PointerButton::Left, {}, 1});
         },
         Then::StillOpen},
        {"press outside",
         [](MailApp& app, const PurgeDialogGeometry&) {
             // The dialog begins at (430, 297), so (5, 5) lies outside it, on the panes behind.
             app.handle_event(ui::PointerPress{{5, 5}, ui::PointerButton::Left, {}, 1});
         },
         Then::Kept},
        {"confirm action", semantic(kPurgeConfirmId), Then::Deleted},
        {"cancel action", semantic(kPurgeCancelId), Then::Kept},
        {"confirm focused, not activated", semantic(kPurgeConfirmId, ui::SemanticKind::Focus), Then::StillOpen},
        {"a bulk action behind the dialog", semantic("mail.bulk:archive"), Then::StillOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp is run again, so each case starts from a fresh state and app, with the dialog
        // closed.
        SetUp();
        ask();
        ASSERT_TRUE(open());
        ASSERT_EQ(app_->purge_dialog().count(), 2u);
        c.act(*app_, geometry());
        switch (c.then) {
            case Then::Deleted:
                EXPECT_FALSE(open());
                EXPECT_EQ(left_of_trashed(), 0u);
                EXPECT_EQ(state_->status, "Permanently deleted 2 trashed messages");
                // A confirmed purge also empties the batch, while a cancel keeps both messages
                // chosen.
                EXPECT_TRUE(state_->bulk_selection.empty());
                break;
            case Then::Kept:
                EXPECT_FALSE(open());
                EXPECT_EQ(left_of_trashed(), 2u);
                EXPECT_EQ(state_->bulk_selection.size(), 2u);
                break;
            case Then::StillOpen:
                EXPECT_TRUE(open());
                EXPECT_EQ(left_of_trashed(), 2u);
                EXPECT_EQ(state_->mailbox.find(trashed_[0])->folder, FolderRole::Trash);
                break;
        }
    }
}

TEST_F(PurgeDialog, RefusalsOpenNoDialog) {
    // One Inbox message in the batch: refused, with the reason.
    state_->toggle_bulk(other_);
    ask();
    EXPECT_FALSE(open());
    EXPECT_EQ(state_->status, "Permanent deletion requires an all-Trash selection");

    // Nothing chosen: nothing happens at all.
    state_->status.reset();
    state_->bulk_selection.clear();
    // The action is still accepted with an empty selection; it just opens nothing and sets no
    // status.
    ask();
    EXPECT_FALSE(open());
    EXPECT_EQ(state_->status, std::nullopt);
}

// Between asking and confirming the selection can change under the dialog (a sync, say); the
// confirmation deletes only what it asked about, and never a message that left Trash.
TEST_F(PurgeDialog, ConfirmDeletesNoMoreThanItAskedAbout) {
    struct Case {
        const char* what;
        std::function<void(PurgeDialog&)> meanwhile;
        std::size_t left;  // of the two asked about
        bool other_kept;
        const char* status;
    };
    // A message that left Trash or joined the batch makes the confirmation refuse with the
    // stale-selection status. If one vanished, only the remaining one is deleted, and left is 0
    // because neither is still in the mailbox.
    const Case cases[] = {
        {"a chosen message left Trash", [](PurgeDialog& t) { t.state_->mailbox.set_folder(t.trashed_[0], FolderRole::Inbox); },
         2, true, kPurgeStaleSelection},
        {"another trashed message joined the batch",
         [](PurgeDialog& t) {
             t.state_->mailbox.set_folder(t.other_, FolderRole::Trash);
             t.state_->bulk_selection.push_back(t.other_);
         },
         2, true, kPurgeStaleSelection},
        {"a chosen message vanished", [](PurgeDialog& t) { t.state_->mailbox.remove(t.trashed_[0]); }, 0, true,
         "Permanently deleted 1 trashed message"},
        {"the batch was given up", [](PurgeDialog& t) { t.state_->toggle_bulk_mode(); }, 2, true,
         kPurgeStaleSelection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ask();
        ASSERT_TRUE(open());
        // The change happens after the dialog has opened and before Enter confirms.
        c.meanwhile(*this);
        app_->handle_event(ui::KeyPress{"Enter", "", {}});
        EXPECT_FALSE(open());
        EXPECT_EQ(left_of_trashed(), c.left);
        EXPECT_EQ(state_->mailbox.contains(other_), c.other_kept);
        EXPECT_EQ(state_->status, c.status);
    }
}

TEST_F(PurgeDialog, TreeHoldsOnlyTheDialogAndItsButtons) {
    // Toggling the second message removes it from the batch, so the dialog asks about one message
    // and uses the singular text.
    state_->toggle_bulk(trashed_[1]);  // one message left in the batch
    ask();
    const ui::AccessNode tree = app_->accessibility();
    EXPECT_EQ(tree.role, ui::AccessRole::Dialog);
    EXPECT_EQ(tree.label, "Delete permanently?");
    EXPECT_EQ(tree.description,
              "1 trashed message will be removed from this mailbox and cannot be recovered from the server.");
    EXPECT_EQ(tree.bounds, geometry().dialog);
    ASSERT_EQ(tree.children.size(), 2u);
    // Cancel comes first among the children, then confirm, each with its key and its button's
    // rectangle.
    EXPECT_EQ(tree.children[0].label, "Cancel");
    EXPECT_EQ(tree.children[0].key, kPurgeCancelId);
    EXPECT_EQ(tree.children[0].bounds, geometry().cancel);
    EXPECT_EQ(tree.children[1].label, "Delete permanently");
    EXPECT_EQ(tree.children[1].key, kPurgeConfirmId);
    EXPECT_TRUE(tree.children[0].children.empty() && tree.children[1].children.empty());

    app_->perform_semantic_action({kPurgeConfirmId, ui::SemanticKind::Activate, {}});
    // Once confirmed, the dialog is gone and the application's main tree is published again.
    EXPECT_EQ(app_->accessibility().role, ui::AccessRole::Application) << "the main tree is back";
    EXPECT_FALSE(state_->mailbox.contains(trashed_[0]));
}

// The server deletions go out as the dialog closes, one per message, with the removed records.
TEST(PurgeDialogLayerTest, ConfirmQueuesOneServerDeletionNamingEveryMessageAndCarriesItOut) {
    MailState state = engine::build_sample_state();
    const auto inbox = state.folder_list(FolderRole::Inbox);
    state.toggle_bulk_mode();
    std::vector<StableId> ids{inbox[0]->id, inbox[1]->id};
    for (const StableId& id : ids) {
        state.mailbox.set_folder(id, FolderRole::Trash);
        state.toggle_bulk(id);
    }
    std::vector<PaneCommand> carried;
    // The callback moves every command the state has queued into carried, so the test can inspect
    // what went out.
    PurgeDialogLayer dialog(state, [&] {
        for (PaneCommand& command : state.take_commands()) carried.push_back(std::move(command));
    });
    dialog.open(ids);
    dialog.confirm();
    std::vector<StableId> purged;
    // Keeps only engine commands whose request is a purge and collects the id of each message they
    // name.
    for (const PaneCommand& command : carried)
        if (const auto* engine = std::get_if<command::Engine>(&command))
            if (const auto* purge = std::get_if<PurgeMessages>(&engine->request))
                for (const MessageRef& message : purge->messages) purged.push_back(message.id);
    // Same ids in the same order as the batch: each message appears exactly once.
    EXPECT_EQ(purged, ids);
    ASSERT_EQ(state.pending_actions.size(), 1u) << "one recorded change for the whole batch";
}

}  // namespace
}  // namespace mail::app
