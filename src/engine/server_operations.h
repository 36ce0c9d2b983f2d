#pragma once
// Repeating a local change on the IMAP server: read and starred state, moves, and permanent
// deletion. The message is found afresh by its Message-ID in the mailbox of its folder. The
// mailboxes of the roles come from the account's folder map (`folders`, when the caller keeps
// one; else learned by one LIST when a role other than INBOX's is involved).
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_request.h"
#include "core/folder_role.h"
#include "core/mail_message.h"
#include "core/stored_config.h"
#include "engine/credentials.h"
#include "engine/imap_connection.h"
#include "engine/imap_session.h"

namespace mail::engine {

// What the server is searched for: the pieces of the Message-ID between its double quotes,
// empty ones left out. None means the id cannot locate anything.
std::vector<std::string> message_id_search_pieces(std::string_view message_id);

// On a connection with the source mailbox selected: the highest UID whose Message-ID is exactly
// the message's. The server's substring search only finds the candidates; their headers decide.
asio::awaitable<Result<std::uint32_t>> locate_message(imap::Connection& connection, const MailMessage& message);
asio::awaitable<Result<std::uint32_t>> locate_message_id(imap::Connection& connection,
                                                         const std::optional<std::string>& message_id);

// Both STORE commands, always: the server ends with exactly the local read and starred state.
asio::awaitable<Status> sync_flags_operation(StoredConfig account, MailMessage message, Credentials credentials,
                                             net::TlsClientConfig tls, imap::ConnectionOptions options = {},
                                             FolderDirectory* folders = nullptr);

// UID MOVE (RFC 6851), with no fallback to copying and deleting.
asio::awaitable<Status> move_operation(StoredConfig account, MailMessage message, FolderRole destination,
                                       Credentials credentials, net::TlsClientConfig tls,
                                       imap::ConnectionOptions options = {}, FolderDirectory* folders = nullptr);

// The bulk forms work on one connection: each message is found in its source mailbox and
// changed as the single form changes it, in order. A message that cannot be changed is told to
// `failed` and the next one goes on, on the same session unless that one was lost (then on a
// fresh one). The answer is the failure that ended the batch early (no connection could be
// opened, or the folders could not be listed).
asio::awaitable<Status> move_messages_operation(StoredConfig account, std::vector<MessageRef> messages,
                                                FolderRole destination, Credentials credentials,
                                                net::TlsClientConfig tls, imap::ConnectionOptions options,
                                                FolderDirectory* folders,
                                                std::function<void(std::string)> failed);
asio::awaitable<Status> sync_flags_of_messages_operation(StoredConfig account, std::vector<FlagsRef> messages,
                                                         Credentials credentials, net::TlsClientConfig tls,
                                                         imap::ConnectionOptions options, FolderDirectory* folders,
                                                         std::function<void(std::string)> failed);
asio::awaitable<Status> purge_messages_operation(StoredConfig account, std::vector<MessageRef> messages,
                                                 Credentials credentials, net::TlsClientConfig tls,
                                                 imap::ConnectionOptions options, FolderDirectory* folders,
                                                 std::function<void(std::string)> failed);

// \Deleted on that one message, then UID EXPUNGE (RFC 4315) of its UID only; a plain EXPUNGE,
// which would take every deleted message of the mailbox with it, is never sent.
asio::awaitable<Status> purge_operation(StoredConfig account, MailMessage message, Credentials credentials,
                                        net::TlsClientConfig tls, imap::ConnectionOptions options = {},
                                        FolderDirectory* folders = nullptr);

}  // namespace mail::engine
