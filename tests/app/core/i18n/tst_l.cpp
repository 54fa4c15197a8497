/*
 * Tests the L localisation helpers: the Russian plural form, plural words in ru and en, mapping a
 * locale name to one of the two languages, and tr/trf lookup with numbered placeholders. L keeps
 * the current language as process-wide state. Tests that change it rely on cleanup, which Qt Test
 * calls after each test function, to set ru again. toArgs turns QVariant rows into L::Arg values,
 * picking the number form for int and text for anything else.
 */
#include "core/i18n/l.h"

#include <QTest>

using namespace kiv;

// Without this declaration PluralWord could not be a QTest column or be read back by QFETCH.
Q_DECLARE_METATYPE(kiv::PluralWord)

namespace {
QList<L::Arg> toArgs(const QVariantList &values)
{
    QList<L::Arg> args;
    for (const auto &v : values) {
        // Only int variants become number arguments; a QString or any other type goes through
        // toString.
        if (v.typeId() == QMetaType::Int)
            args.append(L::Arg(v.toInt()));
        else
            args.append(L::Arg(v.toString()));
    }
    return args;
}
} // namespace

class TestL : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Resetting to ru after every function stops a language set by one test from leaking into the
    // next.
    void cleanup() { L::setLanguage(QStringLiteral("ru")); }

    // Form 0 is for numbers ending in 1 but not 11, such as 21 and 101. Form 1 is for endings 2 to
    // 4 outside 12 to 14, so 104 is form 1. Everything else is form 2, so 111 and 112 are too. -1
    // gives form 0, so the sign is ignored.
    void ruForm_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<int>("form");
        for (qint64 n : {1, 21, 101, -1})
            QTest::addRow("%lld", static_cast<long long>(n)) << n << 0;
        for (qint64 n : {2, 3, 4, 22, 104})
            QTest::addRow("%lld", static_cast<long long>(n)) << n << 1;
        for (qint64 n : {0, 5, 11, 12, 14, 25, 111, 112})
            QTest::addRow("%lld", static_cast<long long>(n)) << n << 2;
    }

    void ruForm()
    {
        QFETCH(qint64, n);
        QFETCH(int, form);
        QCOMPARE(L::ruForm(n), form);
    }

    void plural_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<PluralWord>("word");
        QTest::addColumn<QString>("expectedWord");

        // 21 takes the singular in Russian but the plural in English.
        QTest::newRow("ru 21 server") << QStringLiteral("ru") << qint64(21) << PluralWord::server
                                      << QStringLiteral("сервер");
        QTest::newRow("en 21 server") << QStringLiteral("en") << qint64(21) << PluralWord::server
                                      << QStringLiteral("servers");
        QTest::newRow("ru 1 day") << QStringLiteral("ru") << qint64(1) << PluralWord::day << QStringLiteral("день");
        QTest::newRow("en 1 day") << QStringLiteral("en") << qint64(1) << PluralWord::day << QStringLiteral("day");
        // English uses the singular for -1 as well as for 1.
        QTest::newRow("en -1 hour") << QStringLiteral("en") << qint64(-1) << PluralWord::hour << QStringLiteral("hour");
    }

    void plural()
    {
        QFETCH(QString, language);
        QFETCH(qint64, n);
        QFETCH(PluralWord, word);
        QFETCH(QString, expectedWord);
        L::setLanguage(language);
        QCOMPARE(L::pluralWord(n, word), expectedWord);
        // plural is the number, one space and the chosen word.
        QCOMPARE(L::plural(n, word), QString::number(n) + QLatin1Char(' ') + expectedWord);
    }

    void fromLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        // Russian, Ukrainian and Kazakh names map to ru whatever the case or separator; any other
        // name, or an empty one, maps to en.
        QTest::newRow("ru_RU") << QStringLiteral("ru_RU") << QStringLiteral("ru");
        QTest::newRow("uk-UA") << QStringLiteral("uk-UA") << QStringLiteral("ru");
        QTest::newRow("KK") << QStringLiteral("KK") << QStringLiteral("ru");
        QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("en");
        QTest::newRow("de") << QStringLiteral("de") << QStringLiteral("en");
        QTest::newRow("empty") << QString() << QStringLiteral("en");
    }

    void fromLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QCOMPARE(L::fromLocale(locale), language);
    }

    void tr_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The Russian source text is the key, and without a matching row in en it comes back
        // unchanged.
        QTest::newRow("en, no row: as written")
            << QStringLiteral("en") << QStringLiteral("Понятно") << QStringLiteral("Понятно");
    }

    void tr()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        L::setLanguage(language);
        QCOMPARE(L::tr(text), expected);
    }

    void trf_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");

        // The int argument 1 is formatted into the translated English sentence.
        QTest::newRow("en, number argument") << QStringLiteral("en") << QStringLiteral("Ядро завершилось с кодом {0}")
                                             << QVariantList{1} << QStringLiteral("The core exited with code 1");
        // The expected "ab" shows that a {1} brought in by the first argument is still filled by
        // the second argument.
        QTest::newRow("placeholder brought in by an earlier argument")
            << QStringLiteral("ru") << QStringLiteral("{0}")
            << QVariantList{QStringLiteral("a{1}"), QStringLiteral("b")} << QStringLiteral("ab");
        // A placeholder with no argument for it stays as written.
        QTest::newRow("fewer arguments than placeholders")
            << QStringLiteral("ru") << QStringLiteral("Не удалось обновить «{0}». {1}")
            << QVariantList{QStringLiteral("Дом")} << QStringLiteral("Не удалось обновить «Дом». {1}");
    }

    void trf()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        L::setLanguage(language);
        QCOMPARE(L::trf(text, toArgs(args)), expected);
    }
};

// QTEST_GUILESS_MAIN is enough here since only strings are tested.
QTEST_GUILESS_MAIN(TestL)
#include "tst_l.moc"
