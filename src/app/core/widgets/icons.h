#pragma once
// Icons by role, drawn in any colour and size. The built-in ones are vector
// paths; others come from SVG files and are tinted.
#include <QColor>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace kiv {

using Icon = std::function<void(QPainter &painter, const QRectF &box, const QColor &color)>;

namespace icons {
Icon check();
Icon warning();
Icon error();
Icon chevronRight();
Icon close();
Icon back();
Icon plus();
// An SVG file (or resource) painted as a mask in the given colour.
Icon fromSvg(const QString &path);
} // namespace icons

} // namespace kiv

// Subscription cards, profile and renewal.
namespace kiv::icons {
Icon list();
Icon refresh();
Icon globe();
Icon support();
Icon copy();
Icon trash();
Icon clock();
Icon eyeOff();
Icon arrowRight();
} // namespace kiv::icons
