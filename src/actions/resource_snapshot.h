#pragma once
// The plain record the mailbox's action resources are built from, taken from the state, the
// application and the replica document at the moment the tree is asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_role.h"
#include "core/mail_message.h"

namespace mail {
class MailState;
namespace persist {
class Document;
}
}  // namespace mail

namespace mail::actions {

inline constexpr std::size_t kMaxSnapshotMessages = 100;

struct SnapshotAccount {
    std::string id;
    std::string label;  // the record label
    bool selected = false;
};

struct SnapshotAttachment {
    std::string file_name;
    std::uint64_t size = 0;
    bool downloaded = false;
};

struct SnapshotMessage {
    std::string id;  // stable id text
    std::string conversation_key;
    std::string subject;
    std::string thread_title;
    std::vector<std::string> labels;
    std::vector<SnapshotAttachment> attachments;
    bool seen = false;
    bool flagged = false;
    FolderRole folder = FolderRole::Inbox;
};

struct SnapshotFolder {
    std::string id;
    std::string name;
};

struct ResourceSnapshot {
    std::string label = "Mailbox";
    std::vector<SnapshotAccount> accounts;
    std::vector<SnapshotMessage> messages;  // the shown folder's, newest first, at most 100
    std::vector<SnapshotFolder> user_folders;  // sorted by id
    bool draft_present = false;
    bool connected = false;
    FolderRole shown_folder = FolderRole::Inbox;
    std::optional<std::string> search_error;  // the search catalogue's, when it holds one
};

// The subject trimmed, then stripped of leading "re:", "fwd:", "fw:" (ASCII case ignored),
// trimming again after each.
std::string thread_title(std::string_view subject);

// One message as the tree shows it, under the given conversation key.
SnapshotMessage snapshot_message(const MailMessage& message, std::string conversation_key);

// What the application knows beyond the state.
struct SnapshotSources {
    const persist::Document* document = nullptr;  // user folders and the stored draft
    bool engine_running = false;
    std::optional<std::string> search_error;
};

ResourceSnapshot take_snapshot(const MailState& state, const SnapshotSources& sources);

}  // namespace mail::actions
