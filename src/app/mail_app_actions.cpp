// MailApp's side of the action framework: the mailbox published as resources, built afresh from
// a snapshot at each request, and the operations the resources encode, performed as the
// window's own controls perform them.
#include "actions/mail_resources.h"
#include "app/mail_actions.h"
#include "app/mail_app.h"

namespace mail::app {

namespace {

// Bundles the window state with the replica document pointer, whether an engine is present and the
// catalogue's current error. Every resource query below builds a fresh snapshot, so no answer
// reflects an older state.
actions::ResourceSnapshot snapshot_of(const MailState& state, const persist::Document* document, bool engine,
                                      const MailCatalogue& catalogue) {
    return actions::take_snapshot(state, {document, engine, catalogue.error()});
}

}  // namespace

// A new snapshot is taken on each call, so two calls with a state change between them can return
// different trees.
std::vector<actionfw::Resource> MailApp::resource_tree() {
    return actions::build_resource_tree(snapshot_of(*state_, replica_, engine_.has_engine(), catalogue_));
}

actionfw::ResourcePage MailApp::resource_page(const actionfw::PageRequest& request) {
    return actions::resource_page(snapshot_of(*state_, replica_, engine_.has_engine(), catalogue_), request);
}

// Unlike the tree and the page, the lookup also receives the live mailbox alongside the snapshot,
// and resolves the address against both.
std::optional<actionfw::Resource> MailApp::resource_at(std::string_view address) {
    return actions::resource_at(snapshot_of(*state_, replica_, engine_.has_engine(), catalogue_), state_->mailbox,
                                address);
}

// The perform methods only forward to the operations object. Change and mutable operations get a
// writable document, while plain operations get a read-only one.
actionfw::OperationAnswer MailApp::perform_change(const EncodedAction& encoded, persist::Document& document) {
    return operations_->perform_change(encoded, document);
}

actionfw::OperationAnswer MailApp::perform_operation(actionfw::ActionKind kind, const EncodedAction& encoded,
                                                    const persist::Document& document) {
    return operations_->perform_operation(kind, encoded, document);
}

actionfw::OperationAnswer MailApp::begin_portal_operation(actionfw::InvocationId invocation, actionfw::ActionKind kind,
                                                         const EncodedAction& encoded, persist::Document& document) {
    return operations_->begin_portal_operation(invocation, kind, encoded, document);
}

actionfw::OperationAnswer MailApp::perform_mutable_operation(actionfw::InvocationId invocation,
                                                            actionfw::ActionKind kind, const EncodedAction& encoded,
                                                            persist::Document& document) {
    return operations_->perform_mutable_operation(invocation, kind, encoded, document);
}

// Hands back the result kept for the invocation, if there is one; the cancel flag is forwarded
// unchanged.
std::optional<actionfw::OperationResult> MailApp::take_operation_result(actionfw::InvocationId invocation,
                                                                       bool cancel) {
    return operations_->take_operation_result(invocation, cancel);
}

// The last request id is cleared first so an id from an earlier refresh is never returned. A
// refresh that succeeds without setting last_refresh_request_ also yields an empty optional.
std::optional<RequestId> MailApp::refresh_shown_folder() {
    last_refresh_request_.reset();
    if (!refresh_current_folder()) return std::nullopt;
    return last_refresh_request_;
}

void MailApp::close_context_menu() { context_menu_->close(); }

// Without the action store there is no replica document to record into, so the action is refused
// with an error instead of issued.
Status MailApp::issue(persist::Document& document, const MailAction& action) {
    if (!actions_) return make_error("the replica document is not available");
    return issue_action(document, *actions_, action);
}

// Always reports success, since loading a draft into the composer returns no status.
Status MailApp::open_composer(const DraftData& draft) {
    show_draft_in_composer(draft);
    return {};
}

// Errors from save_attachment, such as a save already in progress, are returned unchanged.
Status MailApp::start_attachment_save(const StableId& message, std::size_t index) {
    return save_attachment(message, index);
}

}  // namespace mail::app
