// Invocations run by the action framework against the real root widget: look-up, availability,
// argument checks, then the change or operation, with nothing changed by a refused one.
#include <gtest/gtest.h>

#include "app/mail_actions.h"
#include "app/mail_app.h"
#include "core/message_fixture.h"
#include "engine/replica_schema.h"
#include "platform/actionfw/action_root.h"
#include "platform/replica/document.h"

namespace mail::actions {
namespace {

using actionfw::InvokeOutcome;

// A whole mail app wired the way a running window is: shared state with one account, an in-memory
// replica document, a registry of mail actions and a host over it. Invocations and frames go
// through this struct so each test sees the resource and accessibility trees the app publishes.
struct Window {
    std::shared_ptr<MailState> state =
        std::make_shared<MailState>(std::vector{testing::account("me@mail.test")}, 0, 1'000'000);
    persist::Document doc = persist::open_in_memory();
    actionfw::ActionRegistry registry;
    std::unique_ptr<actionfw::ActionHost> host;
    std::unique_ptr<app::MailApp> app;
    // Ids of the two fixture messages: one in the default folder and one placed in Trash.
    StableId unread, trashed;

    // Messages are added before the app is built, and actions are registered before the host that
    // takes the registry. The replica is attached before the first frame, so the resources exist
    // before any test invokes.
    Window() {
        unread = testing::add(state->mailbox, {.subject = "Coffee at 3?", .date = 30});
        trashed = testing::add(state->mailbox, {.subject = "Gone", .date = 3, .folder = FolderRole::Trash});
        app::register_mail_actions(registry);
        host = std::make_unique<actionfw::ActionHost>(registry);
        app = std::make_unique<app::MailApp>(state, std::nullopt, StorageRoot::none());
        app->attach_replica({&doc, host.get(), std::nullopt});
        frame();
    }
    // One frame: sync, then layout at 1280x800 with scale 1, then apply. The resource tree and
    // accessibility tree reflect state only after this has run.
    void frame() {
        app->sync({});
        const ui::LayoutContext context{{1280, 800}, 1};
        app->build_layout(context);
        app->apply_layout({0, 0, 1280, 800}, context);
    }
    // Invokes through the framework as an external caller would, then runs a frame. The tree read
    // afterwards therefore already shows any change, and the returned outcome is the one from
    // before that frame.
    InvokeOutcome invoke(std::string address, std::string action, std::string args = "") {
        InvokeOutcome outcome = actionfw::invoke(*app, doc, *host, {"io.varo.mail", "Mail", ""},
                                                 {1, std::move(address), std::move(action), std::move(args)});
        frame();
        return outcome;
    }
    // The accessibility tree as JSON. A refused invocation must leave this string exactly as it
    // was.
    std::string tree() const { return ui::access_tree_json(app->accessibility()); }
    const MailMessage& message(const StableId& id) const { return *state->mailbox.find(id); }
};

// Builds the Failed outcome the framework returns, with its code and its exact message text.
InvokeOutcome failed(std::string code, std::string message) {
    return {InvokeOutcome::Kind::Failed, std::move(code), std::move(message)};
}

TEST(Invoke, RefusedInvocationsSayWhyAndChangeNothing) {
    Window w;
    const std::string message = "mail.message:" + w.unread.to_string();
    const std::string before = w.tree();
    struct Case {
        std::string address, action, args;
        InvokeOutcome expected;
    };
    // The cases follow the order the framework checks in: an unknown address, an unknown action
    // (naming the resource's actions, or "none"), availability, then the arguments. For "ids" the
    // rules are 1 to 256 items, each a string of 1 to 128 characters, with no unknown keys. An
    // action that takes no arguments refuses any key, and a non-object argument is refused
    // outright.
    const Case cases[] = {
        {"mail.nowhere", "open", "", failed("varo.unknown_resource", "no resource has the address \"mail.nowhere\"")},
        {"mail.accounts", "open", "", failed("varo.unknown_action", "mail.accounts has no action \"open\": it has none")},
        {"mail.folder:trash", "archive", "",
         failed("varo.unknown_action", "mail.folder:trash has no action \"archive\"; its actions: open")},
        {"mail.mailbox", "refresh", "", failed("account_offline", "No connected mail account is available")},
        {"mail.mailbox", "archive-messages", "", failed("varo.invalid_arguments", "missing argument \"ids\" (Stable ids of loaded messages to archive together)")},
        {"mail.mailbox", "archive-messages", R"({"ids":[]})", failed("varo.invalid_arguments", "argument \"ids\" needs at least 1 item")},
        {"mail.mailbox", "archive-messages", R"({"ids":[""]})",
         failed("varo.invalid_arguments", "argument \"ids\" item 0 must be at least 1 character long")},
        {"mail.mailbox", "archive-messages", R"({"ids":")" + w.unread.to_string() + R"("})",
         failed("varo.invalid_arguments", "argument \"ids\" must be an array of strings")},
        {"mail.mailbox", "archive-messages", R"({"ids":[1]})",
         failed("varo.invalid_arguments", "argument \"ids\" must be an array of strings")},
        {"mail.mailbox", "archive-messages", R"({"ids":[")" + std::string(129, 'a') + R"("]})",
         failed("varo.invalid_arguments", "argument \"ids\" item 0 must be at most 128 characters long")},
        {"mail.mailbox", "archive-messages", R"({"ids":["a"],"folder":"x"})",
         failed("varo.invalid_arguments", "unknown argument \"folder\"; this action takes ids")},
        {message, "archive", R"({"now":true})", failed("varo.invalid_arguments", "unknown argument \"now\": this action takes none")},
        {message, "archive", R"([1,2])", failed("varo.invalid_arguments", "arguments must be a JSON object of named values")},
        {message, "add-label", R"({"value":["x"]})", failed("varo.invalid_arguments", "argument \"value\" must be a string")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " " + c.action + " " + c.args);
        EXPECT_EQ(w.invoke(c.address, c.action, c.args), c.expected);
    }
    // Builds 257 valid one-character ids, one more than the limit, so the count bound is the only
    // reason for the refusal.
    std::string ids = R"({"ids":[)";
    for (int i = 0; i < 257; ++i) ids += std::string(i ? "," : "") + "\"x\"";
    ids += "]}";
    EXPECT_EQ(w.invoke("mail.mailbox", "archive-messages", ids),
              failed("varo.invalid_arguments", "argument \"ids\" takes at most 256 items"));
    // Truncated JSON. Only the prefix of the message is checked, because the parser's detail
    // follows it.
    auto bad_json = w.invoke("mail.mailbox", "archive-messages", "{\"ids\":");
    EXPECT_EQ(bad_json.code, "varo.invalid_arguments");
    EXPECT_TRUE(bad_json.message.starts_with("arguments are not valid JSON")) << bad_json.message;
    // After every refusal the accessibility tree is unchanged and the message is still in the
    // Inbox.
    EXPECT_EQ(w.tree(), before);
    EXPECT_EQ(w.message(w.unread).folder, FolderRole::Inbox);
}

TEST(Invoke, ActionsChangeTheMailboxAsTheirButtonsDo) {
    Window w;
    const std::string unread = w.unread.to_string();
    const std::string before = w.tree();
    // A successful outcome carries no code and no message.
    const InvokeOutcome done{InvokeOutcome::Kind::Done, {}, {}};

    // Opening a message through the framework marks it read, as opening it in the list does.
    EXPECT_EQ(w.invoke("mail.message:" + unread, "open"), done);
    EXPECT_TRUE(w.message(w.unread).seen);
    EXPECT_EQ(w.invoke("mail.message:" + unread, "star"), done);
    EXPECT_TRUE(w.message(w.unread).flagged);
    // Labels reach the message through the document.
    EXPECT_EQ(w.invoke("mail.message:" + unread, "add-label", R"({"value":" work "})"), done);
    // The label value is trimmed, so " work " is stored as "work".
    EXPECT_EQ(w.message(w.unread).labels, std::vector<std::string>{"work"});
    EXPECT_EQ(w.invoke("mail.mailbox", "archive-messages", R"({"ids":[")" + unread + R"("]})"), done);
    EXPECT_EQ(w.message(w.unread).folder, FolderRole::Archive);
    // After open, star, label and archive, the published tree must differ from the one taken
    // before.
    EXPECT_NE(w.tree(), before);
    // The tree follows: the archived message's star action now unstars.
    auto resource = w.app->resource_at("mail.message:" + unread);
    ASSERT_TRUE(resource.has_value());
    // A starred message's label is prefixed with U+2605, a black star.
    EXPECT_EQ(resource->label, "\u2605 Coffee at 3?");
    EXPECT_EQ(resource->action("star")->title, "Unstar");

    // Opening a folder resource switches the shown folder in the state.
    EXPECT_EQ(w.invoke("mail.folder:trash", "open"), done);
    EXPECT_EQ(w.state->folder, FolderRole::Trash);
    // Purging is refused because that message is now in Archive, and the refusal comes back as
    // varo.action_failed with the action's own text.
    EXPECT_EQ(w.invoke("mail.mailbox", "purge-trashed-messages", R"({"ids":[")" + unread + R"("]})"),
              failed("varo.action_failed", "every message must still be present in Trash before permanent deletion"));
    // Deleting the message that was already in Trash removes it from the mailbox altogether.
    EXPECT_EQ(w.invoke("mail.message:" + w.trashed.to_string(), "delete"), done);
    EXPECT_FALSE(w.state->mailbox.contains(w.trashed));

    // The folder name is trimmed and stored in the document. The frame run by invoke then
    // publishes a resource for its new id.
    EXPECT_EQ(w.invoke("mail.mailbox", "new-folder", R"({"value":" Receipts "})"), done);
    const auto folders = engine::list_user_folders(w.doc);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "Receipts");
    EXPECT_TRUE(w.app->resource_at("mail.folder:" + folders[0].id).has_value());
}

// The stored draft opens in the composer for review, as "Continue editing" promises.
TEST(Invoke, ContinueEditingOpensTheStoredDraftInTheComposer) {
    Window w;
    DraftData draft;
    draft.to = "ann@mail.test";
    draft.subject = "Plan for Friday";
    draft.body = "Bring the maps.";
    // The draft is stored through the document directly rather than by an invocation. The frame
    // then lets the resource tree pick it up.
    ASSERT_TRUE(app::issue_action(w.doc, *w.host, MailAction::SaveDraft{draft}));
    w.frame();
    // The drafts folder is opened first, and the current draft resource is then invoked from it.
    ASSERT_EQ(w.invoke("mail.folder:drafts", "open").kind, InvokeOutcome::Kind::Done);
    EXPECT_EQ(w.invoke("mail.draft:current", "open").kind, InvokeOutcome::Kind::Done);
    ASSERT_TRUE(w.app->composer().shown());
    EXPECT_EQ(w.app->composer().compose().subject.text(), "Plan for Friday");
    EXPECT_EQ(w.app->composer().compose().to.text(), "ann@mail.test");
}

}  // namespace
}  // namespace mail::actions
