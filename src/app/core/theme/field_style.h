#pragma once
// The theme's style sheet for the few standard widgets the screens use (text
// inputs, progress bars, tool tips). Each of them takes it on its own when it
// is polished: a sheet on the root would send every widget of every screen
// through the style-sheet style, which costs memory and time for widgets that
// paint themselves.
#include <QString>

class QWidget;

namespace kiv {

// Makes `sheet` the input style of everything inside `root` (the nearest root
// counts) and `tipSheet` the tool tips' style; restyles the inputs already
// there. Called by applyTheme.
void applyFieldStyle(QWidget *root, const QString &sheet, const QString &tipSheet);

// A text input's own rules, applied after the theme's (in place of
// setStyleSheet, which the theme's style would replace).
void setFieldRules(QWidget *field, const QString &rules);

} // namespace kiv
