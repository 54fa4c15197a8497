/*
 * Checks that ServiceSettings::fromJson reads each known key and ignores unknown ones. It
 * normalises what it keeps: keys go to lower case and a site loses its trailing slash. A
 * malformed, mistyped or null value is left empty with one warning that names the key but not the
 * value. fromFile gives default settings for a missing, cut-short or oversized file, and current()
 * and setCurrent() hold the settings in use.
 */
#include "core/service_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;

namespace {

QStringList g_log;
// Message handler that keeps each message text in g_log, so a test can count warnings and look
// inside them.
void capture(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_log << msg;
}

// A 130-character key, "04" followed by 128 hex digits; full() stores it upper-cased and it is
// expected back in lower case.
const QString kKey = QStringLiteral("04") + QString(128, QLatin1Char('a'));

Json full()
{
    // Every known key with a valid value, plus one unknown key that must be ignored.
    return Json{{"serviceSite", "https://svc.example"},
                {"subscriptionSite", "https://subs.example:8443/"},
                {"linkService", "https://links.example"},
                {"communityChannel", "https://t.me/kivchannel"},
                {"remoteConfigKey", kKey.toUpper().toStdString()},
                {"cryptLinkKey", std::string(64, 'B')},
                {"envelopeLabel", "label-0123"},
                {"handoffIdentityA", "recvr1"},
                {"handoffIdentityB", "sender-01"},
                {"handoffPasswordSalt", "pw-salt-1"},
                {"handoffDataKeySalt", "data-salt-12"},
                {"handoffDataKeyInfo", "data-info11"},
                {"handoffAadPrefix", "aad-pre:"},
                {"unknown", "ignored"}};
}

} // namespace

class TestServiceSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsEveryField()
    {
        const ServiceSettings s = ServiceSettings::fromJson(full());
        QCOMPARE(s.serviceSite, QStringLiteral("https://svc.example"));
        // The trailing slash of the given site is dropped.
        QCOMPARE(s.subscriptionSite, QStringLiteral("https://subs.example:8443"));
        QCOMPARE(s.relaySite, s.serviceSite); // no relay of its own
        QCOMPARE(s.linkService, QStringLiteral("https://links.example"));
        QCOMPARE(s.communityChannel, QStringLiteral("https://t.me/kivchannel"));
        QCOMPARE(s.remoteConfigKey, kKey);
        // The key given as 64 'B's comes back lower-cased.
        QCOMPARE(s.cryptLinkKey, QString(64, QLatin1Char('b')));
        QCOMPARE(s.envelopeLabel, QStringLiteral("label-0123"));
        QVERIFY(s.hasHandoffLabels());
        QCOMPARE(s.handoffDataKeySalt, QStringLiteral("data-salt-12"));
        QCOMPARE(ServiceSettings::urlOn(s.serviceSite, QStringLiteral("/api/ping")),
                 QStringLiteral("https://svc.example/api/ping"));
        // An empty site gives an empty URL rather than the path alone.
        QCOMPARE(ServiceSettings::urlOn(QString(), QStringLiteral("/api/ping")), QString());
    }

    void malformedValuesStayEmpty_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain http site") << QStringLiteral("serviceSite") << QStringLiteral("http://svc.example");
        QTest::newRow("site with path") << QStringLiteral("serviceSite") << QStringLiteral("https://svc.example/x");
        QTest::newRow("site with query") << QStringLiteral("serviceSite") << QStringLiteral("https://svc.example?a");
        QTest::newRow("site with user") << QStringLiteral("linkService") << QStringLiteral("https://u:p@links.example");
        QTest::newRow("channel javascript") << QStringLiteral("communityChannel") << QStringLiteral("javascript:x");
        // The 128 hex digits without the "04" prefix are refused.
        QTest::newRow("short key") << QStringLiteral("remoteConfigKey") << QString(128, QLatin1Char('a'));
        QTest::newRow("key not hex") << QStringLiteral("cryptLinkKey") << QString(64, QLatin1Char('z'));
        // "label-0123", with ten characters, reads; one more character is refused.
        QTest::newRow("label too long") << QStringLiteral("envelopeLabel") << QStringLiteral("label-01234");
        QTest::newRow("label non-ascii") << QStringLiteral("envelopeLabel") << QStringLiteral("label-012ё");
        QTest::newRow("label blank") << QStringLiteral("handoffIdentityA") << QStringLiteral("recv 1");
    }
    void malformedValuesStayEmpty()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Json j = full();
        j[key.toStdString()] = value.toStdString();
        g_log.clear();
        const auto old = qInstallMessageHandler(capture);
        const ServiceSettings s = ServiceSettings::fromJson(j);
        qInstallMessageHandler(old);
        // The parsed fields are put back under their keys so that the row's key can pick out the
        // one field under test.
        const Json back = Json{{"serviceSite", s.serviceSite.toStdString()},
                               {"linkService", s.linkService.toStdString()},
                               {"communityChannel", s.communityChannel.toStdString()},
                               {"remoteConfigKey", s.remoteConfigKey.toStdString()},
                               {"cryptLinkKey", s.cryptLinkKey.toStdString()},
                               {"envelopeLabel", s.envelopeLabel.toStdString()},
                               {"handoffIdentityA", s.handoffIdentityA.toStdString()}};
        // The changed field must be empty; the other fields are not checked here.
        QCOMPARE(QString::fromStdString(back[key.toStdString()].get<std::string>()), QString());
        // The warning names the key and never shows the value.
        QCOMPARE(g_log.size(), 1);
        // Exactly one warning is expected, because every other field of full() is valid.
        QVERIFY(g_log[0].contains(key));
        QVERIFY(!g_log[0].contains(value));
    }

    void wrongTypeAndNull()
    {
        Json j = full();
        // A number and a null are refused like malformed text. relaySite follows serviceSite, so
        // it is empty too, while untouched fields such as cryptLinkKey still read.
        j["serviceSite"] = 5;
        j["linkService"] = nullptr;
        const ServiceSettings s = ServiceSettings::fromJson(j);
        QVERIFY(s.serviceSite.isEmpty());
        QVERIFY(s.relaySite.isEmpty());
        QVERIFY(s.linkService.isEmpty());
        QVERIFY(!s.cryptLinkKey.isEmpty());
        // A document that is not an object gives default settings.
        QCOMPARE(ServiceSettings::fromJson(Json::array()), ServiceSettings());
    }

    void files()
    {
        QTemporaryDir dir;
        QCOMPARE(ServiceSettings::fromFile(dir.filePath(QStringLiteral("missing.json"))), ServiceSettings());
        QFile f(dir.filePath(QStringLiteral("s.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(full().dump()));
        f.close();
        QCOMPARE(ServiceSettings::fromFile(f.fileName()), ServiceSettings::fromJson(full()));

        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"serviceSite\": \"https://svc.example\""); // cut short
        f.close();
        // Text that does not parse gives default settings, not the fields read before the cut.
        QCOMPARE(ServiceSettings::fromFile(f.fileName()), ServiceSettings());

        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Valid text preceded by 70 KiB of spaces still gives default settings, so the file's size
        // alone refuses it.
        f.write(QByteArray(70 * 1024, ' ') + QByteArray::fromStdString(full().dump()));
        f.close();
        QCOMPARE(ServiceSettings::fromFile(f.fileName()), ServiceSettings());
    }

    void installFileIsInDataFolder()
    {
        QVERIFY(ServiceSettings::installFilePath().endsWith(QStringLiteral("/data/service.json")));
    }

    void currentAndReplace()
    {
#ifdef KIV_TEST_BUILD
        // The first use reads the file named by the environment (test builds only).
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("svc.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(full().dump()));
        f.close();
        // current() must not have been called earlier in this run, since only its first use reads
        // the file named here.
        qputenv("KIV_SERVICE_SETTINGS", QFile::encodeName(path));
        QCOMPARE(ServiceSettings::current(), ServiceSettings::fromJson(full()));
#endif
        ServiceSettings s;
        s.serviceSite = QStringLiteral("https://other.example");
        // setCurrent replaces what current() returns, whether or not a file was read first.
        ServiceSettings::setCurrent(s);
        QCOMPARE(ServiceSettings::current().serviceSite, QStringLiteral("https://other.example"));
    }
};

QTEST_GUILESS_MAIN(TestServiceSettings)
#include "tst_service_settings.moc"
