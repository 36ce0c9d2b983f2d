#pragma once
// The reading pane: the bulk notice or the placeholder, the action buttons, and the selected
// message's conversation with its headers, the newest message's body (plain text, or the HTML
// page through the web view) and its attachment and remote-content chips.
//
// Layout works out everything the pane shows as a list of drawing steps and sends the web view
// what it needs; drawing only paints that list, with hover taken from the pointer.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/mail_message.h"
#include "platform/ui/icons.h"
#include "ui/pane_view.h"
#include "ui/reader_page.h"

namespace mail::panes {

// The icon of an attachment chip, by the MIME type's family.
ui::IconName attachment_icon(std::string_view mime_type);

class ReaderView : public PaneView {
public:
    enum class Mode { Bulk, Placeholder, Conversation, Stacked };
    enum class ChipForm { RemoteBlocked, RemoteLoaded, SafeText };
    struct RemoteChip {
        ui::Rect rect;
        ChipForm form = ChipForm::SafeText;
    };
    // One text as laid out: a single line, or a paragraph wrapped to `wrap_width` when set.
    struct Text {
        std::string text;
        ui::Point origin;
        float size_pt = 13;
        int weight = 0;
        ui::Color color;
        float wrap_width = 0;
    };

    // Over the toolkit's test engine, which renders nothing: HTML mail shows its safe text.
    ReaderView();
    explicit ReaderView(std::shared_ptr<ui::WebViewEngine> engine);

    void layout(const PaneFrame& frame, const MailState& state) override;
    void draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const override;
    void press(const HitRegion& region, const ui::PointerPress& press, MailState& state) override;
    ui::EventResult handle_event(const ui::Event& event, const PaneFrame& frame, MailState& state) override;
    std::string label(const HitRegion& region, const MailState& state) const override;
    bool needs_animation_frame() const override { return page_.web_view().needs_animation_frame(); }

    // What the last layout produced.
    Mode mode() const { return mode_; }
    std::vector<Text> texts() const;
    const std::optional<RemoteChip>& remote_chip() const { return remote_chip_; }
    // Where the HTML message is shown (page or safe text), when it has room.
    const std::optional<ui::Rect>& reading_area() const { return reading_area_; }
    const ReaderPage& page() const { return page_; }

private:
    struct IconStep {
        ui::IconName icon;
        ui::Rect rect;
        ui::Color color;
        bool filled = false;
    };
    struct AvatarStep {
        MailAddress address;
        ui::Point centre;
        float radius = 17;
    };
    struct LineStep {
        float x0 = 0, x1 = 0, y = 0;
    };
    struct FillStep {
        ui::Rect rect;
        float radius = 0;
        ui::Color color;
    };
    // A chip's card: the hover surface under the pointer, the resting lift otherwise.
    struct ChipStep {
        ui::Rect rect;
    };
    struct ButtonStep {
        ui::Rect rect;
        ui::IconName icon;
        std::string label;  // empty for an icon-only button
        bool destructive = false;
        std::optional<ui::Color> icon_color;
        bool filled = false;
    };
    struct PageStep {};
    using Step = std::variant<Text, IconStep, AvatarStep, LineStep, FillStep, ChipStep, ButtonStep, PageStep>;

    void layout_buttons(const PaneFrame& frame, const MailState& state, const StableId& selected, bool stacked);
    void layout_conversation(const PaneFrame& frame, const MailState& state,
                             const std::vector<const MailMessage*>& conversation);
    void layout_stacked(const PaneFrame& frame, const MailState& state,
                        const std::vector<const MailMessage*>& conversation);
    float layout_header(const PaneFrame& frame, const MailMessage& message, float top);
    void layout_html(const PaneFrame& frame, const MailMessage& message, float header_bottom);
    void layout_plain(const PaneFrame& frame, const MailMessage& message, float header_bottom);
    void layout_remote_chip(const PaneFrame& frame, ui::Point at, ChipForm form, const StableId& message);
    void text(std::string text, ui::Point origin, float size_pt, int weight, ui::Color color, float wrap = 0);

    ReaderPage page_;
    Mode mode_ = Mode::Placeholder;
    std::vector<Step> steps_;
    std::optional<RemoteChip> remote_chip_;
    std::optional<ui::Rect> reading_area_;
    std::optional<StableId> shown_;  // the newest message of the conversation on screen
};

}  // namespace mail::panes
