/*
 * Draws a 36-by-4 rounded bar, centred horizontally, in a 20-high strip that spans the sheet's
 * width, using the theme border colour.
 */
#include "core/widgets/sheet_handle.h"

#include "core/theme/app_colors.h"

#include <QPainter>

namespace kiv {

SheetHandle::SheetHandle(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(20); // 10 above, the 4-high bar, 6 below
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SheetHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::of(this).border);
    // The left edge is (width − 36) / 2, for example 162 in a 360-wide sheet.
    p.drawRoundedRect(QRectF((width() - 36) / 2.0, 10, 36, 4), 2, 2);
}

} // namespace kiv
