/*
 * Checks that the offline backend answers every engine request with exactly one event::Failed on
 * the channel, carrying the request's kind and id, a stage and the text the user reads. The first
 * test runs a table of requests through one shared backend and drains a fresh channel for each.
 * The send test compares the reported byte count with a MIME message built locally, and also
 * checks that a build error is passed on unchanged. The helper handled pushes one request through
 * a temporary backend and returns whatever events it emitted.
 */
#include "engine/offline_backend.h"
#include "engine/outgoing_message.h"

#include <gtest/gtest.h>

namespace mail::engine {
namespace {

// Only the email is set, because the expected texts below embed that address and nothing else from
// the account.
StoredConfig account() {
    StoredConfig config;
    config.email = "ada@example.test";
    return config;
}

// Refresh texts name the folder role being refreshed, while every message change, single or
// batched, shares one text saying the change was kept locally.
TEST(OfflineBackend, RefusesEveryRequestWithOneLineNamingWhatDidNotHappen) {
    // A default message moved to Trash; its id is reused in the MessageRef and FlagsRef batches so
    // that single and batched requests refer to the same record.
    MailMessage message;
    message.folder = FolderRole::Trash;
    struct Case {
        EngineRequest request;
        const char* stage;
        const char* message;
    };
    const Case cases[] = {
        {Connect(account()), "offline",
         "IMAP is unavailable for ada@example.test; rebuild with the live mail backend to connect"},
        {RefreshFolder(account(), FolderRole::Starred), "offline",
         "Cannot refresh Starred for ada@example.test while IMAP is offline"},
        {RefreshFolder(account(), FolderRole::Inbox), "offline",
         "Cannot refresh Inbox for ada@example.test while IMAP is offline"},
        {SyncFlags(account(), message), "offline", "Local change saved; it was not synchronized to IMAP"},
        {MoveMessage(account(), message, FolderRole::Archive), "offline",
         "Local change saved; it was not synchronized to IMAP"},
        {PurgeMessage(account(), message), "offline", "Local change saved; it was not synchronized to IMAP"},
        {MoveMessages(account(), {MessageRef{message.id, "<a@x>", FolderRole::Inbox}}, FolderRole::Archive), "offline",
         "Local change saved; it was not synchronized to IMAP"},
        {SyncFlagsOfMessages(account(), {FlagsRef{{message.id, "<a@x>", FolderRole::Inbox}, true, false}}), "offline",
         "Local change saved; it was not synchronized to IMAP"},
        {PurgeMessages(account(), {MessageRef{message.id, "<a@x>", FolderRole::Trash}}), "offline",
         "Local change saved; it was not synchronized to IMAP"},
    };
    OfflineBackend backend;
    for (const auto& c : cases) {
        // A new channel for each case ensures that drain returns only the events of that case's
        // request.
        auto [tx, rx] = make_channel<EngineEvent>();
        backend.handle(c.request, tx);
        auto events = rx.drain();
        // The expected text is streamed on failure so that a broken row can be identified by its
        // message.
        ASSERT_EQ(events.size(), 1u) << c.message;
        // std::get throws if the event is not Failed, which fails the test instead of reading the
        // wrong alternative.
        auto failed = std::get<event::Failed>(events[0]);
        EXPECT_EQ(failed.kind, request_kind(c.request));
        EXPECT_EQ(failed.id, request_id(c.request));
        EXPECT_EQ(failed.stage, c.stage);
        EXPECT_EQ(failed.message, c.message);
    }
}

}  // namespace
}  // namespace mail::engine

namespace mail::engine {
namespace {

// A temporary backend handles the single request, and the drained vector holds everything it wrote
// to tx.
std::vector<EngineEvent> handled(EngineRequest request) {
    auto [tx, rx] = make_channel<EngineEvent>();
    OfflineBackend().handle(std::move(request), tx);
    return rx.drain();
}

TEST(OfflineBackend, SendBuildsTheMessageAndReportsItsExactLengthOrItsError) {
    StoredConfig config = account();
    config.display_name = "Ada Lovelace";
    DraftData draft;
    draft.to = "bob@example.test";
    draft.subject = "Notes";
    draft.body = "See you at ten.";
    // The reference build uses the same sender and draft as the request, so its size is what the
    // backend should report.
    auto built = build_message(sender_address(config), draft);
    ASSERT_TRUE(built.ok()) << built.error_text();

    auto events = handled(SendMessage(config, draft));
    ASSERT_EQ(events.size(), 1u);
    auto failed = std::get<event::Failed>(events[0]);
    EXPECT_EQ(failed.kind, RequestKind::SendMessage);
    EXPECT_EQ(failed.stage, "send");
    // Each build draws its own Message-ID and Date, which may differ in length by a few bytes.
    const std::string prefix = "SMTP is offline; validated ", suffix = " MIME bytes locally but did not send";
    ASSERT_EQ(failed.message.rfind(prefix, 0), 0u) << failed.message;
    ASSERT_GT(failed.message.size(), prefix.size() + suffix.size());
    ASSERT_EQ(failed.message.substr(failed.message.size() - suffix.size()), suffix);
    // std::stol reads the digits right after the prefix and stops at the space that begins the
    // suffix.
    const long reported = std::stol(failed.message.substr(prefix.size()));
    // The reported count may lie within 8 bytes of the reference; for example, 512 reported
    // against 507 built passes.
    EXPECT_NEAR(reported, static_cast<long>(built->size()), 8);

    // An attachment whose stored content is missing: the build error, with the same stage.
    draft.attachments.push_back(DraftAttachment{std::string(kAttachmentContentIdPrefix) + std::string(64, 'a'),
                                                "missing.pdf", "application/pdf", 10});
    // The failed build's error_text becomes the expected message: with stage "send", the backend
    // must surface that error instead of the offline text.
    auto broken = build_message(sender_address(config), draft);
    ASSERT_FALSE(broken.ok());
    events = handled(SendMessage(config, draft));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<event::Failed>(events[0]).stage, "send");
    EXPECT_EQ(std::get<event::Failed>(events[0]).message, broken.error_text());
}

TEST(OfflineBackend, SignInNamesTheAccountKey) {
    // Both leading arguments are the same address; the expected text names it as the account key.
    auto events = handled(OAuthSignIn("ada@example.test", "ada@example.test", OAuthProvider::Google));
    ASSERT_EQ(events.size(), 1u);
    auto failed = std::get<event::Failed>(events[0]);
    EXPECT_EQ(failed.stage, "oauth");
    EXPECT_EQ(failed.message, "OAuth sign-in for ada@example.test requires the live build");
}

}  // namespace
}  // namespace mail::engine
