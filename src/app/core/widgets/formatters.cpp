/*
 * Turns byte counts, durations and dates into display strings, using translated unit and month
 * labels.
 */
#include "core/widgets/formatters.h"

#include "core/i18n/l.h"

namespace kiv {

QString formatBytes(qint64 bytes)
{
    const QString units[] = {L::tr("Б"), L::tr("КБ"), L::tr("МБ"), L::tr("ГБ"), L::tr("ТБ")};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    // A decimal shows only above plain bytes and below 100: 1536 gives 1.5 in the second unit,
    // 150000 gives 146 in that unit, and 1000 stays 1000 bytes.
    const int decimals = (unit > 0 && value < 100.0) ? 1 : 0;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + units[unit];
}

QString formatDuration(std::chrono::milliseconds duration)
{
    // A duration measured across a clock change can come out negative; it
    // shows as zero rather than as "-1:-2:-5".
    const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // 3725000 ms is 3725 s and gives 01:02:05; hours past 99 simply take more digits, since 2 is
    // only a minimum field width.
    return two(total / 3600) + QLatin1Char(':') + two(total / 60 % 60) + QLatin1Char(':') + two(total % 60);
}

QString formatDate(QDate date)
{
    if (!date.isValid())
        return QString();
    const QString months[] = {L::tr("января"),   L::tr("февраля"), L::tr("марта"),  L::tr("апреля"),
                              L::tr("мая"),      L::tr("июня"),    L::tr("июля"),   L::tr("августа"),
                              L::tr("сентября"), L::tr("октября"), L::tr("ноября"), L::tr("декабря")};
    // A valid date always has a month from 1 to 12, so the index stays inside the table; the
    // result reads day, month name, year.
    return QString::number(date.day()) + QLatin1Char(' ') + months[date.month() - 1] + QLatin1Char(' ') +
           QString::number(date.year());
}

QString formatDate(const QDateTime &dateTime)
{
    return formatDate(dateTime.date());
}

} // namespace kiv
