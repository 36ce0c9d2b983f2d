// The live backend against a real Dovecot on loopback, checked with a separate IMAP session, and
// against a scripted peer for what a real server will not do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "e2e/direct_run.h"
#include "e2e/mail_env.h"
#include "e2e/scripted_peer.h"
#include "engine/engine.h"
#include "engine/imap_session.h"
#include "engine/server_operations.h"
#include "engine/oauth_refresh.h"
#include "platform/services/net.h"
#include "platform/services/paths.h"
#include "platform/services/secret_vault.h"

namespace mail::e2e {
namespace {

using engine::Credentials;
using engine::PasswordCredentials;

class ImapEndToEnd : public MailEnvTest {
protected:

    StoredConfig account_for(const std::string& user) {
        StoredConfig account;
        account.email = user;
        account.imap_host = " localhost ";  // trimmed; names the certificate's host
        account.imap_port = static_cast<std::uint16_t>(env.imaps_port());
        account.imap_tls = false;  // not consulted: the port alone picks implicit TLS
        account.password = MailEnv::password_of(user);
        return account;
    }

    // Each call builds its own backend and engine, so no folder map or login carries over from an
    // earlier request; each wait for an event may last up to 60 seconds.
    std::vector<EngineEvent> run_request(EngineRequest request) {
        return run_live_request(std::move(request), std::chrono::seconds(60));
    }

    // Several requests through one engine, as the window sends them: each one's events.
    std::vector<std::vector<EngineEvent>> run_requests(std::vector<EngineRequest> requests) {
        // Unlike `run_request`, one engine serves every request in turn, so what one request
        // learns (such as a Connect's folder map) is there for the ones after it. If 60 seconds
        // pass with no event, that request's list ends without Finished and the next request is
        // still sent.
        auto backend = engine::build_live_backend();
        EXPECT_TRUE(backend.ok());
        if (!backend) return {};
        auto handle = engine::start_engine_with(std::move(*backend));
        std::vector<std::vector<EngineEvent>> answers;
        for (EngineRequest& request : requests) {
            handle.send(std::move(request));
            answers.emplace_back();
            while (auto e = handle.events.recv_for(std::chrono::seconds(60))) {
                answers.back().push_back(std::move(*e));
                if (std::holds_alternative<event::Finished>(answers.back().back())) break;
            }
        }
        return answers;
    }

    // Exactly one Failed (then Finished); its message.
    std::string failure_of(const std::vector<EngineEvent>& events, const char* stage) {
        EXPECT_EQ(events.size(), 2u);
        // Returns "(no failure)" instead of a message, so the caller's EXPECT_EQ on the text fails
        // with a readable value and not a crash on `std::get`.
        if (events.size() != 2 || !std::holds_alternative<event::Failed>(events[0])) return "(no failure)";
        EXPECT_EQ(std::get<event::Failed>(events[0]).stage, stage);
        return std::get<event::Failed>(events[0]).message;
    }

    void expect_only_finished(const std::vector<EngineEvent>& events) {
        // On a failure, puts the Failed event's text in the assertion message so the engine's
        // reason is shown.
        ASSERT_EQ(events.size(), 1u) << (events.size() > 1 && std::holds_alternative<event::Failed>(events[0])
                                             ? std::get<event::Failed>(events[0]).message
                                             : "");
        EXPECT_TRUE(std::holds_alternative<event::Finished>(events[0]));
    }

    // One operation on a private runtime, for the options the engine does not expose.

    static MailMessage message_with_id(const std::string& id, FolderRole folder) {
        // Only the Message-ID and folder role are set; every other field keeps its default
        // (unread, unstarred), which SyncFlags then writes as the exact state.
        MailMessage m;
        m.message_id = id;
        m.folder = folder;
        return m;
    }
};

TEST_F(ImapEndToEnd, ConnectListsTheFolders) {
    std::string user = env.add_user("connect");
    auto events = run_request(Connect(account_for(user)));
    ASSERT_EQ(events.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<event::Connected>(events[0]));
    EXPECT_EQ(std::get<event::Connected>(events[0]).account, user);
    ASSERT_TRUE(std::holds_alternative<event::FoldersListed>(events[1]));
    auto folders = std::get<event::FoldersListed>(events[1]).folders;
    // Sorted because the order in which the server lists folders is not fixed.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"Archive", "Drafts", "INBOX", "Junk", "Sent", "Trash"}));
    EXPECT_TRUE(std::holds_alternative<event::Finished>(events[2]));
}

TEST_F(ImapEndToEnd, RefreshFetchesTheNewestFiftyWithFlagsAndServerTimes) {
    std::string user = env.add_user("refresh");
    // With 120 messages, message 30 is starred but lies outside the newest fifty, so the checks
    // below never see it.
    env.seed(user, "INBOX", 120);
    env.doveadm_flags(user, "INBOX", "add", "\\Seen", "100:120");
    env.doveadm_flags(user, "INBOX", "add", "\\Flagged", "110:115,30");

    engine::imap::ConnectionOptions options;
    // The transcript collects each command the session sends, in order, so the test can compare
    // the exact IMAP dialogue.
    options.transcript = std::make_shared<std::vector<std::string>>();
    auto messages = run_direct(engine::refresh_operation(account_for(user), FolderRole::Inbox,
                                                         PasswordCredentials{user, MailEnv::password_of(user)}, tls(),
                                                         options));
    ASSERT_TRUE(messages.ok()) << messages.error_text();
    std::string uids;
    // Builds "120,119,…,71": fifty UIDs, newest first. Seeded UIDs match the message numbers.
    for (int uid = 120; uid >= 71; --uid) uids += (uids.empty() ? "" : ",") + std::to_string(uid);
    const auto& sent = *options.transcript;
    // Six commands: an opening one not checked here, SELECT, SEARCH, a size fetch, the body fetch
    // and LOGOUT.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[1], "SELECT \"INBOX\"");
    EXPECT_EQ(sent[2], "UID SEARCH ALL");
    // Sizes are fetched for the same fifty UIDs before any body is.
    EXPECT_EQ(sent[3], "UID FETCH " + uids + " (UID RFC822.SIZE)");
    EXPECT_EQ(sent[4], "UID FETCH " + uids + " (UID FLAGS INTERNALDATE BODY.PEEK[])");
    EXPECT_EQ(sent[5], "LOGOUT");

    ASSERT_EQ(messages->size(), 50u);
    for (const MailMessage& m : *messages) {
        int n = std::stoi(m.subject.substr(std::string("Test message ").size()));
        EXPECT_GE(n, 71);
        EXPECT_EQ(m.message_id, "seed-" + std::to_string(n) + "@example.test");
        // Read state follows the flags set above (100 to 120). Starred covers only 110 to 115,
        // since 30 is not among the fifty fetched.
        EXPECT_EQ(m.seen, n >= 100) << n;
        EXPECT_EQ(m.flagged, n >= 110 && n <= 115) << n;
        EXPECT_EQ(m.folder, FolderRole::Inbox);
        // The date is counted in minutes; message n is n minutes after the base, so message 71
        // gives base/60 + 71.
        EXPECT_EQ(m.date, 1704067200 / 60 + n);  // INTERNALDATE: the corpus dates, one minute apart
        EXPECT_FALSE(m.body.empty());
    }
    // BODY.PEEK: fetching set no \Seen on the server.
    for (const ProbeRow& row : env.probe(user, "INBOX")) EXPECT_EQ(row.has("\\Seen"), row.uid >= 100) << row.uid;
}

// SELECT and SEARCH go out together: when the SELECT is refused (a folder deleted since its name
// was learned), that refusal is the error, not the SEARCH's complaint about no folder selected.
TEST_F(ImapEndToEnd, RefusedSelectIsTheErrorThoughSearchWasSentWithIt) {
    std::string user = env.add_user("gone-folder");
    const PasswordCredentials credentials{user, MailEnv::password_of(user)};
    engine::FolderDirectory folders;
    // The remembered map gives the Archive role a mailbox this user's server does not have, so the
    // SELECT is refused.
    folders.remember(engine::folder_account_key(account_for(user), credentials),
                     engine::FolderMap::from_list({{{"\\Archive"}, ".", "Deleted Since"}}));
    engine::imap::ConnectionOptions options;
    options.transcript = std::make_shared<std::vector<std::string>>();
    auto messages = run_direct(
        engine::refresh_operation(account_for(user), FolderRole::Archive, credentials, tls(), options, &folders));
    ASSERT_FALSE(messages.ok());
    EXPECT_TRUE(messages.error_text().starts_with("SELECT failed: ")) << messages.error_text();
    // Both commands are in the transcript although the first was refused, which shows they went
    // out together.
    ASSERT_GE(options.transcript->size(), 3u);
    EXPECT_EQ((*options.transcript)[1], "SELECT \"Deleted Since\"");
    EXPECT_EQ((*options.transcript)[2], "UID SEARCH ALL");
}

TEST_F(ImapEndToEnd, StarredReturnsTheFlaggedInboxMessagesAsStarred) {
    std::string user = env.add_user("starred");
    env.seed(user, "INBOX", 10);
    env.doveadm_flags(user, "INBOX", "add", "\\Flagged", "2,5");
    // Starred is not a server mailbox: the request reads INBOX and returns its flagged messages
    // under the Starred role.
    auto events = run_request(RefreshFolder(account_for(user), FolderRole::Starred));
    // A successful refresh yields exactly FolderSynced then Finished.
    ASSERT_EQ(events.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<event::FolderSynced>(events[0]));
    const auto& synced = std::get<event::FolderSynced>(events[0]);
    EXPECT_EQ(synced.role, FolderRole::Starred);
    EXPECT_EQ(synced.account, user);
    std::vector<std::string> ids;
    for (const auto& m : synced.messages) {
        ids.push_back(*m.message_id);
        EXPECT_EQ(m.folder, FolderRole::Starred);
        EXPECT_TRUE(m.flagged);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"seed-2@example.test", "seed-5@example.test"}));

    // An empty folder answers an empty list.
    auto empty = run_request(RefreshFolder(account_for(user), FolderRole::Junk));
    ASSERT_EQ(empty.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<event::FolderSynced>(empty[0]));
    EXPECT_TRUE(std::get<event::FolderSynced>(empty[0]).messages.empty());
}

TEST_F(ImapEndToEnd, SyncFlagsSetsExactlyTheLocalState) {
    std::string user = env.add_user("flags");
    env.seed(user, "INBOX", 3);
    env.doveadm_flags(user, "INBOX", "add", "\\Flagged", "1");
    MailMessage first = message_with_id("seed-1@example.test", FolderRole::Inbox);
    // Local state for seed-1: read and unstarred. SyncFlags must add `\Seen` and remove the
    // `\Flagged` set above.
    first.seen = true;   // was unread
    first.flagged = false;  // was starred
    expect_only_finished(run_request(SyncFlags(account_for(user), first)));
    // A Starred record resolves to INBOX, so seed-2 gains `\Flagged` there; its `\Seen` stays off
    // because the record says unread.
    MailMessage second = message_with_id("seed-2@example.test", FolderRole::Starred);  // Starred is INBOX
    second.flagged = true;
    expect_only_finished(run_request(SyncFlags(account_for(user), second)));

    auto rows = env.probe(user, "INBOX");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].has("\\Seen"));
    EXPECT_FALSE(rows[0].has("\\Flagged"));
    EXPECT_FALSE(rows[1].has("\\Seen"));
    EXPECT_TRUE(rows[1].has("\\Flagged"));
    // seed-3 was never named, so both flags stay off.
    EXPECT_FALSE(rows[2].has("\\Seen") || rows[2].has("\\Flagged"));

    // An id the server lacks and an empty id fail at the "flag" stage with different texts, the
    // latter before any search.
    EXPECT_EQ(failure_of(run_request(SyncFlags(account_for(user), message_with_id("nowhere@x", FolderRole::Inbox))), "flag"),
              "message not found on the server");
    EXPECT_EQ(failure_of(run_request(SyncFlags(account_for(user), message_with_id("", FolderRole::Inbox))), "flag"),
              "message has no Message-ID to locate it on the server");
}

TEST_F(ImapEndToEnd, MoveTakesTheMessageToTheDestination) {
    std::string user = env.add_user("move");
    env.seed(user, "INBOX", 3);
    expect_only_finished(run_request(
        MoveMessage(account_for(user), message_with_id("seed-2@example.test", FolderRole::Inbox), FolderRole::Archive)));
    // Probe rows come in mailbox order, so seed-1 and seed-3 keep their places around the moved
    // message.
    auto inbox = env.probe(user, "INBOX");
    auto archive = env.probe(user, "Archive");
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0].message_id, "<seed-1@example.test>");
    EXPECT_EQ(inbox[1].message_id, "<seed-3@example.test>");
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].message_id, "<seed-2@example.test>");
    // The message is no longer in the source: not found, nothing else moved.
    EXPECT_EQ(failure_of(run_request(MoveMessage(account_for(user),
                                                 message_with_id("seed-2@example.test", FolderRole::Inbox),
                                                 FolderRole::Trash)),
                         "move"),
              "message not found on the server");
}

TEST_F(ImapEndToEnd, PurgeRemovesOnlyThatMessage) {
    std::string user = env.add_user("purge");
    env.seed(user, "INBOX", 1);
    env.seed(user, "Trash", 3);
    // seed-1 carries `\Deleted` from another session. If the purge expunged every deleted message
    // in Trash, seed-1 would disappear too; the checks below show it stays, flag and all.
    env.doveadm_flags(user, "Trash", "add", "\\Deleted", "1");  // deleted by someone else, not expunged
    expect_only_finished(run_request(PurgeMessage(account_for(user), message_with_id("seed-2@example.test", FolderRole::Trash))));
    auto trash = env.probe(user, "Trash");
    ASSERT_EQ(trash.size(), 2u);
    EXPECT_EQ(trash[0].message_id, "<seed-1@example.test>");
    EXPECT_TRUE(trash[0].has("\\Deleted"));
    EXPECT_EQ(trash[1].message_id, "<seed-3@example.test>");
    // The INBOX copy of the corpus is untouched: a purge acts only in the Trash folder.
    EXPECT_EQ(env.probe(user, "INBOX").size(), 1u);
}

// Message-IDs a hostile sender can choose, beside ordinary mail with higher UIDs that a substring
// search also matches. Opening (flag sync), moving and purging any of them changes that message
// alone, as a separate client sees it; ids that are nothing but quotes are refused.
TEST_F(ImapEndToEnd, HostileMessageIdsChangeOnlyTheirOwnMessage) {
    // One test case: the raw Message-ID header and whether the engine must refuse to search for
    // it.
    struct Row {
        std::string header;  // the Message-ID header's value
        bool refused;        // "message has no Message-ID to locate it on the server"
    };
    const std::vector<Row> rows = {
        {"<@>", false},
        {"<\">", true},
        {"<\"\">", true},
        {"<b@example.test>", false},           // part of the next two
        {"<\"john doe\"@example.test>", false},  // a quoted local part is found too
        {"<ab@example.test>", false},
        {"<grüße@example.test>", false},        // not ASCII: searched with CHARSET UTF-8
        {"<victim@example.test>", false},
    };
    // Each message has the subject "row i", which later ties the engine's record back to its row
    // whatever the Message-ID holds.
    std::vector<std::string> raw;
    for (std::size_t i = 0; i < rows.size(); ++i)
        raw.push_back("From: Sender <sender@example.test>\r\nTo: user@example.test\r\nSubject: row " +
                      std::to_string(i) + "\r\nMessage-ID: " + rows[i].header +
                      "\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody " +
                      std::to_string(i) + "\r\n");
    std::string user = env.add_user("hostile-ids");
    // The same raw messages go into INBOX and Trash, so each row has one copy to flag and move and
    // one to purge.
    env.seed_messages(user, "INBOX", raw);
    env.seed_messages(user, "Trash", raw);

    // The records as the engine itself reads them, by subject.
    auto records_of = [&](FolderRole role) {
        // Reads the folder through the engine's own refresh, so the records used below carry the
        // Message-ID just as the engine parsed it.
        auto listed = run_direct(engine::refresh_operation(account_for(user), role,
                                                           PasswordCredentials{user, MailEnv::password_of(user)}, tls()));
        EXPECT_TRUE(listed.ok()) << listed.error_text();
        std::map<std::string, MailMessage> by_subject;
        if (listed)
            for (MailMessage& m : *listed) by_subject[m.subject] = std::move(m);
        EXPECT_EQ(by_subject.size(), rows.size());
        return by_subject;
    };
    auto inbox_records = records_of(FolderRole::Inbox);
    auto trash_records = records_of(FolderRole::Trash);
    // Message-ID header → flags, as a separate IMAP session sees the mailbox.
    auto state_of = [&](const std::string& mailbox) {
        std::map<std::string, std::vector<std::string>> state;
        for (ProbeRow& row : env.probe(user, mailbox)) {
            std::erase(row.flags, "\\Recent");  // the server's own, for the session that sees a message first
            state[row.message_id] = row.flags;
        }
        return state;
    };
    // The expected server state, kept up to date by hand; Archive starts empty.
    std::map<std::string, std::vector<std::string>> inbox = state_of("INBOX"), archive, trash = state_of("Trash");
    ASSERT_EQ(inbox.size(), rows.size());

    // After each row's three requests, all three mailboxes are compared in full, so a request that
    // touched any other row's message fails at the row that caused it.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.header);
        const std::string subject = "row " + std::to_string(i);
        ASSERT_TRUE(inbox_records.count(subject) && trash_records.count(subject));
        // A copy with both flags set goes to SyncFlags; the move below then takes the message,
        // already marked read and starred, to Archive, hence the expected flags there.
        MailMessage opened = inbox_records[subject];
        opened.seen = true;
        opened.flagged = true;
        auto flagged = run_request(SyncFlags(account_for(user), opened));
        auto moved = run_request(MoveMessage(account_for(user), inbox_records[subject], FolderRole::Archive));
        auto purged = run_request(PurgeMessage(account_for(user), trash_records[subject]));
        // A refused id must fail all three requests at their own stages and leave every mailbox as
        // it was.
        if (row.refused) {
            const std::string text = "message has no Message-ID to locate it on the server";
            EXPECT_EQ(failure_of(flagged, "flag"), text);
            EXPECT_EQ(failure_of(moved, "move"), text);
            EXPECT_EQ(failure_of(purged, "purge"), text);
        } else {
            expect_only_finished(flagged);
            expect_only_finished(moved);
            expect_only_finished(purged);
            archive[row.header] = {"\\Flagged", "\\Seen"};
            inbox.erase(row.header);
            trash.erase(row.header);
        }
        EXPECT_EQ(state_of("INBOX"), inbox);
        EXPECT_EQ(state_of("Archive"), archive);
        EXPECT_EQ(state_of("Trash"), trash);
    }
}

// A server whose folders are named otherwise ("INBOX." namespace, separator ".", Spam for Junk,
// a Drafts folder with a name in modified UTF-7) marks them with special-use attributes: every
// operation uses those folders, learned on Connect and kept for the account.
TEST_F(ImapEndToEnd, FoldersAreFoundByTheRoleTheServerMarks) {
    // Creates a user with a different folder layout, per the comment above; the third argument is
    // passed through as given.
    std::string user = env.add_user("dotted", "example.test", "dotted");
    env.seed(user, "INBOX", 3);
    env.seed(user, "Trash", 2);  // INBOX.Trash on the server
    env.seed(user, "Spam", 1);
    const PasswordCredentials credentials{user, MailEnv::password_of(user)};

    // Connect shows the names decoded and learns the roles; a refresh after it needs no LIST.
    engine::FolderDirectory directory;
    // The directory is filled here from the server's special-use marks and used by the refreshes
    // that follow.
    auto names = run_direct(engine::connect_operation(account_for(user), credentials, tls(), {}, &directory));
    ASSERT_TRUE(names.ok()) << names.error_text();
    // Sorted, because the server's listing order is not fixed.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"INBOX", "INBOX.Archive", "INBOX.Entw\xc3\xbcrfe", "INBOX.Sent",
                                                "INBOX.Spam", "INBOX.Trash"}));
    engine::imap::ConnectionOptions options;
    options.transcript = std::make_shared<std::vector<std::string>>();
    // With the learned map, the Trash role resolves to the server's own name, and the six-command
    // transcript shows no LIST before the SELECT.
    auto trash = run_direct(engine::refresh_operation(account_for(user), FolderRole::Trash, credentials, tls(), options,
                                                      &directory));
    ASSERT_TRUE(trash.ok()) << trash.error_text();
    EXPECT_EQ(trash->size(), 2u);
    ASSERT_EQ(options.transcript->size(), 6u);
    EXPECT_EQ((*options.transcript)[1], "SELECT \"INBOX.Trash\"");

    // Without a map for the account, the first request asks the server once.
    options.transcript->clear();
    // No directory is passed, so the session first lists the folders, then selects the one the
    // server marks as Junk.
    auto junk = run_direct(engine::refresh_operation(account_for(user), FolderRole::Junk, credentials, tls(), options));
    ASSERT_TRUE(junk.ok()) << junk.error_text();
    ASSERT_EQ(junk->size(), 1u);
    EXPECT_EQ(junk->front().folder, FolderRole::Junk);
    ASSERT_GE(options.transcript->size(), 3u);
    EXPECT_EQ((*options.transcript)[1], "LIST \"\" \"*\"");
    EXPECT_EQ((*options.transcript)[2], "SELECT \"INBOX.Spam\"");

    // Through the engine: flags in Trash, moves to Drafts and Junk, a purge from Trash.
    MailMessage in_trash = message_with_id("seed-1@example.test", FolderRole::Trash);
    in_trash.seen = true;
    // One engine for all six, so the map learned by the Connect serves every request after it.
    auto answers = run_requests({
        Connect(account_for(user)),
        SyncFlags(account_for(user), in_trash),
        MoveMessage(account_for(user), message_with_id("seed-1@example.test", FolderRole::Inbox), FolderRole::Drafts),
        MoveMessage(account_for(user), message_with_id("seed-2@example.test", FolderRole::Inbox), FolderRole::Junk),
        PurgeMessage(account_for(user), message_with_id("seed-2@example.test", FolderRole::Trash)),
        RefreshFolder(account_for(user), FolderRole::Drafts),
    });
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0].size(), 3u);  // Connected, FoldersListed, Finished
    // SyncFlags, both moves and the purge: each answers Finished alone.
    for (std::size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        expect_only_finished(answers[i]);
    }
    ASSERT_EQ(answers[5].size(), 2u);
    ASSERT_TRUE(std::holds_alternative<event::FolderSynced>(answers[5][0]));
    const auto& drafts = std::get<event::FolderSynced>(answers[5][0]).messages;
    ASSERT_EQ(drafts.size(), 1u);
    // Engine records hold the Message-ID without angle brackets; probe rows (below) keep the
    // header's brackets.
    EXPECT_EQ(drafts[0].message_id, "seed-1@example.test");
    EXPECT_EQ(drafts[0].folder, FolderRole::Drafts);

    auto ids_in = [&](const std::string& mailbox) {
        std::vector<std::string> ids;
        for (const ProbeRow& row : env.probe(user, mailbox)) ids.push_back(row.message_id);
        return ids;
    };
    EXPECT_EQ(ids_in("INBOX"), (std::vector<std::string>{"<seed-3@example.test>"}));
    // The probe names the mailbox in the server's encoded spelling, not the decoded name Connect
    // reported.
    EXPECT_EQ(ids_in("INBOX.Entw&APw-rfe"), (std::vector<std::string>{"<seed-1@example.test>"}));
    // Spam held its own seeded seed-1 and now also seed-2 moved from INBOX. INBOX keeps only
    // seed-3, as seed-1 went to Drafts.
    EXPECT_EQ(ids_in("INBOX.Spam"), (std::vector<std::string>{"<seed-1@example.test>", "<seed-2@example.test>"}));
    // Trash had seed-1 and seed-2: seed-2 was purged, and seed-1 carries the `\Seen` written by
    // SyncFlags.
    auto trash_rows = env.probe(user, "INBOX.Trash");
    ASSERT_EQ(trash_rows.size(), 1u);
    EXPECT_EQ(trash_rows[0].message_id, "<seed-1@example.test>");
    EXPECT_TRUE(trash_rows[0].has("\\Seen"));
}

TEST_F(ImapEndToEnd, LoginAndTrustFailuresAreFriendly) {
    std::string user = env.add_user("login");
    StoredConfig wrong = account_for(user);
    wrong.password = "not-the-password";
    EXPECT_EQ(failure_of(run_request(Connect(wrong)), "connect"), "authentication failed — check the username and password");
    // The same bad login reports the same text under the "fetch" stage for a refresh.
    EXPECT_EQ(failure_of(run_request(RefreshFolder(wrong, FolderRole::Inbox)), "fetch"),
              "authentication failed — check the username and password");

    StoredConfig no_password = account_for(user);
    no_password.password.clear();
    EXPECT_EQ(failure_of(run_request(Connect(no_password)), "connect"), "no password set for this account");
    StoredConfig no_host = account_for(user);
    // Whitespace only: trimmed to nothing, so it is rejected before any connection is made.
    no_host.imap_host = "  ";
    EXPECT_EQ(failure_of(run_request(Connect(no_host)), "connect"), "no IMAP host");
    StoredConfig closed = account_for(user);
    closed.imap_host = "127.0.0.1";
    // Port 1 on loopback has nothing listening, so the connect is refused.
    closed.imap_port = 1;
    EXPECT_EQ(failure_of(run_request(Connect(closed)), "connect"), "connection refused — check the host and port");

    // Without the test authority the server's certificate is not trusted.
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(failure_of(run_request(Connect(account_for(user))), "connect"),
              "TLS/certificate error — the server's certificate wasn't trusted");
}

TEST_F(ImapEndToEnd, MisbehavingServersFailTheRequestWithAClearText) {
    struct Row {
        const char* scenario;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"stall", "timed out: the server sent nothing for 400 ms"},
        {"drop-literal", "connection closed by the server"},
        {"malformed", "malformed server response (expected a number): * 1 FETCH (UID x)"},
        {"huge-literal", "server sent a literal of 10000000000 bytes, more than the limit of 67108864"},
        // A connection lost during LOGIN is no refused login.
        {"drop-login", "connection failed: connection closed by the server"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        // A fresh scripted peer for each scenario; a positive port means it is listening.
        ScriptedPeer peer(env, row.scenario);
        ASSERT_GT(peer.port(), 0);
        StoredConfig account = account_for("peer@example.test");
        account.imap_port = static_cast<std::uint16_t>(peer.port());
        engine::imap::ConnectionOptions options;
        // A 400 ms inactivity limit makes the stall scenario fail quickly; the message quotes the
        // same figure.
        options.inactivity = std::chrono::milliseconds(400);
        auto start = std::chrono::steady_clock::now();
        auto result = run_direct(engine::refresh_operation(account, FolderRole::Inbox,
                                                           PasswordCredentials{"peer", "secret"}, tls(), options));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error_text(), row.expected);
        // Each failure must come within ten seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_F(ImapEndToEnd, WithoutMoveOrUidplusNothingElseIsTried) {
    {
        ScriptedPeer peer(env, "no-move");
        StoredConfig account = account_for("peer@example.test");
        account.imap_port = static_cast<std::uint16_t>(peer.port());
        // The Starred role resolves to INBOX, which is why INBOX is selected below.
        auto moved = run_direct(engine::move_operation(account, message_with_id("m@x", FolderRole::Starred),
                                                       FolderRole::Junk, PasswordCredentials{"peer", "p"}, tls()));
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error_text(), "UID MOVE failed: Error in IMAP command UID: Unknown command");
        // The full list of commands ends at the refused UID MOVE: no other way of moving was
        // attempted.
        auto sent = peer.commands();
        // The server refuses LIST: the fixed names stand.
        EXPECT_EQ(sent, (std::vector<std::string>{"LOGIN \"peer\" \"p\"", "LIST \"\" \"*\"", "SELECT \"INBOX\"",
                                                  "UID SEARCH HEADER MESSAGE-ID \"m@x\"",
                                                  "UID FETCH 3,2,1 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                                                  "UID MOVE 3 \"Junk\""}));
    }
    {
        ScriptedPeer peer(env, "no-move");
        StoredConfig account = account_for("peer@example.test");
        account.imap_port = static_cast<std::uint16_t>(peer.port());
        auto purged = run_direct(engine::purge_operation(account, message_with_id("m@x", FolderRole::Trash),
                                                         PasswordCredentials{"peer", "p"}, tls()));
        ASSERT_FALSE(purged.ok());
        // The refused UID EXPUNGE is reported with the prefix saying the server cannot safely
        // expunge this message.
        EXPECT_EQ(purged.error_text(),
                  "server cannot safely expunge this message: UID EXPUNGE failed: Error in IMAP command UID: Unknown command");
        auto sent = peer.commands();
        ASSERT_EQ(sent.size(), 7u);
        EXPECT_EQ(sent[2], "SELECT \"Trash\"");
        // The message is marked deleted by UID, and only a UID EXPUNGE of that one UID follows.
        EXPECT_EQ(sent[5], "UID STORE 3 +FLAGS.SILENT (\\Deleted)");
        EXPECT_EQ(sent[6], "UID EXPUNGE 3");
    }
}

// Names a server lists are shown decoded and harmless, while commands keep the server's own
// spelling of them.
TEST_F(ImapEndToEnd, ListedNamesAreShownSafelyAndUsedAsTheServerSpellsThem) {
    ScriptedPeer peer(env, "odd-names");
    ASSERT_GT(peer.port(), 0);
    StoredConfig account = account_for("peer@example.test");
    account.imap_port = static_cast<std::uint16_t>(peer.port());
    const PasswordCredentials credentials{"peer", "p"};
    engine::FolderDirectory directory;
    auto names = run_direct(engine::connect_operation(account, credentials, tls(), {}, &directory));
    ASSERT_TRUE(names.ok()) << names.error_text();
    // The replacement character, in UTF-8.
    const std::string replacement = "\xef\xbf\xbd";
    // Names come back in the peer's order, unsorted. Parts that cannot be shown as they are return
    // as replacement characters.
    EXPECT_EQ(*names, (std::vector<std::string>{"bad" + replacement + replacement,
                                                "nul" + replacement + replacement + "[31m",
                                                "Papierkorb & M\xc3\xbcll", "INBOX"}));
    auto map = directory.find(engine::folder_account_key(account, credentials));
    ASSERT_TRUE(map.has_value());
    // The map keeps the server's encoded spelling for the Trash role, so later commands name the
    // mailbox the way the server does.
    EXPECT_EQ(map->mailbox(FolderRole::Trash), "Papierkorb &- M&APw-ll");
}

}  // namespace
}  // namespace mail::e2e

namespace mail::e2e {
namespace {

// An OAuth account whose stored token has expired: the engine refreshes it at the provider's
// token endpoint (moved to loopback), saves the new token, and logs in with XOAUTH2.
TEST_F(ImapEndToEnd, ExpiredTokenIsRefreshedSavedAndUsedForXoauth2) {
    // A user with the "gmail.com" domain, which the provider settings below refer to.
    std::string user = env.add_user("oauth", "gmail.com");
    const std::string fresh = "fresh-" + std::to_string(::getpid());
    // Appends the fresh token with the user's name to the server's token file, so the server
    // accepts it; the process id keeps it unique to this run.
    run_shell("echo " + shell_quote(fresh + " " + user) + " >> " + shell_quote((env.base / "dovecot" / "oauth-tokens").string()));

    auto root = std::filesystem::temp_directory_path() / ("imap-oauth-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // Points the secret vault at the temporary root so the test's tokens never mix with any other
    // stored ones.
    services::set_root_override(root);
    {
        auto vault = services::SecretVault::open();
        ASSERT_TRUE(vault.ok());
        // Issued at 1000 with 3600 seconds to live, the token expired at 4600, long before now, so
        // the engine must refresh it first.
        vault->put(user, {"", engine::tokens_to_json({"stale-token", "the-refresh-token", 3600, 1000})});
        ASSERT_TRUE(vault->try_save().ok());
    }
    auto log = root / "token-requests";
    std::string command = "/usr/bin/python3 " + env.scripts() + "/token_endpoint.py " +
                          shell_quote("{\"access_token\":\"" + fresh + "\",\"expires_in\":3600}") + " " +
                          shell_quote(log.string());
    // The endpoint script prints its port on the first line, then logs each request it serves to
    // the log file.
    FILE* endpoint = popen(command.c_str(), "r");
    char port[32] = {};
    ASSERT_TRUE(endpoint && std::fgets(port, sizeof port, endpoint));
    ::setenv("VARO_MAIL_GOOGLE_TOKEN_URL", ("http://127.0.0.1:" + std::string(port, std::strlen(port) - 1) + "/token").c_str(), 1);
    ::setenv("VARO_MAIL_GOOGLE_CLIENT_ID", "test-client", 1);

    StoredConfig account = account_for(user);
    account.auth = AuthMethod::OAuth;
    account.password.clear();
    auto events = run_request(Connect(account));
    // The endpoint is closed once the connect is done; any later refresh would find no endpoint.
    pclose(endpoint);
    ASSERT_EQ(events.size(), 3u) << (std::holds_alternative<event::Failed>(events[0]) ? std::get<event::Failed>(events[0]).message : "");
    EXPECT_TRUE(std::holds_alternative<event::Connected>(events[0]));

    std::ifstream sent(log);
    std::string line;
    std::getline(sent, line);
    // The log's first line is the refresh request: its path and its form fields in order.
    auto request = nlohmann::json::parse(line);
    EXPECT_EQ(request["path"], "/token");
    EXPECT_EQ(request["form"], nlohmann::json::parse(R"([["grant_type","refresh_token"],["client_id","test-client"],["refresh_token","the-refresh-token"]])"));
    auto vault = services::SecretVault::open();
    ASSERT_TRUE(vault.ok());
    auto saved = engine::tokens_from_json(*vault->get(user)->token);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->access_token, fresh);
    EXPECT_EQ(saved->refresh_token, "the-refresh-token");  // the answer carried none: the old one stays
    EXPECT_EQ(saved->expires_in, 3600u);

    // The saved token is now used as it is; a token the server does not know is refused.
    EXPECT_EQ(run_request(Connect(account)).size(), 3u);
    {
        auto v = services::SecretVault::open();
        // Issued now, so not expired and sent as it is; it has no refresh token, and the server
        // does not know it, so the login is refused.
        v->put(user, {"", engine::tokens_to_json({"revoked", "", 3600, engine::now_seconds()})});
        ASSERT_TRUE(v->try_save().ok());
    }
    EXPECT_EQ(failure_of(run_request(Connect(account)), "connect"), "authentication failed — check the username and password");
    ::unsetenv("VARO_MAIL_GOOGLE_TOKEN_URL");
    ::unsetenv("VARO_MAIL_GOOGLE_CLIENT_ID");
    // The override and the temporary vault are removed only after every check above has passed.
    services::clear_root_override();
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace mail::e2e
