#pragma once
// The main window's keyboard shortcuts: which key, in which state, does what. Considered only
// for a key press nothing else took (overlays, the shell, the panes) while the search field
// does not hold the focus.
#include <cstdint>

#include "platform/ui/event.h"

namespace mail::app {

enum class Shortcut : std::uint8_t {
    None,          // not a shortcut: the key goes on unhandled
    Nothing,       // a shortcut that has nothing to act on; the key is still taken
    Preview,
    OpenReference,
    ToggleBulk,
    SelectAll,
    Compose,
    FocusSearch,
    Archive,       // the selected message
    BulkArchive,
    ToggleStar,
    Reply,
    MarkUnread,    // the selected message
    BulkMarkUnread,
    Open,
    MoveDown,
    MoveUp,
    RequestPurge,
    Delete,        // the selected message
    BulkTrash,
    LeaveBulk,
    Refresh,
    ContextMenu,   // the selected message's menu, from the keyboard
};

// What the shortcuts read of the window.
struct ShortcutState {
    bool bulk_mode = false;
    bool has_selection = false;  // a message is selected and still exists
    bool narrow_reading = false;  // a compact window showing the reading pane
    bool reference_open = false;
};

Shortcut shortcut_for(const ui::KeyPress& key, const ShortcutState& state);

}  // namespace mail::app
