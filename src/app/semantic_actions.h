#pragma once
// The semantic actions of the main window that act on the shared state alone: a message row,
// the reading pane's buttons, an account or folder of the drawer, and the bulk toggle. What
// they queue is carried out by the caller afterwards.
#include "core/mail_state.h"
#include "platform/ui/widget.h"

namespace mail::app {

// Runs the action; false, with nothing changed, for an id it does not know, a kind the id does
// not take, or a target that is gone (a message no longer listed, an account past the list).
bool perform_mail_semantic_action(MailState& state, const ui::SemanticAction& action);

}  // namespace mail::app
