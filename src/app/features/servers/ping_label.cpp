/*
 * Turns a latency reading into the short text and colour a server row shows, then measures and
 * paints it right-aligned. pingText chooses the text. pingWidth and paintPing build the same font,
 * so the measured width matches what is drawn. PingLabel wraps them as a fixed-size widget that
 * re-lays itself out only when the text changes.
 */
#include "features/servers/ping_label.h"

#include "core/i18n/l.h"
#include "core/theme/app_colors.h"
#include "core/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kiv {

namespace {

QFont pingFont()
{
    QFont f(QString::fromLatin1(kFontFamily));
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    // Qt 6.4 has no font-feature switch for tabular figures; the label is right-aligned instead.
    return f;
}

} // namespace

PingText pingText(std::optional<qint64> ping, bool pinging)
{
    // The checks run in order: an active measurement wins over any stored value, then a missing
    // value, then a negative value, which is painted in the danger colour. For example, 42 gives
    // "42 мс" and 0 gives "0 мс".
    if (pinging)
        return {QStringLiteral("…"), false};
    if (!ping)
        return {QStringLiteral("—"), false};
    if (*ping < 0)
        return {L::tr("н/д"), true};
    return {L::trf("{0} мс", {*ping}), false};
}

double pingWidth(const PingText &text)
{
    return QFontMetricsF(pingFont()).horizontalAdvance(text.text);
}

void paintPing(QPainter &painter, const QRectF &box, const PingText &text, const AppColors &colors)
{
    painter.save();
    painter.setFont(pingFont());
    painter.setPen(text.danger ? colors.danger : colors.textSecondary);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text.text);
    painter.restore();
}

PingLabel::PingLabel(std::optional<qint64> ping, bool pinging, QWidget *parent)
    : QWidget(parent), m_text(pingText(ping, pinging))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PingLabel::set(std::optional<qint64> ping, bool pinging)
{
    const PingText next = pingText(ping, pinging);
    // Layout and repaint are requested only when the text or the danger flag differs.
    if (next == m_text)
        return;
    m_text = next;
    updateGeometry();
    update();
}

QSize PingLabel::sizeHint() const
{
    // The width is rounded up and one pixel is added so right-aligned text is not cut by rounding;
    // the height is fixed at 18.
    return QSize(int(std::ceil(pingWidth(m_text))) + 1, 18);
}

void PingLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintPing(p, QRectF(rect()), m_text, AppColors::of(this));
}

} // namespace kiv
