/*
 * Draws two kinds of status message: a short pill centred near the bottom of an area that fades
 * and rises in as its presence goes from 0 to 1, and a wider card at a given top whose text wraps.
 * transient_rect sizes the pill from the measured text, and paint_transient paints inside that
 * same rectangle, so a caller can hit-test the pill without painting it. The tone picks the accent
 * colour through tone_color and also picks the icon; Progress gets a drawn ring instead of an
 * icon. Both painters return the rectangle they used.
 */
#include "platform/ui/toast.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/icons.h"
#include "platform/ui/painter.h"
#include "platform/ui/surface.h"
#include "platform/ui/text.h"
#include "platform/ui/theme.h"

namespace mail::ui::toast {
namespace {

constexpr float height = 40;
constexpr float bottom_margin = 28;
constexpr float side_margin = 16;
constexpr float max_width = 560;
constexpr float icon_size = 16;
constexpr float left_pad = 14, gap = 10, right_pad = 18;
constexpr float text_size = 12.5f;
constexpr int text_weight = 1;

// Full width the pill needs for this text on one line. For text measuring 100 wide: 14 + 16 + 10 +
// 100 + 18 = 158.
float content_width(std::string_view text) {
    return left_pad + icon_size + gap + TextRenderer::measure(text, text_size, text_weight).width + right_pad;
}

Color tone_color(const Theme& theme, ToastTone tone) {
    switch (tone) {
    case ToastTone::Plain: return theme.colors.secondary_text;
    case ToastTone::Progress: return theme.colors.accent;
    case ToastTone::Warning: return theme.colors.warning;
    case ToastTone::Error: return theme.colors.danger;
    }
    // Reached only for a tone value outside the listed enumerators.
    return theme.colors.secondary_text;
}

void paint_progress_ring(Painter& painter, Rect box, Color color) {
    const Point c = box.center();
    // Keeps the 2-unit stroke inside the icon box; for a 16-unit box the radius is 6.5.
    const float r = box.width() / 2 - 1.5f;
    painter.stroke_circle(c, r, color.faded(0.25f), 2);
    Path arc;
    // A brighter arc over the faded full circle, drawn with round caps.
    arc.arc(c, r, 90, 270);
    painter.stroke_path(arc, color, Stroke{2, LineCap::Round, LineJoin::Round});
}

}  // namespace

Rect transient_rect(Rect area, std::string_view text) {
    // Never negative and never above max_width. An area 400 wide gives 400 - 32 = 368; an area 20
    // wide gives 0.
    const float available = std::max(0.0f, std::min(max_width, area.width() - 2 * side_margin));
    // Text wider than this cap is elided later in paint_transient, not wrapped.
    const float width = std::min(std::ceil(content_width(text)), available);
    const float x = area.center().x - width / 2;
    const float y = area.y1 - bottom_margin - height;
    // Only the position is rounded; the width was already rounded up with ceil above.
    return Rect::from_xywh(std::round(x), std::round(y), width, height);
}

Rect paint_transient(Painter& painter, const Theme& theme, Rect area, std::string_view text, ToastTone tone,
                     float presence) {
    presence = std::clamp(presence, 0.0f, 1.0f);
    Rect pill = transient_rect(area, text);
    // A pill too narrow for its icon and paddings, or one fully hidden, is not painted, but its
    // rectangle is still returned. This check comes before push_opacity, so no pop is owed on this
    // path.
    if (pill.width() < left_pad + icon_size + right_pad || presence <= 0) return pill;
    // Rises a few units while it fades in.
    const float eased = 1 - (1 - presence) * (1 - presence);
    pill = pill.translated(0, (1 - eased) * 10);

    const Colors& c = theme.colors;
    const Color accent = tone_color(theme, tone);
    // Applies to everything drawn up to the matching pop_opacity at the end; an early return
    // between the two would leave the opacity pushed.
    painter.push_opacity(eased);
    surface::shadow(painter, pill, height / 2, 1);
    Color fill = c.surface_raised;
    if (tone == ToastTone::Error || tone == ToastTone::Warning) {
        // A trace of the tone in the surface; the icon carries the rest.
        fill = fill.toward(accent, 0.10f);
    }
    // Plain and Progress get a neutral hairline that suits the fill; Warning and Error get a
    // translucent accent border.
    Color border = tone == ToastTone::Plain || tone == ToastTone::Progress ? Colors::hairline_on(fill)
                                                                            : accent.with_alpha(0.38f);
    surface::card(painter, pill, height / 2, fill, Border{border, 1});
    surface::edge_outline(painter, pill, height / 2);

    Rect icon = Rect::from_xywh(pill.x0 + left_pad, pill.center().y - icon_size / 2, icon_size, icon_size);
    switch (tone) {
    case ToastTone::Plain: Icon::draw(painter, IconName::Info, icon, accent); break;
    case ToastTone::Progress: paint_progress_ring(painter, icon, accent); break;
    case ToastTone::Warning: Icon::draw(painter, IconName::Warning, icon, accent); break;
    case ToastTone::Error: Icon::draw(painter, IconName::Error, icon, accent); break;
    }

    const float text_x = icon.x1 + gap;
    // Space left for text between the icon and the right padding; elide_to_width shortens the text
    // to fit it.
    const float room = pill.x1 - right_pad - text_x;
    std::string shown = TextRenderer::elide_to_width(text, text_size, text_weight, room);
    // A line height of 1.25 times the text size (15.625) centres the single line vertically in the
    // pill.
    const float line = text_size * 1.25f;
    TextRenderer::draw_text(painter, shown, {text_x, pill.center().y - line / 2}, text_size, text_weight,
                            c.primary_text);
    painter.pop_opacity();
    return pill;
}

Rect paint_notice(Painter& painter, const Theme& theme, Rect area, float top, std::string_view text, ToastTone tone) {
    // The notice sizes its width from the area and its height from the wrapped text, unlike the
    // fixed-height pill.
    constexpr float notice_max_width = 720, margin = 12, pad = 12, radius = 10;
    const float width = std::min(notice_max_width, area.width() - 2 * margin);
    const float text_width = width - 2 * pad - icon_size - gap;
    // Returns an empty rectangle when the text column would be under 40 wide. An area 100 wide
    // gives width 76 and text width 76 - 24 - 16 - 10 = 26, so nothing is drawn.
    if (text_width < 40) return {};
    const TextMetrics metrics = TextRenderer::measure_wrapped(text, text_size, text_weight, text_width);
    // The card is at least as tall as the icon plus both paddings, so a single short line still
    // gets the full pad around the icon.
    const float card_height = std::ceil(std::max(metrics.height, icon_size) + 2 * pad);
    // Only x is rounded; top is used as the caller passes it.
    const Rect card = Rect::from_xywh(std::round(area.center().x - width / 2), top, width, card_height);
    const Colors& c = theme.colors;
    const Color accent = tone_color(theme, tone);
    surface::shadow(painter, card, radius, 1);
    surface::card(painter, card, radius, c.surface_raised.toward(accent, 0.12f), Border{accent.with_alpha(0.45f), 1});
    const Rect icon = Rect::from_xywh(card.x0 + pad, card.y0 + pad, icon_size, icon_size);
    // Only Error gets the error icon; every other tone, Plain and Progress included, shows the
    // warning icon.
    Icon::draw(painter, tone == ToastTone::Error ? IconName::Error : IconName::Warning, icon, accent);
    TextRenderer::draw_wrapped(painter, text, {icon.x1 + gap, card.y0 + pad}, text_size, text_weight, c.primary_text,
                               text_width);
    return card;
}

}  // namespace mail::ui::toast
