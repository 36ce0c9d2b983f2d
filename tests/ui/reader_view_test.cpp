/*
 * Checks ReaderView, the reading pane, by laying it out over a MailState and inspecting what comes
 * out: the hit regions and text runs it produces, the commands it queues and the commands it sends
 * a web engine. The fixture's engine claims to render, so HTML bodies go through the view's page
 * and web view; one test builds a view on a non-rendering engine to reach the text fallback.
 * Regions and texts come from the last layout, so a test calls layout again after any change to
 * the state. Presses go through the view with the state, so the view can queue commands or change
 * the mailbox.
 */
#include "ui/reader_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/offscreen.h"
#include "platform/ui/painter.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"

namespace mail::panes {
namespace {

// An engine that claims to render, so the reading pane takes the web-view path.
class RenderingEngine : public ui::TestEngine {
public:
    bool renders() const override { return true; }
};

// These are the defaults for one message, and tests override single fields with designated
// initializers, which must follow this declaration order.
struct MessageFields {
    std::string subject = "Lunch";
    std::int64_t date = 1000;
    bool seen = true;
    bool flagged = false;
    std::string body = "Hello";
    std::optional<std::string> html;
    std::vector<AttachmentRef> attachments;
    FolderRole folder = FolderRole::Inbox;
};

class ReaderViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::ensure_gui_application(); }

    MailState state;
    ui::Theme theme = ui::Theme::dark();
    std::shared_ptr<RenderingEngine> engine = std::make_shared<RenderingEngine>();
    ReaderView view{engine};

    // Every message gets a fresh id and the same sender and recipient, so any test can find the
    // sender line "Ana Lima".
    StableId add(const MessageFields& fields) {
        MailMessage message;
        message.id = new_stable_id();
        message.subject = fields.subject;
        message.date = fields.date;
        message.seen = fields.seen;
        message.flagged = fields.flagged;
        message.body = fields.body;
        message.html_body = fields.html;
        message.attachments = fields.attachments;
        message.folder = fields.folder;
        message.from = {"ana@example.org", "Ana Lima"};
        message.to = {{"you@example.com", std::nullopt}};
        state.insert_message(message);
        return message.id;
    }
    PaneFrame frame(ui::Rect rect = {600, 0, 1280, 800}, float text_scale = 1) const {
        PaneFrame f;
        f.rect = rect;
        f.text_scale = text_scale;
        // The frame points at the fixture's theme, so it must not outlive the fixture.
        f.theme = &theme;
        return f;
    }
    void layout(ReaderView& v, ui::Rect rect = {600, 0, 1280, 800}, float text_scale = 1) {
        v.layout(frame(rect, text_scale), state);
    }
    void layout(ui::Rect rect = {600, 0, 1280, 800}, float text_scale = 1) { layout(view, rect, text_scale); }

    std::vector<const HitRegion*> regions_of(const ReaderView& v, RegionKind kind) const {
        std::vector<const HitRegion*> out;
        for (const HitRegion& region : v.regions())
            if (region.kind == kind) out.push_back(&region);
        return out;
    }
    // Expects exactly one region of the kind. at() throws when there is none rather than reading
    // from an empty vector.
    const HitRegion& region(RegionKind kind) const {
        auto found = regions_of(view, kind);
        EXPECT_EQ(found.size(), 1u);
        return *found.at(0);
    }
    std::optional<ReaderView::Text> text_of(const ReaderView& v, std::string_view text) const {
        for (const ReaderView::Text& t : v.texts())
            if (t.text == text) return t;
        return std::nullopt;
    }
    void press(RegionKind kind) { view.press(region(kind), ui::PointerPress{}, state); }
    std::string last_rules() const {
        // Walks from the newest command back to the last rules sent, and gives an empty string
        // when none were sent.
        for (auto it = engine->commands().rbegin(); it != engine->commands().rend(); ++it)
            if (const auto* rules = std::get_if<ui::web::SetContentRules>(&*it)) return rules->json;
        return {};
    }
};

TEST(AttachmentIcon, FollowsTheTypeFamilyWhateverItsCase) {
    // Matching ignores case. Zip, 7z, tar and gzip all count as archives, text/calendar stays a
    // document while the calendar+json type gets the calendar icon, and an unknown type falls back
    // to the paper clip.
    const std::pair<std::string_view, ui::IconName> cases[] = {
        {"image/PNG", ui::IconName::Picture},          {"application/pdf", ui::IconName::Document},
        {"text/plain", ui::IconName::Document},        {"application/zip", ui::IconName::Archive},
        {"application/x-7z-compressed", ui::IconName::Archive}, {"application/x-tar", ui::IconName::Archive},
        {"application/gzip", ui::IconName::Archive},   {"text/calendar", ui::IconName::Document},
        {"application/calendar+json", ui::IconName::Calendar}, {"application/octet-stream", ui::IconName::PaperClip},
    };
    for (const auto& [type, icon] : cases) EXPECT_EQ(attachment_icon(type), icon) << type;
}

TEST_F(ReaderViewTest, ActionButtonsAreIconOnlyBelow480UnitsInACompactWindowAndInTheStackedLayout) {
    state.open(add({}));
    struct Case {
        const char* name;
        float width;
        bool compact, detail_open;
        float text_scale;
        float x, y;
        bool labelled;
    };
    // Buttons are icon-only below 480 units wide, in a compact window and at text scale 1.5. In
    // the compact window with the reader alone, the row starts 118 units in instead of 20, and at
    // scale 1.5 it moves from 12 to 68 units below the pane top.
    const Case cases[] = {
        {"479 wide", 479, false, false, 1, 20, 12, false},
        {"480 wide", 480, false, false, 1, 20, 12, true},
        {"compact window", 700, true, false, 1, 20, 12, false},
        {"compact, reader alone", 560, true, true, 1, 118, 12, false},
        {"text scale 1.25", 700, false, false, 1.25f, 20, 12, true},
        {"text scale 1.5", 700, false, false, 1.5f, 20, 68, false},
    };
    const RegionKind kinds[] = {RegionKind::Reply, RegionKind::Archive, RegionKind::Delete, RegionKind::ToggleStar,
                                RegionKind::MarkUnread};
    // The labelled widths, in the same order as kinds.
    const float labelled[] = {78, 88, 78, 64, 104};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.layout.compact = c.compact;
        state.layout.detail_open = c.detail_open;
        // The pane starts at x 100, y 50, so the expected positions are offsets from there.
        layout({100, 50, 100 + c.width, 850}, c.text_scale);
        float x = 100 + c.x;
        for (std::size_t i = 0; i < 5; ++i) {
            const ui::Rect rect = region(kinds[i]).rect;
            EXPECT_EQ(rect.x0, x);
            EXPECT_EQ(rect.y0, 50 + c.y);
            EXPECT_EQ(rect.height(), 32);
            if (!c.labelled)
                EXPECT_EQ(rect.width(), 38);
            else if (i < 4)
                EXPECT_EQ(rect.width(), labelled[i]);
            else  // the label's font decides whether "Mark unread" needs more than 104
                EXPECT_GE(rect.width(), labelled[i]);
            // Buttons follow from left to right with an 8-unit gap: labelled at 480 wide, Reply
            // spans 120 to 198, so Archive starts at 206.
            x = rect.x1 + 8;
        }
    }
}

TEST_F(ReaderViewTest, BulkModeShowsOnlyTheNoticeAndNoPlaceholderActionsWithoutASelection) {
    const StableId id = add({});
    state.open(id);
    state.toggle_bulk(id);
    layout();
    // In bulk mode the pane offers no regions, only the count notice, which turns plural from two
    // selected messages.
    EXPECT_EQ(view.mode(), ReaderView::Mode::Bulk);
    EXPECT_TRUE(view.regions().empty());
    EXPECT_TRUE(text_of(view, "1 message selected"));
    state.toggle_bulk(add({.subject = "Other"}));
    layout();
    EXPECT_TRUE(text_of(view, "2 messages selected"));

    // Leaving bulk mode and clearing the selection leaves nothing to read, so the placeholder
    // shows, again without regions.
    state.bulk_mode = false;
    state.selected.reset();
    layout();
    EXPECT_EQ(view.mode(), ReaderView::Mode::Placeholder);
    EXPECT_TRUE(view.regions().empty());
    EXPECT_TRUE(text_of(view, "Select a conversation to read"));
}

TEST_F(ReaderViewTest, TheMetaLineCountsTheReaderConversation) {
    const StableId first = add({.subject = "Lunch", .date = 100});
    state.open(first);
    layout();
    // The meta line counts the messages of the opened conversation and names its folder.
    EXPECT_TRUE(text_of(view, "1 message \u00b7 Inbox"));
    EXPECT_TRUE(text_of(view, "Lunch"));

    add({.subject = "RE: fwd: Lunch", .date = 200, .body = "Sounds good"});
    add({.subject = "Re: Lunch", .date = 300, .folder = FolderRole::Archive});
    layout();
    // The reply with stacked prefixes joins the count, but the archived one does not, which gives
    // two.
    EXPECT_TRUE(text_of(view, "2 messages \u00b7 Inbox"));
}

TEST_F(ReaderViewTest, OnlyALineStartingWithTheQuoteMarkIsDrawnAsQuoted) {
    state.open(add({.body = "> they wrote\n > my own words\nplain\n\n>>deeper"}));
    layout();
    // A line counts as quoted only when its first character is '>': a leading space makes it
    // plain, and '>>' is still quoted.
    const std::pair<std::string_view, ui::Color> cases[] = {
        {"> they wrote", theme.colors.secondary_text},
        {" > my own words", theme.colors.body_text},
        {"plain", theme.colors.body_text},
        {">>deeper", theme.colors.secondary_text},
    };
    for (const auto& [line, colour] : cases) {
        auto t = text_of(view, line);
        ASSERT_TRUE(t) << line;
        EXPECT_EQ(t->color, colour) << line;
    }
}

TEST_F(ReaderViewTest, ThePreviewPillSaysWhetherTheMessageStaysUnread) {
    const StableId unread = add({.subject = "A", .seen = false});
    const StableId read = add({.subject = "B", .seen = true});
    state.preview(unread);
    layout();
    EXPECT_TRUE(text_of(view, "Preview \u00b7 remains unread"));
    // Records where the sender line sits while the pill shows, to compare after the pill is gone.
    const float below_pill = text_of(view, "Ana Lima")->origin.y;

    state.preview(read);
    layout();
    EXPECT_TRUE(text_of(view, "Preview \u00b7 read state unchanged"));

    state.open(read);
    layout();
    EXPECT_FALSE(text_of(view, "Preview \u00b7 read state unchanged"));
    EXPECT_FALSE(text_of(view, "Preview \u00b7 remains unread"));
    // Opening the message instead of previewing it drops the pill, and the sender line moves 28
    // units up.
    EXPECT_EQ(text_of(view, "Ana Lima")->origin.y, below_pill - 28);
}

TEST_F(ReaderViewTest, RelayingOutAndDrawingTheSameMessageDoesNotReloadItsPage) {
    state.open(add({.html = "<p>Hi</p>"}));
    layout();
    ASSERT_EQ(engine->count<ui::web::Navigate>(), 1u);
    // The command count after the first load; the later same-size layouts and a full draw must add
    // none.
    const std::size_t commands = engine->commands().size();
    layout();
    layout({600, 0, 1280, 800});
    const auto png = std::filesystem::temp_directory_path() / "reader_view_test.png";
    // Drawing is exercised by rendering into a temporary PNG, which is removed afterwards.
    ASSERT_TRUE(ui::render_png({1280, 800}, 1, [&](ui::Painter& p) { view.draw(p, frame(), state); }, png));
    std::filesystem::remove(png);
    EXPECT_EQ(engine->commands().size(), commands);

    // A taller pane only moves the viewport.
    layout({600, 0, 1280, 900});
    EXPECT_EQ(engine->count<ui::web::Navigate>(), 1u);
    // The viewport was set once by the first layout and once more for the taller pane.
    EXPECT_EQ(engine->count<ui::web::SetViewport>(), 2u);
}

TEST_F(ReaderViewTest, TheRemoteContentChipFlipsThePolicyAndAnotherMessageBlocksAgain) {
    const StableId a = add({.subject = "A", .html = "<img src=\"https://x.example/a.png\">"});
    const StableId b = add({.subject = "B", .html = "<p>B</p>"});
    state.open(a);
    layout();
    ASSERT_TRUE(view.remote_chip());
    EXPECT_EQ(view.remote_chip()->form, ReaderView::ChipForm::RemoteBlocked);
    EXPECT_TRUE(text_of(view, "Remote content blocked \u00b7 Load images"));
    // view.label gives the region's description, which is separate from the chip's drawn text.
    EXPECT_EQ(view.label(region(RegionKind::RemoteContent), state), "Load or block remote images");

    press(RegionKind::RemoteContent);
    EXPECT_EQ(last_rules(), content_rules(false));
    // Pressing the chip reloads at once with the allowing rules and URL, before any new layout.
    EXPECT_EQ(std::get<ui::web::Navigate>(engine->commands().back()).url, reader_url(*state.mailbox.find(a)->html_body, false));
    layout();
    EXPECT_EQ(view.remote_chip()->form, ReaderView::ChipForm::RemoteLoaded);
    EXPECT_TRUE(text_of(view, "Remote images loaded"));
    EXPECT_EQ(engine->count<ui::web::Navigate>(), 2u);

    state.open(b);
    layout();
    EXPECT_FALSE(view.page().remote_images_loaded());
    EXPECT_EQ(last_rules(), content_rules(true));
    state.open(a);
    layout();
    EXPECT_EQ(view.remote_chip()->form, ReaderView::ChipForm::RemoteBlocked);
    EXPECT_EQ(last_rules(), content_rules(true));
    // The four navigates are a blocked, a allowed, b, and a blocked again.
    EXPECT_EQ(engine->count<ui::web::Navigate>(), 4u);
}

TEST_F(ReaderViewTest, WithoutARenderingEngineTheSafeTextVersionShowsAndItsChipDoesNothing) {
    auto plain_engine = ui::TestEngine::create();
    // A plain TestEngine does not render, so this view falls back to the message's text body.
    ReaderView safe(plain_engine);
    state.open(add({.body = "Plain version\n> quoted", .html = "<p>Rich</p>"}));
    layout(safe);
    ASSERT_TRUE(safe.remote_chip());
    EXPECT_EQ(safe.remote_chip()->form, ReaderView::ChipForm::SafeText);
    EXPECT_TRUE(text_of(safe, "Safe text version \u00b7 Rich HTML unavailable"));
    EXPECT_TRUE(text_of(safe, "Plain version"));
    // No web view is placed, so no viewport is ever set.
    EXPECT_EQ(plain_engine->count<ui::web::SetViewport>(), 0u);

    const std::size_t loads = plain_engine->count<ui::web::Navigate>();
    auto chips = regions_of(safe, RegionKind::RemoteContent);
    ASSERT_EQ(chips.size(), 1u);
    // The safe-text chip still has a region, but pressing it sends no load and changes no policy.
    safe.press(*chips[0], ui::PointerPress{}, state);
    EXPECT_EQ(plain_engine->count<ui::web::Navigate>(), loads);
    EXPECT_FALSE(safe.page().remote_images_loaded());
}

TEST_F(ReaderViewTest, TheHtmlReadingAreaNeedsMoreThan48Units) {
    // One message: its header block ends 184 below the pane top, the area starts 8 lower and
    // ends 46 above the pane bottom, so a pane of 286 leaves exactly 48.
    state.open(add({.html = "<p>Hi</p>", .attachments = {{"a.pdf", "application/pdf", "", {}, 10, false}}}));
    // At exactly 48 units the area is withheld, and with it the remote chip, its region and the
    // web view.
    layout({600, 0, 1280, 286});
    EXPECT_FALSE(view.reading_area());
    EXPECT_FALSE(view.remote_chip());
    EXPECT_FALSE(view.page().web_view().shown());
    EXPECT_TRUE(regions_of(view, RegionKind::RemoteContent).empty());

    // One unit taller gives a 49-unit area, and the chip and the web view come back.
    layout({600, 0, 1280, 287});
    ASSERT_TRUE(view.reading_area());
    EXPECT_EQ(view.reading_area()->height(), 49);
    EXPECT_TRUE(view.remote_chip());
    EXPECT_TRUE(view.page().web_view().shown());
    // An HTML message's attachments have no chips.
    EXPECT_TRUE(regions_of(view, RegionKind::AttachmentChip).empty());
}

TEST_F(ReaderViewTest, AttachmentChipsSaveTheirAttachment) {
    const StableId id = add({.attachments = {{"notes.txt", "text/plain", "hello", {}, 5, true},
                                             {"photo.jpg", "image/jpeg", "", {}, 1536, false}}});
    state.open(id);
    layout();
    EXPECT_TRUE(text_of(view, "2 attachments"));
    // 1536 bytes show as 1.5 KB, 1536 divided by 1024.
    EXPECT_TRUE(text_of(view, "1.5 KB"));
    auto chips = regions_of(view, RegionKind::AttachmentChip);
    ASSERT_EQ(chips.size(), 2u);
    // A chip's target holds the message id and the attachment's index in the message's list.
    EXPECT_EQ(std::get<AttachmentTarget>(chips[1]->target), (AttachmentTarget{id, 1}));
    EXPECT_EQ(view.label(*chips[1], state), "Save attachment");
    // Chips in one row are separated by the theme's padding.
    EXPECT_EQ(chips[1]->rect.x0, chips[0]->rect.x1 + theme.spacing.padding);

    state.commands.clear();
    // A chip press queues exactly one SaveAttachment command, carrying the message id and the
    // attachment index.
    view.press(*chips[1], ui::PointerPress{}, state);
    ASSERT_EQ(state.commands.size(), 1u);
    const auto& save = std::get<command::SaveAttachment>(state.commands[0]);
    EXPECT_EQ(save.id, id);
    EXPECT_EQ(save.index, 1u);

    // Too narrow for both on one row: the second wraps 36 lower.
    layout({600, 0, 800, 800});
    chips = regions_of(view, RegionKind::AttachmentChip);
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[1]->rect.y0, chips[0]->rect.y0 + 36);
    EXPECT_EQ(chips[1]->rect.x0, chips[0]->rect.x0);
}

TEST_F(ReaderViewTest, ButtonsActOnTheSelectedMessage) {
    const StableId older = add({.subject = "Older", .date = 10, .seen = true});
    const StableId id = add({.subject = "Newest", .date = 20, .seen = true});
    state.open(id);
    layout();
    // Clears the commands queued during setup so the counts below start from zero.
    state.commands.clear();

    press(RegionKind::Reply);
    ASSERT_EQ(state.commands.size(), 1u);
    EXPECT_EQ(std::get<command::Reply>(state.commands[0]).id, id);

    EXPECT_EQ(view.label(region(RegionKind::ToggleStar), state), "Star (S)");
    press(RegionKind::ToggleStar);
    EXPECT_TRUE(state.mailbox.find(id)->flagged);
    // The layout is redone so that the star label reflects the new flag.
    layout();
    EXPECT_EQ(view.label(region(RegionKind::ToggleStar), state), "Unstar (S)");
    EXPECT_TRUE(text_of(view, "Newest"));

    press(RegionKind::MarkUnread);
    EXPECT_FALSE(state.mailbox.find(id)->seen);

    press(RegionKind::Archive);
    EXPECT_EQ(state.mailbox.find(id)->folder, FolderRole::Archive);
    EXPECT_EQ(state.selected, older);  // the first of the list takes its place

    // A fresh layout is needed so that the Delete region acts on the older message, which is now
    // selected.
    layout();
    press(RegionKind::Delete);
    EXPECT_EQ(state.mailbox.find(older)->folder, FolderRole::Trash);
}

TEST_F(ReaderViewTest, TheStackedLayoutShowsWholeBodiesAsFarAsThePaneReaches) {
    std::string long_body;
    // About ten thousand lines, far more than a 900-unit pane can show.
    for (int i = 0; i < 10000; ++i) long_body += "line " + std::to_string(i) + "\n";
    state.open(add({.subject = "Re: Plans", .body = long_body, .html = "<p>Plans</p>",
                    .attachments = {{"a.pdf", "application/pdf", "", {}, 10, false}}}));
    // 700 units wide at text scale 1.5 puts the view into its stacked mode.
    layout({0, 0, 700, 900}, 1.5f);
    EXPECT_EQ(view.mode(), ReaderView::Mode::Stacked);
    EXPECT_TRUE(text_of(view, "Plans"));
    EXPECT_TRUE(text_of(view, "1 message \u00b7 Inbox"));
    // The stacked layout leaves out the HTML page, the remote chip and the attachment chips.
    EXPECT_FALSE(view.remote_chip());
    EXPECT_FALSE(view.page().web_view().shown());
    EXPECT_TRUE(regions_of(view, RegionKind::AttachmentChip).empty());
    // The body starts with its first line and stops once it has passed the pane's bottom.
    bool found = false;
    for (const ReaderView::Text& t : view.texts()) {
        if (!t.text.starts_with("line 0\n")) continue;
        found = true;
        // The run must be a small prefix of the body, under a fiftieth of it, yet long enough that
        // its wrapped height reaches past the pane bottom at 900.
        EXPECT_LT(t.text.size(), long_body.size() / 50);
        EXPECT_GT(t.origin.y + ui::TextRenderer::measure_wrapped(t.text, t.size_pt, t.weight, t.wrap_width).height, 900);
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace mail::panes
