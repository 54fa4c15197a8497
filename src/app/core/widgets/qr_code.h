#pragma once
// A QR code of a text, drawn dark on light at any size without smoothing.
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace kiv {

// One pixel per module, with no quiet zone; a null image when the text does
// not fit a QR code.
QImage qrModules(const QString &text);

// Paints the modules of `text` centred in `box`, each module a whole number of
// pixels where the box allows.
void paintQr(QPainter &painter, const QRectF &box, const QImage &modules, const QColor &dark);

} // namespace kiv
