#pragma once
// The look the palette gives the standard widgets: fonts, text roles, the
// widget palette and the style of text inputs and progress bars. The root view
// builds one theme per brightness and applies the one the setting picks.
#include "core/theme/app_colors.h"

#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

namespace kiv {

enum class Brightness { light, dark };

inline constexpr const char *kFontFamily = "Inter";

struct TextStyle
{
    int pixelSize = 14;
    int weight = 400;
    double letterSpacing = 0.0;
    double lineHeight = 1.45;
    bool secondary = false; // secondary text colour instead of primary

    QFont font() const;
    QColor color(const AppColors &colors) const { return secondary ? colors.textSecondary : colors.textPrimary; }
};

namespace text_styles {
inline constexpr TextStyle titleLarge{18, 600, -0.2, 1.4, false};
inline constexpr TextStyle titleMedium{16, 500, -0.1, 1.4, false};
inline constexpr TextStyle labelLarge{16, 500, -0.1, 1.4, false};
inline constexpr TextStyle bodyLarge{16, 400, -0.1, 1.4, false};
inline constexpr TextStyle bodyMedium{14, 400, 0.0, 1.45, false};
inline constexpr TextStyle bodySmall{12, 400, 0.0, 1.45, true};
} // namespace text_styles

struct Theme
{
    Brightness brightness = Brightness::dark;
    AppColors colors;
    QFont font;
    QPalette palette;
    QString fieldSheet; // text inputs and progress bars
    QString tipSheet;   // tool tips
};

// The provider palette when set, else the built-in palette of `brightness`.
Theme buildTheme(Brightness brightness);

// Gives `root` and everything inside it the theme, and marks the brightness
// that isDark reads there. Call again after the provider palette changes.
void applyTheme(QWidget *root, const Theme &theme);

// The brightness of the theme in effect at `place` (the nearest applied theme
// above it; dark when none was applied, as the theme setting's default is
// dark). It follows the theme, not the palette.
bool isDark(const QWidget *place);

// White in the dark theme, black in the light one, at `opacity`.
QColor hairline(const QWidget *place, double opacity = 0.1);

// `color` at `opacity` of its own alpha.
QColor withOpacity(QColor color, double opacity);

} // namespace kiv
