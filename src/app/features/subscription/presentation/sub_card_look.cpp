/*
 * Works out what a subscription card shows and paints its term ring. termRingLook turns a
 * subscription's expiry and the current time into a TermRingLook: the ring's fill, what sits in
 * its centre, and whether it is in danger colours. The text helpers build the card's title,
 * traffic and term lines. paintTermRing takes that look and a CardTone and draws it through
 * paintRing and paintInfinity. The manual bucket takes its own branch everywhere: it is matched by
 * its flag or by its fixed id.
 */
#include "features/subscription/presentation/sub_card_look.h"

#include "core/i18n/l.h"
#include "core/theme/theme.h"
#include "core/widgets/formatters.h"
#include "core/widgets/icons.h"
#include "features/subscription/domain/subscription.h"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

const QColor kInkLight{0x11, 0x11, 0x13};

bool isManual(const Subscription &sub)
{
    return sub.manual || sub.id == Subscription::manualId;
}

// Replaces the colour's alpha instead of scaling it, so callers that want a fraction of an
// existing alpha multiply first, as paintTermRing does.
QColor alpha(QColor c, double opacity)
{
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

BoxDecoration CardTone::card() const
{
    BoxDecoration box;
    box.radius = 24;
    box.border = border();
    box.borderWidth = 1;
    if (dark) {
        box.gradient = std::make_pair(QColor(0x1C, 0x1C, 0x1E), QColor(0x14, 0x14, 0x16));
    } else {
        box.gradient = std::make_pair(QColor(Qt::white), QColor(0xFA, 0xFA, 0xF9));
        box.shadow = BoxShadow{QColor(0, 0, 0, 10), QPointF(0, 8), 30};
    }
    // The flat fill is the gradient's top colour, for painters that do not draw the gradient.
    box.fill = box.gradient->first;
    return box;
}

QColor CardTone::border() const
{
    return dark ? alpha(Qt::white, 0.08) : alpha(Qt::black, 0.06);
}

QColor CardTone::track() const
{
    return dark ? alpha(Qt::white, 0.10) : alpha(Qt::black, 0.08);
}

QColor CardTone::ink() const
{
    return dark ? QColor(Qt::white) : kInkLight;
}

QColor CardTone::ink2(double opacity) const
{
    return alpha(ink(), opacity);
}

double termRingFraction(double x)
{
    // Written as a negation so that a NaN also gives an empty ring, along with zero and negative
    // terms.
    if (!(x > 0))
        return 0;
    // The smallest period that holds the term is the ring's full circle. For example, 40 days
    // falls into 93 and fills 0.43 of the ring, and 200 days falls into 366 and fills 0.55. Terms
    // past 366 days clamp to a full ring.
    const double scale = x <= 31 ? 31 : x <= 93 ? 93 : x <= 186 ? 186 : 366;
    return std::clamp(x / scale, 0.0, 1.0);
}

bool cardExpired(const Subscription &sub, qint64 nowMs)
{
    return !isManual(sub) && sub.userInfo.expired(nowMs);
}

TermRingLook termRingLook(const Subscription &sub, qint64 nowMs)
{
    TermRingLook look;
    std::optional<double> daysLeft;
    if (const auto date = sub.userInfo.expireDate())
        daysLeft = double(date->toMSecsSinceEpoch() - nowMs) * 1000.0 / 3600000000.0 / 24.0;
    // Under three days, including a date already past, turns the ring to the danger pair whatever
    // the centre shows.
    const bool soon = daysLeft && *daysLeft < 3;
    look.expired = cardExpired(sub, nowMs);
    if (isManual(sub)) {
        look.fraction = 0;
        look.centre = TermRingLook::Centre::list;
    } else if (sub.userInfo.expire() > 0) {
        look.fraction = termRingFraction(daysLeft.value_or(0));
        look.centre = TermRingLook::Centre::number;
        if (!look.expired && daysLeft && *daysLeft < 1) {
            // The last day counts in hours, rounded up. For example, 0.25 days left shows 6 hours
            // and 0.01 days shows 1 hour, never 0.
            look.number = qint64(std::ceil(*daysLeft * 24));
            look.word = L::pluralWord(look.number, PluralWord::hour);
        } else {
            // An expired term shows 0 instead of a negative count. Otherwise it shows whole days
            // rounded down, so 2.9 days shows 2.
            look.number = look.expired ? 0 : qint64(std::floor(daysLeft.value_or(0)));
            look.word = L::pluralWord(look.number, PluralWord::day);
        }
        look.small = look.number > 999;
    } else {
        look.fraction = 1;
        look.centre = TermRingLook::Centre::infinity;
    }
    look.danger = look.expired || soon;
    return look;
}

QString shownTitle(const Subscription &sub)
{
    return isManual(sub) ? L::tr("Добавлено вручную") : sub.title;
}

QString trafficLine(const Subscription &sub)
{
    if (isManual(sub))
        return L::tr("Добавлены вручную");
    const qint64 total = sub.userInfo.total();
    if (total > 0) {
        // Overuse clamps to 0 left, so the line never shows a negative amount.
        const qint64 left = std::clamp<qint64>(total - sub.userInfo.used(), 0, total);
        QString amount = formatBytes(left);
        // Drops a zero decimal from the formatted size. For example, "6.0 GB" becomes "6 GB"; only
        // the first match is replaced.
        const qsizetype at = amount.indexOf(QLatin1String(".0 "));
        if (at >= 0)
            amount.replace(at, 3, QStringLiteral(" "));
        return L::trf("{0} осталось", {amount});
    }
    return L::tr("Безлимитный трафик");
}

QString termLine(const Subscription &sub, qint64 nowMs)
{
    if (isManual(sub))
        return L::plural(sub.servers.size(), PluralWord::server);
    if (sub.userInfo.expire() > 0) {
        if (cardExpired(sub, nowMs))
            return L::tr("Подписка закончилась");
        return L::trf("до {0}", {formatDate(*sub.userInfo.expireDate())});
    }
    return L::tr("Без срока");
}

void paintRing(QPainter &p, const QRectF &box, double fraction, const QColor &track, const QColor &first,
               const QColor &second)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 5 px pen, so the stroke stays inside `box`.
    const QRectF ring = box.adjusted(2.5, 2.5, -2.5, -2.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(track, 5));
    p.drawArc(ring, 0, 360 * 16);
    if (fraction > 0) {
        // Stops at 0 and 1 lie at the top; the pair is symmetric, so the
        // conical gradient's turning direction does not show.
        QConicalGradient sweep(ring.center(), 90);
        sweep.setColorAt(0, first);
        sweep.setColorAt(0.5, second);
        sweep.setColorAt(1, first);
        QPen pen(QBrush(sweep), 5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt angles are in 1/16 degree: it starts at 90° (the top), and a negative span runs
        // clockwise. For example, a fraction of 0.25 gives −1440, a quarter turn. Fractions above
        // 1 draw a single full circle.
        p.drawArc(ring, 90 * 16, -int(std::lround(std::min(fraction, 1.0) * 360 * 16)));
    }
    p.restore();
}

void paintInfinity(QPainter &p, const QRectF &box, const QColor &color)
{
    const double w = box.width(), h = box.height(), x = box.left(), y = box.top();
    const QPointF m(x + w / 2, y + h / 2);
    const double mid = h / 2;
    const auto at = [&](double fx, double dy) { return QPointF(x + fx * w, y + mid + dy * h); };
    // Both lobes start and end at the centre. Each is two cubics reaching 4% from its side and
    // about half the box height above and below the middle line.
    QPainterPath path(m);
    path.cubicTo(at(0.36, -0.52), at(0.04, -0.48), at(0.04, 0));
    path.cubicTo(at(0.04, 0.48), at(0.36, 0.52), m);
    path.cubicTo(at(0.64, -0.52), at(0.96, -0.48), at(0.96, 0));
    path.cubicTo(at(0.96, 0.48), at(0.64, 0.52), m);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void paintTermRing(QPainter &p, const QRectF &box, const TermRingLook &look, const CardTone &tone, const QColor &danger)
{
    if (look.danger)
        paintRing(p, box, look.fraction, tone.track(), alpha(danger, 0.7 * danger.alphaF()), danger);
    else
        paintRing(p, box, look.fraction, tone.track(), CardTone::goldLow, CardTone::goldHigh);
    const QPointF c = box.center();
    switch (look.centre) {
    case TermRingLook::Centre::list:
        icons::list()(p, QRectF(c.x() - 11, c.y() - 11, 22, 22), tone.ink2(0.8));
        break;
    case TermRingLook::Centre::infinity:
        paintInfinity(p, QRectF(c.x() - 14, c.y() - 7.5, 28, 15), tone.ink());
        break;
    case TermRingLook::Centre::number: {
        const TextStyle numberStyle{look.small ? 18 : 22, 600, -0.4, 1.1, false};
        const TextStyle wordStyle{10, 500, 0.0, 1.2, false};
        // The number and word lines are centred as one block. For example, in the large size the
        // lines are round(22×1.1)=24 and round(10×1.2)=12 px high, so the number's top sits 18 px
        // above the box centre.
        const double nh = std::round(numberStyle.pixelSize * numberStyle.lineHeight);
        const double wh = std::round(wordStyle.pixelSize * wordStyle.lineHeight);
        const double top = c.y() - (nh + wh) / 2;
        p.save();
        p.setFont(numberStyle.font());
        p.setPen(look.expired ? danger : tone.ink());
        p.drawText(QRectF(box.left(), top, box.width(), nh), Qt::AlignCenter | Qt::TextSingleLine,
                   QString::number(look.number));
        p.setFont(wordStyle.font());
        p.setPen(tone.ink2(0.5));
        p.drawText(QRectF(box.left(), top + nh, box.width(), wh), Qt::AlignCenter | Qt::TextSingleLine, look.word);
        p.restore();
        break;
    }
    }
}

} // namespace kiv
