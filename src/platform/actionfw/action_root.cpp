/*
 * Runs an action invocation against the root's hooks and turns their answer into an outcome for
 * the caller. Checks run in a fixed order (resource, action, availability, arguments, encoding),
 * and each failure returns its own code before any hook is reached. Changes try the root first and
 * then the host's dispatch; other kinds try the mutable path first and then the view path.
 */
#include "platform/actionfw/action_root.h"

namespace mail::actionfw {

namespace {

InvokeOutcome failed(std::string_view code, std::string message) {
    return {InvokeOutcome::Kind::Failed, std::string(code), std::move(message)};
}

InvokeOutcome outcome_of(const OperationAnswer& answer) {
    switch (answer.kind) {
        case OperationAnswer::Kind::Done: return {InvokeOutcome::Kind::Done, {}, {}};
        case OperationAnswer::Kind::Pending: return {InvokeOutcome::Kind::Pending, {}, {}};
        case OperationAnswer::Kind::Failed: return failed(kActionFailed, answer.text);
        case OperationAnswer::Kind::NotHandled: break;
    }
    // Reached only when both the mutable path and the view path declined the operation.
    return failed(kNotHandled, "nothing handles this action");
}

}  // namespace

InvokeOutcome outcome_of(const OperationResult& result) {
    switch (result.kind) {
        case OperationResult::Kind::Succeeded: return {InvokeOutcome::Kind::Done, {}, {}};
        case OperationResult::Kind::Failed: return failed(result.code, result.message);
        case OperationResult::Kind::Cancelled: return {InvokeOutcome::Kind::Cancelled, {}, result.message};
    }
    // A kind outside the enumeration yields a default outcome, which is Done with no code or
    // message.
    return {};
}

InvokeOutcome invoke(ActionRoot& root, persist::Document& document, const ActionHost& host,
                     const ActionContext& context, const Invocation& invocation) {
    std::optional<Resource> resource = root.resource_at(invocation.address);
    if (!resource) return failed(kUnknownResource, "no resource has the address \"" + invocation.address + "\"");
    const ActionSpec* action = resource->action(invocation.action);
    if (!action) {
        std::string ids;
        // The known ids are joined for the message, for example "...; its actions: archive,
        // delete", or ": it has none" when the list is empty.
        for (const ActionSpec& a : resource->actions) ids += (ids.empty() ? "" : ", ") + a.id;
        return failed(kUnknownAction, invocation.address + " has no action \"" + invocation.action + "\"" +
                                          (ids.empty() ? std::string(": it has none") : "; its actions: " + ids));
    }
    if (action->unavailability) return failed(action->unavailability->code, action->unavailability->message);
    Result<ActionArgs> args = check_arguments(action->params, invocation.args_json);
    if (!args) return failed(kInvalidArguments, args.error_text());
    Result<EncodedAction> encoded = action->encoder(*args);
    if (!encoded) return failed(kInvalidArguments, encoded.error_text());

    if (action->kind == ActionKind::Change) {
        OperationAnswer answer = root.perform_change(*encoded, document);
        if (answer.kind != OperationAnswer::Kind::NotHandled) return outcome_of(answer);
        // A copy carries the action's title to the host's dispatch without altering the caller's
        // context.
        ActionContext titled = context;
        titled.title = action->title;
        if (Status applied = host.dispatch_with_context(document, *encoded, titled); !applied)
            return failed(kActionFailed, applied.error_text());
        return {InvokeOutcome::Kind::Done, {}, {}};
    }
    OperationAnswer answer = root.perform_mutable_operation(invocation.id, action->kind, *encoded, document);
    if (answer.kind == OperationAnswer::Kind::NotHandled)
        answer = root.perform_operation(action->kind, *encoded, document);
    return outcome_of(answer);
}

}  // namespace mail::actionfw
