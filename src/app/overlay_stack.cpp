/*
 * Routes MailApp's widget operations to the overlay layers held per LayerId. Drawing, input,
 * accessibility and modal capture follow the layer_order arrays. Layout, control invocations and
 * redraw checks walk the array in LayerId order instead. Empty places are skipped everywhere.
 */
#include "app/overlay_layer.h"

namespace mail::app {

bool OverlayStack::shown(LayerId id) const {
    const OverlayLayer* layer = at(id);
    return layer && layer->shown();
}

void OverlayStack::layout(ui::Rect window, const ui::LayoutContext& context) {
    for (const auto& layer : layers_)
        if (layer && layer->shown()) layer->layout(window, context);
}

void OverlayStack::draw(ui::Painter& painter, const ui::Theme& theme, ui::Rect window) {
    for (LayerId id : layer_order::draw)
        if (shown(id)) at(id)->draw(painter, theme, window);
}

std::optional<LayerId> OverlayStack::handle_event(const ui::Event& event) {
    // StatusLine is not in the input order, so it never sees events.
    for (LayerId id : layer_order::input)
        if (shown(id) && at(id)->handle_event(event)) return id;
    return std::nullopt;
}

std::optional<LayerId> OverlayStack::tree_owner() const {
    for (LayerId id : layer_order::accessibility)
        if (shown(id) && at(id)->publishes_tree()) return id;
    return std::nullopt;
}

// An empty result means the main tree is published and no layer was asked.
std::optional<bool> OverlayStack::perform_semantic_action(const ui::SemanticAction& action) {
    // Assistive technology acts on the keys of the tree it was given: nothing behind that
    // tree's layer is reachable while it is published.
    const std::optional<LayerId> owner = tree_owner();
    if (!owner) return std::nullopt;
    return at(*owner)->perform_semantic_action(action);
}

std::optional<ui::Rect> OverlayStack::modal_area() const {
    // ContextMenu and StatusLine never capture input, and a shown layer without an area lets the
    // next one answer.
    for (LayerId id : layer_order::modal)
        if (shown(id))
            if (auto area = at(id)->modal_area()) return area;
    return std::nullopt;
}

std::optional<ui::ControlInvocation> OverlayStack::take_control_invocation() {
    // Asks every placed layer, shown or not, in LayerId order, and returns the first invocation
    // found.
    for (const auto& layer : layers_)
        if (layer)
            if (auto invocation = layer->take_control_invocation()) return invocation;
    return std::nullopt;
}

bool OverlayStack::needs_redraw() const {
    for (const auto& layer : layers_)
        if (layer && layer->shown() && layer->needs_redraw()) return true;
    return false;
}

}  // namespace mail::app
