#pragma once
// The message list: header with search and refresh, the bulk block, the rows, the empty states.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/icons.h"
#include "ui/pane_view.h"

namespace mail::ui {
class TextInput;
}

namespace mail::panes {

// Where the parts of a row and the header go, measured from the theme's type; the fixed
// values are those of the dark theme at text scale 1, used until the first measurement.
struct RowMetrics {
    float sender_top = 12;
    float subject_top = 32.875f;
    float snippet_top = 52.5f;
    float star_centre = 59.6875f;
    float avatar_radius = 17;
    float row_height = 79;
    float control_height = 32;
    float header_height = 56;
    float sender_height = 16.875f;
    float subject_height = 15.625f;
    float snippet_height = 14.375f;

    static RowMetrics measure(const ui::Theme& theme, float s);
};

// The message a list with no rows shows instead.
struct EmptyListMessage {
    ui::IconName icon;
    const char* title;
    const char* text;
};
EmptyListMessage empty_list_message(const MailState& state);

// A row dragged sideways: released far enough left it archives, far enough right it deletes.
struct RowSwipe {
    static constexpr float kDeadZone = 6;
    static constexpr float kActThreshold = 72;

    std::optional<StableId> armed;  // the row pressed, before it moved far enough
    float press_x = 0;
    bool active = false;
    StableId id;
    float offset = 0;
};

class ListView : public PaneView {
public:
    ListView();
    ~ListView() override;

    void layout(const PaneFrame& frame, const MailState& state) override;
    void draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const override;
    void press(const HitRegion& region, const ui::PointerPress& press, MailState& state) override;
    ui::EventResult handle_event(const ui::Event& event, const PaneFrame& frame, MailState& state) override;
    std::string label(const HitRegion& region, const MailState& state) const override;

    const RowMetrics& metrics() const { return metrics_; }
    const RowSwipe& swipe() const { return swipe_; }
    const ui::TextInput& search_input() const { return *search_input_; }
    // The number beside the title, as the last layout counted it.
    std::size_t title_count() const { return title_count_; }
    // Gives the search field the keyboard (the list's search shortcut).
    void focus_search();
    // The header's left inset: room for the shell's drawer button when it is shown over the list.
    static float header_inset(const PaneFrame& frame, const MailState& state);

private:
    void draw_header(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const;
    void draw_bulk_button(ui::Painter& painter, const PaneFrame& frame, const MailState& state,
                          const HitRegion& region) const;
    void draw_row(ui::Painter& painter, const PaneFrame& frame, const MailState& state, const HitRegion& row,
                  std::size_t count) const;
    const HitRegion* find(RegionKind kind) const;
    // Keeps the state's query equal to what the field holds after the user typed.
    void take_search_edit(MailState& state);

    RowMetrics metrics_;
    RowSwipe swipe_;
    std::unique_ptr<ui::TextInput> search_input_;
    float content_top_ = 0;  // where the rows (or the empty state) start
    // The thread size of each laid-out row, parallel to the message-row regions.
    std::vector<std::size_t> row_counts_;
    // The chosen messages that still exist, counted again only when the choice or the set of
    // records changed: a select-all over a large folder costs no look-ups per frame.
    struct ChosenCount {
        bool valid = false;
        std::uint64_t records_revision = 0;
        std::vector<StableId> selection;
        std::size_t value = 0;
    };
    ChosenCount chosen_;
    std::size_t title_count_ = 0;
};

}  // namespace mail::panes
