/*
 * Keeps one process-wide handler in a function-local static; mediumPulse calls it only when one is
 * set.
 */
#include "core/haptic_pulse.h"

namespace kiv::haptics {

namespace {
std::function<void()> &handler()
{
    static std::function<void()> slot;
    return slot;
}
} // namespace

void mediumPulse()
{
    if (handler())
        handler()();
}

void setMediumPulseHandler(std::function<void()> h)
{
    handler() = std::move(h);
}

} // namespace kiv::haptics
