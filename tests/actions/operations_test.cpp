// The operations the action framework hands the application: their JSON form, the answers of
// the view, portal and mutable paths, and the refresh and save that finish later.
#include "actions/mail_operations.h"

#include <gtest/gtest.h>

#include "compose/invitation.h"
#include "core/mail_operation.h"
#include "core/mail_state.h"
#include "core/message_fixture.h"
#include "engine/mail_reducer.h"
#include "engine/replica_schema.h"
#include "platform/replica/document.h"

namespace mail::actions {
namespace {

using actionfw::ActionKind;
using actionfw::OperationAnswer;
using actionfw::OperationResult;

// Variants without fields are written as a bare string and those with fields as an object with one
// key. Each case checks the written text, the encoding under the "mail.operation" tag, and that
// reading the text back gives an equal operation.
TEST(MailOperationJson, EveryVariantHasItsExternallyTaggedForm) {
    struct Case {
        MailOperation operation;
        const char* json;
    };
    const Case cases[] = {
        {MailOperation::ComposeNew{}, R"("ComposeNew")"},
        {MailOperation::RefreshCurrentFolder{}, R"("RefreshCurrentFolder")"},
        {MailOperation::RevealFolder{"trash"}, R"({"RevealFolder":{"folder":"trash"}})"},
        {MailOperation::RevealAccount{"a@mail.test"}, R"({"RevealAccount":{"id":"a@mail.test"}})"},
        {MailOperation::RevealMessage{"x"}, R"({"RevealMessage":{"id":"x"}})"},
        {MailOperation::InspectMessage{"x"}, R"({"InspectMessage":{"id":"x"}})"},
        {MailOperation::Reply{"x"}, R"({"Reply":{"id":"x"}})"},
        {MailOperation::ReplyAll{"x"}, R"({"ReplyAll":{"id":"x"}})"},
        {MailOperation::Forward{"x"}, R"({"Forward":{"id":"x"}})"},
        {MailOperation::RevealDraft{}, R"("RevealDraft")"},
        {MailOperation::SaveAttachment{"x", 18446744073709551615ull},
         R"({"SaveAttachment":{"message_id":"x","index":18446744073709551615}})"},
        {MailOperation::PrepareCalendarInvitation{"t", "s", "b", "c"},
         R"({"PrepareCalendarInvitation":{"to":"t","subject":"s","body":"b","calendar_ics":"c"}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_mail_operation_json(c.operation), c.json);
        EXPECT_EQ(encode_mail_operation(c.operation), (EncodedAction{"mail.operation", c.json}));
        auto read = read_mail_operation_json(c.json);
        ASSERT_TRUE(read.ok()) << c.json << ": " << read.error_text();
        EXPECT_EQ(*read, c.operation) << c.json;
    }
}

// Every case must fail, and its error text must contain the fragment. An empty fragment only asks
// for the failure, and is used where the exact parser wording is left open.
TEST(MailOperationJson, MalformedPayloadsAreRefusedWithTheReason) {
    struct Case {
        const char* json;
        const char* error;  // a part of the error text
    };
    const Case cases[] = {
        {R"("Archive")", "unknown MailOperation variant"},
        {R"({"Undo":{}})", "unknown MailOperation variant"},
        {R"("Reply")", "needs its fields"},
        {R"({"ComposeNew":{}})", "has no fields"},
        {R"({"Reply":{}})", "missing field \"id\""},
        {R"({"Reply":{"id":7}})", "\"id\" is not a string"},
        {R"({"SaveAttachment":{"message_id":"x","index":-1}})", "unsigned"},
        {R"({"SaveAttachment":{"message_id":"x","index":1.5}})", "unsigned"},
        {R"({"SaveAttachment":{"message_id":"x"}})", "missing field \"index\""},
        {R"({"PrepareCalendarInvitation":{"to":"t","subject":"s","body":"b"}})", "calendar_ics"},
        {R"({"Reply":{"id":"x"},"Forward":{"id":"x"}})", "exactly one key"},
        {R"({"Reply":{"id":"x","id":"y"}})", ""},
        {R"([])", "string or an object"},
        {R"({"Reply":)", ""},
    };
    for (const Case& c : cases) {
        auto read = read_mail_operation_json(c.json);
        ASSERT_FALSE(read.ok()) << c.json;
        EXPECT_NE(read.error_text().find(c.error), std::string::npos) << c.json << ": " << read.error_text();
    }
}

// The application as the operations see it, over a real state.
class FakeHost : public OperationHost {
public:
    // Real state that the operations read and change. Its queued pane commands are collected by
    // carry_out_commands.
    MailState state;
    // Pane commands drained from the state, in order. Tests count them by type with carried_of.
    std::vector<PaneCommand> carried;
    bool engine = false;
    bool is_busy = false;
    std::optional<RequestId> refresh_sends;  // what a refresh answers
    int refreshes = 0;
    std::vector<MailAction> issued;
    // Starts as an error, so opening the composer fails until a test resets this to a default,
    // successful Status.
    Status composer = make_error("the composer cannot open now");
    std::optional<DraftData> composed;
    // A default Status means the save starts. Tests set an error here to make the start fail.
    Status save_start;
    int cancels = 0;
    bool menu_closed = false;

    MailState& mail_state() override { return state; }
    // Moves every command the state has queued into carried, which empties the state's queue, so
    // each command is counted once.
    void carry_out_commands() override {
        for (PaneCommand& c : state.take_commands()) carried.push_back(std::move(c));
    }
    bool has_engine() const override { return engine; }
    bool busy() const override { return is_busy; }
    // Counts each call and answers with refresh_sends. An empty optional stands for a refresh that
    // sent no request.
    std::optional<RequestId> refresh_shown_folder() override {
        ++refreshes;
        return refresh_sends;
    }
    void close_context_menu() override { menu_closed = true; }
    void request_redraw() override {}
    // Records the action and then applies it through the engine reducer, so issued and the
    // document stay in step.
    Status issue(persist::Document& document, const MailAction& action) override {
        issued.push_back(action);
        return engine::apply_action(document, action);
    }
    Status open_composer(const DraftData& draft) override {
        composed = draft;
        return composer;
    }
    Status start_attachment_save(const StableId&, std::size_t) override { return save_start; }
    void cancel_attachment_save() override { ++cancels; }

    // Counts the carried commands that hold alternative C of the PaneCommand variant.
    template <typename C>
    std::size_t carried_of() const {
        std::size_t n = 0;
        for (const PaneCommand& c : carried) n += std::holds_alternative<C>(c);
        return n;
    }
};

class Operations : public ::testing::Test {
protected:
    // One account, with a mailbox built from its config, and two messages: "Plans" in the default
    // folder and "Old" placed in Trash.
    void SetUp() override {
        host.state.accounts = {testing::account("me@mail.test")};
        host.state.mailbox = Mailbox(host.state.accounts[0].config);
        unread = testing::add(host.state.mailbox, {"Plans", 10});
        trashed = testing::add(host.state.mailbox, {"Old", 5, FolderRole::Trash, "", "", true});
    }
    // Wraps an operation in the same encoded form the framework hands over.
    static EncodedAction op(const MailOperation& o) { return encode_mail_operation(o); }
    OperationAnswer view(const MailOperation& o) { return ops.perform_operation(ActionKind::View, op(o), doc); }
    OperationAnswer effect(const MailOperation& o) { return ops.perform_operation(ActionKind::Effect, op(o), doc); }
    // Starts an Effect operation on the portal path under the given invocation id. Its later
    // result is fetched with take_operation_result using the same id.
    OperationAnswer portal(const MailOperation& o, actionfw::InvocationId id = 1) {
        return ops.begin_portal_operation(id, ActionKind::Effect, op(o), doc);
    }
    // The mutable path, which is allowed to change message state, as opposed to the view path.
    OperationAnswer mutable_path(ActionKind kind, const MailOperation& o, actionfw::InvocationId id = 1) {
        return ops.perform_mutable_operation(id, kind, op(o), doc);
    }

    FakeHost host;
    // Declared after host, so host is already constructed when ops receives it.
    MailOperations ops{host};
    persist::Document doc = persist::open_in_memory();
    StableId unread, trashed;
};

TEST_F(Operations, RefusalsNameWhatIsWrong) {
    // A well-formed uuid that names no loaded message. It separates "not loaded" from "invalid
    // message id".
    const std::string missing = Uuid::random_v4().to_string();
    struct Case {
        const char* name;
        std::function<OperationAnswer()> perform;
        OperationAnswer expected;
    };
    // Each case checks one refusal. Opening a message is sent to the mutable path and saving to
    // the portal path. Folder names are matched exactly, so "Inbox" is refused while "trash" is
    // accepted later. A kind the path does not serve gives not_handled so that another handler can
    // take it. RevealDraft fails with the host's composer error.
    const Case cases[] = {
        {"open on the view path", [&] { return view(MailOperation::RevealMessage{unread.to_string()}); },
         OperationAnswer::failed("Open message must use the admitted mutable operation path")},
        {"inspect, not a uuid", [&] { return view(MailOperation::InspectMessage{"nope"}); },
         OperationAnswer::failed("invalid message id")},
        {"inspect, not loaded", [&] { return view(MailOperation::InspectMessage{missing}); },
         OperationAnswer::failed("message is no longer loaded")},
        {"reply, not a uuid", [&] { return view(MailOperation::Reply{"x"}); }, OperationAnswer::failed("invalid message id")},
        {"forward, not loaded", [&] { return view(MailOperation::Forward{missing}); },
         OperationAnswer::failed("message is no longer loaded")},
        {"folder in capitals", [&] { return view(MailOperation::RevealFolder{"Inbox"}); },
         OperationAnswer::failed("folder no longer exists")},
        {"unknown account", [&] { return view(MailOperation::RevealAccount{"other@mail.test"}); },
         OperationAnswer::failed("account no longer exists")},
        {"refresh on the view path without an engine", [&] { return effect(MailOperation::RefreshCurrentFolder{}); },
         OperationAnswer::failed("no connected mail account is available")},
        {"save on the view path", [&] { return effect(MailOperation::SaveAttachment{unread.to_string(), 0}); },
         OperationAnswer::failed("Save attachment must use the admitted portal operation path")},
        {"refresh asked as a view", [&] { return view(MailOperation::RefreshCurrentFolder{}); },
         OperationAnswer::not_handled()},
        {"compose asked as an effect", [&] { return effect(MailOperation::ComposeNew{}); }, OperationAnswer::not_handled()},
        {"continue editing when the composer cannot open", [&] { return view(MailOperation::RevealDraft{}); },
         OperationAnswer::failed("the composer cannot open now")},
        {"portal save, not a uuid", [&] { return portal(MailOperation::SaveAttachment{"x", 0}); },
         OperationAnswer::failed("invalid message id")},
        {"portal refresh that sends nothing", [&] { return portal(MailOperation::RefreshCurrentFolder{}); },
         OperationAnswer::failed("mail refresh could not be queued")},
        {"portal, a view kind", [&] { return ops.begin_portal_operation(1, ActionKind::View, op(MailOperation::ComposeNew{}), doc); },
         OperationAnswer::not_handled()},
        {"mutable open, not a uuid", [&] { return mutable_path(ActionKind::View, MailOperation::RevealMessage{"x"}); },
         OperationAnswer::failed("invalid message id")},
        {"mutable open, not loaded", [&] { return mutable_path(ActionKind::View, MailOperation::RevealMessage{missing}); },
         OperationAnswer::failed("message is no longer loaded")},
    };
    // After all the refusals, nothing has been issued to the document and the message is still
    // unread.
    for (const Case& c : cases) EXPECT_EQ(c.perform(), c.expected) << c.name;
    EXPECT_TRUE(host.issued.empty());
    EXPECT_FALSE(host.state.mailbox.find(unread)->seen);
}

TEST_F(Operations, OnlyMailOperationsAreHandledAndBadPayloadsFailWithTheDecoderText) {
    // A MailAction rather than a MailOperation. All three entry points answer not_handled and
    // leave it to whatever handles that tag.
    const EncodedAction action = encode_mail_action(MailAction::DiscardDraft{});
    EXPECT_EQ(ops.perform_operation(ActionKind::View, action, doc), OperationAnswer::not_handled());
    EXPECT_EQ(ops.begin_portal_operation(1, ActionKind::Effect, action, doc), OperationAnswer::not_handled());
    EXPECT_EQ(ops.perform_mutable_operation(1, ActionKind::Effect, action, doc), OperationAnswer::not_handled());
    // The tag is right but the payload is wrong. Both kinds fail with exactly the decoder's error
    // text.
    const EncodedAction bad{"mail.operation", R"({"Reply":{"id":3}})"};
    for (ActionKind kind : {ActionKind::View, ActionKind::Effect}) {
        const OperationAnswer answer = ops.perform_operation(kind, bad, doc);
        EXPECT_EQ(answer.kind, OperationAnswer::Kind::Failed);
        EXPECT_EQ(answer.text, "\"id\" is not a string");
    }
}

TEST_F(Operations, ViewOperationsNavigateAndQueueWhatTheButtonsQueue) {
    // Inspecting previews the message without marking it read, and says so in the status.
    EXPECT_EQ(view(MailOperation::InspectMessage{unread.to_string()}), OperationAnswer::done());
    EXPECT_FALSE(host.state.mailbox.find(unread)->seen);
    EXPECT_EQ(host.state.previewing, unread);
    EXPECT_EQ(host.state.status, "Previewing without changing this message\u2019s read state");

    EXPECT_EQ(view(MailOperation::RevealFolder{"trash"}), OperationAnswer::done());
    EXPECT_EQ(host.state.folder, FolderRole::Trash);
    // Revealing the account puts the folder back to Inbox after the switch to Trash.
    EXPECT_EQ(view(MailOperation::RevealAccount{"me@mail.test"}), OperationAnswer::done());
    EXPECT_EQ(host.state.folder, FolderRole::Inbox);

    // Compose, reply, reply-all and forward each queue exactly one pane command of their own type
    // and issue nothing to the document.
    EXPECT_EQ(view(MailOperation::ComposeNew{}), OperationAnswer::done());
    EXPECT_EQ(view(MailOperation::Reply{unread.to_string()}), OperationAnswer::done());
    EXPECT_EQ(view(MailOperation::ReplyAll{unread.to_string()}), OperationAnswer::done());
    EXPECT_EQ(view(MailOperation::Forward{unread.to_string()}), OperationAnswer::done());
    EXPECT_EQ(host.carried_of<command::Compose>(), 1u);
    EXPECT_EQ(host.carried_of<command::Reply>(), 1u);
    EXPECT_EQ(host.carried_of<command::ReplyAll>(), 1u);
    EXPECT_EQ(host.carried_of<command::Forward>(), 1u);
    EXPECT_TRUE(host.issued.empty());

    // Continue editing loads the stored draft into the composer, once there is one.
    host.composer = {};
    DraftData draft;
    draft.subject = "Plans";
    // The draft is stored through the reducer directly, so RevealDraft has something to load.
    ASSERT_TRUE(engine::apply_action(doc, MailAction::SaveDraft{draft}).ok());
    EXPECT_EQ(view(MailOperation::RevealDraft{}), OperationAnswer::done());
    ASSERT_TRUE(host.composed.has_value());
    EXPECT_EQ(host.composed->subject, "Plans");
    // Continuing a draft also closes the context menu.
    EXPECT_TRUE(host.menu_closed);
}

TEST_F(Operations, OpeningOnTheMutablePathMarksTheMessageRead) {
    // Opening on the mutable path marks the message read and selects it, rather than only
    // previewing it.
    EXPECT_EQ(mutable_path(ActionKind::View, MailOperation::RevealMessage{unread.to_string()}), OperationAnswer::done());
    EXPECT_TRUE(host.state.mailbox.find(unread)->seen);
    EXPECT_EQ(host.state.selected, unread);
    // The read mark went to the server as the reading pane's does.
    EXPECT_EQ(host.carried_of<command::Engine>(), 1u);
    // Views the mutable path does not take are left for the view path.
    EXPECT_EQ(mutable_path(ActionKind::View, MailOperation::ComposeNew{}), OperationAnswer::not_handled());
}

TEST_F(Operations, ViewPathRefreshWithAnEngineIsDoneEvenWhenNothingIsSent) {
    host.engine = true;
    // With an engine, a refresh on the view path is done even though refresh_sends is empty. It is
    // counted once and leaves no portal refresh running.
    EXPECT_EQ(effect(MailOperation::RefreshCurrentFolder{}), OperationAnswer::done());
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_FALSE(ops.refresh_running());
}

TEST_F(Operations, APortalRefreshRunsAloneAndHandsOutItsEndOnce) {
    host.engine = true;
    const RequestId request = Uuid::random_v4();
    host.refresh_sends = request;
    // A portal refresh whose request was sent answers pending under invocation 7 and stays running
    // until its request is answered.
    EXPECT_EQ(portal(MailOperation::RefreshCurrentFolder{}, 7), OperationAnswer::pending());
    EXPECT_TRUE(ops.refresh_running());
    // Only one portal refresh runs at a time, so invocation 8 is refused while 7 runs.
    EXPECT_EQ(portal(MailOperation::RefreshCurrentFolder{}, 8), OperationAnswer::failed("a mail operation is already running"));
    // Nothing can be taken before the request has been answered.
    EXPECT_EQ(ops.take_operation_result(7, false), std::nullopt);
    // Answers to other requests, and answers that end nothing, leave it running.
    ops.request_answered(Uuid::random_v4(), true, false, std::nullopt);
    // An answer for the right request, but with both flags false, ends nothing.
    ops.request_answered(request, false, false, std::nullopt);
    EXPECT_EQ(ops.take_operation_result(7, false), std::nullopt);

    ops.request_answered(request, true, false, "Synced 3 messages");
    // Taking with another invocation id gets nothing and leaves the result of 7 in place.
    EXPECT_EQ(ops.take_operation_result(8, false), std::nullopt);
    EXPECT_EQ(ops.take_operation_result(7, false), (OperationResult{OperationResult::Kind::Succeeded, {}, {}}));
    EXPECT_FALSE(ops.refresh_running());
    // A result is handed out once, and a second take gets nothing.
    EXPECT_EQ(ops.take_operation_result(7, false), std::nullopt);

    // A failed refresh ends with its code and the status text.
    EXPECT_EQ(portal(MailOperation::RefreshCurrentFolder{}, 9), OperationAnswer::pending());
    ops.request_answered(request, false, true, "fetch: connection reset");
    EXPECT_EQ(ops.take_operation_result(9, false),
              (OperationResult{OperationResult::Kind::Failed, "mail.refresh_failed", "fetch: connection reset"}));
}

TEST_F(Operations, APortalOperationWaitsForOutstandingRequests) {
    host.engine = true;
    host.is_busy = true;
    host.refresh_sends = Uuid::random_v4();
    // While the host is busy, the portal refuses before asking for a refresh, so refreshes stays
    // 0.
    EXPECT_EQ(portal(MailOperation::RefreshCurrentFolder{}), OperationAnswer::failed("a mail operation is already running"));
    EXPECT_EQ(host.refreshes, 0);
    // Effect operations the portal does not start itself are performed as on the view path.
    host.is_busy = false;
    // On the mutable path ComposeNew as an Effect is not handled, leaving it to the view path.
    EXPECT_EQ(mutable_path(ActionKind::Effect, MailOperation::ComposeNew{}), OperationAnswer::not_handled());
}

TEST_F(Operations, AnAttachmentSaveIsPendingUntilItEndsOrIsCancelled) {
    host.save_start = make_error("another attachment is being saved");
    // A failed start passes the host's error through and leaves no save pending.
    EXPECT_EQ(portal(MailOperation::SaveAttachment{unread.to_string(), 0}, 3),
              OperationAnswer::failed("another attachment is being saved"));
    EXPECT_FALSE(ops.save_pending());

    host.save_start = {};
    EXPECT_EQ(portal(MailOperation::SaveAttachment{unread.to_string(), 0}, 3), OperationAnswer::pending());
    // Invocation 4 has nothing pending, so even a cancelling take returns nothing and cancels
    // nothing.
    EXPECT_EQ(ops.take_operation_result(4, true), std::nullopt);
    // A take without the cancel flag, while the save is still running, gives nothing.
    EXPECT_EQ(ops.take_operation_result(3, false), std::nullopt);
    // A take with the flag set while the save runs cancels it through the host and hands out a
    // Cancelled result once.
    EXPECT_EQ(ops.take_operation_result(3, true),
              (OperationResult{OperationResult::Kind::Cancelled, {}, "attachment save cancelled"}));
    EXPECT_EQ(host.cancels, 1);
    EXPECT_EQ(ops.take_operation_result(3, true), std::nullopt);

    EXPECT_EQ(portal(MailOperation::SaveAttachment{unread.to_string(), 0}, 5), OperationAnswer::pending());
    // A finished save's result is handed over as it is. Taking it with the flag set does not call
    // cancel, and cancels stays 1.
    ops.save_finished({OperationResult::Kind::Failed, "mail.save_failed", "disk full"});
    EXPECT_EQ(ops.take_operation_result(5, true), (OperationResult{OperationResult::Kind::Failed, "mail.save_failed", "disk full"}));
    EXPECT_EQ(host.cancels, 1);
}

// A minimal METHOD:REQUEST VCALENDAR with CRLF line ends, which is_bounded_invitation accepts.
constexpr const char* kInvite =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@mail.test\r\n"
    "DTSTAMP:20260101T000000Z\r\nDTSTART:20260102T100000Z\r\nDTEND:20260102T103000Z\r\nSUMMARY:Sync\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

TEST_F(Operations, AnInvitationIsCheckedThenStoredAsTheDraft) {
    ASSERT_TRUE(is_bounded_invitation(kInvite));
    struct Case {
        std::string to, subject, body, ics;
        const char* error;
    };
    // Recipient: needs "@" and refuses control characters, including the two-byte UTF-8 form of
    // U+0080, and overlong values such as 8194 characters. Subject: must not be blank or 999
    // characters long and must not hold a tab, though a trailing newline is trimmed away before
    // the check. Body: refused when it holds a NUL or is 262145 bytes, one over 256 × 1024.
    // Calendar: an empty VCALENDAR is refused.
    const Case cases[] = {
        {"no-at-sign", "Sync", "", kInvite, "invitation recipient is invalid"},
        {"a@b\x01", "Sync", "", kInvite, "invitation recipient is invalid"},
        {"a\xc2\x80@b", "Sync", "", kInvite, "invitation recipient is invalid"},
        {std::string(8193, 'a') + "@", "Sync", "", kInvite, "invitation recipient is invalid"},
        {"a@b", "  ", "", kInvite, "invitation subject is invalid"},
        {"a@b", std::string(999, 's'), "", kInvite, "invitation subject is invalid"},
        {"a@b", "Sync\n", "", kInvite, ""},  // trimmed before the check
        {"a@b", "Sy\tnc", "", kInvite, "invitation subject is invalid"},
        {"a@b", "Sync", std::string("a\0b", 3), kInvite, "invitation message is too large or invalid"},
        {"a@b", "Sync", std::string(262145, 'b'), kInvite, "invitation message is too large or invalid"},
        {"a@b", "Sync", "", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
         "calendar invitation is not a bounded METHOD:REQUEST VCALENDAR"},
    };
    for (const Case& c : cases) {
        auto draft = compose::invitation_draft(c.to, c.subject, c.body, c.ics);
        // An accepted draft is shown as an empty error, so each case compares a single string.
        EXPECT_EQ(draft.ok() ? "" : draft.error_text(), c.error) << c.to << " / " << c.subject;
    }

    // Recipient and subject are trimmed when stored, while the body and the calendar text are kept
    // exactly. The draft is stored by one issued action and the status asks for review.
    const OperationAnswer answer =
        mutable_path(ActionKind::Effect, MailOperation::PrepareCalendarInvitation{" team@mail.test ", " Sync ", "Join us", kInvite});
    EXPECT_EQ(answer, OperationAnswer::done());
    ASSERT_EQ(host.issued.size(), 1u);
    const DraftData stored = engine::read_stored_draft(doc);
    EXPECT_EQ(stored.to, "team@mail.test");
    EXPECT_EQ(stored.subject, "Sync");
    EXPECT_EQ(stored.body, "Join us");
    EXPECT_EQ(stored.calendar_ics, std::optional<std::string>(kInvite));
    EXPECT_EQ(host.state.status, "Invitation prepared \u2014 review it before sending");

    // A refused invitation stores nothing.
    host.issued.clear();
    // A refused invitation issues nothing, so the stored draft is left alone.
    EXPECT_EQ(mutable_path(ActionKind::Effect, MailOperation::PrepareCalendarInvitation{"x", "Sync", "", kInvite}),
              OperationAnswer::failed("invitation recipient is invalid"));
    EXPECT_TRUE(host.issued.empty());
}

// perform_change applies each change to the state and queues one Engine request for every change
// that altered something. The state carries over from one case to the next, so order matters:
// starring again finds nothing to change and sends nothing.
TEST_F(Operations, ChangesToMessagesGoThroughTheStateSoTheServerHearsOfThem) {
    const std::string id = unread.to_string();
    const std::string old = trashed.to_string();
    const std::string missing = Uuid::random_v4().to_string();
    struct Case {
        const char* name;
        MailAction action;
        OperationAnswer expected;
        std::size_t server_requests;
    };
    const Case cases[] = {
        {"read", MailAction::SetRead{{id, missing}, true}, OperationAnswer::done(), 1},
        {"star", MailAction::SetStarred{{id}, true}, OperationAnswer::done(), 1},
        {"star again changes nothing", MailAction::SetStarred{{id}, true}, OperationAnswer::done(), 0},
        {"archive", MailAction::Move{{id, id}, "archive"}, OperationAnswer::done(), 1},
        {"nothing loaded", MailAction::SetRead{{missing, "x"}, false},
         OperationAnswer::failed("none of these messages is loaded"), 0},
        {"purge outside Trash", MailAction::Purge{{old, id}}, OperationAnswer::failed(std::string(engine::kPurgeRefusal)), 0},
        {"purge of a missing one", MailAction::Purge{{old, missing}},
         OperationAnswer::failed(std::string(engine::kPurgeRefusal)), 0},
        {"purge", MailAction::Purge{{old}}, OperationAnswer::done(), 1},
        {"labels stay with the document", MailAction::AddLabel{{id}, "x"}, OperationAnswer::not_handled(), 0},
        {"folders stay with the document", MailAction::CreateFolder{"f", "F"}, OperationAnswer::not_handled(), 0},
    };
    for (const Case& c : cases) {
        // Cleared per case, so each count belongs to that case alone.
        host.carried.clear();
        EXPECT_EQ(ops.perform_change(encode_mail_action(c.action), doc), c.expected) << c.name;
        EXPECT_EQ(host.carried_of<command::Engine>(), c.server_requests) << c.name;
    }
    const MailMessage* message = host.state.mailbox.find(unread);
    EXPECT_TRUE(message->seen);
    EXPECT_TRUE(message->flagged);
    EXPECT_EQ(message->folder, FolderRole::Archive);
    EXPECT_FALSE(host.state.mailbox.contains(trashed));
    // Each change was recorded before its request was queued.
    EXPECT_EQ(host.state.pending_actions.size(), 4u);
    // An unknown variant under the action tag fails, while an operation under its own tag is not a
    // change and is not handled.
    EXPECT_EQ(ops.perform_change(EncodedAction{"mail.action", "\"Undo\""}, doc).kind, OperationAnswer::Kind::Failed);
    EXPECT_EQ(ops.perform_change(encode_mail_operation(MailOperation::ComposeNew{}), doc), OperationAnswer::not_handled());
}

}  // namespace
}  // namespace mail::actions
