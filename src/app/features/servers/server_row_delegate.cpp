/*
 * Paints each server row from ServerRowModel::row with a QPainter: a flag badge at the left, a
 * settings chevron at the right edge, the latency to its left, a dot for the selected row, and the
 * name over the details in whatever width remains. Fonts are built once per text kind, and elided,
 * prepared QStaticText objects are cached in m_texts by kind, width and text. A row without
 * details centres its name alone, and a divider goes under every row but the last.
 */
#include "features/servers/server_row_delegate.h"

#include "core/encoding/shown_text.h"
#include "core/theme/app_colors.h"
#include "core/theme/theme.h"
#include "core/widgets/icons.h"
#include "features/servers/flag_badge.h"
#include "features/servers/ping_label.h"
#include "features/servers/server_row_model.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>

namespace kiv {

namespace {

enum TextKind { nameRegular, nameSelected, detailsKind };

QFont fontOf(int kind)
{
    QFont f(QString::fromLatin1(kFontFamily));
    if (kind == detailsKind) {
        // 11.5 pixels: pixel sizes are whole numbers, point sizes are not.
        f.setPointSizeF(11.5 * 72.0 / 96.0);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.1);
    } else {
        f.setPixelSize(16);
        f.setWeight(kind == nameSelected ? QFont::DemiBold : QFont::Medium);
    }
    return f;
}

const QFont &cachedFont(int kind)
{
    // Built on first use and indexed by TextKind, so kind must be 0, 1 or 2.
    static const QFont fonts[] = {fontOf(nameRegular), fontOf(nameSelected), fontOf(detailsKind)};
    return fonts[kind];
}

} // namespace

QRect ServerRowDelegate::settingsRect(const QRect &row)
{
    // A 40 × 40 target ending 8 pixels before the row's right edge and centred in the 56-pixel
    // row. Example: row x 0 and width 320: right() is 319, so x = 272 and the target covers 272 to
    // 311, y + 8 to y + 47.
    return QRect(row.right() + 1 - 48, row.top() + (kRowHeight - 40) / 2, 40, 40);
}

const QStaticText &ServerRowDelegate::laidOut(const QString &text, int kind, double width) const
{
    // The width is truncated to whole pixels, so widths differing only by a fraction share one
    // entry.
    const QString key =
        QString::number(kind) + QLatin1Char('/') + QString::number(int(width)) + QLatin1Char('/') + text;
    auto it = m_texts.find(key);
    if (it != m_texts.end())
        return *it;
    // Past 4000 entries the whole cache is dropped instead of evicting single entries.
    if (m_texts.size() > 4000)
        m_texts.clear();
    const QFont &font = cachedFont(kind);
    // Text too wide for the space ends in an ellipsis; with a text width of -1 it is never
    // wrapped, and prepare lays it out ahead of drawing.
    const QString shown = QFontMetricsF(font).elidedText(encoding::shownLine(text), Qt::ElideRight, width);
    QStaticText st(shown);
    st.setTextFormat(Qt::PlainText);
    st.setTextWidth(-1);
    st.prepare(QTransform(), font);
    return *m_texts.insert(key, st);
}

void ServerRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Rows of any other model are left unpainted.
    const auto *model = qobject_cast<const ServerRowModel *>(index.model());
    if (!model)
        return;
    const ServerRowData &row = model->row(index.row());
    const QWidget *place = option.widget;
    const AppColors c = AppColors::of(place);
    const bool dark = isDark(place);
    // The height is fixed at kRowHeight; the pitch's extra pixel below holds the divider.
    const QRect r(option.rect.left(), option.rect.top(), option.rect.width(), kRowHeight);

    painter->save();
    if (row.selected)
        painter->fillRect(r, withOpacity(c.accent, dark ? 0.07 : 0.06));

    painter->setRenderHint(QPainter::Antialiasing);
    paintFlagBadge(*painter, QRectF(r.left() + 16, r.top() + 8, 40, 40), row.countryCode, c, dark);

    const QRect settings = settingsRect(r);
    const PingText ping = pingText(row.ping, row.pinging);
    const double pingW = pingWidth(ping);
    // right walks leftwards from the settings target. Example: width 320 and a 40-pixel ping:
    // right 232; a selected row puts its dot centre at 221 and ends at 210, giving a text width of
    // 138; an unselected row ends at 224 with 152.
    double right = settings.left() - pingW;
    const QRectF pingBox(right, r.top(), pingW, kRowHeight);
    if (row.selected) {
        right -= 8 + 6;
        painter->setPen(Qt::NoPen);
        painter->setBrush(c.accent);
        painter->drawEllipse(QPointF(right + 3, r.top() + kRowHeight / 2.0), 3, 3);
    }
    right -= 8;
    const double textLeft = r.left() + 72;
    const double textWidth = std::max(0.0, right - textLeft);

    const QStaticText &name = laidOut(row.name, row.selected ? nameSelected : nameRegular, textWidth);
    const QStaticText &details = laidOut(row.details, detailsKind, textWidth);
    const double nameH = name.size().height();
    // Empty details take no height, so the name alone is centred vertically.
    const double detailsH = row.details.isEmpty() ? 0 : details.size().height();
    double y = r.top() + (kRowHeight - nameH - detailsH) / 2.0;
    painter->setFont(cachedFont(row.selected ? nameSelected : nameRegular));
    painter->setPen(c.textPrimary);
    painter->drawStaticText(QPointF(textLeft, y), name);
    if (!row.details.isEmpty()) {
        painter->setFont(cachedFont(detailsKind));
        painter->setPen(c.textSecondary);
        painter->drawStaticText(QPointF(textLeft, y + nameH), details);
    }

    paintPing(*painter, pingBox, ping, c);
    const QPointF centre = QRectF(settings).center();
    icons::chevronRight()(*painter, QRectF(centre.x() - 9.5, centre.y() - 9.5, 19, 19), c.textPrimary);

    // Indented 72 pixels on the left and 16 on the right, drawn in the extra pixel at the row's
    // bottom.
    if (index.row() + 1 < model->rowCount())
        painter->fillRect(QRectF(r.left() + 72, r.top() + kRowHeight, std::max(0, r.width() - 72 - 16), 1),
                          dark ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 10));
    painter->restore();
}

QSize ServerRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Without a width from the option, 320 is used; the height is always the 57-pixel pitch.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 320, kPitch);
}

} // namespace kiv
