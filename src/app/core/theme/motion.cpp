#include "core/theme/motion.h"

namespace kiv {

namespace {
bool g_instant = false;
}

bool animationsInstant()
{
    return g_instant;
}

void setAnimationsInstant(bool instant)
{
    g_instant = instant;
}

void animateTo(QVariantAnimation &anim, double from, double to, int ms)
{
    anim.stop();
    anim.setStartValue(from);
    anim.setEndValue(to);
    anim.setDuration(std::max(1, ms));
    if (g_instant) {
        // Jumps to the end; the value handler sees the final value once.
        anim.setCurrentTime(anim.duration());
        return;
    }
    anim.start();
}

} // namespace kiv
