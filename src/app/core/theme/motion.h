#pragma once
// One process-wide switch that makes every animation of ours jump to its end
// (tests and screenshots), and the shared way to run one.
#include <QVariantAnimation>

namespace kiv {

bool animationsInstant();
void setAnimationsInstant(bool instant);

// Runs `anim` from its current value to `to` over `ms`, or sets `to` at once
// when animations are instant.
void animateTo(QVariantAnimation &anim, double from, double to, int ms);

} // namespace kiv
