#pragma once
// The hooks a program's root widget offers the action framework, and the executor that runs an
// invocation through them: look the resource up, check availability and arguments, encode,
// then apply a change to the document or hand an operation to the root. UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/actionfw/action_host.h"
#include "platform/actionfw/resource.h"

namespace mail::persist {
class Document;
}

namespace mail::actionfw {

using InvocationId = std::uint64_t;

// What a performing hook answers.
struct OperationAnswer {
    enum class Kind : std::uint8_t { NotHandled, Done, Pending, Failed };
    Kind kind = Kind::NotHandled;
    std::string text;  // for Failed

    static OperationAnswer not_handled() { return {Kind::NotHandled, {}}; }
    static OperationAnswer done() { return {Kind::Done, {}}; }
    static OperationAnswer pending() { return {Kind::Pending, {}}; }
    static OperationAnswer failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    friend bool operator==(const OperationAnswer&, const OperationAnswer&) = default;
};

// The end of an operation that answered pending.
struct OperationResult {
    enum class Kind : std::uint8_t { Succeeded, Failed, Cancelled };
    Kind kind = Kind::Succeeded;
    std::string code;     // for Failed
    std::string message;  // for Failed and Cancelled
    friend bool operator==(const OperationResult&, const OperationResult&) = default;
};

class ActionRoot {
public:
    virtual ~ActionRoot() = default;

    virtual std::vector<Resource> resource_tree() = 0;
    virtual ResourcePage resource_page(const PageRequest& request) = 0;
    virtual std::optional<Resource> resource_at(std::string_view address) = 0;
    // A change the root carries out itself, as its own controls would (so that what follows
    // from it beyond the document happens too); not handled leaves it to the registry.
    virtual OperationAnswer perform_change(const EncodedAction&, persist::Document&) {
        return OperationAnswer::not_handled();
    }
    // The view path: at once, reading the document but never changing it.
    virtual OperationAnswer perform_operation(ActionKind kind, const EncodedAction& encoded,
                                              const persist::Document& document) = 0;
    // The portal path: starts something that finishes later (pending).
    virtual OperationAnswer begin_portal_operation(InvocationId invocation, ActionKind kind,
                                                   const EncodedAction& encoded, persist::Document& document) = 0;
    // The mutable path: may change the document; passes what it does not do to the portal path.
    virtual OperationAnswer perform_mutable_operation(InvocationId invocation, ActionKind kind,
                                                      const EncodedAction& encoded, persist::Document& document) = 0;
    virtual std::optional<OperationResult> take_operation_result(InvocationId invocation, bool cancel) = 0;
};

// How an invocation ended, as the framework reports it to whoever invoked.
struct InvokeOutcome {
    enum class Kind : std::uint8_t { Done, Pending, Failed, Cancelled };
    Kind kind = Kind::Done;
    std::string code;
    std::string message;
    friend bool operator==(const InvokeOutcome&, const InvokeOutcome&) = default;
};

InvokeOutcome outcome_of(const OperationResult& result);

struct Invocation {
    InvocationId id = 0;
    std::string address;
    std::string action;
    std::string args_json;  // a JSON object; empty for none
};

// Runs one invocation. Operations go to the mutable path first, which passes what it leaves to
// the portal path; what both leave goes to the view path. A pending outcome is collected later
// with the root's take_operation_result.
InvokeOutcome invoke(ActionRoot& root, persist::Document& document, const ActionHost& host,
                     const ActionContext& context, const Invocation& invocation);

}  // namespace mail::actionfw
