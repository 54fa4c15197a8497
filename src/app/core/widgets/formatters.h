#pragma once
// Byte counts, durations and dates as the screens show them. No widgets here,
// so logic code may use them too.
#include <QDateTime>
#include <QString>

#include <chrono>

namespace kiv {

// "1.5 МБ": binary steps up to terabytes, one decimal below 100 except for bytes.
QString formatBytes(qint64 bytes);
// "01:02:05": hours do not wrap at 24.
QString formatDuration(std::chrono::milliseconds duration);
// "5 марта 2025" from the calendar fields as given (the caller picks local time or UTC).
QString formatDate(const QDateTime &dateTime);
QString formatDate(QDate date);

} // namespace kiv
