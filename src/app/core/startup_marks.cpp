/*
 * Records the first monotonic-clock time each start-up step was reached, one lock-free slot per
 * step, and gives each step its report name.
 */
#include "core/startup_marks.h"

#include <atomic>
#include <chrono>

namespace kiv::startup {

namespace {

// The key answers on the GUI thread, the list is parsed on a worker: atomics.
std::atomic<std::int64_t> g_marks[int(Step::Count)];

} // namespace

void mark(Step step)
{
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Only a slot still at 0 takes the time, so marking a step again keeps its first time.
    std::int64_t none = 0;
    g_marks[int(step)].compare_exchange_strong(none, now, std::memory_order_relaxed);
}

std::int64_t markedAt(Step step)
{
    return g_marks[int(step)].load(std::memory_order_relaxed);
}

const char *stepName(Step step)
{
    switch (step) {
    case Step::FirstFrame:
        return "first-frame";
    case Step::KeyAnswered:
        return "key-answered";
    case Step::ListParsed:
        return "list-parsed";
    case Step::Ready:
        return "ready";
    case Step::ListShown:
        return "list-shown";
    case Step::Count:
        break;
    }
    // Count is not a step, so it gets an empty name.
    return "";
}

} // namespace kiv::startup
