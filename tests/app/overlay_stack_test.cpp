// The overlay stack consults its layers in the window's four orders, whichever layers exist;
// and the welcome screen, the first real layer, covers the window as it should.
#include "app/overlay_layer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/mail_app.h"
#include "platform/ui/offscreen.h"

namespace mail::app {
namespace {

// Gives each layer the name its probe logs, so the logs in these tests can be compared with plain
// string lists; "?" is reached only for a value that is not one of the seven enumerators.
const char* name_of(LayerId id) {
    switch (id) {
        case LayerId::Welcome: return "welcome";
        case LayerId::Composer: return "composer";
        case LayerId::SetupSheet: return "setup";
        case LayerId::ContextMenu: return "menu";
        case LayerId::PurgeConfirmation: return "purge";
        case LayerId::StatusLine: return "status";
        case LayerId::ShortcutReference: return "shortcuts";
    }
    return "?";
}

// Every layer the fixture installs, in the order the draw test expects them to be painted; SetUp
// also uses each value as an index into probes_, so each must be below kLayerCount.
constexpr LayerId kAll[] = {LayerId::Welcome,           LayerId::Composer,   LayerId::SetupSheet,
                            LayerId::ContextMenu,       LayerId::PurgeConfirmation, LayerId::StatusLine,
                            LayerId::ShortcutReference};

// Records every call into a log the test shares, and answers as it is told.
struct Probe : OverlayLayer {
    // The log is held by reference, so a probe must not outlive the vector it writes to; the
    // fixture arranges that by declaration order.
    Probe(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    // Tests hide a layer by clearing visible, which lets them check that the stack skips layers
    // that are not shown.
    bool shown() const override { return visible; }
    // Only logs the name, so the log order after a draw is exactly the order in which the stack
    // painted its layers.
    void draw(ui::Painter&, const ui::Theme&, ui::Rect) override { log.push_back(name); }
    // Logs every layer the stack consults and returns takes_events; false makes the stack go on to
    // the next layer, so the log shows how far the event travelled.
    bool handle_event(const ui::Event&) override {
        log.push_back(name);
        return takes_events;
    }
    bool publishes_tree() const override { return has_tree; }
    ui::AccessNode accessibility() const override { return ui::AccessNode(ui::AccessRole::Dialog, name); }
    // Always answers true, so an action routed to a probe reports success as std::optional(true),
    // and the log shows which layer heard it.
    bool perform_semantic_action(const ui::SemanticAction&) override {
        log.push_back(name);
        return true;
    }
    // Empty unless a test sets area, so by default a probe claims no modal region.
    std::optional<ui::Rect> modal_area() const override { return area; }

    std::string name;
    std::vector<std::string>& log;
    bool visible = true;
    bool takes_events = false;
    bool has_tree = false;
    std::optional<ui::Rect> area;
};

class OverlayStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stack takes ownership of each probe; the raw pointer kept here lets tests change a
        // probe's flags afterwards.
        for (LayerId id : kAll) probes_[static_cast<std::size_t>(id)] = &stack_.place(id, std::make_unique<Probe>(name_of(id), log_));
    }
    Probe& probe(LayerId id) { return *probes_[static_cast<std::size_t>(id)]; }
    // Returns the calls logged so far and leaves the log empty, so each check sees only the calls
    // made since the previous one.
    std::vector<std::string> take_log() { return std::exchange(log_, {}); }

    // Declared before stack_, so it is destroyed after the stack and the probes that still hold
    // references to it.
    std::vector<std::string> log_;
    OverlayStack stack_;
    // Indexed by the numeric value of LayerId; filled in SetUp, so probe() must not be called
    // before SetUp has run.
    std::array<Probe*, kLayerCount> probes_{};
};

TEST_F(OverlayStackTest, DrawsBottomUpWithTheStatusLineUnderTheShortcutReference) {
    // The draw needs a real Painter, which render_png supplies here; the image is thrown away at
    // once, and only the log is checked.
    ui::ensure_gui_application();
    // The process id in the name keeps concurrent runs of this test from writing to the same file.
    const auto png = std::filesystem::temp_directory_path() / ("overlay-order-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(ui::render_png({10, 10}, 1, [&](ui::Painter& p) { stack_.draw(p, ui::Theme::dark(), {0, 0, 10, 10}); }, png).ok());
    std::filesystem::remove(png);
    // Bottom-up order: status is painted before shortcuts, so the shortcut reference lands on top
    // of the status line.
    EXPECT_EQ(take_log(),
              (std::vector<std::string>{"welcome", "composer", "setup", "menu", "purge", "status", "shortcuts"}));
}

TEST_F(OverlayStackTest, InputGoesTopDownUntilALayerTakesItAndSkipsHiddenLayers) {
    const ui::Event key = ui::KeyPress{};
    // handle_event returns an optional LayerId; it is empty when no layer took the event.
    EXPECT_FALSE(stack_.handle_event(key)) << "no layer took it: the shell is next";
    // Input runs top-down in an order that differs from the draw order: here setup comes after
    // welcome, and menu comes before welcome.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"shortcuts", "purge", "composer", "menu", "welcome", "setup"}))
        << "the status line takes no input";

    // Welcome now takes the event and the menu is hidden. The menu is therefore absent from the
    // log, and setup, which comes after welcome, is never consulted.
    probe(LayerId::Welcome).takes_events = true;
    probe(LayerId::ContextMenu).visible = false;
    EXPECT_EQ(stack_.handle_event(key), LayerId::Welcome);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"shortcuts", "purge", "composer", "welcome"}));
}

TEST_F(OverlayStackTest, TheTreeAndItsActionsBelongToTheFirstLayerThatPublishesOne) {
    // An empty owner means no layer publishes a tree; the action below then returns an empty
    // optional instead of true or false.
    EXPECT_FALSE(stack_.tree_owner()) << "no layer publishes a tree: the main tree is the window's";
    EXPECT_FALSE(stack_.perform_semantic_action({"mail.message:1"}));
    EXPECT_TRUE(take_log().empty()) << "actions then go to the main tree, not to a layer";

    // Which tree wins when several layers have one, in the order a screen reader is given them.
    struct Case {
        std::vector<LayerId> with_tree;
        LayerId owner;
    };
    // Each pair shows the later layer winning over the earlier one, which chains into welcome <
    // menu < setup < composer < purge < shortcuts.
    const Case cases[] = {
        {{LayerId::Welcome, LayerId::ContextMenu}, LayerId::ContextMenu},
        {{LayerId::ContextMenu, LayerId::SetupSheet}, LayerId::SetupSheet},
        {{LayerId::SetupSheet, LayerId::Composer}, LayerId::Composer},
        {{LayerId::Composer, LayerId::PurgeConfirmation}, LayerId::PurgeConfirmation},
        {{LayerId::PurgeConfirmation, LayerId::ShortcutReference}, LayerId::ShortcutReference},
        {{LayerId::Welcome}, LayerId::Welcome},
    };
    for (const Case& c : cases) {
        // The probes persist across cases, so every flag is cleared before this case's layers are
        // set.
        for (LayerId id : kAll) probe(id).has_tree = false;
        for (LayerId id : c.with_tree) probe(id).has_tree = true;
        SCOPED_TRACE(name_of(c.owner));
        EXPECT_EQ(stack_.tree_owner(), c.owner);
        // Only the owner's probe is called, and it answers true.
        EXPECT_EQ(stack_.perform_semantic_action({"x"}), std::optional(true));
        EXPECT_EQ(take_log(), std::vector<std::string>{name_of(c.owner)}) << "only the owner hears the action";
    }
    // After the last case only Welcome has a tree, so hiding it leaves no owner at all.
    probe(LayerId::Welcome).visible = false;
    EXPECT_FALSE(stack_.tree_owner()) << "a hidden layer publishes nothing";
}

TEST_F(OverlayStackTest, TheModalAreaIsTheHighestPriorityLayersArea) {
    // With no area set on any probe, the stack reports no modal area.
    EXPECT_FALSE(stack_.modal_area());
    const ui::Rect window{0, 0, 1000, 800}, sheet{100, 100, 900, 700}, dialog{300, 300, 700, 500};
    probe(LayerId::Welcome).area = window;
    probe(LayerId::SetupSheet).area = sheet;
    EXPECT_EQ(stack_.modal_area(), sheet) << "the setup sheet comes before the welcome screen";
    probe(LayerId::ContextMenu).area = dialog;
    // The menu's area is ignored even while it is shown and has an area, so the sheet still wins.
    EXPECT_EQ(stack_.modal_area(), sheet) << "a context menu has no say in it";
    probe(LayerId::Composer).area = dialog;
    // The composer ranks above the setup sheet, so its dialog rectangle wins.
    EXPECT_EQ(stack_.modal_area(), dialog);
    probe(LayerId::Composer).visible = false;
    probe(LayerId::PurgeConfirmation).area = window;
    // With the composer hidden, the purge confirmation's area beats the sheet's. Together with the
    // next check, this gives the order shortcuts > purge > composer > setup > welcome.
    EXPECT_EQ(stack_.modal_area(), window) << "the purge confirmation comes before the setup sheet";
    probe(LayerId::ShortcutReference).area = sheet;
    EXPECT_EQ(stack_.modal_area(), sheet);
}

// --- the welcome screen inside MailApp -------------------------------------------------------

MailAccount account(const std::string& email) {
    // Only the id and the email address are filled in; those are enough for the app to count the
    // account.
    MailAccount a;
    a.id = email;
    a.config.email = email;
    return a;
}

// Builds an app from the given accounts and lays it out at width × 800. The same context is passed
// to build_layout and apply_layout, so both agree on the size and a scale of 1.
std::unique_ptr<MailApp> laid_out_app(std::vector<MailAccount> accounts, float width = 1280) {
    auto app = std::make_unique<MailApp>(std::make_shared<MailState>(std::move(accounts), 0, 29'000'000), std::nullopt,
                                         StorageRoot::none());
    app->sync(ui::FrameContext{});
    const ui::LayoutContext context{{width, 800}, 1};
    app->build_layout(context);
    app->apply_layout({0, 0, width, 800}, context);
    return app;
}

TEST(WelcomeLayer, CoversTheWindowUntilTheSetupSheetOpens) {
    auto app = laid_out_app({});
    ASSERT_TRUE(app->welcome_shown());
    // The welcome screen's modal area is the whole 1280 × 800 window, the default width of
    // laid_out_app.
    EXPECT_EQ(app->modal_area(), (ui::Rect{0, 0, 1280, 800}));
    const ui::AccessNode tree = app->accessibility();
    EXPECT_EQ(tree.role, ui::AccessRole::Application);
    EXPECT_EQ(tree.label, "Mail");
    // Unlike the main tree, the welcome root carries no "Current view" description.
    EXPECT_FALSE(tree.description);
    // The one thing on screen is reachable: a button whose key the layer answers to.
    ASSERT_EQ(tree.children.size(), 1u);
    EXPECT_EQ(tree.children[0].role, ui::AccessRole::Button);
    EXPECT_EQ(tree.children[0].label, "Add account");
    EXPECT_EQ(tree.children[0].key, "mail.add-account");
    // A non-zero width shows that the button has been laid out, not just declared.
    EXPECT_TRUE(tree.children[0].bounds && tree.children[0].bounds->width() > 0);
}

TEST(WelcomeLayer, AnUnreadableAccountListOffersNoButtonToReach) {
    auto app = laid_out_app({});
    // After a problem is reported, the welcome root keeps its label but offers no button. The
    // add-account key is then refused, as the check after this one shows.
    app->show_account_problems("accounts.json is not valid", {}, std::nullopt);
    const ui::AccessNode tree = app->accessibility();
    EXPECT_EQ(tree.label, "Mail");
    EXPECT_TRUE(tree.children.empty()) << "adding an account would write over the list";
    EXPECT_FALSE(app->perform_semantic_action({"mail.add-account"}));
}

TEST(WelcomeLayer, TakesEveryEventSoNothingReachesThePanesBehindIt) {
    auto app = laid_out_app({}, 500);  // compact: the drawer button is at the list's top left
    ASSERT_TRUE(app->shell().drawer_button_rect());
    // Uses the centre of the drawer button as laid out by the shell behind the welcome screen.
    const ui::Point on_drawer_button = app->shell().drawer_button_rect()->center();
    // Handled, although the point lies on the shell's button: the welcome layer consumed the
    // press.
    EXPECT_EQ(app->handle_event(ui::PointerPress{on_drawer_button, ui::PointerButton::Left, {}, 1}),
              ui::EventResult::Handled);
    EXPECT_FALSE(app->shell().sidebar_open()) << "the press stayed with the welcome screen";

    // Reuses the point measured on the first app; this relies on both apps placing the drawer
    // button in the same spot at width 500.
    auto with_account = laid_out_app({account("ada@example.test")}, 500);
    with_account->handle_event(ui::PointerPress{on_drawer_button, ui::PointerButton::Left, {}, 1});
    EXPECT_TRUE(with_account->shell().sidebar_open()) << "without the welcome screen the press opens the drawer";
}

TEST(WelcomeLayer, AddAccountOpensTheSetupSheetInAddMode) {
    auto app = laid_out_app({});

    // "Add account", as assistive technology presses it (the key of the tree's button), asks
    // the window to open the sheet.
    const std::string key = app->accessibility().children.at(0).key.value_or("");
    EXPECT_TRUE(app->perform_semantic_action({key}));
    // The semantic action only records a control invocation; the sheet opens when the window takes
    // that invocation and performs its action.
    EXPECT_FALSE(app->setup_open()) << "the window runs the invocation, after the action";
    auto invocation = app->take_control_invocation();
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->action, "mail.add-account");
    EXPECT_TRUE(app->perform_action(invocation->action));
    EXPECT_TRUE(app->setup_open());
    // Opening the sheet hides the welcome screen, so the sheet's tree replaces the welcome root.
    EXPECT_FALSE(app->welcome_shown());
    const ui::AccessNode tree = app->accessibility();
    EXPECT_EQ(tree.label, "Mail account setup") << "the sheet's tree is the whole tree, in add mode";
    EXPECT_EQ(tree.description, "Add account");
}

TEST(WelcomeLayer, IsNotShownWithAnAccountAndTheMainTreeIsPublished) {
    auto app = laid_out_app({account("ada@example.test")});
    EXPECT_FALSE(app->welcome_shown());
    EXPECT_FALSE(app->modal_area());
    // With an account present the welcome layer is not shown, so its key is not published and the
    // action is refused.
    EXPECT_FALSE(app->perform_semantic_action({"mail.add-account"})) << "the welcome screen's key is not published";
    EXPECT_EQ(app->accessibility().description, "Current view: folders, message list, and reading pane");
}

}  // namespace
}  // namespace mail::app
