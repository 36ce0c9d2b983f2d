// The shortcut reference: its two forms and where they switch, its rows, scrolling that stops
// at both ends, and how it closes.
#include "app/shortcut_reference_layer.h"

#include <gtest/gtest.h>

#include "app/mail_app.h"
#include "engine/sample_mailbox.h"

namespace mail::app {
namespace {

// Each case sits on one side of a boundary. The margin costs 48 units at scales 1 and 0.75, so 667
// gives 619 (narrow) and 668 gives 620 (wide). At 0.75 the switch is 465, so 464 is narrow and 465
// wide. At 1.5 the 700 cap is below 930, so a wide window still gets the narrow form.
TEST(ShortcutReferenceGeometry, FormColumnsAndPitchFollowTheFrameWidth) {
    // The frame is the window less the modal margin on each side, at most 700 wide; the form
    // switches at a frame of 620·s.
    struct Case {
        float window_width;
        float scale;
        float frame_width;
        bool wide;
    };
    const Case cases[] = {
        {667, 1, 619, false},    {668, 1, 620, true},     {1280, 1, 700, true},
        {512, 0.75f, 464, false}, {513, 0.75f, 465, true}, {1280, 1.5f, 700, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window_width << " at " << c.scale);
        const ShortcutReferenceGeometry g = shortcut_reference_geometry({0, 0, c.window_width, 900}, c.scale);
        EXPECT_EQ(g.modal.frame.width(), c.frame_width);
        EXPECT_EQ(g.wide, c.wide);
        const float s = c.scale;
        // The narrow form has one column, so front() and back() are the same column and the edge
        // checks below hold for either form.
        ASSERT_EQ(g.columns.size(), c.wide ? 2u : 1u);
        EXPECT_FLOAT_EQ(g.row_pitch, (c.wide ? 27 : 43) * s);
        EXPECT_EQ(g.columns.front().x0, g.content.x0);
        EXPECT_EQ(g.columns.back().x1, g.content.x1);
        if (c.wide) {
            // The gap between the two columns scales with s; the two edge checks above show the
            // columns fill the content.
            EXPECT_FLOAT_EQ(g.columns[1].x0 - g.columns[0].x1, 28 * s);
        }
        // Rows 1–6 on the left and 7–11 on the right, or all eleven under each other.
        EXPECT_FLOAT_EQ(g.row_top(0, 0), g.content.y0 + 31 * s);
        // Row indices are zero-based: index 5 is the sixth row, the last one in the left column.
        EXPECT_EQ(g.column_of(5), g.columns.front());
        EXPECT_EQ(g.column_of(6), g.columns.back());
        // In the wide form index 6 starts the right column at its top, so it adds no pitch; in the
        // narrow form it sits six pitches down.
        EXPECT_FLOAT_EQ(g.row_top(6, 0), g.content.y0 + 31 * s + (c.wide ? 0 : 6 * 43 * s));
        // The second argument is a scroll offset and is subtracted unscaled. Wide, index 10 is the
        // fifth row of the right column, so at scale 1 this is y0 + 31 + 108 − 12.
        EXPECT_FLOAT_EQ(g.row_top(10, 12), g.content.y0 + 31 * s + (c.wide ? 4 * 27 : 10 * 43) * s - 12);
    }
}

TEST(ShortcutReferenceGeometry, LargestScrollIsWhatTheRowsOverflow) {
    struct Case {
        float width, height;
        bool scrolls;
    };
    // At scale 1 a 600 window gives a 552 frame, so the narrow form stacks eleven rows of 43 plus
    // 31 (504 units). That fits at 900 high but not at 300. At 900×200 the form is wide, but six
    // rows of 27 plus 31 (193) still overflow.
    const Case cases[] = {{1280, 900, false}, {668, 900, false}, {600, 900, false}, {600, 300, true}, {900, 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const ShortcutReferenceGeometry g = shortcut_reference_geometry({0, 0, c.width, c.height}, 1);
        // The 31-unit band above the first row counts toward the height the rows need.
        const float overflow = g.rows_per_column * g.row_pitch + 31 - g.content.height();
        EXPECT_FLOAT_EQ(g.max_scroll, std::max(overflow, 0.0f));
        EXPECT_EQ(g.max_scroll > 0, c.scrolls);
    }
}

class ShortcutReference : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_shared<MailState>(engine::build_sample_state());
        app_ = std::make_unique<MailApp>(state_, std::nullopt, StorageRoot::none());
        state_->select_first();
        app_->open_shortcut_reference();
        // 600×300 is the narrow, overflowing case above, so every test starts with a sheet that
        // can scroll.
        layout(600, 300);
    }
    void layout(float w, float h) {
        app_->build_layout({{w, h}, 1});
        app_->apply_layout({0, 0, w, h}, {{w, h}, 1});
    }
    bool open() const { return app_->layers().shown(LayerId::ShortcutReference); }
    ShortcutReferenceLayer& sheet() { return app_->shortcut_reference(); }
    // The wheel lands at the centre of the 600×300 window.
    void wheel(float dy, ui::WheelUnit unit) { app_->handle_event(ui::Wheel{{300, 150}, {0, dy}, unit, {}}); }

    std::shared_ptr<MailState> state_;
    std::unique_ptr<MailApp> app_;
};

TEST_F(ShortcutReference, ScrollingStopsAtBothEndsAndOpeningStartsAtTheTop) {
    const float max = sheet().geometry().max_scroll;
    // This guards against a layout with no overflow, where every clamp check below would pass
    // trivially at zero.
    ASSERT_GT(max, 0);
    wheel(2, ui::WheelUnit::Lines);
    EXPECT_FLOAT_EQ(sheet().scroll(), std::min(72.0f, max)) << "a line is 36 units";
    wheel(10'000, ui::WheelUnit::Pixels);
    EXPECT_FLOAT_EQ(sheet().scroll(), max);
    // Backing off by exactly 5 shows the clamp stored max itself rather than an overshoot.
    wheel(-5, ui::WheelUnit::Pixels);
    EXPECT_FLOAT_EQ(sheet().scroll(), max - 5);
    // 100 lines is 3600 units, far past the top.
    wheel(-100, ui::WheelUnit::Lines);
    EXPECT_FLOAT_EQ(sheet().scroll(), 0);

    wheel(10'000, ui::WheelUnit::Pixels);
    // A relayout clamps the existing scroll to the new, zero maximum.
    layout(600, 2000);  // room for every row: nothing left to scroll
    EXPECT_FLOAT_EQ(sheet().scroll(), 0);
    // This restores the overflow and scrolls to the bottom, so the reopen check starts from a
    // non-zero scroll.
    layout(600, 300);
    wheel(10'000, ui::WheelUnit::Pixels);
    app_->handle_event(ui::KeyPress{"Escape", "", {}});
    app_->open_shortcut_reference();
    EXPECT_FLOAT_EQ(sheet().scroll(), 0);
}

TEST_F(ShortcutReference, WhatClosesItAndWhatDoesNot) {
    const ui::Rect frame = sheet().geometry().modal.frame;
    struct Case {
        const char* what;
        ui::Event event;
        bool stays_open;
    };
    const Case cases[] = {
        {"Escape", ui::KeyPress{"Escape", "", {}}, false},
        {"?", ui::KeyPress{"?", "?", {.shift = true}}, false},
        {"ArrowDown", ui::KeyPress{"ArrowDown", "", {}}, true},
        {"a letter", ui::KeyPress{"e", "e", {}}, true},
        {"press outside", ui::PointerPress{{frame.x0 - 4, frame.y0 + 10}, ui::PointerButton::Left, {}, 1}, false},
        {"press inside", ui::PointerPress{frame.center(), ui::PointerButton::Left, {}, 1}, true},
        {"secondary press outside", ui::PointerPress{{2, 2}, ui::PointerButton::Right, {}, 1}, true},
        {"pointer move outside", ui::PointerMove{{2, 2}, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rerunning SetUp gives each event a freshly opened sheet with the same layout, so the
        // frame read above still applies.
        SetUp();
        // The selection and records revision are recorded so that any event reaching the list or
        // mailbox beneath would show up as a change.
        const std::optional<StableId> selected = state_->selected;
        const std::uint64_t before = state_->mailbox.records_revision();
        app_->handle_event(c.event);
        EXPECT_EQ(open(), c.stays_open);
        // Nothing behind the sheet saw the event.
        EXPECT_EQ(state_->selected, selected);
        EXPECT_EQ(state_->mailbox.records_revision(), before);
    }
}

TEST_F(ShortcutReference, TreeListsEveryRowWithItsKeys) {
    const ui::AccessNode tree = app_->accessibility();
    EXPECT_EQ(tree.role, ui::AccessRole::Dialog);
    EXPECT_EQ(tree.label, "Mail keyboard shortcuts");
    EXPECT_EQ(tree.description,
              "Shortcut reference. Open marks the selected message read; Preview keeps its unread state.");
    EXPECT_EQ(tree.bounds, sheet().geometry().modal.frame);
    // There is one child per kShortcutRows entry, in row order, each labelled "description: key".
    // Index 10 is the last of eleven.
    ASSERT_EQ(tree.children.size(), kShortcutRows.size());
    EXPECT_EQ(tree.children[0].label, "Open selected message (marks it read): Enter");
    EXPECT_EQ(tree.children[4].label, "Compose: C");
    EXPECT_EQ(tree.children[10].label, "Close this reference: Esc");
    for (const ui::AccessNode& row : tree.children) EXPECT_EQ(row.role, ui::AccessRole::Text);
}

}  // namespace
}  // namespace mail::app
