#pragma once
// Requests the application sends to the engine worker. Each carries owned copies of what the
// worker needs and a fresh id, drawn when the request value is constructed.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/folder_role.h"
#include "core/draft.h"
#include "core/mail_message.h"
#include "core/stored_config.h"
#include "platform/base/uuid.h"

namespace mail {

using RequestId = Uuid;

// The number of the request variant; echoed in Failed and Finished.
enum class RequestKind : std::uint8_t {
    Connect = 0,
    RefreshFolder = 1,
    SyncFlags = 2,
    MoveMessage = 3,
    PurgeMessage = 4,
    SendMessage = 5,
    OAuthSignIn = 6,
    MoveMessages = 7,
    SyncFlagsOfMessages = 8,
    PurgeMessages = 9,
};

struct Connect {
    static constexpr RequestKind kind = RequestKind::Connect;
    explicit Connect(StoredConfig account) : account(std::move(account)), id(Uuid::random_v4()) {}
    StoredConfig account;
    RequestId id;
};

struct RefreshFolder {
    static constexpr RequestKind kind = RequestKind::RefreshFolder;
    RefreshFolder(StoredConfig account, FolderRole role)
        : account(std::move(account)), id(Uuid::random_v4()), role(role) {}
    StoredConfig account;
    RequestId id;
    FolderRole role;
};

struct SyncFlags {
    static constexpr RequestKind kind = RequestKind::SyncFlags;
    SyncFlags(StoredConfig account, MailMessage message)
        : account(std::move(account)), message(std::move(message)), id(Uuid::random_v4()) {}
    StoredConfig account;
    MailMessage message;  // taken after the local flag change
    RequestId id;
};

struct MoveMessage {
    static constexpr RequestKind kind = RequestKind::MoveMessage;
    MoveMessage(StoredConfig account, MailMessage message, FolderRole destination)
        : account(std::move(account)), message(std::move(message)), id(Uuid::random_v4()), destination(destination) {}
    StoredConfig account;
    MailMessage message;  // taken before the local move: its folder is still the source
    RequestId id;
    FolderRole destination;
};

struct PurgeMessage {
    static constexpr RequestKind kind = RequestKind::PurgeMessage;
    PurgeMessage(StoredConfig account, MailMessage message)
        : account(std::move(account)), message(std::move(message)), id(Uuid::random_v4()) {}
    StoredConfig account;
    MailMessage message;  // as it stood in Trash when it was removed locally
    RequestId id;
};

// What a request about many messages needs of each: the record's id, and the Message-ID and
// folder the server is searched by.
struct MessageRef {
    StableId id;
    std::optional<std::string> message_id;
    FolderRole folder = FolderRole::Inbox;
};

// A bulk move in one request: each message is moved as MoveMessage moves it, in order, and a
// message that cannot be moved is one Failed of this request; the others still move.
struct MoveMessages {
    static constexpr RequestKind kind = RequestKind::MoveMessages;
    MoveMessages(StoredConfig account, std::vector<MessageRef> messages, FolderRole destination)
        : account(std::move(account)), messages(std::move(messages)), id(Uuid::random_v4()), destination(destination) {}
    StoredConfig account;
    std::vector<MessageRef> messages;  // taken before the local move: their folders are the sources
    RequestId id;
    FolderRole destination;
};

// A message of a bulk flag change: where the server holds it, and the read and starred state
// the server is to end with.
struct FlagsRef : MessageRef {
    bool seen = false;
    bool flagged = false;
};

// A bulk read or starred change in one request: each message's flags are set as SyncFlags sets
// them, in order, and a message that cannot be changed is one Failed of this request; the others
// still change.
struct SyncFlagsOfMessages {
    static constexpr RequestKind kind = RequestKind::SyncFlagsOfMessages;
    SyncFlagsOfMessages(StoredConfig account, std::vector<FlagsRef> messages)
        : account(std::move(account)), messages(std::move(messages)), id(Uuid::random_v4()) {}
    StoredConfig account;
    std::vector<FlagsRef> messages;  // taken after the local flag change
    RequestId id;
};

// A bulk permanent deletion in one request: each message is deleted as PurgeMessage deletes it,
// in order, with the same failure rule as MoveMessages.
struct PurgeMessages {
    static constexpr RequestKind kind = RequestKind::PurgeMessages;
    PurgeMessages(StoredConfig account, std::vector<MessageRef> messages)
        : account(std::move(account)), messages(std::move(messages)), id(Uuid::random_v4()) {}
    StoredConfig account;
    std::vector<MessageRef> messages;  // as they stood in Trash when they were removed locally
    RequestId id;
};

// The sender is not part of the request: it is made from the account's name and address.
struct SendMessage {
    static constexpr RequestKind kind = RequestKind::SendMessage;
    SendMessage(StoredConfig account, DraftData draft)
        : account(std::move(account)), draft(std::move(draft)), id(Uuid::random_v4()) {}
    StoredConfig account;
    DraftData draft;
    RequestId id;
};

enum class OAuthProvider : std::uint8_t { Google, Microsoft };

struct OAuthSignIn {
    static constexpr RequestKind kind = RequestKind::OAuthSignIn;
    OAuthSignIn(std::string account_key, std::string login_hint, OAuthProvider provider)
        : account_key(std::move(account_key)), login_hint(std::move(login_hint)), id(Uuid::random_v4()),
          provider(provider) {}
    std::string account_key;  // the address the tokens are stored under
    std::string login_hint;
    RequestId id;
    OAuthProvider provider;
};

using EngineRequest = std::variant<Connect, RefreshFolder, SyncFlags, MoveMessage, PurgeMessage, SendMessage,
                                   OAuthSignIn, MoveMessages, SyncFlagsOfMessages, PurgeMessages>;

inline RequestKind request_kind(const EngineRequest& request) {
    return std::visit([](const auto& r) { return std::decay_t<decltype(r)>::kind; }, request);
}

inline const RequestId& request_id(const EngineRequest& request) {
    return std::visit([](const auto& r) -> const RequestId& { return r.id; }, request);
}

}  // namespace mail
