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
Icon settings();
Icon download();
Icon upload();
Icon power();
Icon info();
Icon support();
Icon chevronUp();
Icon chevronDown();
Icon refresh();
Icon gauge();
Icon person();
Icon globe();
Icon copy();
Icon trash();
// A clipboard: paste.
Icon paste();
// A phone: something sent from another device.
Icon phone();
// A QR code: scan.
Icon qrCode();
// A keyboard: typed by hand.
Icon keyboard();
// A torch, lit or dark.
Icon torchOn();
Icon torchOff();
} // namespace icons

} // namespace kiv

// Subscription cards, profile and renewal.
namespace kiv::icons {
Icon list();
Icon clock();
Icon eyeOff();
Icon arrowRight();
} // namespace kiv::icons
