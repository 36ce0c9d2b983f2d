/*
 * Bridges the toolkit's window events to the root host. Each mouse, wheel, key, input-method and
 * focus event becomes a ui event, goes to the host through deliver, and is answered by a frame
 * scheduled at once. Frames run from one single-shot timer. run_frame lets the host update for the
 * current time, size and pixel ratio, and requests a repaint and an assistive-tree refresh only
 * when something changed. It then rearms the timer for the next animation step or wake-up.
 * schedule_frame keeps whichever pending frame is sooner, so bursts of input share one frame, and
 * paintEvent only draws what the last frame produced.
 */
#include "platform/launch/window.h"

#include <QCloseEvent>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>

#include "platform/launch/qt_keys.h"
#include "platform/qt/qt_painter.h"

namespace mail::launch {

namespace {

// Any button other than right or middle, extra side buttons included, is reported as the left
// button.
ui::PointerButton button_from(Qt::MouseButton b) {
    if (b == Qt::RightButton) return ui::PointerButton::Right;
    if (b == Qt::MiddleButton) return ui::PointerButton::Middle;
    return ui::PointerButton::Left;
}

ui::Point point_from(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

}  // namespace

MailWindow::MailWindow(RootHost& host, std::function<bool()> may_close)
    : host_(host), may_close_(std::move(may_close)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    frame_timer_.setSingleShot(true);
    // A coarse timer may fire a little early: the frame would find its wake-up not yet due and
    // ask again and again until it is.
    frame_timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frame_timer_, &QTimer::timeout, [this] {
        ++counts_.wake_ups;
        run_frame();
    });
}

void MailWindow::run_frame() {
    ++counts_.frames;
    // The host gets the size in logical pixels and the device pixel ratio separately; its answer
    // says whether the drawn output changed.
    const bool repaint = host_.frame(ui::Clock::now(), ui::Size{static_cast<float>(width()), static_cast<float>(height())},
                                     static_cast<float>(devicePixelRatioF()));
    // Nothing changed: nothing to paint, and the tree assistive technology holds is still true.
    if (repaint) {
        update();
        if (access_) access_->refresh();
    }
    if (host_.wants_frames()) {
        // While the root keeps asking for frames they follow each other every 16 ms.
        schedule_frame(16);
    } else if (auto wake = host_.next_wake_up()) {
        // Rounded up, for the same reason.
        auto delay = std::chrono::ceil<std::chrono::milliseconds>(*wake - ui::Clock::now()).count();
        // The delay is clamped to 0 through one day: a wake-up already past runs at once, and a
        // far one still fits the timer's int.
        schedule_frame(static_cast<int>(std::clamp<long long>(delay, 0, 24 * 3600 * 1000LL)));
    }
    // Otherwise the window sleeps until the next input.
}

void MailWindow::schedule_frame(int delay_ms) {
    // A pending frame due no later than the request already covers it; restarting would push it
    // back. Example: 5 ms left and a request for 16 keeps the 5 ms timer, while a request for 0
    // restarts it at 0.
    if (frame_timer_.isActive() && frame_timer_.remainingTime() <= delay_ms) return;
    frame_timer_.start(delay_ms);
}

void MailWindow::deliver(const ui::Event& event) {
    host_.deliver(event);
    // A zero delay runs the frame on a later turn of the event loop, so input queued together is
    // handled by one frame.
    schedule_frame(0);
}

void MailWindow::paintEvent(QPaintEvent*) {
    ++counts_.paints;
    QPainter qp(this);
    ui::Painter::Impl impl(&qp);
    // The painter wraps this event's QPainter and lives only while the host draws.
    ui::Painter painter(&impl);
    host_.draw(painter);
}

void MailWindow::resizeEvent(QResizeEvent*) { schedule_frame(0); }

void MailWindow::mouseMoveEvent(QMouseEvent* e) {
    deliver(ui::PointerMove{point_from(e->position()), modifiers_from(e->modifiers())});
}

void MailWindow::mousePressEvent(QMouseEvent* e) {
    deliver(ui::PointerPress{point_from(e->position()), button_from(e->button()), modifiers_from(e->modifiers()), 1});
}

void MailWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    deliver(ui::PointerPress{point_from(e->position()), button_from(e->button()), modifiers_from(e->modifiers()), 2});
}

void MailWindow::mouseReleaseEvent(QMouseEvent* e) {
    deliver(ui::PointerRelease{point_from(e->position()), button_from(e->button()), modifiers_from(e->modifiers())});
}

void MailWindow::leaveEvent(QEvent*) { deliver(ui::PointerLeave{}); }

void MailWindow::wheelEvent(QWheelEvent* e) {
    ui::Wheel wheel;
    wheel.position = point_from(e->position());
    wheel.modifiers = modifiers_from(e->modifiers());
    if (!e->pixelDelta().isNull()) {
        wheel.unit = ui::WheelUnit::Pixels;
        wheel.delta = {static_cast<float>(-e->pixelDelta().x()), static_cast<float>(-e->pixelDelta().y())};
    } else {
        // angleDelta is in eighths of a degree; one notch (15°) scrolls one line.
        wheel.unit = ui::WheelUnit::Lines;
        // Both branches negate the toolkit's sign: one notch away from the user reports 120,
        // giving a delta of -1 line.
        wheel.delta = {-e->angleDelta().x() / 120.0f, -e->angleDelta().y() / 120.0f};
    }
    deliver(wheel);
}

void MailWindow::keyPressEvent(QKeyEvent* e) {
    ui::KeyPress key;
    key.key = key_name(e->key(), e->text());
    key.modifiers = modifiers_from(e->modifiers());
    key.repeat = e->isAutoRepeat();
    const QString text = e->text();
    // Text is attached only for printable input typed without Ctrl or Meta, so a shortcut such as
    // Ctrl+C carries just its key name.
    if (!text.isEmpty() && text.at(0).isPrint() && !key.modifiers.ctrl && !key.modifiers.meta)
        key.text = text.toStdString();
    deliver(key);
}

void MailWindow::inputMethodEvent(QInputMethodEvent* e) {
    // Only committed text reaches the host; composition in progress is not forwarded.
    if (!e->commitString().isEmpty()) deliver(ui::TextCommit{e->commitString().toStdString()});
    e->accept();
}

QVariant MailWindow::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImEnabled) return true;
    return QWidget::inputMethodQuery(query);
}

void MailWindow::focusInEvent(QFocusEvent*) { deliver(ui::WindowFocus{true}); }
void MailWindow::focusOutEvent(QFocusEvent*) { deliver(ui::WindowFocus{false}); }

void MailWindow::closeEvent(QCloseEvent* e) {
    // Without a callback the window always closes; a false answer from it keeps the window open.
    if (may_close_ && !may_close_()) {
        e->ignore();
        return;
    }
    e->accept();
}

}  // namespace mail::launch
