#pragma once
// What each role of a pane is made of: a view that lays out its hit regions as a function of
// the window and the shared state, draws from them without changing anything, and answers the
// presses, moves and keys that reach its pane.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/folder_role.h"
#include "core/mail_state.h"
#include "core/stable_id.h"
#include "platform/ui/event.h"
#include "platform/ui/geometry.h"

namespace mail::ui {
class Painter;
struct Theme;
}  // namespace mail::ui

namespace mail::panes {

// The pointer targets of the three panes; the numbers are the regions' fixed numbers.
enum class RegionKind : std::uint8_t {
    Compose = 0,
    Account = 1,
    ExpandAccount = 2,
    AccountSettings = 3,
    AddAccount = 4,
    Folder = 5,
    MessageRow = 6,
    Star = 7,
    Search = 8,
    ClearSearch = 9,
    Refresh = 10,
    BulkToggle = 11,
    SelectAll = 12,
    BulkAction = 13,
    Reply = 14,
    Archive = 15,
    Delete = 16,
    ToggleStar = 17,
    MarkUnread = 18,
    AttachmentChip = 19,
    RemoteContent = 20,
};

// Bulk actions in the order of their buttons.
using mail::BulkAction;

struct FolderTarget {
    std::size_t account = 0;
    FolderRole role = FolderRole::Inbox;
    friend bool operator==(const FolderTarget&, const FolderTarget&) = default;
};

struct AttachmentTarget {
    StableId message;
    std::size_t index = 0;
    friend bool operator==(const AttachmentTarget&, const AttachmentTarget&) = default;
};

// What a region acts on: an account index, a folder of an account, a message, a bulk action or
// an attachment; nothing for the pane's own controls.
using RegionTarget = std::variant<std::monostate, std::size_t, FolderTarget, StableId, BulkAction, AttachmentTarget>;

struct HitRegion {
    ui::Rect rect;
    RegionKind kind = RegionKind::Compose;
    RegionTarget target;
};

// The window around a pane, from the last layout pass.
struct PaneFrame {
    ui::Rect rect;
    float text_scale = 1;  // the layout's, clamped to 0.5–4 wherever it scales a size
    const ui::Theme* theme = nullptr;
    std::optional<ui::Point> pointer;  // for hover, window coordinates

    // Scaled sizes use the text scale clamped to 0.5–4.
    float s() const { return text_scale < 0.5f ? 0.5f : (text_scale > 4 ? 4 : text_scale); }
    bool hovered(const ui::Rect& r) const { return pointer && r.contains(*pointer); }
};

class PaneView {
public:
    virtual ~PaneView() = default;

    // Rebuilds the hit regions and whatever the drawing needs measured.
    virtual void layout(const PaneFrame& frame, const MailState& state) = 0;
    // Paints the pane from the last layout; changes nothing.
    virtual void draw(ui::Painter& painter, const PaneFrame& frame, const MailState& state) const = 0;
    // A press on one of the regions of the last layout (the topmost one under the pointer).
    virtual void press(const HitRegion& region, const ui::PointerPress& press, MailState& state) = 0;
    // Everything else that reaches the pane (moves, releases, keys, text); presses first reach
    // here too, before `press`, so a view can arm a gesture.
    virtual ui::EventResult handle_event(const ui::Event&, const PaneFrame&, MailState&) {
        return ui::EventResult::Ignored;
    }
    // The hover and accessible label of a region.
    virtual std::string label(const HitRegion& region, const MailState& state) const = 0;
    virtual bool needs_animation_frame() const { return false; }

    const std::vector<HitRegion>& regions() const { return regions_; }
    // The topmost region under the point: the last one laid out wins.
    const HitRegion* region_at(ui::Point point) const;

protected:
    std::vector<HitRegion> regions_;
};

}  // namespace mail::panes
