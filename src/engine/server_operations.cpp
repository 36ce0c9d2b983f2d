#include "engine/server_operations.h"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <optional>
#include <set>

#include "engine/imap_session.h"
#include "engine/message_parser.h"

namespace mail::engine {

namespace {

using ConnectionBox = std::unique_ptr<imap::Connection>;

struct AtMessage {
    ConnectionBox connection;
    FolderMap folders;
    std::uint32_t uid = 0;
};

// Opens a logged-in connection with the message's source mailbox selected and the message's UID
// found in it. The account's folder map is asked for only when a role other than INBOX's is
// involved (`other` is the destination).
asio::awaitable<Result<AtMessage>> open_at_message(const StoredConfig& account, const MailMessage& message,
                                                 const Credentials& credentials, net::TlsClientConfig tls,
                                                 imap::ConnectionOptions options, FolderDirectory* folders,
                                                 FolderRole other = FolderRole::Inbox) {
    auto opened = co_await open_imap_connection(account, credentials, std::move(tls), std::move(options));
    if (!opened) co_return opened.error();
    AtMessage on{std::move(*opened), FolderMap{}};
    if (!lives_in_inbox(message.folder) || !lives_in_inbox(other)) {
        const std::string account_key = folder_account_key(account, credentials);
        auto map = co_await folder_map_for(*on.connection, account_key, folders);
        if (!map) co_return map.error();
        on.folders = std::move(*map);
    }
    if (auto selected = co_await on.connection->run(select_command(on.folders.mailbox(message.folder))); !selected)
        co_return selected.error();
    auto uid = co_await locate_message(*on.connection, message);
    if (!uid) co_return uid.error();
    on.uid = *uid;
    co_return on;
}

// How many candidates one header fetch asks about.
constexpr std::size_t kLocateBatch = 200;

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::vector<std::string> message_id_search_pieces(std::string_view message_id) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= message_id.size()) {
        std::size_t quote = message_id.find('"', start);
        if (quote == std::string_view::npos) quote = message_id.size();
        if (quote > start) pieces.emplace_back(message_id.substr(start, quote - start));
        start = quote + 1;
    }
    return pieces;
}

namespace {

imap::Command uid_store(std::uint32_t uid, std::string_view change) {
    imap::Command store("UID STORE");
    store.raw(std::to_string(uid)).raw(change);
    return store;
}

}  // namespace

asio::awaitable<Result<std::uint32_t>> locate_message(imap::Connection& connection, const MailMessage& message) {
    co_return co_await locate_message_id(connection, message.message_id);
}

asio::awaitable<Result<std::uint32_t>> locate_message_id(imap::Connection& connection,
                                                         const std::optional<std::string>& message_id) {
    // An id of only quotes and white space would make the search match nearly everything.
    const std::vector<std::string> pieces = message_id_search_pieces(message_id.value_or(""));
    const bool usable = std::any_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
        return piece.find_first_not_of(" \t\r\n") != std::string::npos;
    });
    if (!usable) co_return make_error("message has no Message-ID to locate it on the server");
    const std::string& wanted = *message_id;

    // The server's HEADER search matches substrings, so it only narrows the field: every piece of
    // the id between double quotes must occur (the criteria are ANDed).
    imap::Command search("UID SEARCH");
    if (!is_ascii(wanted)) search.raw("CHARSET UTF-8");
    for (const std::string& piece : pieces) search.raw("HEADER MESSAGE-ID").string(piece);
    auto found = co_await connection.run(search);
    if (!found) co_return found.error();
    std::set<std::uint32_t> candidates;
    for (const imap::Response& r : found->untagged)
        if (r.name == "SEARCH") candidates.insert(r.search.begin(), r.search.end());
    candidates.erase(0);

    // Then each candidate's own Message-ID, highest UID first, in batches that keep the command
    // short. What is compared: the id as the message parser reads it from the header (unfolded,
    // trimmed, one pair of angle brackets removed, the last field when there are several)
    // against the stored one, byte for byte; letter case and quotes count.
    std::vector<std::uint32_t> batch;
    for (auto it = candidates.rbegin(); it != candidates.rend();) {
        batch.clear();
        for (; it != candidates.rend() && batch.size() < kLocateBatch; ++it) batch.push_back(*it);
        imap::Command fetch("UID FETCH");
        fetch.raw(uid_list(batch)).raw("(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
        auto fetched = co_await connection.run(fetch);
        if (!fetched) co_return fetched.error();
        std::uint32_t best = 0;
        for (const imap::Response& r : fetched->untagged) {
            if (!r.fetch || !r.fetch->uid || !r.fetch->header_fields) continue;
            const std::uint32_t uid = *r.fetch->uid;
            // An answer for a UID we did not ask about says nothing about this message.
            if (std::find(batch.begin(), batch.end(), uid) == batch.end() || uid <= best) continue;
            if (message_id_in_header(*r.fetch->header_fields) == wanted) best = uid;
        }
        if (best != 0) co_return best;
    }
    co_return make_error("message not found on the server");
}

namespace {

// The steps each operation takes on a message it has found; shared by the single and the bulk
// forms so both send the same commands.
asio::awaitable<Status> store_flags(imap::Connection& connection, std::uint32_t uid, bool seen, bool flagged) {
    // Commands are named locals: temporaries inside a co_await expression are fragile with g++ 12.
    const imap::Command read_state = uid_store(uid, seen ? "+FLAGS (\\Seen)" : "-FLAGS (\\Seen)");
    auto read = co_await connection.run(read_state);
    if (!read) co_return read.error();
    const imap::Command star_state = uid_store(uid, flagged ? "+FLAGS (\\Flagged)" : "-FLAGS (\\Flagged)");
    auto starred = co_await connection.run(star_state);
    if (!starred) co_return starred.error();
    co_return Status{};
}

asio::awaitable<Status> move_found(imap::Connection& connection, std::uint32_t uid, std::string destination) {
    imap::Command move("UID MOVE");
    move.raw(std::to_string(uid)).string(destination);
    if (auto moved = co_await connection.run(move); !moved) co_return moved.error();
    co_return Status{};
}

asio::awaitable<Status> purge_found(imap::Connection& connection, std::uint32_t uid) {
    const imap::Command mark = uid_store(uid, "+FLAGS.SILENT (\\Deleted)");
    if (auto marked = co_await connection.run(mark); !marked) co_return marked.error();
    imap::Command expunge("UID EXPUNGE");
    expunge.raw(std::to_string(uid));
    if (auto expunged = co_await connection.run(expunge); !expunged)
        co_return make_error("server cannot safely expunge this message: " + expunged.error_text());
    co_return Status{};
}

}  // namespace

asio::awaitable<Status> sync_flags_operation(StoredConfig account, MailMessage message, Credentials credentials,
                                             net::TlsClientConfig tls, imap::ConnectionOptions options,
                                             FolderDirectory* folders) {
    auto on = co_await open_at_message(account, message, credentials, std::move(tls), std::move(options), folders);
    if (!on) co_return on.error();
    ConnectionBox& connection = on->connection;
    if (Status done = co_await store_flags(*connection, on->uid, message.seen, message.flagged); !done) co_return done;
    co_await connection->logout();
    co_return Status{};
}

asio::awaitable<Status> move_operation(StoredConfig account, MailMessage message, FolderRole destination,
                                       Credentials credentials, net::TlsClientConfig tls,
                                       imap::ConnectionOptions options, FolderDirectory* folders) {
    auto on = co_await open_at_message(account, message, credentials, std::move(tls), std::move(options), folders,
                                      destination);
    if (!on) co_return on.error();
    ConnectionBox& connection = on->connection;
    const std::string& target = on->folders.mailbox(destination);
    if (Status done = co_await move_found(*connection, on->uid, target); !done) co_return done;
    co_await connection->logout();
    co_return Status{};
}

namespace {

// A batch on one connection: each message is found in its source mailbox (selected only when it
// differs from the last one's) and handed to `step` with its UID, in order. A message that
// fails is told to `failed` and the next one goes on; the session is opened again only when the
// failure lost it. The answer is the failure that ended the batch early (no connection could be
// opened, or the folders could not be listed).
template <typename Ref, typename Step>
asio::awaitable<Status> each_message(const StoredConfig& account, const std::vector<Ref>& messages,
                                     std::optional<FolderRole> destination, const Credentials& credentials,
                                     const net::TlsClientConfig& tls, const imap::ConnectionOptions& options,
                                     FolderDirectory* folders, const std::function<void(std::string)>& failed,
                                     Step& step) {
    const bool needs_map = (destination && !lives_in_inbox(*destination)) ||
                           std::any_of(messages.begin(), messages.end(),
                                       [](const MessageRef& m) { return !lives_in_inbox(m.folder); });
    ConnectionBox connection;
    FolderMap map;
    std::optional<std::string> selected;
    for (const Ref& message : messages) {
        // Cancelled when the application lets the engine go: the rest stays for the next start.
        const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return make_error("stopped");
        if (!connection) {
            auto opened = co_await open_imap_connection(account, credentials, tls, options);
            if (!opened) co_return opened.error();
            connection = std::move(*opened);
            selected.reset();
            if (needs_map) {
                auto listed = co_await folder_map_for(*connection, folder_account_key(account, credentials), folders);
                if (!listed) co_return listed.error();
                map = std::move(*listed);
            }
        }
        Status done;
        const std::string& source = map.mailbox(message.folder);
        if (selected != source) {
            selected.reset();
            if (auto opened = co_await connection->run(select_command(source)); !opened) done = opened.error();
            else selected = source;
        }
        if (done) {
            auto uid = co_await locate_message_id(*connection, message.message_id);
            if (!uid) done = uid.error();
            else done = co_await step(*connection, map, message, *uid);
        }
        if (!done) {
            failed(done.error_text());
            // A refusal or a message not found leaves the session as it was; only a lost one is
            // opened again, so a batch with a few stale messages does not log in once per each.
            if (!connection->usable()) connection.reset();
        }
    }
    if (connection) co_await connection->logout();
    co_return Status{};
}

}  // namespace

asio::awaitable<Status> move_messages_operation(StoredConfig account, std::vector<MessageRef> messages,
                                                FolderRole destination, Credentials credentials,
                                                net::TlsClientConfig tls, imap::ConnectionOptions options,
                                                FolderDirectory* folders,
                                                std::function<void(std::string)> failed) {
    auto step = [destination](imap::Connection& connection, const FolderMap& map, const MessageRef&,
                              std::uint32_t uid) { return move_found(connection, uid, map.mailbox(destination)); };
    co_return co_await each_message(account, messages, destination, credentials, tls, options, folders, failed, step);
}

asio::awaitable<Status> sync_flags_of_messages_operation(StoredConfig account, std::vector<FlagsRef> messages,
                                                         Credentials credentials, net::TlsClientConfig tls,
                                                         imap::ConnectionOptions options, FolderDirectory* folders,
                                                         std::function<void(std::string)> failed) {
    auto step = [](imap::Connection& connection, const FolderMap&, const FlagsRef& message, std::uint32_t uid) {
        return store_flags(connection, uid, message.seen, message.flagged);
    };
    co_return co_await each_message(account, messages, std::nullopt, credentials, tls, options, folders, failed,
                                    step);
}

asio::awaitable<Status> purge_messages_operation(StoredConfig account, std::vector<MessageRef> messages,
                                                 Credentials credentials, net::TlsClientConfig tls,
                                                 imap::ConnectionOptions options, FolderDirectory* folders,
                                                 std::function<void(std::string)> failed) {
    auto step = [](imap::Connection& connection, const FolderMap&, const MessageRef&, std::uint32_t uid) {
        return purge_found(connection, uid);
    };
    co_return co_await each_message(account, messages, std::nullopt, credentials, tls, options, folders, failed,
                                    step);
}

asio::awaitable<Status> purge_operation(StoredConfig account, MailMessage message, Credentials credentials,
                                        net::TlsClientConfig tls, imap::ConnectionOptions options,
                                        FolderDirectory* folders) {
    auto on = co_await open_at_message(account, message, credentials, std::move(tls), std::move(options), folders);
    if (!on) co_return on.error();
    ConnectionBox& connection = on->connection;
    if (Status done = co_await purge_found(*connection, on->uid); !done) co_return done;
    co_await connection->logout();
    co_return Status{};
}

}  // namespace mail::engine
