#pragma once
// The compose window: a floating dialog over the mail panes holding the composer's fields, its
// toolbar, the rich-text (or plain) body, the attachment row, the link prompt and the Send, Save
// draft and Discard buttons. Pointer presses, keys and accessibility actions all end in
// compose_controls; what the composer cannot do itself (send, save, attach) is handed to MailApp
// as a request. UI thread only.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/overlay_layer.h"
#include "compose/compose_controls.h"
#include "compose/compose_state.h"
#include "platform/ui/text.h"

namespace mail::app {

enum class ComposerPlacement : std::uint8_t { Centred, Corner };

inline constexpr float kComposerMinWidth = 380;
inline constexpr float kComposerMinHeight = 340;
inline constexpr float kComposerTitleBar = 38;
inline constexpr float kComposerEdgeGrip = 8;

// The window's rectangle when it is placed afresh in `area` at this scale factor.
ui::Rect composer_placement(ui::Rect area, float scale, ComposerPlacement placement);
// The rectangle kept inside the area: no smaller than 380 × 340 (or the area), no larger than it.
ui::Rect clamp_composer(ui::Rect rect, ui::Rect area);

// What a press at `point` on the window `rect` starts.
enum class ComposerGrip : std::uint8_t { None, Move, Right, Left, Bottom, BottomRight, BottomLeft };
ComposerGrip composer_grip(ui::Rect rect, ui::Point point);
// The rectangle after dragging the grip by (dx, dy) from `start`, clamped to the area.
ui::Rect drag_composer(ui::Rect start, ComposerGrip grip, ui::Point delta, ui::Rect area);

class ComposerLayer : public OverlayLayer {
public:
    explicit ComposerLayer(bool plain_text_mode);

    compose::ComposeState& compose() { return compose_; }
    const compose::ComposeState& compose() const { return compose_; }
    // After an operation opened the composer: placed afresh at the next layout when it was closed.
    void opened();
    // What the window must carry out for the composer's Send, Save draft and Attach.
    std::optional<compose::ComposeRequest> take_request() { return std::exchange(request_, std::nullopt); }

    ui::Rect window_rect() const { return rect_; }
    ComposerPlacement placement() const { return placement_; }
    // The control's rectangle after the last layout (numbers as compose_controls has them; 6 and
    // 7 the title-bar buttons, 23–25 the prompt's parts, 13 the body).
    std::optional<ui::Rect> control_rect(int number) const;
    // How many block layouts were shaped by the last layout pass (the rest came from the cache).
    std::size_t blocks_shaped() const { return shaped_last_; }

    bool shown() const override { return compose_.open; }
    void layout(ui::Rect window, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) override;
    bool handle_event(const ui::Event& event) override;
    bool publishes_tree() const override { return true; }
    ui::AccessNode accessibility() const override;
    bool perform_semantic_action(const ui::SemanticAction& action) override;
    std::optional<ui::Rect> modal_area() const override;

private:
    struct BlockLayout {
        ui::RichTextLayout layout;
        float width = 0;
        float indent = 0;
        ui::Rect rect;  // window coordinates, after the scroll offset
    };
    void place_rows();
    void lay_out_body();
    void activate(int number);
    void press(const ui::PointerPress& press);
    void click_body(ui::Point point, bool extend);
    std::optional<int> control_at(ui::Point point) const;
    void draw_body(ui::Painter& painter, const ui::Theme& theme) const;

    compose::ComposeState compose_;
    bool was_open_ = false;
    bool place_afresh_ = true;
    ComposerPlacement placement_ = ComposerPlacement::Centred;
    ui::Rect area_;
    ui::Rect rect_;
    float scale_ = 1;
    std::optional<compose::ComposeRequest> request_;
    std::vector<std::pair<int, ui::Rect>> controls_;
    ui::Rect body_;
    ui::Rect attachments_row_;
    float scroll_ = 0;
    // One laid-out paragraph per block stamp; blocks whose stamp is unchanged are not shaped again.
    std::unordered_map<std::uint64_t, BlockLayout> layouts_;
    std::vector<std::uint64_t> order_;  // the stamps of the blocks, in document order
    std::size_t shaped_last_ = 0;
    struct Drag {
        ComposerGrip grip;
        ui::Point start;
        ui::Rect rect;
    };
    std::optional<Drag> drag_;
};

}  // namespace mail::app
