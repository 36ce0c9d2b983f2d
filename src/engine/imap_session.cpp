#include "engine/imap_session.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "core/connection_errors.h"
#include "core/text_case.h"
#include "engine/mail_date.h"
#include "engine/mailbox_names.h"
#include "engine/message_parser.h"
#include "platform/base/base64.h"
#include "platform/log/log.h"

namespace mail::engine {

namespace {

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::int64_t now_minutes() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return seconds < 0 ? 0 : seconds / 60;
}

bool has_flag(const std::optional<std::vector<std::string>>& flags, std::string_view wanted) {
    if (!flags) return false;
    for (const std::string& flag : *flags) {
        if (flag.size() != wanted.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < flag.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(flag[i])) == std::tolower(static_cast<unsigned char>(wanted[i]));
        if (same) return true;
    }
    return false;
}

enum class Asked { Size, Body };

// FETCH answers only for the UIDs asked, each once, and only those carrying what was asked;
// anything else a server sends (unasked messages, repeats, unsolicited flag updates, which may
// come before the real answer) is dropped before it is kept.
imap::ResponseFilter answers_for(const std::vector<std::uint32_t>& uids, Asked asked) {
    auto remaining = std::make_shared<std::set<std::uint32_t>>(uids.begin(), uids.end());
    return [remaining, asked](const imap::Response& r) {
        if (r.name != "FETCH") return true;
        if (!r.fetch || !r.fetch->uid) return false;
        const bool answers = asked == Asked::Body ? r.fetch->body.has_value() : r.fetch->size.has_value();
        return answers && remaining->erase(*r.fetch->uid) > 0;
    };
}

}  // namespace

RoleMailbox role_mailbox(FolderRole role) {
    switch (role) {
        case FolderRole::Inbox: return {"INBOX", "ALL"};
        case FolderRole::Starred: return {"INBOX", "FLAGGED"};
        case FolderRole::Sent: return {"Sent", "ALL"};
        case FolderRole::Drafts: return {"Drafts", "ALL"};
        case FolderRole::Archive: return {"Archive", "ALL"};
        case FolderRole::Trash: return {"Trash", "ALL"};
        case FolderRole::Junk: return {"Junk", "ALL"};
    }
    return {"INBOX", "ALL"};
}

namespace {

// Attributes and the name INBOX are compared without regard to ASCII letter case.
bool same_letters(std::string_view a, std::string_view b) { return to_ascii_lower(a) == to_ascii_lower(b); }

// The role an RFC 6154 attribute names, if any.
std::optional<FolderRole> special_use_role(std::string_view attribute) {
    static constexpr std::pair<std::string_view, FolderRole> kUses[] = {
        {"\\Sent", FolderRole::Sent},   {"\\Drafts", FolderRole::Drafts}, {"\\Archive", FolderRole::Archive},
        {"\\Trash", FolderRole::Trash}, {"\\Junk", FolderRole::Junk},
    };
    for (const auto& [name, role] : kUses)
        if (same_letters(attribute, name)) return role;
    return std::nullopt;
}

}  // namespace

FolderMap::FolderMap() {
    for (FolderRole role : kFolderRoles)
        mailboxes_[static_cast<std::size_t>(role)] = encode_mailbox_name(role_mailbox(role).mailbox);
}

FolderMap FolderMap::from_list(const std::vector<imap::ListEntry>& listed) {
    FolderMap map;
    std::array<bool, kFolderRoles.size()> marked{};
    for (const imap::ListEntry& entry : listed) {
        // INBOX keeps its own role whatever it is marked with; a name that cannot be selected
        // cannot hold mail.
        if (same_letters(entry.name, "INBOX")) continue;
        bool selectable = true;
        for (const std::string& attribute : entry.attributes)
            if (same_letters(attribute, "\\Noselect") || same_letters(attribute, "\\NonExistent")) selectable = false;
        if (!selectable) continue;
        for (const std::string& attribute : entry.attributes) {
            std::optional<FolderRole> role = special_use_role(attribute);
            if (!role || marked[static_cast<std::size_t>(*role)]) continue;
            marked[static_cast<std::size_t>(*role)] = true;
            map.mailboxes_[static_cast<std::size_t>(*role)] = entry.name;
        }
    }
    return map;
}

const std::string& FolderMap::mailbox(FolderRole role) const { return mailboxes_.at(static_cast<std::size_t>(role)); }

std::optional<FolderMap> FolderDirectory::find(const std::string& account_key) const {
    std::lock_guard lock(mutex_);
    auto found = maps_.find(account_key);
    if (found == maps_.end()) return std::nullopt;
    return found->second;
}

void FolderDirectory::remember(const std::string& account_key, FolderMap map) {
    std::lock_guard lock(mutex_);
    maps_.insert_or_assign(account_key, std::move(map));
}

std::string folder_account_key(const StoredConfig& account, const Credentials& credentials) {
    const std::string& login = std::visit([](const auto& c) -> const std::string& { return c.login; }, credentials);
    const std::string host = to_ascii_lower(trimmed(account.imap_host));
    return host + ":" + std::to_string(account.imap_port == 0 ? 993 : account.imap_port) + " " + login;
}

namespace {

// LIST "" "*": every entry, or the client's error.
asio::awaitable<Result<std::vector<imap::ListEntry>>> list_mailboxes(imap::Connection& connection) {
    imap::Command list("LIST");
    list.string("").string("*");
    auto listed = co_await connection.run(list);
    if (!listed) co_return listed.error();
    std::vector<imap::ListEntry> entries;
    for (imap::Response& r : listed->untagged)
        if (r.list && r.name == "LIST") entries.push_back(std::move(*r.list));
    co_return entries;
}

}  // namespace

asio::awaitable<Result<FolderMap>> folder_map_for(imap::Connection& connection, const std::string& account_key,
                                                  FolderDirectory* folders) {
    if (folders)
        if (std::optional<FolderMap> known = folders->find(account_key)) co_return std::move(*known);
    auto listed = co_await list_mailboxes(connection);
    if (!listed && !connection.usable()) co_return listed.error();
    // A server that refuses LIST may still hold the usual names.
    if (!listed) co_return FolderMap{};
    FolderMap map = FolderMap::from_list(*listed);
    if (folders) folders->remember(account_key, map);
    co_return map;
}

std::vector<std::uint32_t> newest_uids(std::vector<std::uint32_t> uids) {
    std::set<std::uint32_t> distinct(uids.begin(), uids.end());
    std::vector<std::uint32_t> out;
    for (auto it = distinct.rbegin(); it != distinct.rend() && out.size() < kRefreshLimit; ++it) out.push_back(*it);
    return out;
}

std::string uid_list(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::uint32_t uid : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(uid);
    }
    return out;
}

namespace {

// A size the server did not tell is taken as the largest we would accept.
std::uint64_t planned_size(const std::map<std::uint32_t, std::uint64_t>& sizes, std::uint32_t uid,
                           std::uint64_t max_message_bytes) {
    auto known = sizes.find(uid);
    return known == sizes.end() ? max_message_bytes : known->second;
}

}  // namespace

bool lives_in_inbox(FolderRole role) { return role == FolderRole::Inbox || role == FolderRole::Starred; }

std::vector<std::vector<std::uint32_t>> plan_body_fetches(const std::vector<std::uint32_t>& newest,
                                                          const std::map<std::uint32_t, std::uint64_t>& sizes,
                                                          std::uint64_t max_message_bytes, std::uint64_t max_total_bytes,
                                                          std::uint64_t max_batch_bytes) {
    std::vector<std::vector<std::uint32_t>> batches;
    std::uint64_t total = 0;
    std::uint64_t in_batch = 0;
    for (std::uint32_t uid : newest) {
        const std::uint64_t size = planned_size(sizes, uid, max_message_bytes);
        if (size > max_message_bytes || size > max_total_bytes - total) continue;
        total += size;
        if (batches.empty() || (in_batch > 0 && in_batch + size > max_batch_bytes)) {
            batches.emplace_back();
            in_batch = 0;
        }
        batches.back().push_back(uid);
        in_batch += size;
    }
    return batches;
}

std::chrono::milliseconds body_fetch_deadline(std::chrono::milliseconds normal, std::uint64_t planned_bytes) {
    // Rounded up, so every byte planned adds its share.
    const std::uint64_t extra_ms = (planned_bytes * 1000 + kSlowestLinkBytesPerSecond - 1) / kSlowestLinkBytesPerSecond;
    return normal + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(extra_ms));
}

imap::Command select_command(std::string_view mailbox) {
    imap::Command select("SELECT");
    select.string(mailbox);
    return select;
}

asio::awaitable<Result<std::unique_ptr<imap::Connection>>> open_imap_connection(
    const StoredConfig& account, const Credentials& credentials, net::TlsClientConfig tls,
    imap::ConnectionOptions options, std::vector<imap::Connection::Pipelined> after_login,
    std::vector<Result<imap::CommandResult>>* answers) {
    std::string host = trimmed(account.imap_host);
    if (host.empty()) co_return make_error("no IMAP host");
    // The port alone picks the TLS mode (STARTTLS on 143, implicit elsewhere); the account's
    // imap_tls flag is not consulted here.
    std::uint16_t port = account.imap_port == 0 ? 993 : account.imap_port;
    auto opened = co_await imap::Connection::open(host, port, std::move(tls), std::move(options));
    if (!opened) {
        // These already say plainly what is wrong; the rest are the system's words.
        for (std::string_view plain : {"invalid IMAP host name: ", "STARTTLS", "no implicit TLS"})
            if (opened.error_text().starts_with(plain)) co_return opened.error();
        co_return make_error(friendly_connection_error(opened.error(), host));
    }
    std::unique_ptr<imap::Connection> connection = std::move(*opened);
    Result<imap::CommandResult> login = make_error("");
    std::vector<Result<imap::CommandResult>> later;
    // The login is answered before anything else goes out: a server or proxy may drop what
    // arrives while it authenticates, and a refresh would then wait for answers never coming.
    if (const auto* password = std::get_if<PasswordCredentials>(&credentials)) {
        imap::Command command("LOGIN");
        command.string(password->login).string(password->password);
        login = co_await connection->run(command);
    } else {
        const auto& oauth = std::get<OAuthCredentials>(credentials);
        std::string response = base64::encode(xoauth2_string(oauth.login, oauth.access_token));
        login = co_await connection->authenticate("XOAUTH2", std::move(response));
    }
    if (login && !after_login.empty()) later = co_await connection->run_pipelined(std::move(after_login));
    if (!login) co_return make_error(friendly_connection_error(login.error(), host));
    if (answers) *answers = std::move(later);
    co_return connection;
}

asio::awaitable<Result<std::vector<std::string>>> connect_operation(StoredConfig account, Credentials credentials,
                                                                    net::TlsClientConfig tls,
                                                                    imap::ConnectionOptions options,
                                                                    FolderDirectory* folders) {
    auto connection = co_await open_imap_connection(account, credentials, std::move(tls), std::move(options));
    if (!connection) co_return connection.error();
    auto listed = co_await list_mailboxes(**connection);
    if (!listed) co_return listed.error();
    // Connect always learns afresh: folders may have been renamed or marked since.
    if (folders) folders->remember(folder_account_key(account, credentials), FolderMap::from_list(*listed));
    std::vector<std::string> names;
    for (const imap::ListEntry& entry : *listed) names.push_back(display_mailbox_name(entry.name));
    co_await (*connection)->logout();
    co_return names;
}

asio::awaitable<Result<std::vector<MailMessage>>> refresh_operation(StoredConfig account, FolderRole role,
                                                                    Credentials credentials, net::TlsClientConfig tls,
                                                                    imap::ConnectionOptions options,
                                                                    FolderDirectory* folders) {
    const RoleMailbox where = role_mailbox(role);
    const std::int64_t fallback_minutes = now_minutes();
    const std::uint64_t max_message_bytes = options.limits.max_literal_bytes;
    const std::uint64_t max_total_bytes = options.max_collected_bytes;
    const std::chrono::milliseconds normal_deadline = options.deadline;
    // SELECT and SEARCH go out together (a SEARCH after a failed SELECT is refused and unread),
    // and with the login when the mailbox is known without asking the server: INBOX, or a folder
    // map learned before.
    const std::string account_key = folder_account_key(account, credentials);
    std::optional<std::string> known_mailbox;
    if (lives_in_inbox(role)) known_mailbox = std::string(where.mailbox);
    else if (folders)
        if (std::optional<FolderMap> known = folders->find(account_key)) known_mailbox = known->mailbox(role);
    imap::Command select("SELECT");
    imap::Command search("UID SEARCH");
    search.raw(where.criterion);
    std::vector<imap::Connection::Pipelined> opening;
    if (known_mailbox) {
        select = select_command(*known_mailbox);
        opening.push_back({&select, {}, {}});
        opening.push_back({&search, {}, {}});
    }
    std::vector<Result<imap::CommandResult>> opened_mailbox;
    auto opened = co_await open_imap_connection(account, credentials, std::move(tls), std::move(options),
                                                std::move(opening), &opened_mailbox);
    if (!opened) co_return opened.error();
    imap::Connection& connection = **opened;
    std::string mailbox = known_mailbox.value_or("");
    if (!known_mailbox) {
        // Arguments are named locals: temporaries inside a co_await expression are fragile with g++ 12.
        auto map = co_await folder_map_for(connection, account_key, folders);
        if (!map) co_return map.error();
        mailbox = map->mailbox(role);
        select = select_command(mailbox);
        std::vector<imap::Connection::Pipelined> after_list;
        after_list.push_back({&select, {}, {}});
        after_list.push_back({&search, {}, {}});
        opened_mailbox = co_await connection.run_pipelined(std::move(after_list));
    }
    if (!opened_mailbox[0]) co_return opened_mailbox[0].error();
    auto& searched = opened_mailbox[1];
    if (!searched) co_return searched.error();
    std::vector<std::uint32_t> uids;
    for (const imap::Response& r : searched->untagged)
        if (r.name == "SEARCH") uids.insert(uids.end(), r.search.begin(), r.search.end());
    const std::vector<std::uint32_t> newest = newest_uids(std::move(uids));
    std::vector<MailMessage> messages;
    if (newest.empty()) {
        co_await connection.logout();
        co_return messages;
    }

    // Sizes first, so a message too large to take is left out before any of its bytes come,
    // rather than failing the whole folder on every refresh.
    imap::Command size_fetch("UID FETCH");
    size_fetch.raw(uid_list(newest)).raw(kSizeItems);
    const imap::ResponseFilter sizes_only = answers_for(newest, Asked::Size);
    auto sized = co_await connection.run(size_fetch, sizes_only);
    if (!sized) co_return sized.error();
    std::map<std::uint32_t, std::uint64_t> sizes;
    for (const imap::Response& r : sized->untagged)
        if (r.fetch && r.fetch->uid && r.fetch->size) sizes[*r.fetch->uid] = *r.fetch->size;
    const auto batches = plan_body_fetches(newest, sizes, max_message_bytes, max_total_bytes, kBodyBatchBytes);
    std::size_t planned = 0;
    for (const auto& batch : batches) planned += batch.size();
    if (planned < newest.size())
        log::event("mail::engine", log::Level::Warn, "mail: messages too large to fetch were left out",
                   {{"mailbox", mailbox}, {"skipped", newest.size() - planned}});

    // Each message is parsed the moment its answer is complete, while the server is still
    // sending the next ones; a message that does not parse is left out. LOGOUT waits for the last
    // answer: sent with it, it let Dovecot's TLS proxy end the session now and then before the
    // end of a large answer had gone out.
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const auto& batch = batches[b];
        imap::Command fetch("UID FETCH");
        fetch.raw(uid_list(batch)).raw(kFetchItems);
        const imap::ResponseFilter bodies_only = answers_for(batch, Asked::Body);
        const imap::ResponseFilter parse_as_they_come = [&](imap::Response& r) {
            if (!bodies_only(r)) return false;
            if (!r.fetch || !r.fetch->body) return true;
            std::optional<std::int64_t> server_minutes;
            if (r.fetch->internal_date) server_minutes = *r.fetch->internal_date / 60;  // division truncated
            const std::string& raw = *r.fetch->body;
            auto parsed = parse_message(raw, message_time_minutes(server_minutes, raw, fallback_minutes), role);
            // The record owns its texts, and an unreadable message is skipped: the raw text is
            // freed now either way, its memory holds the next message.
            r.fetch->body.reset();
            if (!parsed) return true;
            parsed->seen = has_flag(r.fetch->flags, "\\Seen");
            parsed->flagged = has_flag(r.fetch->flags, "\\Flagged");
            messages.push_back(std::move(*parsed));
            return true;
        };
        std::uint64_t planned_bytes = 0;
        for (std::uint32_t uid : batch) planned_bytes += planned_size(sizes, uid, max_message_bytes);
        const std::chrono::milliseconds deadline = body_fetch_deadline(normal_deadline, planned_bytes);
        auto fetched = co_await connection.run(fetch, parse_as_they_come, deadline);
        if (!fetched) co_return fetched.error();
    }
    co_await connection.logout();
    co_return messages;
}

}  // namespace mail::engine
