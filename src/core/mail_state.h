#pragma once
// The one record of state that MailApp and its three panes share, with the operations the
// panes call. UI thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/conversations.h"
#include "core/folder_role.h"
#include "core/mail_action.h"
#include "core/mail_account.h"
#include "core/mailbox.h"
#include "core/pane_command.h"
#include "platform/ui/geometry.h"

namespace mail {

namespace ui {
class ImageStore;
}


// The window's layout as the last layout pass left it; drawing and keyboard handling read it.
struct ShellLayout {
    bool compact = false;       // narrower than the scaled collapse width
    bool detail_open = false;   // the reading pane is shown on its own
    bool sidebar_open = true;   // the sidebar is shown, beside the list or as a drawer
    std::optional<ui::Rect> drawer_button;  // the shell's menu button over the list, when shown
};

// What the bulk buttons do to the selected messages.
enum class BulkAction : std::uint8_t { Archive, Trash, Purge, MarkRead, MarkUnread };
// The verb naming the action in its semantic action id: "archive", "delete", "purge", "read", "unread".
std::string_view bulk_action_verb(BulkAction action);
std::optional<BulkAction> parse_bulk_action(std::string_view verb);

class MailState {
public:
    MailState() = default;
    // The mailbox is made for the selected account (the new-account defaults without one).
    MailState(std::vector<MailAccount> accounts, std::size_t selected_account, std::int64_t now);

    Mailbox mailbox;
    std::vector<MailAccount> accounts;
    std::size_t selected_account = 0;
    std::vector<StableId> bulk_selection;  // in the order chosen, no duplicates
    std::string search_query;              // blank means no search
    std::vector<PaneCommand> commands;
    std::optional<std::string> status;
    std::int64_t now = 0;  // minutes since the Unix epoch
    std::optional<StableId> selected;
    std::optional<StableId> previewing;
    FolderRole folder = FolderRole::Inbox;
    bool changed = false;
    bool bulk_mode = false;
    ShellLayout layout;
    std::optional<ui::Point> pointer;  // the last pointer position, for hover

    // Created by the launch code; the toolkit owns the type.
    std::shared_ptr<ui::ImageStore> image_store;
    // Records a local change durably in the replica document; MailApp sets it once it holds the
    // document. Each operation records its change before it touches the mailbox or queues the
    // server request, so a process killed at any moment never leaves the server changed and
    // the local decision unrecorded.
    std::function<Status(const MailAction&)> record_change;
    // Local changes made while nothing records them: MailApp records them, in order, as soon as
    // it is given the document.
    std::vector<MailAction> pending_actions;

    // Queries: they change nothing, so drawing can call them freely.
    std::vector<const MailMessage*> folder_list(FolderRole role) const;
    std::vector<Conversation> conversations(FolderRole role) const;
    // Cached by the folder, the search query and the mailbox structure it depends on (the read
    // flag never, the star only in Starred): repeated calls and calls after a read or star
    // change cost nothing. The reference stays valid until the next call after one of them
    // changed.
    const std::vector<VisibleRow>& visible_list() const;
    // Whether the search behind the visible list hit one of its limits.
    bool visible_list_truncated() const;
    // Cached by the selection and the mailbox structure.
    std::vector<const MailMessage*> reader_conversation() const;
    // The unread messages of one folder view (the drawer's badges); kept by the mailbox, so
    // asking costs nothing.
    std::size_t unread_count(FolderRole role) const;
    const MailAccount* current_account() const;

    // Operations; each sets `changed`. Those taking an id do nothing and answer false when the
    // id is not in the mailbox. Those that change a message answer false, change nothing and put
    // the reason on the status line when the change cannot be recorded.
    void select_folder(FolderRole role);
    // From the folder drawer: makes the account the selected one, shows its folder (Inbox for
    // the account itself) and closes the drawer. False for an index outside the account list.
    bool select_account_folder(std::size_t account, FolderRole role);
    void select_first();
    bool open(const StableId& id);
    // A message row pressed or activated: toggles it in bulk mode, opens a draft in the
    // composer, opens anything else.
    bool activate_message(const StableId& id);
    bool preview(const StableId& id);
    void move_selection(std::ptrdiff_t delta);
    bool set_read(const StableId& id, bool read);
    // Flips the star, records it and queues the server update.
    bool toggle_star(const StableId& id);
    // The record moves to the role; the server move is queued with the record as it was.
    bool move_message(const StableId& id, FolderRole role);
    // Outside Trash a message moves to Trash; in Trash it is removed for good.
    bool delete_message(const StableId& id);
    bool toggle_bulk(const StableId& id);
    // Enters or leaves bulk selection; leaving forgets the selection.
    void toggle_bulk_mode();
    // Bulk mode with every row of the visible list selected, in list order.
    void select_all_visible();
    // Bulk operations over the selection's messages that still exist, only in bulk mode. Each
    // answers how many messages it changed and, when that is more than none, says so on the
    // status line. Archive, move to Trash and purge empty the selection and select the first
    // conversation; archive and move to Trash leave out the messages already there, and purge
    // acts only when every selected message is in Trash.
    std::size_t bulk_archive();
    std::size_t bulk_trash();
    std::size_t bulk_purge();
    std::size_t bulk_mark_read();
    std::size_t bulk_mark_unread();
    // The selected messages whose records still exist, in the order chosen: every bulk
    // operation, count and check looks at these alone. Cached like bulk_summary, so a press
    // after the frame that showed the selection looks nothing up; valid until the selection or
    // the mailbox changes.
    const std::vector<const MailMessage*>& bulk_messages() const;
    // Whether a selected message exists and every selected message that exists is in Trash.
    bool bulk_selection_all_trashed() const;
    // How many selected messages still exist, and whether all of them are in Trash: cached by
    // the selection and the mailbox structure, so a frame over a large selection asks for free.
    struct BulkSummary {
        std::size_t existing = 0;
        bool all_trashed = false;
    };
    const BulkSummary& bulk_summary() const;
    // One bulk button or its semantic action; false outside bulk mode. Purge only asks for the
    // confirmation (request_bulk_purge).
    bool run_bulk_action(BulkAction action);
    // Nothing without an existing selected message; a refusal on the status line unless all of
    // them are in Trash; else the purge confirmation is queued.
    void request_bulk_purge();
    void insert_message(MailMessage message);
    void queue_command(PaneCommand command);
    // Empties `commands` and hands them over in order.
    std::vector<PaneCommand> take_commands();

private:
    bool record(MailAction action);
    bool show(const StableId& id, bool as_preview);
    // Drops the selected ids whose records no longer exist.
    void prune_bulk_selection();
    // Moves the selected messages not already there to the role: one recorded change, one
    // server request naming them all. The selection is pruned to the messages that exist.
    std::size_t bulk_move(FolderRole role);
    void finish_bulk_removal();
    std::size_t bulk_set_read(bool read);

    // The conversation rows of one folder view.
    const std::vector<VisibleRow>& conversation_rows_of(FolderRole role) const;

    mutable ConversationIndex conversation_index_;
    struct SearchCache {
        bool valid = false;
        std::uint64_t revision = 0;
        std::string query;
        std::vector<VisibleRow> rows;
        bool truncated = false;
    };
    mutable SearchCache search_cache_;
    struct ReaderCache {
        bool valid = false;
        std::uint64_t lineage = 0;
        std::uint64_t revision = 0;
        StableId selected;
        // Records stay where they are until a structural change or a new mailbox, both of which
        // the key above notices.
        std::vector<const MailMessage*> members;
    };
    mutable ReaderCache reader_cache_;
    struct BulkCache {
        bool valid = false;
        std::uint64_t lineage = 0;
        std::uint64_t revision = 0;  // records stay where they are until the structure changes
        std::vector<StableId> selection;
        bool resolved = false;  // select-all knows the summary without looking the records up
        std::vector<const MailMessage*> records;
        BulkSummary summary;
    };
    const BulkCache& bulk_cache(bool with_records) const;
    mutable BulkCache bulk_cache_;
    mutable SubjectIndex subject_index_;
};

}  // namespace mail
