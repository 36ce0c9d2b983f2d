#pragma once
// The local message store. Every change goes through a member that takes the next number of
// one process-wide counter, so equal revisions always mean equal content; views cache on it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/mail_message.h"
#include "core/stored_config.h"

namespace mail {

// The next number of the counter shared by every mailbox of the process; never repeats.
std::uint64_t next_mailbox_revision();

class Mailbox {
public:
    Mailbox();
    explicit Mailbox(StoredConfig account);
    Mailbox(const Mailbox& other);
    Mailbox& operator=(const Mailbox& other);
    // The moved-from mailbox is left empty, with a history of its own.
    Mailbox(Mailbox&& other) noexcept;
    Mailbox& operator=(Mailbox&& other) noexcept;

    // The account whose mail this is (the new-account defaults when there is none).
    StoredConfig account;

    // Ids in the order in which their messages first arrived; each occurs once.
    const std::vector<StableId>& order() const { return order_; }
    // The records in arrival order, parallel to order(): walks without a lookup per id.
    const std::vector<const MailMessage*>& ordered_messages() const { return ordered_; }
    const std::unordered_map<StableId, MailMessage>& messages() const { return messages_; }
    const MailMessage* find(const StableId& id) const;
    bool contains(const StableId& id) const { return messages_.count(id) != 0; }
    std::size_t size() const { return messages_.size(); }
    std::uint64_t revision() const { return revision_; }
    // The revision of the last change that added, replaced or removed a record, as opposed to
    // one of the setters below: a reader that keeps per-record state walks again only then.
    std::uint64_t records_revision() const { return records_revision_; }
    // The revision of the last change to anything but the read and starred flags (a record
    // stored, replaced or removed, or moved to another folder): conversations, search hits and
    // the search catalogue depend on nothing else.
    std::uint64_t structure_revision() const { return structure_revision_; }
    // As structure_revision, and also taken when a star changes: the Starred view's members.
    std::uint64_t starred_revision() const { return starred_revision_; }

    // The unread messages of one folder view (Starred: the flagged ones outside Trash), kept up
    // to date by every change rather than counted.
    std::size_t unread_count(FolderRole role) const;
    // All messages of one folder view, kept the same way.
    std::size_t message_count(FolderRole role) const;

    // One change to the structure, as the journal keeps it.
    struct Change {
        std::uint64_t revision;
        StableId id;
        bool removed;  // otherwise stored, replaced or moved
        // Set when only the folder changed: the folder the record left and the one it went
        // to. Readers that look at nothing but a record's text need not read it again then.
        std::optional<FolderRole> moved_from = std::nullopt;
        std::optional<FolderRole> moved_to = std::nullopt;
    };
    // Names this mailbox's history: a copy or a moved-into mailbox starts a new one, so a reader
    // that followed another mailbox knows to walk everything again.
    std::uint64_t lineage() const { return lineage_; }
    // Appends the structure changes made after `revision` in the order they were made (an id
    // may occur more than once). False, appending nothing, when the journal no longer reaches
    // back that far: the reader walks everything instead.
    bool changes_since(std::uint64_t revision, std::vector<Change>& out) const;
    // The same for stars, which the journal above leaves out: the ids whose star set_flagged
    // changed after `revision`, in order (an id may occur more than once).
    bool star_changes_since(std::uint64_t revision, std::vector<StableId>& out) const;

    // Stores the record under its id, replacing one with the same id; a new id goes to the
    // end of the arrival order.
    void insert(MailMessage message);
    // Each returns whether the record exists and the value differed; only then is a new
    // revision taken.
    bool set_seen(const StableId& id, bool seen);
    bool set_flagged(const StableId& id, bool flagged);
    bool set_folder(const StableId& id, FolderRole folder);
    // The same for a record find() gave and nothing has removed since, without looking it up
    // again: a bulk move or mark sets the records it has just looked at.
    bool set_folder(const MailMessage& record, FolderRole folder);
    bool set_seen(const MailMessage& record, bool seen);
    // For changes the setters above do not cover. Always takes a new revision when the record
    // exists; false when it does not.
    template <typename Edit>
    bool update(const StableId& id, Edit&& edit) {
        auto it = messages_.find(id);
        if (it == messages_.end()) return false;
        count(it->second, -1);
        std::forward<Edit>(edit)(it->second);
        it->second.id = id;  // the key and the record's id stay the same
        count(it->second, +1);
        revision_ = next_mailbox_revision();
        records_revision_ = revision_;
        structure_changed(id, false);
        return true;
    }
    // Removes the record and its arrival entry; returns the removed record.
    std::optional<MailMessage> remove(const StableId& id);
    // Removes each of these records, as find() gave them and nothing has removed since, as
    // remove() does, with one walk of the arrival order for the lot rather than one per record.
    // A record named twice is removed once. The number removed.
    std::size_t remove_all(const std::vector<const MailMessage*>& records);

private:
    void rebuild_ordered();
    // Adds (+1) or takes away (-1) the record's share of the folder counts.
    void count(const MailMessage& message, int sign);
    // Takes the current revision as the structure's and journals the change.
    void structure_changed(const StableId& id, bool removed, std::optional<FolderRole> moved_from = std::nullopt,
                           std::optional<FolderRole> moved_to = std::nullopt);
    // A new history: an empty journal that reaches back to the current revision.
    void restart_history();

    std::vector<StableId> order_;
    std::unordered_map<StableId, MailMessage> messages_;
    std::vector<const MailMessage*> ordered_;  // into messages_' nodes, which never move
    std::uint64_t revision_;
    std::uint64_t records_revision_;
    std::uint64_t structure_revision_;
    std::uint64_t starred_revision_;
    struct FolderCounts {
        std::array<std::size_t, kFolderRoles.size()> unread{};
        std::array<std::size_t, kFolderRoles.size()> all{};
        std::size_t unread_starred = 0;
        std::size_t all_starred = 0;
    };
    FolderCounts counts_;
    std::uint64_t lineage_ = 0;
    std::vector<Change> journal_;
    std::uint64_t journal_floor_ = 0;  // the journal holds every change after this revision
    struct StarChange {
        std::uint64_t revision;
        StableId id;
    };
    std::vector<StarChange> star_journal_;
    std::uint64_t star_journal_floor_ = 0;
};

}  // namespace mail
