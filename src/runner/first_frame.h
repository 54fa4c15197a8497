#pragma once
#include <functional>

class QWidget;

namespace kiv::runner {

// Runs `then` once, on the turn of the event loop after the first paint of
// `window` (the frame is on the screen by then), or after `fallbackMs` when
// the window is never painted (started minimised, on a hidden desktop).
void afterFirstFrame(QWidget *window, std::function<void()> then, int fallbackMs = 1000);

} // namespace kiv::runner
