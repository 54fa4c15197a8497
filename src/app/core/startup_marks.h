#pragma once
// When the start reached each of its steps, on the monotonic clock, so a
// benchmark can tell which step a slower start lost its time in. Recording
// is a clock read and a store; only the first time of each step counts.
#include <cstdint>

namespace kiv::startup {

enum class Step : int { FirstFrame, KeyAnswered, ListParsed, Ready, ListShown, Count };

void mark(Step step);
// Nanoseconds of the monotonic clock when `step` was reached; 0 when not yet.
std::int64_t markedAt(Step step);
// "first-frame", "key-answered", "list-parsed", "ready", "list-shown".
const char *stepName(Step step);

} // namespace kiv::startup
