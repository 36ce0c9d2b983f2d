#include "core/mail_state.h"

#include <algorithm>

#include "core/list_search.h"
#include "core/text_case.h"

namespace mail {

MailState::MailState(std::vector<MailAccount> accounts_in, std::size_t selected, std::int64_t now_minutes)
    : accounts(std::move(accounts_in)), selected_account(selected), now(now_minutes) {
    if (const MailAccount* account = current_account()) mailbox.account = account->config;
}

std::vector<const MailMessage*> MailState::folder_list(FolderRole role) const {
    return mail::folder_list(mailbox, role);
}

std::vector<Conversation> MailState::conversations(FolderRole role) const {
    return mail::conversations(mailbox, role);
}

const std::vector<VisibleRow>& MailState::conversation_rows_of(FolderRole role) const {
    // The index follows the mailbox's changes itself and costs nothing when there are none.
    return conversation_index_.rows(mailbox, role);
}

const std::vector<VisibleRow>& MailState::visible_list() const {
    if (trim_white_space(search_query).empty()) return conversation_rows_of(folder);

    // The hits depend on the text and the folder of each record, never on its flags.
    SearchCache& cache = search_cache_;
    if (cache.valid && cache.revision == mailbox.structure_revision() && cache.query == search_query) return cache.rows;
    cache.rows.clear();
    ListSearchResult found = list_search(mailbox, search_query, std::nullopt);
    cache.truncated = found.truncated;
    for (const MailMessage* message : found.matches) cache.rows.push_back(VisibleRow{message->id, 1});
    cache.valid = true;
    cache.revision = mailbox.structure_revision();
    cache.query = search_query;
    return cache.rows;
}

bool MailState::visible_list_truncated() const {
    if (trim_white_space(search_query).empty()) return false;
    visible_list();
    return search_cache_.truncated;
}

std::vector<const MailMessage*> MailState::reader_conversation() const {
    if (!selected) return {};
    ReaderCache& cache = reader_cache_;
    if (!cache.valid || cache.lineage != mailbox.lineage() || cache.revision != mailbox.structure_revision() ||
        cache.selected != *selected) {
        cache.members = subject_index_.reader_conversation(mailbox, *selected);
        cache.valid = true;
        cache.lineage = mailbox.lineage();
        cache.revision = mailbox.structure_revision();
        cache.selected = *selected;
    }
    return cache.members;
}

std::size_t MailState::unread_count(FolderRole role) const { return mailbox.unread_count(role); }

const MailAccount* MailState::current_account() const {
    return selected_account < accounts.size() ? &accounts[selected_account] : nullptr;
}

void MailState::select_folder(FolderRole role) {
    folder = role;
    search_query.clear();
    select_first();
    if (const MailAccount* account = current_account())
        queue_command(command::Engine{RefreshFolder(account->config, role)});
}

bool MailState::select_account_folder(std::size_t account, FolderRole role) {
    if (account >= accounts.size()) return false;
    selected_account = account;
    select_folder(role);
    queue_command(command::CloseDrawer{});
    return true;
}

void MailState::select_first() {
    // The first row is the first conversation's oldest member.
    const std::vector<VisibleRow>& rows = conversation_rows_of(folder);
    if (rows.empty())
        selected.reset();
    else
        selected = rows.front().id;
    changed = true;
}

bool MailState::show(const StableId& id, bool as_preview) {
    const MailMessage* message = mailbox.find(id);
    if (!message) return false;
    folder = message->folder;
    search_query.clear();
    selected = id;
    if (as_preview) {
        previewing = id;
    } else {
        previewing.reset();
        if (!message->seen) set_read(id, true);
    }
    queue_command(command::ShowReadingPane{});
    changed = true;
    return true;
}

bool MailState::open(const StableId& id) { return show(id, false); }

bool MailState::preview(const StableId& id) { return show(id, true); }

bool MailState::activate_message(const StableId& id) {
    const MailMessage* message = mailbox.find(id);
    if (!message) return false;
    if (bulk_mode) return toggle_bulk(id);
    if (message->folder == FolderRole::Drafts) {
        queue_command(command::EditDraft{id});
        return true;
    }
    return open(id);
}

void MailState::move_selection(std::ptrdiff_t delta) {
    const std::vector<VisibleRow>& rows = visible_list();
    if (rows.empty()) return;

    std::size_t position = 0;
    if (selected && trim_white_space(search_query).empty()) {
        // Without a search the rows are the conversations themselves, in order: the selection's
        // row is its conversation's, whichever member it is, found without a walk over the list.
        const auto found = conversation_index_.conversations_of(mailbox, folder, {*selected});
        if (found[0]) position = std::min(*found[0], rows.size() - 1);
    } else if (selected) {
        auto exact = std::find_if(rows.begin(), rows.end(), [&](const VisibleRow& row) { return row.id == *selected; });
        if (exact != rows.end()) {
            position = static_cast<std::size_t>(exact - rows.begin());
        } else {
            // The selection may be a newer member of a conversation whose oldest member is a hit.
            std::vector<StableId> asked{*selected};
            for (const VisibleRow& row : rows) asked.push_back(row.id);
            const auto found = conversation_index_.conversations_of(mailbox, folder, asked);
            if (found[0]) {
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    if (found[i + 1] == found[0]) {
                        position = i;
                        break;
                    }
                }
            }
        }
    }
    const auto last = static_cast<std::int64_t>(rows.size()) - 1;
    std::int64_t target = static_cast<std::int64_t>(position);
    // Clamp before adding so a huge delta cannot overflow.
    target = std::clamp<std::int64_t>(static_cast<std::int64_t>(delta), -last - 1, last + 1) + target;
    target = std::clamp<std::int64_t>(target, 0, last);
    selected = rows[static_cast<std::size_t>(target)].id;
    changed = true;
}

bool MailState::record(MailAction action) {
    if (!record_change) {
        pending_actions.push_back(std::move(action));
        return true;
    }
    if (Status recorded = record_change(action); !recorded) {
        status = "Couldn\u2019t save that change: " + recorded.error_text();
        changed = true;
        return false;
    }
    return true;
}

bool MailState::set_read(const StableId& id, bool read) {
    if (!mailbox.contains(id)) return false;
    if (!record(MailAction::SetRead{{id.to_string()}, read})) return false;
    mailbox.set_seen(id, read);
    if (current_account()) queue_command(command::Engine{SyncFlags(mailbox.account, *mailbox.find(id))});
    changed = true;
    return true;
}

bool MailState::toggle_star(const StableId& id) {
    const MailMessage* message = mailbox.find(id);
    if (!message) return false;
    const bool starred = !message->flagged;
    if (!record(MailAction::SetStarred{{id.to_string()}, starred})) return false;
    mailbox.set_flagged(id, starred);
    if (current_account()) queue_command(command::Engine{SyncFlags(mailbox.account, *mailbox.find(id))});
    changed = true;
    return true;
}

bool MailState::move_message(const StableId& id, FolderRole role) {
    const MailMessage* message = mailbox.find(id);
    if (!message) return false;
    MailMessage before = *message;  // the server still has it in the old folder
    const bool was_selected = selected == id;
    if (!record(MailAction::Move{{id.to_string()}, std::string(folder_identifier(role))})) return false;
    mailbox.set_folder(id, role);
    if (current_account()) queue_command(command::Engine{MoveMessage(mailbox.account, std::move(before), role)});
    select_first();
    // A narrow layout showing the moved message goes back to the list.
    if (was_selected) queue_command(command::ShowList{});
    changed = true;
    return true;
}

bool MailState::delete_message(const StableId& id) {
    const MailMessage* message = mailbox.find(id);
    if (!message) return false;
    if (message->folder != FolderRole::Trash) return move_message(id, FolderRole::Trash);
    if (!record(MailAction::Purge{{id.to_string()}})) return false;
    std::optional<MailMessage> removed = mailbox.remove(id);
    bulk_selection.erase(std::remove(bulk_selection.begin(), bulk_selection.end(), id), bulk_selection.end());
    if (current_account()) queue_command(command::Engine{PurgeMessage(mailbox.account, std::move(*removed))});
    if (selected == id) select_first();
    changed = true;
    return true;
}

bool MailState::toggle_bulk(const StableId& id) {
    if (!mailbox.contains(id)) return false;
    bulk_mode = true;
    auto at = std::find(bulk_selection.begin(), bulk_selection.end(), id);
    if (at != bulk_selection.end())
        bulk_selection.erase(at);
    else
        bulk_selection.push_back(id);
    changed = true;
    return true;
}

void MailState::toggle_bulk_mode() {
    bulk_mode = !bulk_mode;
    if (!bulk_mode) bulk_selection.clear();
    changed = true;
}

void MailState::select_all_visible() {
    bulk_mode = true;
    bulk_selection.clear();
    const std::vector<VisibleRow>& rows = visible_list();
    bulk_selection.reserve(rows.size());
    for (const VisibleRow& row : rows) bulk_selection.push_back(row.id);
    // Without a search every row is a message of the shown folder, and only the Trash view
    // holds Trash messages (Starred leaves them out): the summary is known without a lookup per
    // message. A search's rows come from every folder but Trash.
    if (trim_white_space(search_query).empty())
        bulk_cache_ = {true, mailbox.lineage(), mailbox.structure_revision(), bulk_selection, false, {},
                       {rows.size(), folder == FolderRole::Trash && !rows.empty()}};
    changed = true;
}

void MailState::prune_bulk_selection() {
    if (bulk_summary().existing != bulk_selection.size())
        std::erase_if(bulk_selection, [&](const StableId& id) { return !mailbox.contains(id); });
}

const std::vector<const MailMessage*>& MailState::bulk_messages() const { return bulk_cache(true).records; }

bool MailState::bulk_selection_all_trashed() const { return bulk_summary().all_trashed; }

const MailState::BulkSummary& MailState::bulk_summary() const { return bulk_cache(false).summary; }

const MailState::BulkCache& MailState::bulk_cache(bool with_records) const {
    BulkCache& cache = bulk_cache_;
    if (cache.valid && cache.lineage == mailbox.lineage() && cache.revision == mailbox.structure_revision() &&
        cache.selection == bulk_selection && (cache.resolved || !with_records))
        return cache;
    // A selected message that vanished (purged elsewhere, say) is no longer part of the choice.
    cache.records.clear();
    cache.records.reserve(bulk_selection.size());
    bool all_trashed = true;
    for (const StableId& id : bulk_selection) {
        const MailMessage* message = mailbox.find(id);
        if (!message) continue;
        cache.records.push_back(message);
        all_trashed = all_trashed && message->folder == FolderRole::Trash;
    }
    cache.summary = {cache.records.size(), all_trashed && !cache.records.empty()};
    cache.valid = true;
    cache.resolved = true;
    cache.lineage = mailbox.lineage();
    cache.revision = mailbox.structure_revision();
    cache.selection = bulk_selection;
    return cache;
}

std::string_view bulk_action_verb(BulkAction action) {
    switch (action) {
        case BulkAction::Archive: return "archive";
        case BulkAction::Trash: return "delete";
        case BulkAction::Purge: return "purge";
        case BulkAction::MarkRead: return "read";
        case BulkAction::MarkUnread: return "unread";
    }
    return {};
}

std::optional<BulkAction> parse_bulk_action(std::string_view verb) {
    for (BulkAction action : {BulkAction::Archive, BulkAction::Trash, BulkAction::Purge, BulkAction::MarkRead,
                              BulkAction::MarkUnread})
        if (bulk_action_verb(action) == verb) return action;
    return std::nullopt;
}

bool MailState::run_bulk_action(BulkAction action) {
    if (!bulk_mode) return false;
    switch (action) {
        case BulkAction::Archive: bulk_archive(); break;
        case BulkAction::Trash: bulk_trash(); break;
        case BulkAction::Purge: request_bulk_purge(); break;
        case BulkAction::MarkRead: bulk_mark_read(); break;
        case BulkAction::MarkUnread: bulk_mark_unread(); break;
    }
    return true;
}

void MailState::request_bulk_purge() {
    if (bulk_messages().empty()) return;
    if (!bulk_selection_all_trashed()) {
        status = "Permanent deletion requires an all-Trash selection";
        changed = true;
        return;
    }
    queue_command(command::ConfirmPurge{});
}

namespace {

// Where the server still holds the record: its id, Message-ID and current folder.
MessageRef server_ref(const MailMessage& message) { return {message.id, message.message_id, message.folder}; }

// In one walk over the records: the ids the replica document names them by, and each one's
// part of the server request (none without an account to send it to).
template <typename Ref, typename MakeRef>
std::pair<std::vector<std::string>, std::vector<Ref>> texts_and_refs(const std::vector<const MailMessage*>& records,
                                                                     bool online, MakeRef make_ref) {
    std::pair<std::vector<std::string>, std::vector<Ref>> out;
    out.first.reserve(records.size());
    if (online) out.second.reserve(records.size());
    for (const MailMessage* message : records) {
        out.first.push_back(message->id.to_string());
        if (online) out.second.push_back(make_ref(*message));
    }
    return out;
}

}  // namespace

std::size_t MailState::bulk_move(FolderRole role) {
    // A vanished message leaves the selection; one already in the folder stays where it is
    // (no server move onto its own folder).
    std::vector<const MailMessage*> moving;
    moving.reserve(bulk_selection.size());
    for (const MailMessage* message : bulk_messages())
        if (message->folder != role) moving.push_back(message);
    prune_bulk_selection();
    if (moving.empty()) return 0;
    // One request names them all, each where the server still has it (its old folder).
    const bool online = current_account() != nullptr;
    auto [texts, refs] = texts_and_refs<MessageRef>(moving, online, server_ref);
    // Recording reads the mailbox and changes nothing in it, so the records stay where they are.
    if (!record(MailAction::Move{std::move(texts), std::string(folder_identifier(role))})) return 0;
    for (const MailMessage* message : moving) mailbox.set_folder(*message, role);
    if (online) queue_command(command::Engine{MoveMessages(mailbox.account, std::move(refs), role)});
    return moving.size();
}

void MailState::finish_bulk_removal() {
    bulk_selection.clear();
    select_first();
    changed = true;
}

std::size_t MailState::bulk_archive() {
    if (!bulk_mode) return 0;
    const std::size_t n = bulk_move(FolderRole::Archive);
    if (n == 0) return 0;
    finish_bulk_removal();
    status = "Archived " + count_text(n, "message");
    return n;
}

std::size_t MailState::bulk_trash() {
    if (!bulk_mode) return 0;
    const std::size_t n = bulk_move(FolderRole::Trash);
    if (n == 0) return 0;
    finish_bulk_removal();
    status = "Moved " + count_text(n, "message") + " to Trash";
    return n;
}

std::size_t MailState::bulk_purge() {
    if (!bulk_mode) return 0;
    const std::vector<const MailMessage*> purging = bulk_messages();
    const bool all_trashed = bulk_selection_all_trashed();
    prune_bulk_selection();
    if (!all_trashed) return 0;
    const bool online = current_account() != nullptr;
    // One request names them all, as they stand in Trash; taken before the records go.
    auto [texts, refs] = texts_and_refs<MessageRef>(purging, online, server_ref);
    // Recording reads the mailbox and changes nothing in it, so the records stay where they are.
    if (!record(MailAction::Purge{std::move(texts)})) return 0;
    mailbox.remove_all(purging);
    if (online) queue_command(command::Engine{PurgeMessages(mailbox.account, std::move(refs))});
    finish_bulk_removal();
    status = "Permanently deleted " + count_text(purging.size(), "trashed message");
    return purging.size();
}

std::size_t MailState::bulk_set_read(bool read) {
    if (!bulk_mode) return 0;
    const std::vector<const MailMessage*> marking = bulk_messages();
    prune_bulk_selection();
    if (marking.empty()) return 0;
    const bool online = current_account() != nullptr;
    // Every chosen message, as a single change sends every one: the server ends with the
    // local state even where it had drifted from it.
    auto [texts, refs] = texts_and_refs<FlagsRef>(
        marking, online, [read](const MailMessage& m) { return FlagsRef{server_ref(m), read, m.flagged}; });
    if (!record(MailAction::SetRead{std::move(texts), read})) return 0;
    // Recording reads the mailbox and changes nothing in it, so the records stay where they are.
    for (const MailMessage* message : marking) mailbox.set_seen(*message, read);
    if (online) queue_command(command::Engine{SyncFlagsOfMessages(mailbox.account, std::move(refs))});
    status = "Marked " + count_text(marking.size(), "message") + (read ? " read" : " unread");
    changed = true;
    return marking.size();
}

std::size_t MailState::bulk_mark_read() { return bulk_set_read(true); }

std::size_t MailState::bulk_mark_unread() { return bulk_set_read(false); }

void MailState::insert_message(MailMessage message) {
    mailbox.insert(std::move(message));
    changed = true;
}

void MailState::queue_command(PaneCommand command) {
    commands.push_back(std::move(command));
    changed = true;
}

std::vector<PaneCommand> MailState::take_commands() {
    std::vector<PaneCommand> out;
    out.swap(commands);
    return out;
}

}  // namespace mail
