#pragma once
// The program's window around a root widget, driven by the real event loop, counting what it
// does: for tests and benchmarks that show what a frame costs and that an idle window costs
// nothing. Plain C++ so that they need no toolkit headers.
#include <chrono>
#include <memory>

#include "platform/ui/event.h"
#include "platform/ui/widget.h"

namespace mail::launch {

class WindowProbe {
public:
    // Opens the window (offscreen without a display) at the size and runs its first frame.
    // The process must not have made a toolkit application of another kind before.
    WindowProbe(std::unique_ptr<ui::Widget> root, int width, int height);
    ~WindowProbe();
    WindowProbe(const WindowProbe&) = delete;
    WindowProbe& operator=(const WindowProbe&) = delete;

    // Runs the event loop for the period, as the program's own loop does.
    void run_for(std::chrono::milliseconds period);
    // Runs the event loop until the root asks for no frame and no wake-up (false when it still
    // does at the limit).
    bool settle(std::chrono::milliseconds limit);
    // Input as the window receives it from the system.
    void deliver(const ui::Event& event);
    void resize(int width, int height);

    struct Counts {
        int frames = 0;
        int wake_ups = 0;
        int paints = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };
    // Since the last reset.
    Counts counts() const;
    void reset_counts();
    ui::Widget& root();

    struct Private;

private:
    std::unique_ptr<Private> d_;
};

}  // namespace mail::launch
