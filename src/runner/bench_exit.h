#pragma once

class QWidget;

namespace kiv::runner::bench {

// Benchmark builds only. KIV_BENCH_EXIT="first-frame" ends the process right
// after the window's first paint; "ready" once the controller is ready and the
// window has painted. KIV_BENCH_STALL_MS=<n> keeps it running for n ms with a
// probe timer instead, then prints the longest gap between ticks and the
// resident memory. Nothing happens when neither is set.
void installExitHook(QWidget *window);

} // namespace kiv::runner::bench
