/*
 * Checks the text formatters for byte counts, durations and dates, switching the L language per
 * row because unit and month names follow it; cleanup restores Russian after each row so that no
 * row leaks its language into the next.
 */
#include "core/i18n/l.h"
#include "core/widgets/formatters.h"

#include <QTest>

using namespace kiv;
using namespace std::chrono_literals;

class TestFormatters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { L::setLanguage(QStringLiteral("ru")); }

    // Byte counts are divided by 1024 up to terabytes, with one decimal below 100 and none from
    // 100 up. So 1536 gives "1.5 КБ" and 102400 gives "100 КБ". 1048575 is 1023.999 KB, which
    // rounds to "1024 КБ" instead of moving up to MB.
    void bytes_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        const qint64 k = 1024;
        const auto ru = QStringLiteral("ru");
        QTest::newRow("zero") << ru << qint64(0) << QStringLiteral("0 Б");
        QTest::newRow("below a kilobyte") << ru << qint64(1023) << QStringLiteral("1023 Б");
        QTest::newRow("one kilobyte") << ru << k << QStringLiteral("1.0 КБ");
        QTest::newRow("one and a half") << ru << qint64(1536) << QStringLiteral("1.5 КБ");
        QTest::newRow("hundred kilobytes, no decimals") << ru << 100 * k << QStringLiteral("100 КБ");
        QTest::newRow("just below a megabyte") << ru << k * k - 1 << QStringLiteral("1024 КБ");
        // 99.96 * 1024 truncates to 102359 bytes, or 99.959 KB, which still takes the one-decimal
        // form and rounds to "100.0".
        QTest::newRow("rounds up to 100.0 below a hundred") << ru << qint64(99.96 * 1024) << QStringLiteral("100.0 КБ");
        QTest::newRow("megabytes") << ru << qint64(1.5 * k * k) << QStringLiteral("1.5 МБ");
        QTest::newRow("gigabytes") << ru << 10 * k * k * k << QStringLiteral("10.0 ГБ");
        // Terabytes are the top unit: 5 * 1024^5 is 5120 TB, and the qint64 maximum, just under
        // 2^63, divided by 2^40 rounds to 8388608 TB.
        QTest::newRow("terabytes stop dividing") << ru << 5 * k * k * k * k * k << QStringLiteral("5120 ТБ");
        QTest::newRow("largest count") << ru << std::numeric_limits<qint64>::max() << QStringLiteral("8388608 ТБ");
        QTest::newRow("english units") << QStringLiteral("en") << qint64(1536) << QStringLiteral("1.5 KB");
        QTest::newRow("english bytes") << QStringLiteral("en") << qint64(512) << QStringLiteral("512 B");
    }
    void bytes()
    {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        L::setLanguage(language);
        QCOMPARE(formatBytes(count), text);
    }

    // Durations show hours, minutes and seconds with at least two digits each. Hours grow past 24
    // and 99 instead of wrapping, leftover milliseconds are dropped (59999 ms is 00:00:59), and
    // negatives show as zero.
    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        QTest::newRow("hour, minutes, seconds") << qint64(3725'000) << QStringLiteral("01:02:05");
        QTest::newRow("part of a second is dropped") << qint64(59'999) << QStringLiteral("00:00:59");
        QTest::newRow("a day does not wrap") << qint64(25 * 3600'000LL) << QStringLiteral("25:00:00");
        QTest::newRow("hundred hours") << qint64(100 * 3600'000LL) << QStringLiteral("100:00:00");
        QTest::newRow("negative shows zero") << qint64(-5000) << QStringLiteral("00:00:00");
    }
    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(std::chrono::milliseconds(ms)), text);
    }

    // Dates read as day, month name and year, with Russian using the genitive month (марта,
    // января); an invalid QDateTime gives an empty string.
    void dates_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("text");
        const auto ru = QStringLiteral("ru");
        const auto en = QStringLiteral("en");
        QTest::newRow("march") << ru << QDateTime(QDate(2025, 3, 5), QTime(12, 0)) << QStringLiteral("5 марта 2025");
        QTest::newRow("january") << ru << QDateTime(QDate(2024, 1, 31), QTime(0, 0))
                                 << QStringLiteral("31 января 2024");
        QTest::newRow("december") << ru << QDateTime(QDate(2026, 12, 1), QTime(23, 59))
                                  << QStringLiteral("1 декабря 2026");
        QTest::newRow("may") << ru << QDateTime(QDate(2025, 5, 9), QTime(0, 0)) << QStringLiteral("9 мая 2025");
        QTest::newRow("english") << en << QDateTime(QDate(2025, 3, 5), QTime(12, 0)) << QStringLiteral("5 March 2025");
        // The fields are used as given: late on the 31st in UTC stays the 31st.
        QTest::newRow("utc fields as given")
            << ru << QDateTime(QDate(2025, 12, 31), QTime(23, 30), Qt::UTC) << QStringLiteral("31 декабря 2025");
        QTest::newRow("invalid") << ru << QDateTime() << QString();
    }
    void dates()
    {
        QFETCH(QString, language);
        QFETCH(QDateTime, value);
        QFETCH(QString, text);
        L::setLanguage(language);
        QCOMPARE(formatDate(value), text);
    }
};

QTEST_GUILESS_MAIN(TestFormatters)
#include "tst_formatters.moc"
