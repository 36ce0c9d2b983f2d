#pragma once
// One frame of the window as the platform runs it, offscreen, at the wide scene's size: what
// the frame benchmarks time.
#include "app/launch_scenes.h"
#include "app/mail_app.h"
#include "platform/ui/offscreen.h"
#include "platform/ui/painter.h"
#include "platform/ui/theme.h"

namespace mail::bench {

inline ui::Size wide_window_size() {
    auto [width, height] = app::window_size_for_scene("wide");
    return {static_cast<float>(width), static_cast<float>(height)};
}

// Sync, layout and drawing into the canvas.
inline void run_frame(app::MailApp& app, ui::OffscreenCanvas& canvas, const ui::Theme& theme) {
    const ui::Size size = wide_window_size();
    app.sync(ui::FrameContext{});
    const ui::LayoutContext layout{size, 1};
    app.build_layout(layout);
    app.apply_layout(ui::Rect{0, 0, size.width, size.height}, layout);
    canvas.paint([&](ui::Painter& painter) { app.draw(painter, theme); });
}

}  // namespace mail::bench
