/*
 * Tests Telemetry's stored counters and its report sending. remember stores a device snapshot, a
 * consent flag and a provider list; countSession and ack add to values in the shared
 * PreferenceStore; send posts one JSON report. Only a successful post clears the counters and acks
 * and records tmLast. Each test gets a fresh preference file and test server, and send runs
 * against a fake clock.
 */
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "features/remote/telemetry.h"

#include "fake_clock.h"
#include "wait_task.h"
#include "test_http_server.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using kiv::test::run;

class TestTelemetry : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Also installed as the shared store, so tests read exactly what Telemetry wrote.
    std::shared_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<test::TestHttpServer> m_server;
    std::shared_ptr<test::FakeClock> m_clock;

    // The snapshot's "os" goes out as "p":"windows", osVersion as "os", and the version with its
    // "+54" suffix unchanged; allowed false stops every report.
    void prepare(bool allowed = true)
    {
        Telemetry::remember({{QStringLiteral("hwid"), QStringLiteral("abc")},
                             {QStringLiteral("os"), QStringLiteral("Windows")},
                             {QStringLiteral("osVersion"), QStringLiteral("10.0")},
                             {QStringLiteral("model"), QStringLiteral("PC")},
                             {QStringLiteral("version"), QStringLiteral("2.8.5+54")},
                             {QStringLiteral("locale"), QStringLiteral("ru_RU")}},
                            allowed, {QStringLiteral("prov1")});
    }
    // A new server per reply, so requests() counts only posts made since this call.
    void serve(test::TestReply reply)
    {
        m_server = std::make_unique<test::TestHttpServer>();
        QVERIFY(m_server->start());
        m_server->route("/api/ping", {reply});
    }
    int posts() const { return m_server->requests().size(); }
    void send() { run(Telemetry::send(m_server->url(QStringLiteral("/api/ping")), m_clock)); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_shared<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini")));
        PreferenceStore::setShared(m_prefs);
        serve(test::TestReply{});
        m_clock = std::make_shared<test::FakeClock>();
    }
    void cleanup() { PreferenceStore::setShared(nullptr); }

    // An empty hwid gives an empty id; the id for "abc" is the one expected in the report body
    // below.
    void identifiers()
    {
        QCOMPARE(Telemetry::deviceId(QString()), QString());
        QCOMPARE(Telemetry::deviceId(QStringLiteral("abc")), QStringLiteral("14b477747d35e47a0d27843306de9b77"));
    }

    void reportBodyAndCounters()
    {
        prepare();
        // Each call adds one connection and its seconds and stores the timestamp as lastActive:
        // two calls give c = 2 and s = 30 + 12 = 42.
        Telemetry::countSession(30, 1'700'000'000);
        Telemetry::countSession(12, 1'700'000'100);
        // Acks merge without duplicates in first-seen order: p1,p2 then p2,p3 leaves p1,p2,p3.
        Telemetry::ack({QStringLiteral("p1"), QStringLiteral("p2")});
        Telemetry::ack({QStringLiteral("p2"), QStringLiteral("p3")});
        QCOMPARE(m_prefs->list(prefkeys::tmAcks).value(),
                 (QStringList{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")}));
        QCOMPARE(m_prefs->integer(prefkeys::lastActive).value(), 1'700'000'100);
        send();
        QCOMPARE(posts(), 1);
        const test::TestRequest &r = m_server->requests()[0];
        QCOMPARE(r.method, QByteArray("POST"));
        // src is null because the snapshot has no source entry.
        QCOMPARE(r.body, QByteArray("{\"id\":\"14b477747d35e47a0d27843306de9b77\",\"v\":\"2.8.5+54\",\"p\":\"windows\","
                                    "\"os\":\"10.0\",\"m\":\"PC\",\"src\":null,\"loc\":\"ru_RU\",\"c\":2,\"s\":42,"
                                    "\"prov\":[\"prov1\"],\"acks\":[\"p1\",\"p2\",\"p3\"]}"));
        // A successful post zeroes both counters, empties the acks and stores the clock's time as
        // tmLast.
        QCOMPARE(m_prefs->integer(prefkeys::tmConnects).value(), 0);
        QCOMPARE(m_prefs->integer(prefkeys::tmSeconds).value(), 0);
        QCOMPARE(m_prefs->list(prefkeys::tmAcks).value(), QStringList());
        QCOMPARE(m_prefs->integer(prefkeys::tmLast).value(), m_clock->nowMs());

        // 5 hours later: skipped, unless an acknowledgement waits.
        m_clock->advance(5 * 3600 * 1000);
        send();
        QCOMPARE(posts(), 1);
        // A waiting acknowledgement makes send post even inside the interval that skipped the
        // previous call.
        Telemetry::ack({QStringLiteral("p4")});
        send();
        QCOMPARE(posts(), 2);
    }

    void notSent_data()
    {
        QTest::addColumn<int>("why");
        QTest::newRow("not allowed") << 0;
        QTest::newRow("no snapshot") << 1;
        QTest::newRow("no hwid") << 2;
    }
    void notSent()
    {
        QFETCH(int, why);
        if (why == 0)
            prepare(false);
        if (why == 2)
            Telemetry::remember({{QStringLiteral("hwid"), QString()}}, true, {});
        // An ack would otherwise force a post, so zero posts shows each condition blocks sending
        // outright.
        Telemetry::ack({QStringLiteral("p1")});
        send();
        QCOMPARE(posts(), 0);
    }

    void failedPostKeepsEverything()
    {
        prepare();
        Telemetry::countSession(5, 1);
        Telemetry::ack({QStringLiteral("p1")});
        serve(test::TestReply{500});
        send();
        QCOMPARE(posts(), 1);
        QCOMPARE(m_prefs->integer(prefkeys::tmConnects).value(), 1);
        QCOMPARE(m_prefs->integer(prefkeys::tmSeconds).value(), 5);
        // A failed post leaves tmLast unset, so the next send is not held back by the interval.
        QVERIFY(!m_prefs->contains(prefkeys::tmLast));
        QCOMPARE(m_prefs->list(prefkeys::tmAcks).value(), QStringList{QStringLiteral("p1")});
    }

    void duringAReport()
    {
        prepare();
        Telemetry::countSession(5, 1);
        // The 300 ms delay keeps the first post in flight while more calls and counts arrive.
        serve(test::TestReply{200, {}, {}, 300});
        auto first = Telemetry::send(m_server->url(QStringLiteral("/api/ping")), m_clock);
        // A second call joins the first; a connection ends meanwhile.
        auto second = Telemetry::send(m_server->url(QStringLiteral("/api/ping")), m_clock);
        // Counts made during the post survive it: before it c = 1, s = 5; during it +1 and +7
        // gives 2 and 12; success takes off only what was sent, leaving 1 and 7.
        Telemetry::countSession(7, 2);
        Telemetry::ack({QStringLiteral("late")});
        run(std::move(first));
        run(std::move(second));
        QCOMPARE(posts(), 1);
        QCOMPARE(m_prefs->integer(prefkeys::tmConnects).value(), 1);
        QCOMPARE(m_prefs->integer(prefkeys::tmSeconds).value(), 7);
        QCOMPARE(m_prefs->list(prefkeys::tmAcks).value(), QStringList{QStringLiteral("late")});
    }

    void countersNeverNegative()
    {
        prepare();
        m_prefs->setInteger(prefkeys::tmConnects, -3);
        m_prefs->setInteger(prefkeys::tmSeconds, -10);
        send();
        // Negative stored counters are reported as 0.
        QVERIFY(m_server->requests()[0].body.contains("\"c\":0,\"s\":0"));
        QCOMPARE(m_prefs->integer(prefkeys::tmConnects).value(), 0);
        // Negative seconds still count one connection, but the seconds total stays at 0.
        Telemetry::countSession(-4, 1);
        QCOMPARE(m_prefs->integer(prefkeys::tmConnects).value(), 1);
        QCOMPARE(m_prefs->integer(prefkeys::tmSeconds).value(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTelemetry)
#include "tst_telemetry.moc"
