/*
 * Checks the composer's state functions: the text helpers for reply and forward subjects,
 * attribution dates, the quoted first line and the reply-all Cc list. It also checks the flows
 * that fill, save, reload, send or discard a ComposeState. Reply, reply-all, forward and
 * edit_draft each take a message pointer and return false, changing nothing, when it is null. A
 * draft goes to DraftData through to_draft and back through load_draft or edit_draft, in plain or
 * rich mode as the state was built. save_draft also yields the Drafts message and the save action.
 */
#include "compose/compose_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace mail::compose {
namespace {

MailAddress named(std::string address, std::string name) { return MailAddress{std::move(address), std::move(name)}; }
MailAddress bare(std::string address) { return MailAddress{std::move(address), std::nullopt}; }

// A received message from Ann to me; the date counts minutes, as the attribution cases below show.
MailMessage message(std::string subject = "Plan", std::string body = "Hello there") {
    MailMessage m;
    m.id = new_stable_id();
    m.from = named("ann@example.org", "Ann Archer");
    m.to = {bare("me@example.org")};
    m.subject = std::move(subject);
    m.body = std::move(body);
    m.date = 28486805;  // 2024-02-29 12:05
    return m;
}

// Builds a 64-character hash of zeros ending in the digits of n, so equal n give the same content
// id and different n give different ones; for 17 that is 62 zeros, then "17".
DraftAttachment attachment(int n, std::uint64_t size = 100) {
    std::string hash(64, '0');
    const std::string digits = std::to_string(n);
    hash.replace(64 - digits.size(), digits.size(), digits);
    return DraftAttachment{attachment_content_id(hash), "file" + digits + ".txt", "text/plain", size};
}

const MailAddress kMe = named("me@example.org", "Me Myself");

// A reply keeps a subject that already starts with "Re:" in any case, even with no space after it.
// Otherwise it prepends "Re: ", with forward prefixes kept.
TEST(ComposeTextTest, ReplySubject) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"RE: Hello", "RE: Hello"},
        {" Re: Hello", "Re:  Re: Hello"},  // the leading space hides the prefix
        {"Hello", "Re: Hello"},
        {"re:x", "re:x"},
        {"", "Re: "},
        {"Fwd: Plan", "Re: Fwd: Plan"},
    };
    for (const auto& [subject, expected] : cases) EXPECT_EQ(reply_subject(subject), expected) << subject;
}

// Any run of leading Re, Fwd or Fw prefixes is dropped in any case, along with the spaces around
// them and at the end, and one "Fwd: " is put back. "Forward plan" has no colon, so it has no
// prefix to drop.
TEST(ComposeTextTest, ForwardSubject) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Re: Fwd: FW: Plan", "Fwd: Plan"},
        {"fwd:", "Fwd: "},
        {"  Fw:Fwd:   x  ", "Fwd: x"},
        {"FWD: RE: re: a b", "Fwd: a b"},
        {"Forward plan", "Fwd: Forward plan"},
        {"Fwd: Fwd: Fwd: Fwd: loop", "Fwd: loop"},
        {"", "Fwd: "},
    };
    for (const auto& [subject, expected] : cases) EXPECT_EQ(forward_subject(subject), expected) << subject;
}

// Minutes since the epoch: 0 is midnight on the first day and -1 is the minute before it; negative
// values reach back past 1900.
TEST(ComposeTextTest, AttributionDate) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "Jan 1, 1970, 00:00"},
        {-1, "Dec 31, 1969, 23:59"},
        {28486805, "Feb 29, 2024, 12:05"},
        {16305060, "Dec 31, 2000, 23:00"},
        {-36731091, "Mar 1, 1900, 07:09"},
    };
    for (const auto& [minutes, expected] : cases) EXPECT_EQ(attribution_date(minutes), expected) << minutes;
    // The extremes a malformed date can give still come out as a date and a time.
    EXPECT_TRUE(attribution_date(std::numeric_limits<std::int64_t>::max()).ends_with(", 18:07"));
    EXPECT_TRUE(attribution_date(std::numeric_limits<std::int64_t>::min()).ends_with(", 05:52"));
}

// Gives the first line with any text, with runs of spaces, tabs and no-break spaces made one space
// and the ends trimmed; blank input gives an empty string.
TEST(ComposeTextTest, QuotedLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\n\n    Hi    team,   \nsecond line", "Hi team,"},
        {"", ""},
        {"  \n\t\r\n", ""},
        {"first\r\nsecond", "first"},
        {"a\u00a0\u00a0\tb", "a b"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(quoted_line(body), expected) << body;
}

// To and Cc are merged, To first. The own address and the sender are dropped in any case, as are
// empty addresses. A repeat is dropped only when name and address both match ignoring case, so a
// named and a bare entry for one address both stay.
TEST(ComposeTextTest, ReplyAllCc) {
    struct Case {
        const char* name;
        std::vector<MailAddress> to;
        std::vector<MailAddress> cc;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"own address removed in any case, named and bare forms both kept",
         {bare("me@example.org"), named("nia@example.org", "Nia"), bare("nia@example.org")},
         {named("ME@Example.ORG", "Me")},
         "Nia <nia@example.org>, nia@example.org"},
        {"repeats ignoring case keep the first",
         {named("Bob@example.org", "Bob")},
         {named("bob@example.org", "BOB"), bare("carl@example.org"), bare("CARL@example.org")},
         "Bob <Bob@example.org>, carl@example.org"},
        {"the sender and empty addresses are skipped",
         {bare("ANN@example.org"), named("", "Nobody")},
         {bare("dee@example.org")},
         "dee@example.org"},
        {"nobody left", {bare("me@example.org")}, {}, ""},
    };
    for (const Case& c : cases) {
        MailMessage m = message();
        m.to = c.to;
        m.cc = c.cc;
        EXPECT_EQ(reply_all_cc(m, "Me@Example.org"), c.expected) << c.name;
    }
}

TEST(ComposeStateTest, ReplyFillsTheComposer) {
    // Runs for plain and rich mode alike: the sender fills To, an existing Re: subject stays, any
    // edited draft id is dropped and the body gets focus. The body is two empty lines, then the
    // attribution with date and sender name, then only the first text line of the original,
    // quoted.
    for (bool plain : {true, false}) {
        ComposeState state(plain);
        const MailMessage m = message("RE: Hello", "\n\n   Hi    team,\nmore");
        state.editing_draft_id = new_stable_id();
        ASSERT_TRUE(reply(state, &m));
        EXPECT_TRUE(state.open);
        EXPECT_EQ(state.to.text(), "Ann Archer <ann@example.org>");
        EXPECT_EQ(state.cc.text(), "");
        EXPECT_FALSE(state.show_cc_bcc);
        EXPECT_EQ(state.subject.text(), "RE: Hello");
        EXPECT_EQ(window_title(state), "RE: Hello");
        EXPECT_EQ(state.focus, ComposeFocus::Body);
        EXPECT_FALSE(state.editing_draft_id);
        const std::string body = "\n\nOn Feb 29, 2024, 12:05, Ann Archer wrote:\n> Hi team,";
        EXPECT_EQ(to_draft(state).body, body);
        if (plain) {
            EXPECT_TRUE(state.plain_body.is_focused());
            EXPECT_FALSE(to_draft(state).html_body);
        } else {
            EXPECT_TRUE(state.editor.focused());
            // In rich mode the same body is two empty paragraphs, the attribution paragraph and a
            // blockquote, which is the editor's last block.
            EXPECT_EQ(state.editor.blocks().back().kind, BlockKind::Quote);
            EXPECT_EQ(to_draft(state).html_body,
                      "<p></p><p></p><p>On Feb 29, 2024, 12:05, Ann Archer wrote:</p><blockquote>Hi team,</blockquote>");
        }
    }

    // A sender without a name is attributed by address.
    ComposeState state;
    MailMessage m = message();
    m.from = bare("x@example.org");
    reply(state, &m);
    EXPECT_EQ(to_draft(state).body, "\n\nOn Feb 29, 2024, 12:05, x@example.org wrote:\n> Hello there");
}

TEST(ComposeStateTest, ReplyAllShowsTheCcRow) {
    ComposeState state;
    MailMessage m = message();
    m.to = {bare("me@example.org"), named("nia@example.org", "Nia"), bare("nia@example.org")};
    m.cc = {named("ME@EXAMPLE.ORG", "Me")};
    // With the own address removed from both lists, Nia is left twice in named and bare form, so
    // the Cc row is shown.
    ASSERT_TRUE(reply_all(state, &m, "me@example.org"));
    EXPECT_EQ(state.to.text(), "Ann Archer <ann@example.org>");
    EXPECT_EQ(state.cc.text(), "Nia <nia@example.org>, nia@example.org");
    EXPECT_TRUE(state.show_cc_bcc);

    m.to = {bare("me@example.org")};
    m.cc = {};
    // Reusing the state with nobody left for Cc empties the row and hides it again.
    ASSERT_TRUE(reply_all(state, &m, "me@example.org"));
    EXPECT_EQ(state.cc.text(), "");
    EXPECT_FALSE(state.show_cc_bcc);
}

TEST(ComposeStateTest, ForwardCarriesTheWholeBodyButNoAttachments) {
    ComposeState state(true);
    MailMessage m = message("Re: Fwd: FW: Plan", "line one\n\nline two");
    m.attachments.push_back(AttachmentRef{"a.pdf", "application/pdf", "x", attachment(1).content_id, 1, true});
    // The subject loses all its prefixes and gains one Fwd. The body holds a header with the
    // sender and the original subject above the whole original text, blank lines kept; To stays
    // empty and the attachment is not carried.
    ASSERT_TRUE(forward(state, &m));
    EXPECT_EQ(state.to.text(), "");
    EXPECT_EQ(state.subject.text(), "Fwd: Plan");
    EXPECT_EQ(state.plain_body.text(),
              "\n\n---------- Forwarded message ----------\nFrom: Ann Archer <ann@example.org>\n"
              "Subject: Re: Fwd: FW: Plan\n\nline one\n\nline two");
    EXPECT_TRUE(state.attachments.empty());
}

TEST(ComposeStateTest, MissingMessageChangesNothing) {
    ComposeState state(true);
    compose_new(state);
    state.to.set_text("kept@example.org");
    const StableId editing = new_stable_id();
    state.editing_draft_id = editing;
    // Each call gets a null message and returns false, and the typed address and the edited draft
    // id survive all four.
    EXPECT_FALSE(reply(state, nullptr));
    EXPECT_FALSE(reply_all(state, nullptr, "me@example.org"));
    EXPECT_FALSE(forward(state, nullptr));
    EXPECT_FALSE(edit_draft(state, nullptr, {}));
    EXPECT_EQ(state.to.text(), "kept@example.org");
    EXPECT_EQ(state.editing_draft_id, editing);
}

TEST(ComposeStateTest, ComposeNewEmptiesEverything) {
    ComposeState state;
    const MailMessage m = message();
    reply_all(state, &m, "x@example.org");
    add_attachment(state, attachment(1));
    state.editing_draft_id = new_stable_id();
    open_link_prompt(state);
    // compose_new undoes a reply-all, an attachment, an edited draft id and an open link prompt,
    // and gives To the focus.
    compose_new(state);
    EXPECT_TRUE(state.open);
    EXPECT_EQ(state.to.text(), "");
    EXPECT_EQ(state.cc.text(), "");
    EXPECT_EQ(state.subject.text(), "");
    EXPECT_EQ(window_title(state), "New message");
    EXPECT_FALSE(state.show_cc_bcc);
    EXPECT_TRUE(state.attachments.empty());
    EXPECT_TRUE(state.editor.is_empty());
    EXPECT_FALSE(state.link_prompt_open);
    EXPECT_FALSE(state.editing_draft_id);
    EXPECT_EQ(state.focus, ComposeFocus::To);
    EXPECT_TRUE(state.to.is_focused());
    EXPECT_FALSE(state.editor.focused());
}

TEST(ComposeStateTest, AttachmentsStayWithinTheDraftLimits) {
    ComposeState state;
    compose_new(state);
    EXPECT_TRUE(add_attachment(state, attachment(1)));
    // Attachments are told apart by content id, so the same content is refused a second time.
    EXPECT_FALSE(add_attachment(state, attachment(1)));  // the same content again
    EXPECT_EQ(state.attachments.size(), 1u);
    for (int n = 2; n <= 16; ++n) ASSERT_TRUE(add_attachment(state, attachment(n))) << n;
    // Sixteen is the most a draft holds.
    EXPECT_FALSE(add_attachment(state, attachment(17)));
    EXPECT_EQ(state.attachments.size(), 16u);

    compose_new(state);
    DraftAttachment invalid = attachment(1);
    invalid.filename = "../etc/passwd";
    // A file name with a path in it is refused.
    EXPECT_FALSE(add_attachment(state, invalid));
    // Four files at kMaxAttachmentBytes are accepted, but a fifth of one byte is not.
    for (int n = 1; n <= 4; ++n) ASSERT_TRUE(add_attachment(state, attachment(n, kMaxAttachmentBytes)));
    EXPECT_FALSE(add_attachment(state, attachment(5, 1)));  // past 128 MiB
    EXPECT_EQ(state.attachments.size(), 4u);
}

TEST(ComposeStateTest, DraftConversionFollowsTheMode) {
    ComposeState state;
    compose_new(state);
    state.to.set_text("a@example.org; B <b@example.org>");
    state.bcc.set_text("c@example.org");
    state.subject.set_text("Notes");
    set_focus(state, ComposeFocus::Body);
    state.editor.handle_key(ui::KeyPress{"b", {}, ui::Modifiers{false, true, false, false}, false});
    state.editor.insert_text("x<y");
    add_attachment(state, attachment(3));
    // to_draft keeps recipients as typed, gives the plain text as body and the escaped, formatted
    // HTML as html_body, and sets no calendar part.
    DraftData draft = to_draft(state);
    EXPECT_EQ(draft.to, "a@example.org; B <b@example.org>");
    EXPECT_EQ(draft.bcc, "c@example.org");
    EXPECT_EQ(draft.body, "x<y");
    EXPECT_EQ(draft.html_body, "<p><b>x&lt;y</b></p>");
    EXPECT_EQ(draft.attachments, std::vector{attachment(3)});
    EXPECT_FALSE(draft.calendar_ics);

    // Loading shows the Cc/Bcc rows for a Bcc, sets the title and restores the formatting.
    draft.calendar_ics = "BEGIN:VCALENDAR\r\n";
    ComposeState loaded;
    // A Bcc alone is enough to show the Cc and Bcc rows; the body gets focus and the HTML form is
    // restored.
    load_draft(loaded, draft);
    EXPECT_TRUE(loaded.show_cc_bcc);
    EXPECT_EQ(window_title(loaded), "Notes");
    EXPECT_EQ(loaded.focus, ComposeFocus::Body);
    EXPECT_TRUE(loaded.editor.focused());
    EXPECT_EQ(loaded.editor.html(), "<p><b>x&lt;y</b></p>");
    const DraftData again = to_draft(loaded);
    EXPECT_EQ(again.attachments, draft.attachments);
    // The calendar part was on the loaded draft, but to_draft does not produce one again.
    EXPECT_FALSE(again.calendar_ics);

    // An HTML form that does not hold the plain body's text is not trusted: plain paragraphs.
    draft.html_body = "<p>something else</p>";
    load_draft(loaded, draft);
    EXPECT_EQ(loaded.editor.html(), "<p>x&lt;y</p>");
    // In plain-text mode the plain body is what is loaded.
    ComposeState plain(true);
    // Plain mode loads the plain body and ignores html_body.
    load_draft(plain, draft);
    EXPECT_EQ(plain.plain_body.text(), "x<y");
}

TEST(ComposeStateTest, FormattingSurvivesSavingAndEditingTheDraft) {
    ComposeState state;
    compose_new(state);
    set_focus(state, ComposeFocus::Body);
    WysiwygEditor& e = state.editor;
    // Leading blank lines, a bold run and a two-item numbered list make HTML that a round trip
    // through plain text alone would not keep.
    e.insert_text("\n\nIntro ");
    e.toggle_mark(Mark::Bold);
    e.insert_text("bold");
    e.insert_text("\n");
    e.set_block_kind(BlockKind::Numbered, 0);
    e.insert_text("first\nsecond");
    const std::string html = e.html();
    const SavedDraft saved = save_draft(state, kMe, 1);
    EXPECT_EQ(saved.message.html_body, html);

    ComposeState editing;
    ASSERT_TRUE(edit_draft(editing, &saved.message, {}));
    // The saved plain body lost its leading blank lines to trimming; the HTML form kept them.
    EXPECT_EQ(editing.editor.html(), html);
    // Saving the reloaded draft again gives the same HTML.
    EXPECT_EQ(save_draft(editing, kMe, 2).message.html_body, html);
}

TEST(ComposeStateTest, SaveDraftAndEditItBack) {
    ComposeState state(true);
    compose_new(state);
    state.to.set_text("  x@example.org ");
    state.subject.set_text("   ");
    state.plain_body.set_text("Body\x01 text");
    add_attachment(state, attachment(7));

    // Saving trims To, turns a blank subject into an empty one in the action and "(no subject)" in
    // the message, and drops the control character from the body. It also closes the composer and
    // records the new message's id as the draft being edited.
    SavedDraft saved = save_draft(state, kMe, 1000);
    EXPECT_EQ(saved.status, "Draft saved to Drafts");
    EXPECT_FALSE(state.open);
    EXPECT_EQ(state.focus, ComposeFocus::None);
    ASSERT_TRUE(state.editing_draft_id);
    EXPECT_EQ(saved.message.id, *state.editing_draft_id);
    const auto* action = std::get_if<mail_action::SaveDraft>(&saved.action.value);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->draft.to, "x@example.org");
    EXPECT_EQ(action->draft.subject, "");
    EXPECT_EQ(action->draft.body, "Body text");

    const MailMessage& m = saved.message;
    EXPECT_EQ(m.subject, "(no subject)");
    EXPECT_EQ(m.from, kMe);
    EXPECT_EQ(m.to, std::vector{bare("x@example.org")});
    EXPECT_EQ(m.folder, FolderRole::Drafts);
    // The stored draft is marked read and unflagged, has no labels and takes the time passed in.
    EXPECT_TRUE(m.seen);
    EXPECT_FALSE(m.flagged);
    EXPECT_EQ(m.date, 1000);
    EXPECT_TRUE(m.labels.empty());
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].content_id, attachment(7).content_id);

    // Edit draft: "(no subject)" comes back empty; attachments only with stored content.
    ComposeState editing(true);
    std::set<std::string> store = {attachment(7).content_id};
    // The callback says which content ids are stored; only those attachments come back.
    ASSERT_TRUE(edit_draft(editing, &m, [&](std::string_view id) { return store.contains(std::string(id)); }));
    EXPECT_EQ(editing.subject.text(), "");
    EXPECT_EQ(window_title(editing), "New message");
    EXPECT_EQ(editing.plain_body.text(), "Body text");
    EXPECT_EQ(editing.attachments, std::vector{attachment(7)});
    EXPECT_EQ(editing.editing_draft_id, m.id);
    store.clear();
    edit_draft(editing, &m, [&](std::string_view id) { return store.contains(std::string(id)); });
    EXPECT_TRUE(editing.attachments.empty());

    // Saving again replaces the same Drafts message.
    editing.subject.set_text("Now titled");
    SavedDraft second = save_draft(editing, kMe, 1001);
    // The remembered draft id makes a second save replace the same message.
    EXPECT_EQ(second.message.id, m.id);
    EXPECT_EQ(second.message.subject, "Now titled");

    // A new message gets a new id.
    compose_new(editing);
    // compose_new clears that id, so the next save makes a new message.
    EXPECT_NE(save_draft(editing, kMe, 1002).message.id, m.id);
}

TEST(ComposeStateTest, OverLongFieldsAreCutWhenSaved) {
    ComposeState state(true);
    compose_new(state);
    state.subject.set_text(std::string(1200, 's'));
    SavedDraft saved = save_draft(state, kMe, 0);
    const auto& draft = std::get<mail_action::SaveDraft>(saved.action.value).draft;
    // A 1200-character subject is cut to 998 characters, and the message gets the same cut text.
    EXPECT_EQ(draft.subject.size(), 998u);
    EXPECT_EQ(saved.message.subject, draft.subject);
}

TEST(ComposeStateTest, RevealAndRestoreTheStoredDraft) {
    DraftData stored;
    stored.subject = "Kept";
    stored.body = "text";
    ComposeState state;
    state.editing_draft_id = new_stable_id();
    // Revealing opens the stored draft with its text but drops the edited draft id, so a later
    // save makes a new message.
    reveal_draft(state, stored);
    EXPECT_TRUE(state.open);
    EXPECT_FALSE(state.editing_draft_id);
    EXPECT_EQ(state.editor.plain_text(), "text");

    const auto restored = restored_drafts_message(stored, kMe, 5);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->folder, FolderRole::Drafts);
    EXPECT_EQ(restored->subject, "Kept");
    // An empty draft gives no message, while one with only a To gives one.
    EXPECT_FALSE(restored_drafts_message(DraftData{}, kMe, 5));
    DraftData only_to;
    only_to.to = "a@example.org";
    EXPECT_TRUE(restored_drafts_message(only_to, kMe, 5));
}

TEST(ComposeStateTest, DiscardAndSend) {
    ComposeState state(true);
    const MailMessage m = message();
    edit_draft(state, &m, {});
    state.plain_body.set_text("kept");
    discard(state);
    EXPECT_FALSE(state.open);
    EXPECT_EQ(state.focus, ComposeFocus::None);
    EXPECT_EQ(state.plain_body.text(), "kept");
    EXPECT_EQ(state.editing_draft_id, m.id);

    // Unlike discard, after_send clears the body and the draft id. It reports the byte count and
    // names the edited draft for removal, or none when no draft id is passed.
    AfterSend sent = after_send(state, m.id, 1234);
    EXPECT_EQ(sent.status, "Delivered (1234 bytes)");
    EXPECT_EQ(sent.remove_draft, m.id);
    EXPECT_FALSE(state.open);
    EXPECT_FALSE(state.editing_draft_id);
    EXPECT_EQ(state.plain_body.text(), "");

    EXPECT_FALSE(after_send(state, std::nullopt, 1).remove_draft);
}

TEST(ComposeStateTest, FormatSwitchCarriesTheBody) {
    ComposeState state;
    compose_new(state);
    set_focus(state, ComposeFocus::Body);
    WysiwygEditor& e = state.editor;
    e.set_block_kind(BlockKind::Bulleted, 0);
    e.insert_text("dot\n");
    e.set_block_kind(BlockKind::Numbered, 0);
    e.insert_text("one\ntwo\n");
    e.set_block_kind(BlockKind::Quote, 0);
    e.insert_text("said");

    // Switching to plain text writes bullets with a bullet sign, numbered items by their number
    // and the quote with "> ". It moves focus to the plain field, since the body had it.
    set_plain_text_mode(state, true);
    EXPECT_EQ(state.plain_body.text(), "\u2022 dot\n1. one\n2. two\n> said");
    EXPECT_TRUE(state.plain_body.is_focused());
    EXPECT_FALSE(state.editor.focused());

    set_plain_text_mode(state, false);
    // Switching back keeps the list markers as plain paragraphs; only the quote becomes a block
    // again.
    EXPECT_EQ(state.editor.html(), "<p>\u2022 dot</p><p>1. one</p><p>2. two</p><blockquote>said</blockquote>");
    EXPECT_TRUE(state.editor.focused());
    EXPECT_EQ(to_draft(state).body, "\u2022 dot\n1. one\n2. two\n> said");

    // Without the body focused, focus stays where it was.
    set_focus(state, ComposeFocus::Subject);
    set_plain_text_mode(state, true);
    EXPECT_TRUE(state.subject.is_focused());
    EXPECT_FALSE(state.plain_body.is_focused());
}

TEST(ComposeStateTest, LinkPrompt) {
    for (bool plain : {false, true}) {
        ComposeState state(plain);
        compose_new(state);
        open_link_prompt(state);
        EXPECT_TRUE(state.link_prompt_open);
        EXPECT_EQ(state.link_prompt.text(), "https://");
        EXPECT_TRUE(state.link_prompt.is_focused());
        EXPECT_EQ(state.link_prompt.caret(), 8u);
        state.link_prompt.set_text(" https://a.example/ ");
        commit_link_prompt(state);
        EXPECT_FALSE(state.link_prompt_open);
        EXPECT_EQ(state.focus, ComposeFocus::Body);
        const DraftData draft = to_draft(state);
        if (plain) {
            EXPECT_EQ(draft.body, "");  // nothing inserted in plain text
        } else {
            EXPECT_EQ(draft.html_body, "<p><a href=\"https://a.example/\"><u>https://a.example/</u></a></p>");
        }
    }

    // A blank address closes the prompt and changes nothing; Cancel closes it.
    ComposeState state;
    compose_new(state);
    open_link_prompt(state);
    state.link_prompt.set_text("   ");
    commit_link_prompt(state);
    EXPECT_FALSE(state.link_prompt_open);
    EXPECT_TRUE(state.editor.is_empty());
    open_link_prompt(state);
    cancel_link_prompt(state);
    EXPECT_FALSE(state.link_prompt_open);
    EXPECT_TRUE(state.editor.is_empty());
}

}  // namespace
}  // namespace mail::compose
