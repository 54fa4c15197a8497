#pragma once
// What a subscription card of the carousel shows, and its fixed tone: the
// card colours do not follow the provider palette.
#include "core/theme/card_look.h"

#include <QColor>
#include <QString>

#include <optional>

class QPainter;

namespace kiv {

class Subscription;

struct CardTone
{
    bool dark = true;

    BoxDecoration card() const;
    QColor border() const;
    QColor track() const;
    QColor ink() const;
    QColor ink2(double opacity) const;

    static inline const QColor goldLow{0xB0, 0x8D, 0x57};
    static inline const QColor goldHigh{0xD4, 0xAF, 0x37};
};

// A term shown against a month, a quarter, half a year or a year.
double termRingFraction(double daysLeft);

struct TermRingLook
{
    enum class Centre { list, number, infinity };

    double fraction = 0;
    Centre centre = Centre::infinity;
    qint64 number = 0;
    QString word;
    // The number in the smaller size (above 999).
    bool small = false;
    // The number in the danger colour.
    bool expired = false;
    // The ring in the danger pair instead of gold.
    bool danger = false;

    bool operator==(const TermRingLook &) const = default;
};

TermRingLook termRingLook(const Subscription &sub, qint64 nowMs);

// The subscription's title as shown: the manual bucket's in today's language,
// whatever language it was stored in.
QString shownTitle(const Subscription &sub);
// "6 ГБ осталось", "Безлимитный трафик", or the manual bucket's line.
QString trafficLine(const Subscription &sub);
// "до 5 марта 2025", "Подписка закончилась", "Без срока", or the manual bucket's server count.
QString termLine(const Subscription &sub, qint64 nowMs);
bool cardExpired(const Subscription &sub, qint64 nowMs);

// The ring on `box`: track, and the arc from the top clockwise in a sweep of
// the two colours.
void paintRing(QPainter &painter, const QRectF &box, double fraction, const QColor &track, const QColor &first,
               const QColor &second);
void paintInfinity(QPainter &painter, const QRectF &box, const QColor &color);
// The 72 x 72 ring with its centre content.
void paintTermRing(QPainter &painter, const QRectF &box, const TermRingLook &look, const CardTone &tone,
                   const QColor &danger);

} // namespace kiv
