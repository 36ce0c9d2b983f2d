#pragma once
// The IMAP side of the live backend's read requests: opening an authenticated connection,
// listing the folders (Connect) and fetching the newest messages of one folder (RefreshFolder).
// Each operation opens its own connection, logs out and drops it; nothing is kept.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_role.h"
#include "core/mail_message.h"
#include "core/stored_config.h"
#include "engine/credentials.h"
#include "engine/imap_connection.h"

namespace mail::engine {

// The server mailbox every operation uses for a role, and what a refresh searches for there.
struct RoleMailbox {
    std::string_view mailbox;    // "INBOX", "Sent", …; Starred lives in "INBOX"
    std::string_view criterion;  // "ALL", or "FLAGGED" for Starred
};
RoleMailbox role_mailbox(FolderRole role);

inline constexpr std::size_t kRefreshLimit = 50;
inline constexpr std::string_view kFetchItems = "(UID FLAGS INTERNALDATE BODY.PEEK[])";
inline constexpr std::string_view kSizeItems = "(UID RFC822.SIZE)";
// Bodies come in one UID FETCH unless together they pass this, so that each command's deadline
// is met on a slow link too.
inline constexpr std::uint64_t kBodyBatchBytes = 32u << 20;

// The 50 highest distinct UIDs, highest first.
std::vector<std::uint32_t> newest_uids(std::vector<std::uint32_t> uids);
// UIDs joined by "," in the given order ("120,119,…,71"); empty for none.
std::string uid_list(const std::vector<std::uint32_t>& uids);
// The 50 highest distinct UIDs, highest first, joined by ","; empty for none.
std::string newest_uid_list(std::vector<std::uint32_t> uids);

// Which of `newest` (highest first) to fetch, in UID FETCH batches: a message larger than
// `max_message_bytes`, or one that would take the total past `max_total_bytes`, is left out
// (an unknown size counts as the largest accepted); a batch holds up to `max_batch_bytes`, or
// one larger message alone.
std::vector<std::vector<std::uint32_t>> plan_body_fetches(const std::vector<std::uint32_t>& newest,
                                                          const std::map<std::uint32_t, std::uint64_t>& sizes,
                                                          std::uint64_t max_message_bytes, std::uint64_t max_total_bytes,
                                                          std::uint64_t max_batch_bytes);

// Host, port (993 for 0), TCP, TLS and login; every failure but the host checks comes back as
// the friendly connection error.
asio::awaitable<Result<std::unique_ptr<imap::Connection>>> open_imap_connection(const StoredConfig& account,
                                                                                const Credentials& credentials,
                                                                                net::TlsClientConfig tls,
                                                                                imap::ConnectionOptions options);

// The mailbox names LIST "" "*" returns, in the server's order.
asio::awaitable<Result<std::vector<std::string>>> connect_operation(StoredConfig account, Credentials credentials,
                                                                    net::TlsClientConfig tls,
                                                                    imap::ConnectionOptions options = {});

// The newest 50 messages of the role's mailbox, parsed, in the order the server sent them.
// Their sizes are asked first: a message past the literal limit, or past what the refresh may
// hold in all, is left out rather than failing the folder.
asio::awaitable<Result<std::vector<MailMessage>>> refresh_operation(StoredConfig account, FolderRole role,
                                                                    Credentials credentials, net::TlsClientConfig tls,
                                                                    imap::ConnectionOptions options = {});

}  // namespace mail::engine
