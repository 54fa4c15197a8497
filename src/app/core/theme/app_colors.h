#pragma once
// The eleven colours every screen draws with: a dark and a light palette, and
// the provider palette that replaces both when a subscription hands one out.
#include "core/json.h"

#include <QColor>

#include <optional>

class QWidget;

namespace kiv {

struct AppColors
{
    QColor background;
    QColor surface;
    QColor border;
    QColor textPrimary;
    QColor textSecondary;
    QColor accent;
    QColor onAccent;
    QColor danger;
    QColor pressed;
    QColor success;
    QColor accent2;

    static const AppColors &dark();
    static const AppColors &light();

    // The provider palette when one is set; otherwise the palette of the theme
    // in effect at `place` (see isDark).
    static AppColors of(const QWidget *place);

    // The palette made from a provider's colour map; none when the map gives
    // neither a background nor an accent.
    static std::optional<AppColors> fromProfile(const Json &map);

    // The one process-wide provider palette; none restores the built-in ones.
    static void setProviderPalette(std::optional<AppColors> palette);
    static const std::optional<AppColors> &providerPalette();

    bool operator==(const AppColors &) const = default;
};

// WCAG relative luminance over sRGB, alpha ignored.
double relativeLuminance(const QColor &color);

} // namespace kiv
