#pragma once
// The permanent-delete confirmation: a small dialog over the window that asks before the bulk
// selection, all of it in Trash, is removed for good. While it is open it takes every event and
// its tree (the dialog and its two buttons) is the window's whole tree. UI thread only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/overlay_layer.h"
#include "core/mail_state.h"

namespace mail::app {

inline constexpr const char* kPurgeConfirmId = "mail.bulk-purge:confirm";
inline constexpr const char* kPurgeCancelId = "mail.bulk-purge:cancel";
inline constexpr const char* kPurgeStaleSelection =
    "Nothing was deleted; the selected messages changed before confirmation";

// Where the dialog and its buttons lie in a window; an empty window gives empty rectangles.
struct PurgeDialogGeometry {
    ui::Rect dialog;
    ui::Rect confirm;
    ui::Rect cancel;
};
PurgeDialogGeometry purge_dialog_geometry(ui::Rect window);

// "2 trashed messages will be removed from this mailbox."
std::string purge_dialog_line(std::size_t count);
// The two lines as one sentence, for assistive technology.
std::string purge_dialog_description(std::size_t count);

class PurgeDialogLayer : public OverlayLayer {
public:
    // `carry_out` runs the window's queued commands (the server deletions) after a confirm.
    PurgeDialogLayer(MailState& state, std::function<void()> carry_out);

    // Asks about exactly these messages; confirming later deletes none if others were added.
    void open(std::vector<StableId> ids);
    void close();
    // Runs the bulk purge if the selection is still the one asked about, then closes.
    void confirm();
    std::optional<std::size_t> count() const {
        return asked_ ? std::optional(asked_->size()) : std::nullopt;
    }
    const PurgeDialogGeometry& geometry() const { return geometry_; }

    bool shown() const override { return asked_.has_value(); }
    void layout(ui::Rect window, const ui::LayoutContext& context) override;
    void draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) override;
    bool handle_event(const ui::Event& event) override;
    bool publishes_tree() const override { return true; }
    ui::AccessNode accessibility() const override;
    bool perform_semantic_action(const ui::SemanticAction& action) override;
    std::optional<ui::Rect> modal_area() const override { return window_; }

private:
    MailState& state_;
    std::function<void()> carry_out_;
    std::optional<std::vector<StableId>> asked_;
    ui::Rect window_;
    PurgeDialogGeometry geometry_;
};

}  // namespace mail::app
