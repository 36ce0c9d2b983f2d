// The process's application object for tests and tools, and rendering a frame into a PNG.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/qt/qt_painter.h"
#include "platform/ui/offscreen.h"

namespace mail::ui {

// The unlocked check skips the mutex once an application exists; the second check under the lock
// stops two threads from both creating one.
void ensure_gui_application() {
    if (QCoreApplication::instance()) return;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (QCoreApplication::instance()) return;
    // Qt aborts when it finds neither a platform setting nor a display.
    auto unset = [](const char* name) {
        const char* v = std::getenv(name);
        return v == nullptr || *v == '\0';
    };
    // The offscreen platform is chosen only when none of the three is set, so an explicit platform
    // or a real display is left as it is.
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Static because the application refers to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "varo-mail";
    static char* argv[] = {name, nullptr};
    // Lives as long as the process.
    new QGuiApplication(argc, argv);
}

Status render_png(Size logical, float scale, const std::function<void(Painter&)>& draw,
                  const std::filesystem::path& png) {
    // Negated comparisons also reject a NaN scale or size.
    if (!(scale > 0) || !(logical.width > 0) || !(logical.height > 0)) {
        return make_error("render " + png.string() + ": empty image");
    }
    ensure_gui_application();
    const long width = std::lround(logical.width * scale);
    const long height = std::lround(logical.height * scale);
    // Example: 100 by 50 at scale 2 gives a 200 by 100 image; a width of 20000 at scale 2 gives
    // 40000 and is refused.
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) {
        return make_error("render " + png.string() + ": image size out of range");
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return make_error("render " + png.string() + ": out of memory");
    // With the ratio set, draw works in logical coordinates and sees the same sizes as on screen.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter qp(&image);
        Painter::Impl impl(&qp);
        Painter painter(&impl);
        if (draw) draw(painter);
        // Painting is ended before the image is saved below.
        qp.end();
    }
    if (!image.save(QString::fromStdString(png.string()), "PNG")) {
        return make_error("write " + png.string() + ": cannot save the image");
    }
    return {};
}

struct OffscreenCanvas::Impl {
    QImage image;
};

OffscreenCanvas::OffscreenCanvas(Size logical, float scale) : impl_(std::make_unique<Impl>()) {
    ensure_gui_application();
    // Unlike render_png, a size out of range is clamped to 1 through 32768 instead of refused, and
    // a non-positive scale falls back to ratio 1.
    const long width = std::clamp(std::lround(logical.width * scale), 1L, 32768L);
    const long height = std::clamp(std::lround(logical.height * scale), 1L, 32768L);
    impl_->image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    impl_->image.setDevicePixelRatio(scale > 0 ? scale : 1);
}

OffscreenCanvas::~OffscreenCanvas() = default;

void OffscreenCanvas::paint(const std::function<void(Painter&)>& draw) {
    if (impl_->image.isNull()) return;
    // Every paint starts from a transparent image, so nothing from the previous paint remains.
    impl_->image.fill(Qt::transparent);
    QPainter qp(&impl_->image);
    Painter::Impl impl(&qp);
    Painter painter(&impl);
    if (draw) draw(painter);
}

}  // namespace mail::ui
