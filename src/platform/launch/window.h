#pragma once
// The one top-level window: a QWidget whose surface the root widget paints, so that native child
// views can later be placed inside it and grab() captures them too.
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/launch/access_bridge.h"
#include "platform/launch/root_host.h"

namespace mail::launch {

class MailWindow : public QWidget {
public:
    MailWindow(RootHost& host, std::function<bool()> may_close);

    // Runs one frame now and schedules the next one the root asks for.
    void run_frame();
    void schedule_frame(int delay_ms);
    void deliver(const ui::Event& event);
    void set_access_bridge(AccessBridge* bridge) {
        access_ = bridge;
        if (bridge) bridge->set_frame_request([this] { schedule_frame(0); });
    }

    // What the window has done since it opened: frames run, of those the ones its timer woke it
    // for, and paints. An idle window adds to none of them.
    struct Counts {
        int frames = 0;
        int wake_ups = 0;
        int paints = 0;
    };
    Counts counts() const { return counts_; }
    // A frame is due: asked for by input or by the last frame, and not run yet.
    bool frame_scheduled() const { return frame_timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void inputMethodEvent(QInputMethodEvent*) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void closeEvent(QCloseEvent*) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the program

private:
    RootHost& host_;
    std::function<bool()> may_close_;
    QTimer frame_timer_;
    AccessBridge* access_ = nullptr;
    Counts counts_;
};

}  // namespace mail::launch
