// What an idle window costs: the wide scene in the real window and event loop (offscreen
// without a display), left alone for a period once its start-up work is done. Prints the
// frames it ran, the times its timer woke it, and its paints; all three should be 0.
//   idle_window_bench [SECONDS] [SCENE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/scenes.h"
#include "platform/launch/window_probe.h"

int main(int argc, char** argv) {
    using namespace std::chrono;
    const double period_s = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string scene = argc > 2 ? argv[2] : "wide";
    mail::launch::WindowProbe probe(mail::app::build_scene(mail::launch::LaunchContext{scene}), 1280, 800);
    const auto start = steady_clock::now();
    if (!probe.settle(seconds(60))) {
        std::fprintf(stderr, "the start-up work did not end within a minute\n");
        return 1;
    }
    const auto settled = steady_clock::now();
    const auto started = probe.counts();
    probe.reset_counts();
    probe.run_for(milliseconds(static_cast<long long>(period_s * 1000)));
    const auto idle = probe.counts();
    std::printf("start-up (%.0f ms): %d frames, %d wake-ups, %d paints\n",
                duration<double, std::milli>(settled - start).count(), started.frames, started.wake_ups,
                started.paints);
    std::printf("idle %.1f s (%s): %d frames, %d wake-ups, %d paints\n", period_s, scene.c_str(), idle.frames,
                idle.wake_ups, idle.paints);
    return idle.frames == 0 && idle.wake_ups == 0 && idle.paints == 0 ? 0 : 1;
}
