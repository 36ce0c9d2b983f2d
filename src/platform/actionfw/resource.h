#pragma once
// What a program publishes to the action framework: a tree of typed resources, each carrying
// the actions that can be invoked on it. The tree is data; the program builds it afresh when
// asked, and an action's encoder captures what it needs when it is built.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/actionfw/action_host.h"
#include "platform/base/result.h"

namespace mail::actionfw {

enum class ParamKind : std::uint8_t { Text, TextArray };

struct ActionParam {
    std::string name;
    std::string label;
    ParamKind kind = ParamKind::Text;
    bool required = true;
    std::optional<std::string> schema;  // JSON Schema text the argument must satisfy

    ActionParam with_schema(std::string schema_json) &&;
};

// The arguments of one invocation, already checked against the parameters.
class ActionArgs {
public:
    using Value = std::variant<std::string, std::vector<std::string>>;
    void set(std::string name, Value value) { values_[std::move(name)] = std::move(value); }
    // A missing or non-text argument reads as the empty text.
    std::string text(std::string_view name) const;
    // A missing or non-array argument reads as no elements.
    std::vector<std::string> array(std::string_view name) const;
    bool has(std::string_view name) const { return values_.find(name) != values_.end(); }

private:
    std::map<std::string, Value, std::less<>> values_;
};

// What an encoder produces: a change applied to the document, an operation that only changes
// what the program shows, or one with an effect outside the window (network, files).
enum class ActionKind : std::uint8_t { Change, View, Effect };
std::string_view action_kind_name(ActionKind kind);

struct Unavailability {
    std::string code;
    std::string message;
};

// Invocation errors the framework itself answers, by code.
inline constexpr std::string_view kInvalidArguments = "varo.invalid_arguments";
inline constexpr std::string_view kUnknownResource = "varo.unknown_resource";
inline constexpr std::string_view kUnknownAction = "varo.unknown_action";
inline constexpr std::string_view kActionFailed = "varo.action_failed";
inline constexpr std::string_view kNotHandled = "varo.not_handled";

struct ActionSpec {
    using Encoder = std::function<Result<EncodedAction>(const ActionArgs&)>;

    std::string id;
    std::string title;
    std::optional<std::string> input_prompt;
    std::vector<ActionParam> params;
    Encoder encoder;
    ActionKind kind = ActionKind::View;
    bool is_destructive = false;
    std::vector<std::string> contract;
    std::optional<Unavailability> unavailability;

    ActionSpec(std::string id, std::string title, ActionKind kind, Encoder encoder);
    // An encoder whose value is fixed when the tree is built.
    ActionSpec(std::string id, std::string title, ActionKind kind, EncodedAction fixed);

    ActionSpec destructive() &&;
    ActionSpec with_prompt(std::string prompt) &&;
    ActionSpec with_param(ActionParam param) &&;
    ActionSpec with_contract(std::vector<std::string> texts) &&;
    ActionSpec unavailable(std::string code, std::string message) &&;
    ActionSpec unavailable_if(bool condition, std::string code, std::string message) &&;
};

struct Resource {
    std::string address;
    std::string type;
    std::string label;
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;

    Resource(std::string address, std::string type, std::string label);
    Resource with_action(ActionSpec action) &&;
    Resource with_child(Resource child) &&;
    Resource& add_action(ActionSpec action);
    Resource& add_child(Resource child);

    const ActionSpec* action(std::string_view id) const;
};

// Depth first, in tree order.
const Resource* find_resource(const std::vector<Resource>& roots, std::string_view address);

// A page of the top level or of one resource's children.
struct PageRequest {
    std::optional<std::string> parent;
    std::optional<std::string> cursor;
    std::size_t limit = 0;
};
struct ResourcePage {
    std::vector<Resource> entries;
    std::optional<std::string> next_cursor;
};

// The JSON form, one object per resource: address, type, label, actions (id, title, kind,
// prompt, params with their schemas, destructive, contract, unavailable) and, unless
// `with_children` is false, children.
std::string resources_json(const std::vector<Resource>& resources, bool with_children = true);
std::string resource_json(const Resource& resource, bool with_children = true);

// Checks a JSON object of arguments (empty text: none) against the parameters: every required
// one present, no unknown names, kinds and schemas satisfied. The error names the argument.
Result<ActionArgs> check_arguments(const std::vector<ActionParam>& params, std::string_view args_json);

}  // namespace mail::actionfw
