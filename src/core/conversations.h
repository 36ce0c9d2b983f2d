#pragma once
// Views over a mailbox: one folder's messages, its conversations, and the subject-grouped
// messages the reading pane shows together.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/folder_role.h"
#include "core/mailbox.h"

namespace mail {

struct Conversation {
    std::string key;               // the root's normalised Message-ID, else its stable id text
    std::vector<StableId> ids;     // in folder-list order, newest first
    friend bool operator==(const Conversation&, const Conversation&) = default;
};

// The messages of one folder view, newest first; equal dates keep arrival order. Starred shows
// the flagged messages of every folder but Trash.
std::vector<const MailMessage*> folder_list(const Mailbox& mailbox, FolderRole role);

// One row of the message list: a conversation shown by its oldest message, or a search hit.
struct VisibleRow {
    StableId id;
    std::size_t count = 1;
    friend bool operator==(const VisibleRow&, const VisibleRow&) = default;
};

// Threads the folder list by In-Reply-To within the view itself, newest conversation first.
// A reply cycle does not loop: every message on or leading into the cycle joins one
// conversation, rooted at the cycle's newest member.
std::vector<Conversation> conversations(const Mailbox& mailbox, FolderRole role);
// The same conversations as rows (oldest member, size), without building their keys and lists.
std::vector<VisibleRow> conversation_rows(const Mailbox& mailbox, FolderRole role);

// Where a view that follows a mailbox's journal stands.
struct JournalPosition {
    bool following = false;
    std::uint64_t lineage = 0;
    std::uint64_t revision = 0;
    std::uint64_t next_arrival = 0;  // numbers records in the mailbox's arrival order
};

// Record numbers by id in one flat table (open addressing): a bulk change looks up thousands of
// ids, and a node-based map pays a cache miss or two more for each.
class IdSlots {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t find(const StableId& id) const;
    // The id must not be in the table yet.
    void insert(const StableId& id, std::uint32_t slot);
    void erase(const StableId& id);
    void clear();
    void reserve(std::size_t n);
    std::size_t size() const { return size_; }

private:
    struct Entry {
        StableId id;
        std::uint32_t slot = kNone;
    };
    std::size_t home(const StableId& id) const;
    std::vector<Entry> entries_;  // a power of two long, at most half full
    std::size_t size_ = 0;
};

// Numbers for normalised Message-IDs, 1 up in the order first seen, never forgotten until
// cleared. The texts share one buffer and the table is flat: threading a large mailbox from the
// start numbers every Message-ID it holds, and a node and a string each cost an allocation.
class KeyNumbers {
public:
    std::uint32_t number(std::string_view key);
    std::size_t size() const { return starts_.size() - 1; }
    void clear();

private:
    std::string_view text(std::uint32_t number) const;
    struct Entry {
        std::uint32_t hash = 0;
        std::uint32_t number = 0;  // 0 for an empty entry
    };
    std::vector<Entry> entries_;  // a power of two long, at most half full
    std::string texts_;
    std::vector<std::uint32_t> starts_{0};  // key n's text is texts_[starts_[n - 1], starts_[n])
};

// The conversation rows of every folder view, Starred included, kept up to date from the
// mailbox's journals. A change re-threads only what it can touch: the records linked to a changed
// one through a shared Message-ID or an In-Reply-To naming one the view holds (conversations
// never reach beyond such a group), and the rows move in one merge pass per view. Equal to
// conversation_rows(mailbox, role) for every role.
class ConversationIndex {
public:
    // Valid until the next call of either member after the mailbox changed.
    const std::vector<VisibleRow>& rows(const Mailbox& mailbox, FolderRole role);
    // For each id, the conversation it belongs to in the folder view, as a position in rows();
    // none for an id outside the view.
    std::vector<std::optional<std::size_t>> conversations_of(const Mailbox& mailbox, FolderRole role,
                                                             const std::vector<StableId>& ids);

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::uint8_t kNoView = UINT8_MAX;
    // A record's membership of one view: of its folder's (0) or of Starred (1). Places are named
    // by number, record slot × 2 + membership.
    struct Place {
        std::uint32_t conversation = kNone;
        // Its neighbours in the list of places holding its Message-ID and in the list of places
        // replying to the same Message-ID as it does.
        std::uint32_t holder_prev = kNone, holder_next = kNone;
        std::uint32_t replier_prev = kNone, replier_next = kNone;
        std::uint32_t visited = 0;  // the last pass that reached it
    };
    struct Record {
        StableId id;
        // The mailbox's record, which stays where it is until it is removed or stored again (and
        // the journal says so) or the mailbox is replaced (a new lineage): a move or a star reads
        // it without a lookup.
        const MailMessage* message = nullptr;
        std::uint64_t arrival = 0;
        std::int64_t date = 0;
        std::uint32_t own_key = 0;    // numbers for normalised Message-IDs, 0 for none
        std::uint32_t reply_key = 0;
        std::array<std::uint8_t, 2> view{kNoView, kNoView};
        std::array<Place, 2> places;
        std::uint32_t changed = 0;  // the pass that found it in the journal
        bool gone = false;
        bool reread = false;  // stored or edited since it was placed, not just moved or starred
    };
    // Where a row sorts: its conversation's newest member.
    struct RowKey {
        std::int64_t date;
        std::uint64_t arrival;
    };
    struct ConversationEntry {
        RowKey newest{};
        std::uint32_t dropped = 0;  // the pass that took its row away
    };
    struct View {
        std::vector<RowKey> order;  // parallel to rows
        std::vector<VisibleRow> rows;
    };
    // Per Message-ID number, the places of every view that hold it and that reply to it.
    struct KeyLists {
        std::uint32_t holders = kNone;
        std::uint32_t repliers = kNone;
        // Each list is walked at most once per view and pass, however many places lead to it.
        std::uint32_t holders_pass = 0, repliers_pass = 0;
        std::uint8_t holders_views = 0, repliers_views = 0;
    };
    struct NewRow {
        RowKey key;
        VisibleRow row;
    };

    void follow(const Mailbox& mailbox);
    void restart(const Mailbox& mailbox);
    // Threads again what the changed records (marked with `pass`) touched, before and after.
    void update(const Mailbox& mailbox, const std::vector<std::uint32_t>& changed, std::uint32_t pass);
    std::uint32_t add_record(const StableId& id);
    // Reads the record's views (and, when `reread`, its date and keys) from the message and joins
    // the key lists.
    void place(std::uint32_t slot, const MailMessage& message, bool reread);
    void unplace(std::uint32_t slot);
    // Every place linked to the seeds (within their views) that this pass has not reached yet.
    void reach(std::vector<std::uint32_t>& places, std::size_t from, std::uint32_t pass);
    // Threads the places (all of one view, whole linked groups) into new conversations.
    std::vector<NewRow> thread(std::vector<std::uint32_t>& places);
    void replace_rows(View& view, std::vector<RowKey>& removed, std::vector<NewRow>& added);
    std::uint32_t key_of(const std::optional<std::string>& message_id);
    Record& record_of(std::uint32_t place) { return records_[place >> 1]; }
    Place& at(std::uint32_t place) { return records_[place >> 1].places[place & 1]; }

    JournalPosition position_;
    IdSlots slots_;
    std::vector<Record> records_;
    std::vector<std::uint32_t> free_records_;
    KeyNumbers keys_;
    std::vector<KeyLists> lists_;                          // by key number
    std::vector<ConversationEntry> conversations_;
    std::vector<std::uint32_t> free_conversations_;
    std::array<View, kFolderRoles.size()> views_;
    std::uint32_t pass_ = 0;
    std::vector<std::uint32_t> dense_;  // scratch for thread(), all zero between calls
};

// The subject without surrounding white space and without any run of "re:", "fwd:", "fw:"
// prefixes (ASCII case ignored); its letters are not case-folded.
std::string_view subject_key(std::string_view subject);

// The records of the selected message's folder with its subject key, oldest first; empty
// when the id is not in the mailbox.
std::vector<const MailMessage*> reader_conversation(const Mailbox& mailbox, const StableId& selected);

// The same, from records grouped by folder and subject key that follow the mailbox's journal:
// a change reads the changed records' subjects alone.
class SubjectIndex {
public:
    std::vector<const MailMessage*> reader_conversation(const Mailbox& mailbox, const StableId& selected);

private:
    struct Record {
        std::uint64_t arrival = 0;
        bool listed = false;
        std::string group;  // the folder's number, then the subject key
    };
    using Group = std::vector<std::pair<std::uint64_t, StableId>>;  // by arrival
    void follow(const Mailbox& mailbox);
    void list(const StableId& id, Record& record, const MailMessage& message);
    void unlist(const StableId& id, Record& record);

    JournalPosition position_;
    std::unordered_map<StableId, Record> records_;
    std::unordered_map<std::string, Group> groups_;
};

}  // namespace mail
