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

// The conversation rows of the folder views, kept up to date from the mailbox's journal: after a
// change only the changed records are sorted in again and have their Message-IDs read; threading
// then runs over numbers standing for the Message-IDs. The Starred view, whose members change
// with stars (which the journal leaves out), is computed from scratch. Equal to
// conversation_rows(mailbox, role) for every role.
class ConversationIndex {
public:
    std::vector<VisibleRow> rows(const Mailbox& mailbox, FolderRole role);
    // For each id, the conversation it belongs to in the folder view, as a position in rows();
    // none for an id outside the view.
    std::vector<std::optional<std::size_t>> conversations_of(const Mailbox& mailbox, FolderRole role,
                                                             const std::vector<StableId>& ids);

private:
    // The rows of a view other than Starred; also each member's conversation when asked.
    std::vector<VisibleRow> thread(FolderRole role, std::vector<std::uint32_t>* conversation_of);
    struct Member {
        std::int64_t date;
        std::uint64_t arrival;
        std::uint32_t own_key;
        std::uint32_t reply_key;
        StableId id;
    };
    struct Record {
        std::uint64_t arrival = 0;
        bool listed = false;
        FolderRole folder = FolderRole::Inbox;
        std::int64_t date = 0;
    };
    void follow(const Mailbox& mailbox);
    void restart(const Mailbox& mailbox);
    void list(const StableId& id, Record& record, const MailMessage& message);
    void unlist(const StableId& id, Record& record);
    std::uint32_t key_of(const std::optional<std::string>& message_id);

    JournalPosition position_;
    std::unordered_map<StableId, Record> records_;
    std::unordered_map<std::string, std::uint32_t> keys_;  // normalised Message-ID → number, 1 up
    std::array<std::vector<Member>, kFolderRoles.size()> folders_;  // per folder, newest first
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
