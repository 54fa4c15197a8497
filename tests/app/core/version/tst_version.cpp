/*
 * Checks the version helpers: the fixed version text, the twelve-character install number derived
 * from a hardware id, and the user-agent string, which joins the product, version, platform and
 * install number with slashes.
 */
#include "core/version/version.h"

#include <QTest>

using namespace kiv;

class TestVersion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void versionText() { QCOMPARE(kiv::versionText(), QStringLiteral("2.8.5+54")); }

    void installNumber_data()
    {
        QTest::addColumn<QString>("hwid");
        QTest::addColumn<QString>("number");
        // Expected values computed independently (Python hashlib).
        QTest::newRow("empty") << QString() << QStringLiteral("968842069815");
        QTest::newRow("abc") << QStringLiteral("abc") << QStringLiteral("692686822243");
        // The expected number starts with two zeros, which must survive so that the size check
        // below still sees twelve characters.
        QTest::newRow("leading zeros kept") << QStringLiteral("0123456789abcdef0123456789abcdef")
                                            << QStringLiteral("004445043332");
    }
    void installNumber()
    {
        QFETCH(QString, hwid);
        QFETCH(QString, number);
        QCOMPARE(kiv::installNumber(hwid), number);
        QCOMPARE(kiv::installNumber(hwid).size(), 12);
    }

    void userAgent()
    {
        QCOMPARE(userAgentFor(QStringLiteral("2.8.5+54"), QStringLiteral("abc")),
                 QStringLiteral("kiv/2.8.5+54/Windows/692686822243"));
        // An empty hardware id gives the same number as the "empty" row above, so the agent stays
        // well formed with no id.
        QCOMPARE(userAgentFor(QStringLiteral("2.8.5"), QString()), QStringLiteral("kiv/2.8.5/Windows/968842069815"));
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
