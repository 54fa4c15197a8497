#pragma once

class QWidget;

namespace kiv::runner::bench {

// Benchmark builds only. KIV_BENCH_EXIT="first-frame" ends the process right
// after the window's first paint; "ready" once the controller is ready and the
// window has painted; "list-shown" once the server list has painted. Before
// it ends, it prints when each start-up step was reached ("mark <step>=<ns>",
// monotonic clock). KIV_BENCH_STALL_MS=<n> keeps it running for n ms after
// the first frame with a probe timer instead, then prints the longest gap
// between ticks (the first paint itself is the first-frame figure's);
// KIV_BENCH_TRACE_MS=<m> also prints each gap over m ms with the events that
// ran in it (on stderr). Nothing happens when none is set.
void installExitHook(QWidget *window);

} // namespace kiv::runner::bench
