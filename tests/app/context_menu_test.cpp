// The message context menu: where it opens, what its keys, presses and semantic actions run,
// and the tree it publishes, over a window with a small mailbox.
#include "app/context_menu_layer.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/launch_scenes.h"
#include "app/mail_app.h"
#include "app/scenes.h"
#include "core/message_fixture.h"
#include "ui/pane.h"

namespace mail::app {
namespace {

using testing::Msg;

// Each case traces one size: at scale 1 the menu is 248 wide, and nine items make it 48 + 9 × 36 +
// 6 = 378 high. At the bottom-right corner of a 1280 × 800 window it shifts to 1272 − 248 = 1024
// and 792 − 378 = 414, so an 8-unit margin remains. Text scale 3 draws at 2, making the menu 496
// wide and 684 high from its point at 10.
TEST(ContextMenuGeometry, StaysInsideTheWindowAtItsScale) {
    struct Case {
        const char* what;
        ui::Point requested;
        std::size_t items;
        ui::Rect window;
        float text_scale;
        float scale;
        ui::Rect menu;
    };
    // The window most cases share: at the origin, large enough that only corner requests have to
    // move the menu.
    const ui::Rect wide{0, 0, 1280, 800};
    const Case cases[] = {
        {"eight items at scale 1 are 342 high", {100, 120}, 8, wide, 1, 1, {100, 120, 348, 462}},
        {"nine are 378", {100, 120}, 9, wide, 1, 1, {100, 120, 348, 498}},
        {"the bottom-right corner keeps 8 inside", {1280, 800}, 9, wide, 1, 1, {1024, 414, 1272, 792}},
        {"near the right edge only moves left", {1200, 10}, 8, wide, 1, 1, {1024, 10, 1272, 352}},
        {"the top-left corner keeps 4 away", {0, 0}, 8, wide, 1, 1, {4, 4, 252, 346}},
        {"a window smaller than the menu keeps its top-left corner in view", {150, 150}, 9, {0, 0, 200, 200}, 1, 1,
         {4, 4, 252, 382}},
        {"text scale 3 draws at 2", {10, 10}, 8, wide, 3, 2, {10, 10, 506, 694}},
        {"text scale 0.5 draws at 0.75", {10, 10}, 8, wide, 0.5f, 0.75f, {10, 10, 196, 266.5f}},
        {"a window not at the origin", {0, 0}, 8, {100, 50, 1380, 850}, 1, 1, {104, 54, 352, 396}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scale the menu draws at is what the function returns, not the text scale passed in,
        // so the checks below are built from g.scale.
        const ContextMenuGeometry g = context_menu_geometry(c.requested, c.items, c.window, c.text_scale);
        EXPECT_FLOAT_EQ(g.scale, c.scale);
        EXPECT_FLOAT_EQ(g.menu.x0, c.menu.x0);
        EXPECT_FLOAT_EQ(g.menu.y0, c.menu.y0);
        EXPECT_FLOAT_EQ(g.menu.x1, c.menu.x1);
        EXPECT_FLOAT_EQ(g.menu.y1, c.menu.y1);
        ASSERT_EQ(g.items.size(), c.items);
        // Items fill the menu below its 48-unit header, 6 in from each side, one after another.
        const float s = c.scale;
        // With s = 2, item 3 begins at y0 + 96 + 216 and is 72 high. A change to the header, the
        // row height or the side inset fails here.
        for (std::size_t i = 0; i < c.items; ++i) {
            const ui::Rect& item = g.items[i];
            EXPECT_FLOAT_EQ(item.x0, g.menu.x0 + 6 * s);
            EXPECT_FLOAT_EQ(item.x1, g.menu.x1 - 6 * s);
            EXPECT_FLOAT_EQ(item.y0, g.menu.y0 + 48 * s + 36 * s * static_cast<float>(i));
            EXPECT_FLOAT_EQ(item.height(), 36 * s);
        }
        // The last item stops 6 × s above the menu's bottom edge, which is what makes 8 items 342
        // high at scale 1.
        EXPECT_FLOAT_EQ(g.menu.y1 - g.items.back().y1, 6 * s);
    }
}

// A wide window without an engine. Inbox: an unread message (selected) and a read one;
// Archive and Trash one message each.
struct Window {
    // The state is shared, so the test can change the mailbox, folder and selection directly while
    // the app reads the same object.
    std::shared_ptr<MailState> state =
        std::make_shared<MailState>(std::vector{testing::account("me@mail.test")}, 0, 1'000'000);
    std::unique_ptr<MailApp> app;
    StableId unread, read, archived, trashed;

    // The messages are added before the app is built so that it starts with them. The selection is
    // set after it is built, and the layout runs last so the list has rows to hit.
    Window() {
        unread = add({.subject = "Coffee at 3?", .date = 30});
        read = add({.subject = "Files", .date = 20, .seen = true});
        archived = add({.subject = "Old", .date = 5, .folder = FolderRole::Archive, .seen = true});
        trashed = add({.subject = "Gone", .date = 3, .folder = FolderRole::Trash});
        app = std::make_unique<MailApp>(state, std::nullopt, StorageRoot::none());
        state->selected = unread;
        // Without this layout the list holds no hit regions, so row() would find nothing.
        layout();
    }
    StableId add(const Msg& m) { return testing::add(state->mailbox, m); }
    void layout() {
        const ui::LayoutContext context{{1280, 800}, 1};
        app->build_layout(context);
        app->apply_layout({0, 0, 1280, 800}, context);
    }
    ContextMenuLayer& menu() const { return app->context_menu(); }
    const MailMessage& message(const StableId& id) const { return *state->mailbox.find(id); }
    // The middle of the message's row in the list.
    ui::Point row(const StableId& id) const {
        // Walks the list pane's hit regions for the message row that targets this id. Its centre
        // is a point that lands on that row.
        for (const panes::HitRegion& r : static_cast<const panes::Pane*>(app->shell().list())->view().regions())
            if (r.kind == panes::RegionKind::MessageRow && std::get_if<StableId>(&r.target) &&
                *std::get_if<StableId>(&r.target) == id)
                return r.rect.center();
        // Records a failure but keeps the test running. The default point it returns lands on no
        // row.
        ADD_FAILURE() << "no row for the message";
        return {};
    }
    // A press alone would leave the pointer held down, so each press is followed by a release at
    // the same point. The layout afterwards lets geometry and rows reflect whatever the press
    // changed. Only the press's result is returned.
    ui::EventResult press(ui::Point at, ui::PointerButton button = ui::PointerButton::Left) {
        ui::PointerPress p;
        p.position = at;
        p.button = button;
        auto result = app->handle_event(p);
        app->handle_event(ui::PointerRelease{at, button, {}});
        layout();
        return result;
    }
    ui::EventResult key(std::string name, ui::Modifiers modifiers = {}) {
        ui::KeyPress k;
        k.key = name;
        // A one-character name also carries text, as typing does, unless a command modifier is
        // held.
        if (name.size() == 1 && !modifiers.command()) k.text = name;
        k.modifiers = modifiers;
        auto result = app->handle_event(k);
        layout();
        return result;
    }
    // Opens the menu of the message from its row, as a secondary click does.
    void open_on(const StableId& id) {
        // A row is listed only in its own folder, so the folder is switched and laid out before
        // the row is looked up.
        if (message(id).folder != state->folder) {
            state->select_folder(message(id).folder);
            layout();
        }
        press(row(id), ui::PointerButton::Right);
        // Aborts this helper only. The calling test then goes on with whatever menu is shown.
        ASSERT_EQ(menu().message(), id);
    }
    // The centre of item i in the menu's current geometry. at() throws when i is past the last
    // item.
    ui::Point item(std::size_t i) const { return menu().geometry().items.at(i).center(); }
};

TEST(ContextMenu, OpensFromASecondaryClickOrTheMenuKey) {
    Window w;
    const ui::Point at = w.row(w.read);
    w.press(at, ui::PointerButton::Right);
    ASSERT_TRUE(w.menu().shown());
    EXPECT_EQ(w.menu().message(), w.read);
    // The point is far enough from every edge that the menu's top-left corner is exactly the
    // clicked point.
    EXPECT_EQ(w.menu().geometry().menu.x0, at.x);
    EXPECT_EQ(w.menu().geometry().menu.y0, at.y);
    EXPECT_EQ(w.menu().highlight(), 0u);
    // The click opens the menu, not the message.
    EXPECT_EQ(w.state->selected, w.unread);

    w.key("Escape");
    EXPECT_FALSE(w.menu().shown());
    // With no point given, the menu opens on the selected message and takes a place that covers
    // its row.
    EXPECT_EQ(w.key("ContextMenu"), ui::EventResult::Handled);
    EXPECT_EQ(w.menu().message(), w.unread);
    const ui::Rect menu = w.menu().geometry().menu;
    const ui::Point selected_row = w.row(w.unread);
    EXPECT_TRUE(menu.y0 <= selected_row.y && selected_row.y < menu.y1) << "it opens at the selected row";
    w.key("Escape");
    // The middle button opens nothing and does not open the row either.
    w.press(w.row(w.read), ui::PointerButton::Middle);
    EXPECT_FALSE(w.menu().shown());
    EXPECT_EQ(w.state->selected, w.unread);
}

TEST(ContextMenu, KeysAndPressesRunCloseOrSwallow) {
    struct Case {
        const char* what;
        // Each case opens a fresh window on this message before acting, so the cases do not affect
        // one another.
        std::function<StableId(const Window&)> on;  // the message whose menu is open
        std::function<void(Window&)> act;
        bool open_after;
        std::function<void(const Window&)> check;
    };
    const auto unread = [](const Window& w) { return w.unread; };
    // Shared by the cases that only close or swallow: the unread message stays unread, unstarred
    // and in the Inbox, and bulk selection has not begun.
    const auto nothing_ran = [](const Window& w) {
        EXPECT_FALSE(w.message(w.unread).seen);
        EXPECT_FALSE(w.message(w.unread).flagged);
        EXPECT_EQ(w.message(w.unread).folder, FolderRole::Inbox);
        EXPECT_FALSE(w.state->bulk_mode);
    };
    // For an Inbox message the eight items are Reply, Reply all, Forward, Mark read, Star,
    // Archive, Delete and Mark as junk, counting from 0. So five ArrowDowns reach Archive, three
    // reach Mark read, and item 4 is Star.
    const Case cases[] = {
        {"u on an unread message runs Mark read", unread, [](Window& w) { w.key("u"); }, false,
         [](const Window& w) { EXPECT_TRUE(w.message(w.unread).seen); }},
        {"s stars", unread, [](Window& w) { w.key("s"); }, false,
         [](const Window& w) { EXPECT_TRUE(w.message(w.unread).flagged); }},
        {"e archives", unread, [](Window& w) { w.key("e"); }, false,
         [](const Window& w) { EXPECT_EQ(w.message(w.unread).folder, FolderRole::Archive); }},
        {"Backspace deletes", unread, [](Window& w) { w.key("Backspace"); }, false,
         [](const Window& w) { EXPECT_EQ(w.message(w.unread).folder, FolderRole::Trash); }},
        {"Delete in Trash deletes for good", [](const Window& w) { return w.trashed; },
         [](Window& w) { w.key("Delete"); }, false,
         [](const Window& w) { EXPECT_EQ(w.state->mailbox.find(w.trashed), nullptr); }},
        {"r replies and closes", unread, [](Window& w) { w.key("r"); }, false, nothing_ran},
        {"x is swallowed: the menu stays, bulk mode does not start", unread, [](Window& w) { w.key("x"); }, true,
         nothing_ran},
        {"Ctrl+E is swallowed without archiving", unread, [](Window& w) { w.key("e", {.ctrl = true}); }, true,
         nothing_ran},
        {"Escape closes", unread, [](Window& w) { w.key("Escape"); }, false, nothing_ran},
        {"ArrowUp on the first wraps to the last, Home goes back", unread,
         [](Window& w) {
             w.key("ArrowUp");
             // From item 0, ArrowUp wraps to the last item, 7.
             EXPECT_EQ(w.menu().highlight(), 7u);
             w.key("Home");
         },
         true, [](const Window& w) { EXPECT_EQ(w.menu().highlight(), 0u); }},
        {"Tab from the last wraps to the first; End goes last", unread,
         [](Window& w) {
             w.key("End");
             EXPECT_EQ(w.menu().highlight(), 7u);
             w.key("Tab");
             EXPECT_EQ(w.menu().highlight(), 0u);
             // Shift+Tab steps back from the first item, 0, and wraps to 7.
             w.key("Tab", {.shift = true});
         },
         true, [](const Window& w) { EXPECT_EQ(w.menu().highlight(), 7u); }},
        {"Enter runs the highlighted item", unread,
         [](Window& w) {
             for (int i = 0; i < 5; ++i) w.key("ArrowDown");
             w.key("Enter");
         },
         false, [](const Window& w) { EXPECT_EQ(w.message(w.unread).folder, FolderRole::Archive); }},
        {"space runs it too", unread,
         [](Window& w) {
             w.key("ArrowDown");
             w.key("ArrowDown");
             w.key("ArrowDown");
             w.key(" ");
         },
         false, [](const Window& w) { EXPECT_TRUE(w.message(w.unread).seen); }},
        {"Move to Inbox is offered and works outside the Inbox", [](const Window& w) { return w.archived; },
         [](Window& w) {
             // Outside the Inbox there are nine items. Index 7 is Move to Inbox.
             ASSERT_EQ(w.menu().items().size(), 9u);
             w.press(w.item(7));
         },
         false, [](const Window& w) { EXPECT_EQ(w.message(w.archived).folder, FolderRole::Inbox); }},
        {"a primary press on an item runs it", unread, [](Window& w) { w.press(w.item(4)); }, false,
         [](const Window& w) { EXPECT_TRUE(w.message(w.unread).flagged); }},
        {"a secondary press on an item only closes", unread,
         [](Window& w) { w.press(w.item(4), ui::PointerButton::Right); }, false, nothing_ran},
        {"a press on the title closes without running anything", unread,
         [](Window& w) {
             const ui::Rect m = w.menu().geometry().menu;
             // This point lies in the 48-unit header above the first item, so it hits the menu but
             // no item.
             w.press({m.x0 + 60, m.y0 + 16});
         },
         false, nothing_ran},
        {"a press outside closes and does not reach the list", unread, [](Window& w) { w.press(w.row(w.read)); }, false,
         [](const Window& w) {
             EXPECT_EQ(w.state->selected, w.unread);
             EXPECT_EQ(w.message(w.read).folder, FolderRole::Inbox);
         }},
        {"a message gone meanwhile is reported, not acted on", unread,
         [](Window& w) {
             // The message disappears after the menu opened on it, so the item runs against an id
             // the mailbox no longer holds.
             w.state->mailbox.remove(w.unread);
             w.key("Enter");
         },
         false,
         [](const Window& w) { EXPECT_EQ(w.state->status, "That message is no longer available."); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window w;
        w.open_on(c.on(w));
        c.act(w);
        EXPECT_EQ(w.menu().shown(), c.open_after);
        // The same event loop carries out whatever commands an item queues, so none are left over
        // afterwards.
        EXPECT_TRUE(w.state->commands.empty()) << "what the item queued is carried out";
        c.check(w);
    }
}

TEST(ContextMenu, PublishesItsItemsAndAnswersTheirKeys) {
    Window w;
    w.open_on(w.unread);
    // Every item's key is this prefix followed by its index.
    const std::string prefix = "mail.context:" + w.unread.to_string() + ":";
    // Moves the highlight to item 1, so only that node is selected in the tree.
    w.key("ArrowDown");

    ui::AccessNode tree = w.app->accessibility();
    EXPECT_EQ(tree.role, ui::AccessRole::Menu);
    EXPECT_EQ(tree.label, "Message actions");
    EXPECT_EQ(tree.description,
              "Use Up and Down Arrow to choose an action, Enter to activate, or Escape to close.");
    EXPECT_EQ(tree.bounds, w.menu().geometry().menu);
    ASSERT_EQ(tree.children.size(), 8u);
    struct Item {
        const char* label;
        std::optional<std::string> description;
    };
    const Item items[] = {{"Reply", "Shortcut: R"},  {"Reply all", {}},         {"Forward", {}},
                          {"Mark read", "Shortcut: U"}, {"Star", "Shortcut: S"}, {"Archive", "Shortcut: E"},
                          {"Delete", "Shortcut: Del"}, {"Mark as junk", {}}};
    for (std::size_t i = 0; i < 8; ++i) {
        const ui::AccessNode& node = tree.children[i];
        SCOPED_TRACE(items[i].label);
        EXPECT_EQ(node.role, ui::AccessRole::MenuItem);
        EXPECT_EQ(node.label, items[i].label);
        EXPECT_EQ(node.description, items[i].description);
        EXPECT_EQ(node.key, prefix + std::to_string(i));
        // Positions run from 1 to 8, one past each index.
        EXPECT_EQ(node.pos, (std::pair<int, int>{static_cast<int>(i) + 1, 8}));
        EXPECT_EQ(node.selected, i == 1) << "the keyboard's item";
        EXPECT_EQ(node.bounds, w.menu().geometry().items[i]);
    }

    const auto act = [&](const std::string& id, ui::SemanticKind kind = ui::SemanticKind::Activate) {
        return w.app->perform_semantic_action({id, kind, {}});
    };
    // Keys that name no item of this menu change nothing.
    for (const std::string& id : {prefix + "8", prefix + "01", prefix + "-1", prefix,
                                  "mail.context:" + w.read.to_string() + ":4", "mail.message:" + w.read.to_string()})
        EXPECT_FALSE(act(id)) << id;
    // Expand is not an action of an item, so it returns false and the menu stays open.
    EXPECT_FALSE(act(prefix + "4", ui::SemanticKind::Expand));
    EXPECT_TRUE(w.menu().shown());

    // Focus only moves the highlight. Activate runs the item, here Star, and closes the menu.
    EXPECT_TRUE(act(prefix + "3", ui::SemanticKind::Focus));
    EXPECT_EQ(w.menu().highlight(), 3u);
    EXPECT_TRUE(act(prefix + "4"));
    EXPECT_TRUE(w.message(w.unread).flagged);
    EXPECT_FALSE(w.menu().shown());
    EXPECT_EQ(w.app->accessibility().role, ui::AccessRole::Application) << "the main tree again";
}

TEST(ContextMenu, SceneOpensTheSelectedMessagesMenuAtItsPoint) {
    launch::WidgetBox root = build_scene(launch::LaunchContext{"context_menu"});
    auto& app = static_cast<MailApp&>(*root);
    const auto [width, height] = window_size_for_scene("context_menu");
    // The scene's window size is laid out at scale 1, as the window would be.
    const ui::LayoutContext context{{static_cast<float>(width), static_cast<float>(height)}, 1};
    app.build_layout(context);
    app.apply_layout({0, 0, static_cast<float>(width), static_cast<float>(height)}, context);
    ASSERT_TRUE(app.context_menu().shown());
    EXPECT_EQ(app.context_menu().message(), app.state().selected);
    EXPECT_EQ(app.context_menu().geometry().menu.x0, 790);
    EXPECT_EQ(app.context_menu().geometry().menu.y0, 206);
    EXPECT_EQ(app.accessibility().label, "Message actions");
}

}  // namespace
}  // namespace mail::app
