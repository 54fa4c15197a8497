#pragma once
// Renders a widget offscreen the way the window shows it, in one theme, and
// keeps the picture under build/test/screens/ for people to look at.
#include "core/theme/theme.h"

#include <QImage>
#include <QSize>
#include <QString>

class QWidget;

namespace kiv::test {

// Applies the theme of `brightness` to `widget`, shows it at `size`, lets
// layouts and animations settle, and saves "<name>-light.png" or
// "<name>-dark.png". Returns the picture.
QImage saveScreen(QWidget *widget, QSize size, Brightness brightness, const QString &name);

// The same in both themes; returns the dark picture.
QImage saveScreens(QWidget *widget, QSize size, const QString &name);

// The folder the pictures go to.
QString screensDir();

} // namespace kiv::test
