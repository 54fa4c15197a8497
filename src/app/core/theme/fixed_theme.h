#pragma once
// A theme whose colours never follow a provider: for a screen that always
// looks the same (the camera page).
#include "core/theme/theme.h"

class QWidget;

namespace kiv {

// Gives `root` the built-in palette of `brightness`, whatever a provider set;
// AppColors::of inside it reads the same.
void applyFixedTheme(QWidget *root, Brightness brightness);

// Whether the theme in effect at `place` is a fixed one.
bool isFixedTheme(const QWidget *place);

} // namespace kiv
