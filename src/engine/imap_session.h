#pragma once
// The IMAP side of the live backend's read requests: opening an authenticated connection,
// listing the folders (Connect) and fetching the newest messages of one folder (RefreshFolder).
// Each operation opens its own connection, logs out and drops it; only an account's folder map
// (which mailbox plays which role) may outlive it, in the caller's FolderDirectory.
#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_role.h"
#include "core/mail_message.h"
#include "core/stored_config.h"
#include "engine/credentials.h"
#include "engine/imap_connection.h"

namespace mail::engine {

// The fixed server mailbox of a role, used when the server marks none, and what a refresh
// searches for there.
struct RoleMailbox {
    std::string_view mailbox;    // "INBOX", "Sent", …; Starred lives in "INBOX"
    std::string_view criterion;  // "ALL", or "FLAGGED" for Starred
};
RoleMailbox role_mailbox(FolderRole role);
// Inbox and Starred both live in INBOX, which needs no folder map.
bool lives_in_inbox(FolderRole role);

// Which server mailbox plays each role: the first that LIST marks with the role's special-use
// attribute (RFC 6154: \Sent, \Drafts, \Archive, \Trash, \Junk, in any letter case), else the
// fixed name. Names are kept as the server sent them (modified UTF-7), ready for commands.
class FolderMap {
public:
    FolderMap();  // the fixed names
    static FolderMap from_list(const std::vector<imap::ListEntry>& listed);
    // "INBOX" for Inbox and Starred.
    const std::string& mailbox(FolderRole role) const;

private:
    std::array<std::string, kFolderRoles.size()> mailboxes_;
};

// The folder maps learned per account, kept by the live backend between requests so that only
// Connect (or the first request for an account) pays for a LIST. Safe to use from any thread.
class FolderDirectory {
public:
    std::optional<FolderMap> find(const std::string& account_key) const;
    void remember(const std::string& account_key, FolderMap map);

private:
    mutable std::mutex mutex_;
    std::map<std::string, FolderMap> maps_;
};

// The server and login an account's folders belong to.
std::string folder_account_key(const StoredConfig& account, const Credentials& credentials);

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

// Which of `newest` (highest first) to fetch, in UID FETCH batches: a message larger than
// `max_message_bytes`, or one that would take the total past `max_total_bytes`, is left out
// (an unknown size counts as the largest accepted); a batch holds up to `max_batch_bytes`, or
// one larger message alone.
std::vector<std::vector<std::uint32_t>> plan_body_fetches(const std::vector<std::uint32_t>& newest,
                                                          const std::map<std::uint32_t, std::uint64_t>& sizes,
                                                          std::uint64_t max_message_bytes, std::uint64_t max_total_bytes,
                                                          std::uint64_t max_batch_bytes);

// The deadline of a body FETCH planned to bring `planned_bytes`: the usual one plus a second
// for every 64 KiB, so a slow link that still moves its data is not failed on every refresh.
inline constexpr std::uint64_t kSlowestLinkBytesPerSecond = 64u << 10;
std::chrono::milliseconds body_fetch_deadline(std::chrono::milliseconds normal, std::uint64_t planned_bytes);

// SELECT of the mailbox by its name.
imap::Command select_command(std::string_view mailbox);

// Host, port (993 for 0), TCP, TLS and login; every failure but the host checks comes back as
// the friendly connection error. The commands `after_login` go out together once the login is
// answered; their results come back in `answers`, one per command.
asio::awaitable<Result<std::unique_ptr<imap::Connection>>> open_imap_connection(
    const StoredConfig& account, const Credentials& credentials, net::TlsClientConfig tls,
    imap::ConnectionOptions options, std::vector<imap::Connection::Pipelined> after_login = {},
    std::vector<Result<imap::CommandResult>>* answers = nullptr);

// The folder map of the account: from `folders` when known, else from one LIST on this
// connection (remembered in `folders` when given). A LIST the server refuses leaves the fixed
// names; a LIST that lost the connection (closed, timed out, over a budget) is the error.
asio::awaitable<Result<FolderMap>> folder_map_for(imap::Connection& connection, const std::string& account_key,
                                          FolderDirectory* folders);

// The mailbox names LIST "" "*" returns, in the server's order, as they may be shown (see
// display_mailbox_name). The account's folder map is learned from the same LIST.
asio::awaitable<Result<std::vector<std::string>>> connect_operation(StoredConfig account, Credentials credentials,
                                                                    net::TlsClientConfig tls,
                                                                    imap::ConnectionOptions options = {},
                                                                    FolderDirectory* folders = nullptr);

// The newest 50 messages of the role's mailbox, parsed, in the order the server sent them.
// Their sizes are asked first: a message past the literal limit, or past what the refresh may
// hold in all, is left out rather than failing the folder.
asio::awaitable<Result<std::vector<MailMessage>>> refresh_operation(StoredConfig account, FolderRole role,
                                                                    Credentials credentials, net::TlsClientConfig tls,
                                                                    imap::ConnectionOptions options = {},
                                                                    FolderDirectory* folders = nullptr);

}  // namespace mail::engine
