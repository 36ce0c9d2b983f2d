// The compose window over a window without an engine: where it is placed and how it moves and
// resizes, what opens it, what typed keys, presses and semantic actions do to it, its tree,
// the body's layout cache, and what Send and Save draft do without an engine.
#include "app/composer_layer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/mail_app.h"
#include "app/preferences.h"
#include "core/message_fixture.h"

namespace mail::app {
namespace {

using testing::Msg;

// Compares each coordinate with EXPECT_FLOAT_EQ rather than one rectangle equality, so a failure
// names the corner that differs and small float rounding from scaling still passes.
void expect_rect(ui::Rect got, ui::Rect want) {
    EXPECT_FLOAT_EQ(got.x0, want.x0);
    EXPECT_FLOAT_EQ(got.y0, want.y0);
    EXPECT_FLOAT_EQ(got.x1, want.x1);
    EXPECT_FLOAT_EQ(got.y1, want.y1);
}

// Covers three pure functions on a 1280×800 window: the starting rectangle for a scale and
// placement, the rectangle after a drag by one grip, and which grip a point falls on.
TEST(ComposerGeometry, PlacementClampAndDrag) {
    const ui::Rect wide{0, 0, 1280, 800};
    struct Place {
        const char* what;
        ui::Rect area;
        float scale;
        ComposerPlacement placement;
        ui::Rect want;
    };
    // Worked numbers: at scale 1 the window is 560×460, so centred it sits at ((1280−560)/2,
    // (800−460)/2) = (360, 170), and in the corner x1 = 1280−16 = 1264 and x0 = 1264−560 = 704. At
    // scale 2 the width doubles to 1120 (x0 = 80), while the height 920 is capped at 800−32 = 768,
    // from 16 to 784. In a 400-wide window the width stays at 380, centred at x0 = 10.
    const Place places[] = {
        {"centred at scale 1", wide, 1, ComposerPlacement::Centred, {360, 170, 920, 630}},
        {"in the corner, 16 from the top and right", wide, 1, ComposerPlacement::Corner, {704, 16, 1264, 476}},
        {"a scale below 1 counts as 1", wide, 0.5f, ComposerPlacement::Centred, {360, 170, 920, 630}},
        {"scale 2: 1120 wide, the height capped by the area less 32", wide, 2, ComposerPlacement::Centred, {80, 16, 1200, 784}},
        {"a narrow window keeps the minimum width", {0, 0, 400, 860}, 1, ComposerPlacement::Centred,
         {10, 200, 390, 660}},
        {"a window smaller than the minimum is filled", {0, 0, 300, 200}, 1, ComposerPlacement::Centred,
         {0, 0, 300, 200}},
    };
    // SCOPED_TRACE tags any failure inside the loop with the case's description, so a wrong row is
    // named in the output.
    for (const Place& c : places) {
        SCOPED_TRACE(c.what);
        expect_rect(composer_placement(c.area, c.scale, c.placement), c.want);
    }

    // The start is the 560×460 window at (300, 200). A drag that would make it narrower than 380
    // stops there: the right edge dragged −400 would leave 160 wide, so x1 becomes 300+380 = 680,
    // and the left edge dragged +400 stops at 860−380 = 480. A move keeps the size and is clamped
    // to the window, and the bottom edge stops at 800.
    const ui::Rect start{300, 200, 860, 660};
    struct Drag {
        const char* what;
        ComposerGrip grip;
        ui::Point delta;
        ui::Rect want;
    };
    const Drag drags[] = {
        {"moving", ComposerGrip::Move, {10, -20}, {310, 180, 870, 640}},
        {"moving past the edge stops at it", ComposerGrip::Move, {-900, -900}, {0, 0, 560, 460}},
        {"the right edge", ComposerGrip::Right, {40, 0}, {300, 200, 900, 660}},
        {"the right edge no narrower than 380", ComposerGrip::Right, {-400, 0}, {300, 200, 680, 660}},
        {"the left edge keeps the right one", ComposerGrip::Left, {400, 0}, {480, 200, 860, 660}},
        {"the bottom-left corner", ComposerGrip::BottomLeft, {-50, 30}, {250, 200, 860, 690}},
        {"the bottom no lower than the window", ComposerGrip::Bottom, {0, 500}, {300, 200, 860, 800}},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        expect_rect(drag_composer(start, d.grip, d.delta, wide), d.want);
    }

    // Hit points sit 2 pixels inside an edge of the start rectangle, at 858 and 658 against 860
    // and 660. The left edge counts as a grip at y = 400 but not at y = 210, near the top, where
    // the title band is.
    struct Grip {
        const char* what;
        ui::Point at;
        ComposerGrip want;
    };
    const Grip grips[] = {
        {"right edge", {858, 400}, ComposerGrip::Right},
        {"bottom-right corner", {858, 658}, ComposerGrip::BottomRight},
        {"left edge below the title band", {302, 400}, ComposerGrip::Left},
        {"left edge inside the title band is not a grip", {302, 210}, ComposerGrip::None},
        {"bottom-left corner", {302, 658}, ComposerGrip::BottomLeft},
        {"bottom edge", {500, 658}, ComposerGrip::Bottom},
        {"the middle", {500, 400}, ComposerGrip::None},
        {"outside", {100, 100}, ComposerGrip::None},
    };
    for (const Grip& g : grips) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(composer_grip(start, g.at), g.want);
    }
}

// A wide window without an engine; one Inbox message from a named sender.
struct Window {
    // One account and an empty mailbox. The constructor adds the message, then builds the app over
    // this shared state, so the test and the app see the same status, mailbox and queue.
    std::shared_ptr<MailState> state =
        std::make_shared<MailState>(std::vector{testing::account("me@mail.test")}, 0, 1'000'000);
    std::unique_ptr<MailApp> app;
    StableId message;

    // Lays out once before any event, because clicks and control rectangles depend on a layout
    // having been applied.
    Window() {
        MailMessage m = testing::make({.subject = "Coffee at 3?", .date = 30});
        m.from = MailAddress{.address = "aiko@tanaka.test", .name = "Aiko Tanaka"};
        m.body = "Shall we?\nsecond line";
        message = m.id;
        state->mailbox.insert(std::move(m));
        app = std::make_unique<MailApp>(state, std::nullopt, StorageRoot::none());
        layout();
    }
    // Builds and applies a layout for a 1280×800 window at scale 1. Every helper below calls it
    // after its events, so window_rect and control_rect reflect what the last event did.
    void layout() {
        const ui::LayoutContext context{{1280, 800}, 1};
        app->build_layout(context);
        app->apply_layout({0, 0, 1280, 800}, context);
    }
    ComposerLayer& composer() { return app->composer(); }
    compose::ComposeState& compose() { return composer().compose(); }
    // Commands are only queued by MailState. carry_out_commands is what makes them take effect,
    // for example showing the composer.
    void open(PaneCommand command) {
        state->queue_command(std::move(command));
        app->carry_out_commands();
        layout();
    }
    // Sends a key with no text, so it acts as navigation or a command (Tab, Enter, Escape, arrows)
    // rather than inserting characters.
    void key(std::string name, ui::Modifiers modifiers = {}) {
        ui::KeyPress k;
        k.key = std::move(name);
        k.modifiers = modifiers;
        app->handle_event(k);
        layout();
    }
    // Each character goes as its own key press carrying that character as text, so it is inserted
    // into whichever field has focus. The layout is redone once, after the whole string.
    void type(std::string_view text) {
        for (char c : text) {
            ui::KeyPress k;
            k.key = std::string(1, c);
            k.text = std::string(1, c);
            app->handle_event(k);
        }
        layout();
    }
    // Presses and releases at the centre of the composer's control with this number. If that
    // control has no rectangle in the current layout, the fatal assertion ends only this helper,
    // and the test is marked failed.
    void click(int control) {
        auto rect = composer().control_rect(control);
        ASSERT_TRUE(rect) << "control " << control;
        ui::PointerPress p;
        p.position = rect->center();
        app->handle_event(p);
        app->handle_event(ui::PointerRelease{p.position});
        layout();
    }
    // Prefixes the id with "mail.compose:" and returns whether the app accepted the action, which
    // is false, for example, once the composer is closed.
    bool act(std::string id, ui::SemanticKind kind = ui::SemanticKind::Activate, std::string value = {}) {
        const bool done = app->perform_semantic_action({"mail.compose:" + id, kind, std::move(value)});
        layout();
        return done;
    }
};

// A reply to a message that is not in the mailbox opens nothing. A reply to the loaded one fills
// "Re: " plus the subject and the sender as "Name <address>", and places the window centred, the
// same rectangle as the scale-1 row in the geometry cases.
TEST(ComposerWindow, CommandsOpenItAndTheTreeIsTheComposers) {
    Window w;
    EXPECT_FALSE(w.composer().shown());
    // A message that is not loaded opens nothing.
    w.open(command::Reply{Uuid::random_v4()});
    EXPECT_FALSE(w.composer().shown());
    w.open(command::Reply{w.message});
    ASSERT_TRUE(w.composer().shown());
    EXPECT_EQ(w.compose().subject.text(), "Re: Coffee at 3?");
    EXPECT_EQ(w.compose().to.text(), "Aiko Tanaka <aiko@tanaka.test>");
    expect_rect(w.composer().window_rect(), {360, 170, 920, 630});

    // While the composer is shown, the app's whole accessibility tree is the composer's. The Cc
    // field is absent from the expected keys because it is only added after cc-bcc.
    const ui::AccessNode tree = w.app->accessibility();
    EXPECT_EQ(tree.label, "Compose email");
    EXPECT_EQ(tree.description, "Email composer");
    std::vector<std::string> keys;
    for (const ui::AccessNode& child : tree.children) keys.push_back(child.key.value_or(""));
    const std::vector<std::string> want = {
        "mail.compose:to",        "mail.compose:subject",   "mail.compose:body",      "mail.compose:send",
        "mail.compose:discard",   "mail.compose:save",      "mail.compose:attach",    "mail.compose:cc-bcc",
        "mail.compose:format",    "mail.compose:bold",      "mail.compose:italic",    "mail.compose:underline",
        "mail.compose:heading-1", "mail.compose:heading-2", "mail.compose:bullet",    "mail.compose:numbered",
        "mail.compose:quote",     "mail.compose:link"};
    EXPECT_EQ(keys, want);
    // Every node sits inside the window.
    for (const ui::AccessNode& child : tree.children) {
        ASSERT_TRUE(child.bounds) << *child.key;
        EXPECT_TRUE(w.composer().window_rect().contains(child.bounds->center())) << *child.key;
    }
    // The quote toggle shows the caret's block (the quoted line); the body's value its text.
    EXPECT_EQ(tree.find_key("mail.compose:quote")->pressed, true);
    // The reply body begins with two empty lines for the caret, then the attribution with the
    // sender's name and the original body quoted with "> ".
    EXPECT_EQ(tree.find_key("mail.compose:body")->value, "\n\nOn Jan 1, 1970, 00:30, Aiko Tanaka wrote:\n> Shall we?");

    // Compose new replaces it, empty, with Cc/Bcc shown only when asked for.
    w.open(command::Compose{});
    EXPECT_EQ(w.compose().subject.text(), "");
    EXPECT_EQ(w.app->accessibility().find_key("mail.compose:cc"), nullptr);
    EXPECT_TRUE(w.act("cc-bcc"));
    EXPECT_NE(w.app->accessibility().find_key("mail.compose:cc"), nullptr);
    EXPECT_TRUE(w.act("discard"));
    EXPECT_FALSE(w.composer().shown());
    // Closed, its ids answer nothing and the main tree is back.
    EXPECT_FALSE(w.act("to", ui::SemanticKind::SetValue, "x@y.test"));
    EXPECT_NE(w.app->accessibility().label, "Compose email");
}

// Tab moves focus from To to Subject to the body, so typed text lands in each field in that order.
TEST(ComposerWindow, TypingPressesAndTheLinkPrompt) {
    Window w;
    w.open(command::Compose{});
    w.type("ann@mail.test");
    w.key("Tab");
    w.type("Plan");
    w.key("Tab");
    w.type("ab");
    EXPECT_EQ(w.compose().to.text(), "ann@mail.test");
    EXPECT_EQ(w.compose().subject.text(), "Plan");
    // Select "b" and make it bold with the toolbar's button.
    w.key("ArrowLeft", {.shift = true});
    w.click(14);
    EXPECT_EQ(w.compose().editor.html(), "<p>a<b>b</b></p>");
    EXPECT_EQ(w.app->accessibility().find_key("mail.compose:bold")->pressed, true);
    // A click in the body's empty space below the text puts the caret back in the text.
    w.click(13);
    EXPECT_TRUE(w.compose().editor.focused());
    // The link prompt: the 🔗 button opens it, typing goes into it, Enter links the typed address.
    w.key("End");
    // Clicks with the caret at the end of the text. The typed "x.test" comes out as an https link,
    // so a bare address gets a scheme.
    w.click(22);
    ASSERT_TRUE(w.compose().link_prompt_open);
    ASSERT_TRUE(w.composer().control_rect(24));
    w.type("x.test");
    w.key("Enter");
    EXPECT_FALSE(w.compose().link_prompt_open);
    EXPECT_NE(w.compose().editor.html().find("<a href=\"https://x.test\">"), std::string::npos);
    // The format switch leaves the toolbar out; Escape closes the composer.
    w.click(8);
    EXPECT_TRUE(w.compose().plain_text_mode);
    // In plain-text mode control 14 has no rectangle: the formatting toolbar is not laid out at
    // all.
    EXPECT_FALSE(w.composer().control_rect(14));
    w.key("Escape");
    EXPECT_FALSE(w.composer().shown());
}

TEST(ComposerWindow, TitleBarButtonsMoveAndResize) {
    Window w;
    w.open(command::Compose{});
    // Button 6 puts it in the corner, where the panes are not dimmed behind it.
    w.click(6);
    expect_rect(w.composer().window_rect(), {704, 16, 1264, 476});
    expect_rect(*w.composer().modal_area(), {704, 16, 1264, 476});
    // Dragging the title bar moves it, clamped to the window.
    const ui::Point grip{720, 30};
    ui::PointerPress press;
    press.position = grip;
    w.app->handle_event(press);
    w.app->handle_event(ui::PointerMove{{grip.x + 400, grip.y - 50}});
    w.app->handle_event(ui::PointerRelease{{grip.x + 400, grip.y - 50}});
    w.layout();
    expect_rect(w.composer().window_rect(), {720, 0, 1280, 460});
    // The bottom-right corner resizes.
    press.position = {1276, 456};
    w.app->handle_event(press);
    w.app->handle_event(ui::PointerMove{{1000, 600}});
    w.app->handle_event(ui::PointerRelease{{1000, 600}});
    w.layout();
    expect_rect(w.composer().window_rect(), {720, 0, 1100, 604});
    // ✕ closes it as Discard does.
    w.click(7);
    EXPECT_FALSE(w.composer().shown());
}

// blocks_shaped reports the blocks shaped by the latest layout, as the drop from at least 5000 to
// 1 shows. Setting the body shapes every line. One typed character reshapes only its own block,
// and Enter at most the two blocks it splits into.
TEST(ComposerWindow, AKeystrokeInALongBodyShapesOnlyItsBlock) {
    Window w;
    w.open(command::Compose{});
    std::string body;
    for (int i = 0; i < 5000; ++i) body += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(w.act("body", ui::SemanticKind::SetValue, body));
    EXPECT_GE(w.composer().blocks_shaped(), 5000u);
    w.act("body", ui::SemanticKind::Focus);
    w.type("x");
    EXPECT_EQ(w.composer().blocks_shaped(), 1u);
    w.key("Enter");
    EXPECT_LE(w.composer().blocks_shaped(), 2u);
}

// With no engine handle, Send only reports that it is unavailable. The composer and its content
// stay, and no send counts as in flight.
TEST(ComposerWindow, SendAndSaveWithoutAnEngine) {
    Window w;
    w.open(command::Compose{});
    w.act("to", ui::SemanticKind::SetValue, "ann@mail.test");
    w.act("subject", ui::SemanticKind::SetValue, "Plan");
    w.act("body", ui::SemanticKind::SetValue, "Hello");
    EXPECT_TRUE(w.act("send"));
    EXPECT_EQ(w.state->status, "Sending is unavailable in this offline preview; save a draft instead");
    EXPECT_TRUE(w.composer().shown());
    EXPECT_FALSE(w.app->send_in_flight());

    // Save closes the composer, puts the message in the Drafts folder at once, and queues one
    // pending action for the replica document.
    EXPECT_TRUE(w.act("save"));
    EXPECT_EQ(w.state->status, "Draft saved to Drafts");
    EXPECT_FALSE(w.composer().shown());
    const auto drafts = w.state->folder_list(FolderRole::Drafts);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts.front()->subject, "Plan");
    EXPECT_EQ(drafts.front()->body, "Hello");
    // The stored draft waits for the replica document; editing the Drafts message reopens it.
    ASSERT_EQ(w.state->pending_actions.size(), 1u);
    w.open(command::EditDraft{drafts.front()->id});
    EXPECT_TRUE(w.composer().shown());
    EXPECT_EQ(w.compose().subject.text(), "Plan");
    // Saving again replaces that Drafts message instead of adding one.
    w.act("save");
    // Still one Drafts message: editing a draft remembers its id, so the next save replaces it.
    EXPECT_EQ(w.state->folder_list(FolderRole::Drafts).size(), 1u);

    // An account without an address cannot send.
    w.state->accounts.front().config.email = "  ";
    w.open(command::Compose{});
    w.act("send");
    EXPECT_EQ(w.state->status, "Add a sending account before sending this message");
}

TEST(ComposerWindow, APreparedInvitationIsSavedAndOpenedForReview) {
    Window w;
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@example.org\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // A subject of only spaces is refused before anything happens: no composer and no pending
    // action.
    Result<std::string> refused = w.app->prepare_calendar_invitation("ann@mail.test", "  ", "Hi", ics);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "invitation subject is invalid");
    EXPECT_FALSE(w.composer().shown());
    EXPECT_TRUE(w.state->pending_actions.empty());

    // The address is trimmed of its surrounding spaces. The answer is "mail.draft", and the
    // composer opens for review with no draft id, although a SaveDraft carrying the ICS payload
    // was queued.
    Result<std::string> prepared = w.app->prepare_calendar_invitation(" ann@mail.test ", "Design sync", "Hi", ics);
    ASSERT_TRUE(prepared) << prepared.error_text();
    EXPECT_EQ(*prepared, "mail.draft");
    EXPECT_EQ(w.state->status, "Invitation prepared \u2014 review it before sending");
    ASSERT_TRUE(w.composer().shown());
    EXPECT_EQ(w.compose().to.text(), "ann@mail.test");
    EXPECT_EQ(w.compose().subject.text(), "Design sync");
    EXPECT_FALSE(w.compose().editing_draft_id);
    // The stored draft holds the payload.
    ASSERT_EQ(w.state->pending_actions.size(), 1u);
    const auto* save = std::get_if<MailAction::SaveDraft>(&w.state->pending_actions.front().value);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->draft.calendar_ics, ics);
}

TEST(ComposerWindow, TheBodyFormatIsStoredWhenADraftIsSavedAndUsedForTheNextComposer) {
    // A private folder per process, so the stored format preference starts empty and does not leak
    // between runs.
    const auto dir = std::make_shared<const std::filesystem::path>(std::filesystem::temp_directory_path() /
                                                                   ("composer-prefs-" + std::to_string(::getpid())));
    std::filesystem::remove_all(*dir);
    std::filesystem::create_directories(*dir);
    const StorageRoot root = StorageRoot::directory(dir);
    {
        Window w;
        // Replaces the Window's app with one over this storage root, so preferences are read and
        // written there.
        w.app = std::make_unique<MailApp>(w.state, std::nullopt, root);
        w.layout();
        w.open(command::Compose{});
        EXPECT_FALSE(w.compose().plain_text_mode);
        w.act("format");
        // Switching alone stores nothing; finishing with a save does.
        EXPECT_FALSE(load_plain_text_preference(root));
        w.act("save");
        EXPECT_TRUE(load_plain_text_preference(root));
    }
    // A new window and app over the same root, after the first window went out of scope at the
    // closing brace, read back the stored plain-text choice.
    Window again;
    again.app = std::make_unique<MailApp>(again.state, std::nullopt, root);
    again.layout();
    again.open(command::Compose{});
    EXPECT_TRUE(again.compose().plain_text_mode);
    std::filesystem::remove_all(*dir);
}

// The worker's ends of the channels stay with the test, which answers the send itself.
TEST(ComposerWindow, OneSendInFlightThenDeliveredOrFailed) {
    // The test holds the request receiver and the event sender, so it can inspect what the app
    // asks the worker for and answer with events of its own.
    auto request_channel = make_channel<EngineRequest>();
    auto event_channel = make_channel<EngineEvent>();
    Window w;
    w.app = std::make_unique<MailApp>(
        w.state, engine::EngineHandle(std::move(request_channel.sender), std::move(event_channel.receiver)),
        StorageRoot::none());
    w.layout();
    auto frame = [&] {
        ui::FrameContext f;
        f.now = ui::Clock::now();
        w.app->sync(f);
        w.layout();
    };
    auto fill = [&](std::string subject) {
        w.act("to", ui::SemanticKind::SetValue, "ann@mail.test");
        w.act("subject", ui::SemanticKind::SetValue, std::move(subject));
        w.act("body", ui::SemanticKind::SetValue, "Hello");
    };

    // Content the blob store does not hold fails at once, before anything reaches the worker.
    w.open(command::Compose{});
    fill("Figures");
    // The id is the attachment prefix followed by 64 characters that name no stored content, so
    // the check at send time fails before any request is made.
    w.compose().attachments.push_back(
        {std::string(kAttachmentContentIdPrefix) + std::string(64, 'a'), "gone.csv", "text/csv", 3});
    w.act("send");
    EXPECT_EQ(w.state->status, "Send failed: attachment gone.csv is not available on this device yet");
    EXPECT_TRUE(request_channel.receiver.drain().empty());
    EXPECT_TRUE(w.composer().shown());

    // Edit a saved draft, send it twice: the second press only says it is still sending.
    w.compose().attachments.clear();
    w.act("save");
    const StableId draft = w.state->folder_list(FolderRole::Drafts).front()->id;
    w.open(command::EditDraft{draft});
    w.act("send");
    EXPECT_EQ(w.state->status, "Sending\u2026");
    w.act("send");
    EXPECT_EQ(w.state->status, "Message is still sending\u2026");
    // Only one SendMessage went out despite two presses. Its HTML body is the plain "Hello"
    // wrapped in a paragraph.
    std::vector<EngineRequest> sent = request_channel.receiver.drain();
    ASSERT_EQ(sent.size(), 1u);
    const auto* request = std::get_if<SendMessage>(&sent.front());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->draft.subject, "Figures");
    EXPECT_EQ(request->draft.html_body, "<p>Hello</p>");

    // A failure keeps the composer and its content; the next press sends again.
    event_channel.sender.send(event::Failed{RequestKind::SendMessage, request->id, "smtp", "relay refused"});
    event_channel.sender.send(event::Finished{request->id, RequestKind::SendMessage});
    frame();
    EXPECT_FALSE(w.app->send_in_flight());
    EXPECT_TRUE(w.composer().shown());
    EXPECT_EQ(w.compose().subject.text(), "Figures");
    w.act("send");
    // The first frame also started the account's sync; only the send matters here.
    sent = request_channel.receiver.drain();
    std::erase_if(sent, [](const EngineRequest& r) { return !std::holds_alternative<SendMessage>(r); });
    ASSERT_EQ(sent.size(), 1u);
    const RequestId second = std::get<SendMessage>(sent.front()).id;

    // Delivered: the Drafts copy goes, the Sent record comes, the composer closes.
    event_channel.sender.send(event::Delivered{1234, second});
    event_channel.sender.send(event::Finished{second, RequestKind::SendMessage});
    frame();
    EXPECT_EQ(w.state->status, "Delivered (1234 bytes)");
    EXPECT_FALSE(w.composer().shown());
    EXPECT_FALSE(w.state->mailbox.contains(draft));
    const auto sent_folder = w.state->folder_list(FolderRole::Sent);
    ASSERT_EQ(sent_folder.size(), 1u);
    EXPECT_EQ(sent_folder.front()->subject, "Figures");
    EXPECT_TRUE(sent_folder.front()->seen);
    ASSERT_EQ(sent_folder.front()->to.size(), 1u);
    EXPECT_EQ(sent_folder.front()->to.front().address, "ann@mail.test");
}

}  // namespace
}  // namespace mail::app
