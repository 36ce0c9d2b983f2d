/*
 * Turns a key press into a Shortcut by checking the window state, then has MailApp carry it out on
 * the shared MailState. handle_shortcut takes a snapshot of the state. A selection counts only
 * while the mailbox still holds that message. It passes the snapshot to shortcut_for and
 * dispatches on the result. None leaves the key unhandled. Nothing takes the key and does no
 * action. Every handled key ends with carry_out_commands, so commands queued here, such as Compose
 * or a context menu, run before the event returns. keyboard_menu_point picks where a menu opened
 * from the keyboard appears.
 */
#include "app/shortcuts.h"

#include "app/mail_app.h"
#include "core/message_operations.h"
#include "ui/list_view.h"
#include "ui/pane.h"

namespace mail::app {

namespace {

// No Control, Alt or Command held; Shift does not count.
bool no_command(const ui::Modifiers& m) { return !m.ctrl && !m.alt && !m.meta; }

}  // namespace

Shortcut shortcut_for(const ui::KeyPress& press, const ShortcutState& state) {
    const std::string& key = press.key;
    const ui::Modifiers& m = press.modifiers;
    const bool plain = no_command(m);
    const bool sel = state.has_selection;
    // on_selected turns a shortcut that acts on the selection into Nothing when no message is
    // selected. The key is still taken, and handle_shortcut never reads an empty selection.
    const auto on_selected = [sel](Shortcut shortcut) { return sel ? shortcut : Shortcut::Nothing; };

    // In the order they are tried; the first that matches decides.
    if (key == "p" && plain && !state.bulk_mode) return on_selected(Shortcut::Preview);
    // While the reference is already open, "?" becomes Nothing, so the key is taken but nothing
    // reopens.
    if (key == "?" && plain) return state.reference_open ? Shortcut::Nothing : Shortcut::OpenReference;
    if (key == "x" && plain) return Shortcut::ToggleBulk;
    // While a compact window shows the reading pane, this is skipped. No later check matches the
    // key, so it ends as None and goes on unhandled.
    if (key == "a" && m.command() && !state.narrow_reading) return Shortcut::SelectAll;
    if (key == "c" && plain) return Shortcut::Compose;
    if ((key == "/" && plain) || (key == "f" && m.command())) return Shortcut::FocusSearch;
    if (plain) {
        // In bulk mode, "e" and "u" act on the bulk selection whether or not a single message is
        // selected. Outside bulk mode they need a selected message.
        if (key == "e") return state.bulk_mode ? Shortcut::BulkArchive : on_selected(Shortcut::Archive);
        if (key == "s") return on_selected(Shortcut::ToggleStar);
        if (key == "r") return on_selected(Shortcut::Reply);
        if (key == "u") return state.bulk_mode ? Shortcut::BulkMarkUnread : on_selected(Shortcut::MarkUnread);
    }
    // If any condition fails, Enter matches nothing below and ends as None rather than Nothing.
    if (key == "Enter" && plain && !state.bulk_mode && sel && !state.narrow_reading) return Shortcut::Open;
    // The arrow keys match with any modifiers held.
    if (key == "ArrowDown") return Shortcut::MoveDown;
    if (key == "ArrowUp") return Shortcut::MoveUp;
    if ((key == "Delete" || key == "Backspace") && plain) {
        // Shift+Delete outside bulk mode returns None. It does not fall through to the plain
        // Delete below, so the key goes on unhandled.
        if (m.shift) return state.bulk_mode ? Shortcut::RequestPurge : Shortcut::None;
        return state.bulk_mode ? Shortcut::BulkTrash : on_selected(Shortcut::Delete);
    }
    // Outside bulk mode Escape is not a shortcut and goes on unhandled.
    if (key == "Escape" && state.bulk_mode) return Shortcut::LeaveBulk;
    if (key == "F5") return Shortcut::Refresh;
    // The menu of the selected message, as a secondary click on its row opens it.
    if ((key == "ContextMenu" && plain) || (key == "F10" && m.shift && plain)) return on_selected(Shortcut::ContextMenu);
    return Shortcut::None;
}

// --- MailApp's side ---------------------------------------------------------------------------

panes::ListView& MailApp::list_view() const {
    // The static_cast is unchecked. It requires the shell's list pane to always hold a ListView.
    return static_cast<panes::ListView&>(static_cast<panes::Pane*>(shell_.list())->view_mut());
}

ui::Point MailApp::keyboard_menu_point() const {
    const std::optional<StableId>& selected = state_->selected;
    for (const panes::HitRegion& region : list_view().regions()) {
        const auto* id = std::get_if<StableId>(&region.target);
        // Only a message row whose target is the selected id and whose rect is not empty
        // qualifies.
        if (region.kind == panes::RegionKind::MessageRow && id && selected && *id == *selected &&
            !region.rect.is_empty())
            return {region.rect.x0 + 24, region.rect.y0 + region.rect.height() / 2};
    }
    // When there is no selection or no laid-out row matches, the menu opens at the window's
    // centre.
    return bounds_.center();
}

ui::EventResult MailApp::handle_shortcut(const ui::Event& event) {
    const auto* press = std::get_if<ui::KeyPress>(&event);
    // Keys are left alone while the search field is focused, so letters typed there are not taken
    // as shortcuts.
    if (!press || list_view().search_input().is_focused()) return ui::EventResult::Ignored;
    MailState& state = *state_;
    // An id the mailbox no longer holds is treated as no selection. Every shortcut that
    // dereferences selected below is produced only when has_selection was true.
    const std::optional<StableId> selected =
        state.selected && state.mailbox.contains(*state.selected) ? state.selected : std::nullopt;
    // Fields in ShortcutState order: bulk mode, selection, narrow reading (compact layout with the
    // detail open), reference shown.
    const ShortcutState now{state.bulk_mode, selected.has_value(), state.layout.compact && state.layout.detail_open,
                            layers_.shown(LayerId::ShortcutReference)};
    const Shortcut shortcut = shortcut_for(*press, now);
    switch (shortcut) {
        // Returning Ignored lets the key travel on. Nothing instead falls through to
        // carry_out_commands and Handled.
        case Shortcut::None: return ui::EventResult::Ignored;
        case Shortcut::Nothing: break;
        case Shortcut::Preview:
            // The status line changes only when preview reports success.
            if (state.preview(*selected)) state.status = "Previewing without changing this message\u2019s read state";
            break;
        case Shortcut::OpenReference: open_shortcut_reference(); break;
        case Shortcut::ToggleBulk: state.toggle_bulk_mode(); break;
        case Shortcut::SelectAll: state.select_all_visible(); break;
        case Shortcut::Compose: state.queue_command(command::Compose{}); break;
        case Shortcut::FocusSearch:
            list_view().focus_search();
            state.changed = true;
            break;
        case Shortcut::Archive: apply_message_operation(state, *selected, MessageOperation::Archive); break;
        case Shortcut::BulkArchive: state.bulk_archive(); break;
        case Shortcut::ToggleStar: apply_message_operation(state, *selected, MessageOperation::ToggleStar); break;
        case Shortcut::Reply: apply_message_operation(state, *selected, MessageOperation::Reply); break;
        case Shortcut::MarkUnread: state.set_read(*selected, false); break;
        case Shortcut::BulkMarkUnread: state.bulk_mark_unread(); break;
        case Shortcut::Open: state.open(*selected); break;
        case Shortcut::MoveDown: state.move_selection(1); break;
        case Shortcut::MoveUp: state.move_selection(-1); break;
        case Shortcut::RequestPurge: state.request_bulk_purge(); break;
        case Shortcut::Delete: apply_message_operation(state, *selected, MessageOperation::Delete); break;
        case Shortcut::BulkTrash: state.bulk_trash(); break;
        // LeaveBulk is produced only in bulk mode, so toggling always leaves it.
        case Shortcut::LeaveBulk: state.toggle_bulk_mode(); break;
        case Shortcut::Refresh: refresh_current_folder(); break;
        case Shortcut::ContextMenu: state.queue_command(command::ContextMenu{*selected, keyboard_menu_point()}); break;
    }
    // Runs for every handled shortcut, Nothing included, so queued commands are carried out before
    // the key is reported handled.
    carry_out_commands();
    return ui::EventResult::Handled;
}

}  // namespace mail::app
