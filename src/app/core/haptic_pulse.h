#pragma once
// Haptic feedback. Desktops have no vibration motor: the pulse does nothing
// unless a handler was set (tests count the pulses with one).
#include <functional>

namespace kiv::haptics {

// A medium pulse, as when a code was read.
void mediumPulse();

// Replaces what a pulse does; an empty handler restores the silent one.
void setMediumPulseHandler(std::function<void()> handler);

} // namespace kiv::haptics
