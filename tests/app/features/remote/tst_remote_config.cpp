/*
 * Tests RemoteConfig parsing, the announcement and push matching rules, and compareVersions, with
 * no network or storage involved. parsesRecords shows a lenient reader that skips entries of the
 * wrong kind and fills in defaults. unreadableDocuments lists the type errors that must instead
 * throw RemoteConfigError. The rule tests fix the client as platform windows, version 2.8.5 and
 * provider p1, and each row changes one condition at a boundary.
 */
#include "features/remote/compare_versions.h"
#include "features/remote/remote_config.h"

#include <QTest>

using namespace kiv;

namespace {
// Documents written with single quotes, for readability.
QString quoted(const char *text)
{
    // Replaces every single quote with a double quote, so the documents here cannot hold an
    // apostrophe.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}
} // namespace

class TestRemoteConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsesRecords()
    {
        // The document mixes good records with ones of the wrong kind. The ios entry is a number,
        // and the push list holds a text and a number; all are dropped without error, and the
        // unknown extra member is ignored.
        const RemoteConfig c = RemoteConfig::parse(quoted(
            "{ "
            "'platforms': {'windows': {'version': '2.9.0', 'minVersion': '2.0', 'url': 'https://d/{abi}', "
            "'notes': 'n', 'sha256': 'ab', 'rollout': 12.7, 'extra': 1}, "
            "'android': {'version': 3}, "
            "'ios': 5}, "
            "'announcement': {'id': 'a1', 'text': 't', 'kind': 'warning', 'until': 200, 'from': 100.9, "
            "'platforms': ['windows', 7], 'maxVersion': '2.8.4'}, "
            "'pushes': [{'id': 'p1', 'at': 10, 'regions': ['RU'], 'activeDays': 7}, "
            "'skipped', 3, {'title': null}], "
            "'sig': 'x'}"));
        QCOMPARE(c.releases.size(), 2); // "ios" is a number: skipped
        const RemoteRelease w = c.releases.value(QStringLiteral("windows"));
        QCOMPARE(w.version, QStringLiteral("2.9.0"));
        QCOMPARE(w.minVersion, QStringLiteral("2.0"));
        QCOMPARE(w.url, QStringLiteral("https://d/{abi}"));
        // A rollout of 12.7 is cut to 12, and a release without rollout defaults to 100.
        QCOMPARE(w.rollout, 12);
        QCOMPARE(c.releases.value(QStringLiteral("android")).version, QStringLiteral("3")); // text form
        QCOMPARE(c.releases.value(QStringLiteral("android")).rollout, 100);
        QVERIFY(c.announcement);
        QCOMPARE(c.announcement->id, QStringLiteral("a1"));
        // kind must be exactly warning; the capitalised Warning checked below leaves warning
        // false.
        QVERIFY(c.announcement->warning);
        QCOMPARE(c.announcement->until.value(), 200);
        // A fractional from of 100.9 is cut to 100, and the number 7 in platforms becomes the text
        // 7.
        QCOMPARE(c.announcement->from.value(), 100);
        QCOMPARE(c.announcement->platforms, (QStringList{QStringLiteral("windows"), QStringLiteral("7")}));
        QCOMPARE(c.pushes.size(), 2);
        QCOMPARE(c.pushes[0].regions, QStringList{QStringLiteral("RU")});
        QCOMPARE(c.pushes[0].activeDays, 7);
        // A null title falls back to kiv, and a push without until has none.
        QCOMPARE(c.pushes[1].title, QStringLiteral("kiv"));
        QVERIFY(!c.pushes[1].until);

        // A null announcement means no announcement, and missing sections leave empty collections.
        const RemoteConfig empty = RemoteConfig::parse(QStringLiteral("{\"announcement\": null}"));
        QVERIFY(empty.releases.isEmpty());
        QVERIFY(!empty.announcement);
        QVERIFY(empty.pushes.isEmpty());
        QVERIFY(!RemoteAnnouncement::fromJson(Json{{"kind", "Warning"}}).warning);
    }

    void unreadableDocuments_data()
    {
        // Unlike skipped entries, a member of the wrong JSON type throws: rollout as text, regions
        // as a single text, until as a bool. The last row nests 300 arrays and must be refused.
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << QStringLiteral("{\"platforms\": ");
        QTest::newRow("array") << QStringLiteral("[]");
        QTest::newRow("platforms text") << QStringLiteral("{\"platforms\": \"windows\"}");
        QTest::newRow("announcement array") << QStringLiteral("{\"announcement\": []}");
        QTest::newRow("pushes object") << QStringLiteral("{\"pushes\": {}}");
        QTest::newRow("rollout text") << QStringLiteral("{\"platforms\": {\"windows\": {\"rollout\": \"50\"}}}");
        QTest::newRow("at text") << QStringLiteral("{\"pushes\": [{\"at\": \"1\"}]}");
        QTest::newRow("regions text") << QStringLiteral("{\"pushes\": [{\"regions\": \"RU\"}]}");
        QTest::newRow("until bool") << QStringLiteral("{\"announcement\": {\"until\": true}}");
        QTest::newRow("nested too deep") << QStringLiteral("{\"platforms\": {}, \"note\": %1%2}")
                                                .arg(QString(300, QLatin1Char('[')), QString(300, QLatin1Char(']')));
    }
    void unreadableDocuments()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(RemoteConfigError, RemoteConfig::parse(text));
    }

    void hugeNumbersAreHeld()
    {
        // Out-of-range numbers are clamped to the qint64 limits: 1e300 to max, -1e300 to min and
        // 2^64-1 to max.
        const RemoteConfig c = RemoteConfig::parse(
            QStringLiteral("{\"pushes\": [{\"at\": 1e300, \"until\": -1e300, \"activeDays\": 18446744073709551615}]}"));
        QCOMPARE(c.pushes[0].at, std::numeric_limits<qint64>::max());
        QCOMPARE(c.pushes[0].until.value(), std::numeric_limits<qint64>::min());
        QCOMPARE(c.pushes[0].activeDays, std::numeric_limits<qint64>::max());
        // An absurd window never overflows into "inactive".
        QVERIFY(!c.pushes[0].matches(QStringLiteral("windows"), QString(), {}, 0, std::numeric_limits<qint64>::min(),
                                     QStringLiteral("ru_RU")));
    }

    void compareVersions_data()
    {
        // Versions are compared as numbers over the first three parts, with missing parts taken as
        // 0. A part that is not plain digits or is too large, such as x, -1, 5+54 or twenty nines,
        // counts as 0, and an empty version is 0.0.0.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("minor digits") << QStringLiteral("2.8.5") << QStringLiteral("2.8.10") << -1;
        QTest::newRow("missing part") << QStringLiteral("2.9") << QStringLiteral("2.9.0") << 0;
        QTest::newRow("major wins") << QStringLiteral("3") << QStringLiteral("2.99.99") << 1;
        QTest::newRow("build suffix is 0") << QStringLiteral("2.8.5+54") << QStringLiteral("2.8.0") << 0;
        QTest::newRow("fourth part ignored") << QStringLiteral("1.2.3.9") << QStringLiteral("1.2.3.1") << 0;
        QTest::newRow("not a number") << QStringLiteral("x.1") << QStringLiteral("0.1") << 0;
        QTest::newRow("signs are not digits") << QStringLiteral("-1") << QStringLiteral("0") << 0;
        QTest::newRow("overflowing part") << QStringLiteral("99999999999999999999") << QStringLiteral("0") << 0;
        // 9e18 still fits in qint64; only the sign is checked, so the result may have any
        // magnitude.
        QTest::newRow("huge difference") << QStringLiteral("9000000000000000000") << QStringLiteral("0") << 1;
        QTest::newRow("empty") << QString() << QStringLiteral("0.0.1") << -1;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int r = kiv::compareVersions(a, b);
        // Maps the result to -1, 0 or 1 before comparing.
        QCOMPARE((r > 0) - (r < 0), sign);
    }

    void announcementRules()
    {
        // maxVersion is inclusive, and an empty current version passes it; an empty maxVersion
        // sets no limit. Once platforms is set, the list must name windows. The active window
        // includes from and excludes until: 100 and 199 are in, 99 and 200 are out.
        RemoteAnnouncement a;
        a.maxVersion = QStringLiteral("2.8.4");
        QVERIFY(!a.matches(QStringLiteral("2.8.5")));
        QVERIFY(a.matches(QStringLiteral("2.8.4")));
        QVERIFY(a.matches(QString()));
        a.maxVersion.clear();
        QVERIFY(a.matches(QStringLiteral("99.0")));
        a.platforms = {QStringLiteral("android")};
        QVERIFY(!a.matches(QStringLiteral("2.8.5")));
        a.platforms << QStringLiteral("windows");
        QVERIFY(a.matches(QStringLiteral("2.8.5")));

        a.from = 100;
        a.until = 200;
        QVERIFY(!a.active(99));
        QVERIFY(a.active(100));
        QVERIFY(a.active(199));
        QVERIFY(!a.active(200));
    }

    void pushRules_data()
    {
        QTest::addColumn<QString>("push");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("lastActive");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("matches");
        const qint64 day = 86400;
        // Every row uses the same now, with the client fixed as windows, version 2.8.5 and
        // provider p1. at is inclusive and until exclusive.
        const qint64 now = 1'700'000'000;
        QTest::newRow("plain") << QStringLiteral("{}") << now << now << QStringLiteral("en_US") << true;
        QTest::newRow("at in future") << QStringLiteral("{\"at\": 1700000001}") << now << now << QString() << false;
        QTest::newRow("at now") << QStringLiteral("{\"at\": 1700000000}") << now << now << QString() << true;
        QTest::newRow("until now") << QStringLiteral("{\"until\": 1700000000}") << now << now << QString() << false;
        QTest::newRow("until later") << QStringLiteral("{\"until\": 1700000001}") << now << now << QString() << true;
        // Regions match the country part of the locale regardless of case, with underscore or
        // hyphen as the separator, so by matches be-BY.
        QTest::newRow("region hit") << QStringLiteral("{\"regions\": [\"RU\"]}") << now << now
                                    << QStringLiteral("ru_RU") << true;
        QTest::newRow("region miss") << QStringLiteral("{\"regions\": [\"RU\"]}") << now << now
                                     << QStringLiteral("en_US") << false;
        QTest::newRow("region by hyphen") << QStringLiteral("{\"regions\": [\"by\"]}") << now << now
                                          << QStringLiteral("be-BY") << true;
        // activeDays 7 allows a last activity exactly 7 days back but not 8.
        QTest::newRow("inactive 8 days") << QStringLiteral("{\"activeDays\": 7}") << now << now - 8 * day
                                         << QString() << false;
        QTest::newRow("active 7 days") << QStringLiteral("{\"activeDays\": 7}") << now << now - 7 * day << QString()
                                       << true;
        // version needs an exact match, while maxVersion accepts 2.8.5 itself.
        QTest::newRow("version differs") << QStringLiteral("{\"version\": \"2.8.4\"}") << now << now << QString()
                                         << false;
        QTest::newRow("version equal") << QStringLiteral("{\"version\": \"2.8.5\"}") << now << now << QString()
                                       << true;
        QTest::newRow("other platform") << QStringLiteral("{\"platforms\": [\"ios\"]}") << now << now << QString()
                                        << false;
        QTest::newRow("max version below") << QStringLiteral("{\"maxVersion\": \"2.8.4\"}") << now << now
                                           << QString() << false;
        QTest::newRow("max version equal") << QStringLiteral("{\"maxVersion\": \"2.8.5\"}") << now << now
                                           << QString() << true;
        QTest::newRow("other provider") << QStringLiteral("{\"provider\": \"zzz\"}") << now << now << QString()
                                        << false;
        QTest::newRow("our provider") << QStringLiteral("{\"provider\": \"p1\"}") << now << now << QString() << true;
    }
    void pushRules()
    {
        QFETCH(QString, push);
        QFETCH(qint64, now);
        QFETCH(qint64, lastActive);
        QFETCH(QString, locale);
        QFETCH(bool, matches);
        // Each row is parsed as a single push record through RemotePush::fromJson.
        const RemotePush p = RemotePush::fromJson(parseJson(push.toStdString()));
        QCOMPARE(p.matches(QStringLiteral("windows"), QStringLiteral("2.8.5"), {QStringLiteral("p1")}, now, lastActive,
                           locale),
                 matches);
    }
};

QTEST_GUILESS_MAIN(TestRemoteConfig)
#include "tst_remote_config.moc"
