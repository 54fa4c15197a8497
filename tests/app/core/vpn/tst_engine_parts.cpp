/*
 * Exercises the pieces the VPN engine is built from, each on its own: starting and reaping a core
 * process and rate-limiting its output, CoreLog retention and error search, parsing the core's
 * traffic JSON, rewriting a config for the delay probe, hardware ids, the private run folder and
 * the minimal loopback HTTP client. Process tests launch either /bin/sleep or the fake core from
 * FakeCoreDir, whose setBehaviour JSON makes it flood its output. They then spin the event loop
 * with QTRY macros so that asynchronous reaping and held output can arrive. Coroutine calls are
 * driven to completion with QCoro::waitFor, and the /proc check ties the reaping test to Linux.
 */
#include "core/vpn/core_log.h"
#include "core/vpn/core_process.h"
#include "core/vpn/delay_probe.h"
#include "core/vpn/device_info.h"
#include "core/vpn/loopback_http.h"
#include "core/vpn/run_folder.h"
#include "core/vpn/traffic.h"

#include "fake_core.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace kiv;

namespace {

// The process exists, running or ended but not yet reaped.
bool processExists(qint64 pid)
{
    // A zombie keeps its /proc entry until its parent reaps it, so this reports true between exit
    // and reaping; a pid of zero or below counts as absent without touching the filesystem.
    return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class TestEngineParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Passes only if dropping the last owner of a running core neither blocks until the child is
    // gone nor leaves it unreaped: the pid is still in /proc right after reset, and it must vanish
    // while QTRY_VERIFY spins the event loop within its default five-second limit.
    void endedCoreIsReapedWithoutWaiting()
    {
        auto process = std::make_unique<CoreProcess>();
        const QStringList args{QStringLiteral("60")};
        QCoro::waitFor(process->launch(QStringLiteral("/bin/sleep"), args, QProcessEnvironment::systemEnvironment()));
        const qint64 pid = process->pid();
        QVERIFY(processExists(pid));
        // Killed, but not waited for: the loop reaps it later.
        process.reset();
        QVERIFY(processExists(pid));
        QTRY_VERIFY(!processExists(pid));
    }

    // A core that floods its output: the loop keeps turning while it does,
    // what reaches the log stays within the rate, and the log ends with the
    // newest lines.
    void floodingCore()
    {
        kiv::test::FakeCoreDir cores(false, false);
        constexpr int flooded = 1'000'000;
        // The fake xray prints a million numbered lines, then "flood done", and exits on its own;
        // each numbered line is "flood line ", the index zero-padded to nine digits, a space and
        // 60 'x'.
        cores.setBehaviour(Json{{"xray", {{"noMetrics", true}, {"floodLines", flooded}, {"floodExit", true}}}});
        CoreProcess process;
        CoreLog log;
        qint64 said = 0;
        // said counts every line the process lets through, and each of them also goes into the
        // log, so the log shows which lines survived the limit.
        connect(&process, &CoreProcess::line, this, [&](const QString &line) {
            ++said;
            log.add(line);
        });
        int turns = 0;
        // Counts event-loop turns at 10 ms ticks; if reading the flood starved the loop, this
        // count would stay near zero.
        QTimer watchdog;
        watchdog.setInterval(10);
        connect(&watchdog, &QTimer::timeout, this, [&] { ++turns; });
        QCoro::waitFor(
            process.launch(cores.xrayPath(), {QStringLiteral("run")}, QProcessEnvironment::systemEnvironment()));
        watchdog.start();
        // Allows up to four minutes for a million lines to be written and read.
        QTRY_VERIFY_WITH_TIMEOUT(!process.running(), 240'000);
        QVERIFY2(turns >= 20, qPrintable(QString::number(turns)));
        // Fewer than 100,000 of the 1,000,000 lines may reach the line signal, so the rest must
        // have been held back or dropped.
        QVERIFY2(said < flooded / 10, qPrintable(QString::number(said)));
        QCOMPARE(log.lines().size(), CoreLog::kMaxLines);
        QCOMPARE(log.lines().last(), QStringLiteral("flood done"));
        QCOMPARE(log.lines().at(CoreLog::kMaxLines - 2),
                 QStringLiteral("flood line %1 ").arg(flooded - 1, 9, 10, QLatin1Char('0')) + QString(60, u'x'));
    }

    // Output past the rate is held, not lost for good: once the core goes
    // quiet the newest held lines follow, in order.
    void heldLinesFollow()
    {
        kiv::test::FakeCoreDir cores(false, false);
        // 2000 lines and no exit flag: the core keeps running after its flood, which is why the
        // test stops it at the end.
        cores.setBehaviour(Json{{"xray", {{"noMetrics", true}, {"floodLines", 2000}}}});
        CoreProcess process;
        QStringList lines;
        connect(&process, &CoreProcess::line, this, [&](const QString &line) { lines << line; });
        QCoro::waitFor(
            process.launch(cores.xrayPath(), {QStringLiteral("run")}, QProcessEnvironment::systemEnvironment()));
        // Held lines arrive only once the core falls quiet, so this waits for the final marker
        // rather than for a count.
        QTRY_VERIFY_WITH_TIMEOUT(lines.contains(QStringLiteral("flood done")), 30'000);
        QCOMPARE(lines.last(), QStringLiteral("flood done"));
        // Everything delivered fits in one second's allowance plus the hold buffer; the rest of
        // the 2000 lines never arrive.
        QVERIFY(lines.size() <= CoreProcess::kLinesPerSecond + CoreProcess::kHeldLines);
        QVERIFY(lines.first().startsWith(QStringLiteral("flood line 000000000 ")));
        // The first line got through live, while the last numbered one, index 1999, came from the
        // held tail.
        QVERIFY(lines.at(lines.size() - 2).startsWith(QStringLiteral("flood line 000001999 ")));
        // Without the closing marker, the numbered lines must already be sorted; the nine-digit
        // zero padding makes string order equal numeric order, e.g. 000000010 sorts after
        // 000000009.
        const QStringList numbered = lines.mid(0, lines.size() - 1);
        QStringList sorted = numbered;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, numbered);
        QCoro::waitFor(process.stop(systemClock(), 2000));
    }

    void logKeepsNewest500()
    {
        CoreLog log;
        for (int i = 1; i <= 501; ++i)
            log.add(QString::number(i));
        QCOMPARE(log.lines().size(), 500);
        QCOMPARE(log.lines().first(), QStringLiteral("2"));
        QCOMPARE(log.lines().last(), QStringLiteral("501"));
        // joined puts one line feed between lines, oldest first, so dropping "1" makes it start
        // "2\n3\n".
        QVERIFY(log.joined().startsWith(QStringLiteral("2\n3\n")));
    }

    // The rows show that lastError picks the newest matching line, looks back only over the newest
    // 20 lines, and finds the error word mid-line and in capitals; with no match it gives no
    // value, which value_or turns into an empty string.
    void lastError_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{QStringLiteral("started"), QStringLiteral("ok")} << QString();
        QTest::newRow("newest wins") << QStringList{QStringLiteral("a failure"), QStringLiteral("ERROR b"),
                                                    QStringLiteral("fine")}
                                     << QStringLiteral("ERROR b");
        QStringList old{QStringLiteral("Failed early")};
        for (int i = 0; i < 20; ++i)
            old << QStringLiteral("info %1").arg(i);
        // 21 lines: "Failed early" is 21st from the end, one past the search window.
        QTest::newRow("older than 20") << old << QString();
        // Removing one info line makes "Failed early" exactly the 20th from the end, still inside
        // the window.
        old.removeLast();
        QTest::newRow("exactly 20th") << old << QStringLiteral("Failed early");
        QTest::newRow("inside words") << QStringList{QStringLiteral("xray: dial FAILURE here")}
                                      << QStringLiteral("xray: dial FAILURE here");
    }
    void lastError()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, expected);
        CoreLog log;
        for (const QString &l : lines)
            log.add(l);
        QCOMPARE(log.lastError().value_or(QString()), expected);
    }

    // The rows describe parseTraffic: the "direct" outbound is left out of the totals while others
    // such as "proxy" and "a" add in; fractional counters are cut toward zero (1.9 to 1, 2.5 to
    // 2); missing or mistyped pieces count as zero but still parse; input that is not a JSON
    // object, such as HTML or an array, fails.
    void traffic_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("down");
        QTest::newRow("proxy only counted")
            << QByteArray(R"({"stats":{"outbound":{"proxy":{"uplink":1000},"direct":{"uplink":5000}}}})") << true
            << qint64(1000) << qint64(0);
        QTest::newRow("fractions cut") << QByteArray(R"({"stats":{"outbound":{"a":{"uplink":1.9,"downlink":2.5}}}})")
                                       << true << qint64(1) << qint64(2);
        QTest::newRow("no stats") << QByteArray(R"({"cmdline":[]})") << true << qint64(0) << qint64(0);
        QTest::newRow("outbound not object")
            << QByteArray(R"({"stats":{"outbound":[1]}})") << true << qint64(0) << qint64(0);
        QTest::newRow("texts count zero")
            << QByteArray(R"({"stats":{"outbound":{"a":{"uplink":"9","downlink":null},"b":7}}})") << true << qint64(0)
            << qint64(0);
        // The unsigned 64-bit maximum and 9e300 both exceed qint64, so the uplink sum saturates at
        // the qint64 maximum instead of wrapping.
        QTest::newRow("huge values held")
            << QByteArray(R"({"stats":{"outbound":{"a":{"uplink":18446744073709551615},"b":{"uplink":9e300}}}})")
            << true << std::numeric_limits<qint64>::max() << qint64(0);
        QTest::newRow("not JSON") << QByteArray("<html>") << false << qint64(0) << qint64(0);
        QTest::newRow("array") << QByteArray("[]") << false << qint64(0) << qint64(0);
    }
    void traffic()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(qint64, up);
        QFETCH(qint64, down);
        const auto t = parseTraffic(body);
        QCOMPARE(t.has_value(), ok);
        if (ok) {
            QCOMPARE(t->up, up);
            QCOMPARE(t->down, down);
        }
    }

    void probeConfigText()
    {
        const auto doc = probeConfig(
            QStringLiteral(
                R"({"inbounds":[{"tag":"socks"}],"outbounds":[{"tag":"proxy"}],"routing":{"domainStrategy":"AsIs"}})"),
            4321);
        QVERIFY(doc);
        QCOMPARE(
            *doc,
            QByteArray(
                R"({"inbounds":[{"tag":"ping","listen":"127.0.0.1","port":4321,"protocol":"http","settings":{}}],"outbounds":[{"tag":"proxy"}],"routing":{"rules":[{"type":"field","inboundTag":["ping"],"outboundTag":"proxy"}]}})"));
        // JSON text that is not an object yields no config.
        QVERIFY(!probeConfig(QStringLiteral("\"text\""), 1));
    }

    // The id is the first 32 hex characters of SHA-256 over "kiv:" plus the machine id, in lower
    // case; one changed character gives a different id.
    void hardwareIdFromMachineId()
    {
        const QString id = hardwareId(QStringLiteral("abc"));
        QCOMPARE(id,
                 QString::fromLatin1(QCryptographicHash::hash("kiv:abc", QCryptographicHash::Sha256).toHex().left(32)));
        QCOMPARE(id, id.toLower());
        QVERIFY(hardwareId(QStringLiteral("abd")) != id);
        // firstWord skips leading blanks and stops at the next blank; an empty input gives an
        // empty result.
        QCOMPARE(firstWord(QStringLiteral("  10.0.22631 build")), QStringLiteral("10.0.22631"));
        QCOMPARE(firstWord(QString()), QString());
    }

    // The mask 0x0077 selects Qt's group and other permission bits, so each check requires the
    // folder or file to be owner-only.
    void runFolderModes()
    {
        QTemporaryDir tmp;
        // Two parent folders are missing, so ensure must create the whole chain.
        RunFolder run(tmp.filePath(QStringLiteral("a/b/run")));
        run.ensure();
        QCOMPARE(QFile::permissions(run.path()) & 0x0077, QFileDevice::Permissions());
        run.write(QStringLiteral("config.json"), "{}");
        QCOMPARE(QFile::permissions(run.filePath(QStringLiteral("config.json"))) & 0x0077, QFileDevice::Permissions());
        // The marker text carries a leading blank and a line feed, yet readNumber still gives
        // 1234, so it trims before parsing.
        run.writeMarker(QStringLiteral("core.pid"), QStringLiteral(" 1234\n"));
        QCOMPARE(run.readNumber(QStringLiteral("core.pid")), std::optional<qint64>(1234));
        run.deleteMarker(QStringLiteral("core.pid"));
        // Deleting a marker that is already gone must be harmless.
        run.deleteMarker(QStringLiteral("core.pid"));
        QVERIFY(!run.exists(QStringLiteral("core.pid")));
        QCOMPARE(run.readNumber(QStringLiteral("core.pid")), std::optional<qint64>());

        // A scratch file replaces a longer one left behind, and a loose mode too.
        const QString probe = run.filePath(QStringLiteral("ping-1.json"));
        {
            QFile stale(probe);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("{\"left\":\"by a crash\"}");
        }
        QVERIFY(QFile::setPermissions(probe, QFile::permissions(probe) | QFileDevice::ReadOther));
        // The stale file is longer than "{}" and readable by others, so the write must both cut it
        // to the new length and narrow its mode again.
        run.writeScratch(QStringLiteral("ping-1.json"), "{}");
        QCOMPARE(QFile::permissions(probe) & 0x0077, QFileDevice::Permissions());
        QFile back(probe);
        QVERIFY(back.open(QIODevice::ReadOnly));
        // The file must hold exactly "{}", with no leftover tail from the longer crash content.
        QCOMPARE(back.readAll(), QByteArray("{}"));
        run.writeScratch(QStringLiteral("ping-2.pid"), "42");
        QCOMPARE(QFile::permissions(run.filePath(QStringLiteral("ping-2.pid"))) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(run.readNumber(QStringLiteral("ping-2.pid")), std::optional<qint64>(42));
    }

    void loopbackAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ok") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":1}") << 200
                            << QByteArray("{\"a\":1}");
        QTest::newRow("any status") << QByteArray("HTTP/1.1 503 Busy\r\n\r\n") << 503 << QByteArray();
        QTest::newRow("garbage") << QByteArray("hello\r\n\r\n") << 0 << QByteArray();
        QTest::newRow("closed at once") << QByteArray() << 0 << QByteArray();
    }
    // A one-shot server reads up to the blank line that ends the headers, sends the row's canned
    // answer and closes. loopbackGet must send an HTTP/1.0 GET for the path. It must give no reply
    // for garbage or an immediate close, and must return any parsed status, 503 included, with the
    // body after the headers.
    void loopbackAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QByteArray request;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            // The socket is the context object, so this handler goes away with the socket.
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                request += s->readAll();
                if (request.contains("\r\n\r\n")) {
                    s->write(answer);
                    s->disconnectFromHost();
                }
            });
        });
        const auto reply = QCoro::waitFor(loopbackGet(server.serverPort(), "/debug/vars", 500, 3000));
        QVERIFY(request.startsWith("GET /debug/vars HTTP/1.0\r\n"));
        QCOMPARE(reply.has_value(), status != 0);
        if (reply) {
            QCOMPARE(reply->status, status);
            QCOMPARE(reply->body, body);
        }
    }

    // With a listener that accepts but never writes, the call must give up near the 400 passed
    // last: no sooner than 350 ms, which allows for timer slack, and well within 3 s.
    void loopbackSilenceTimesOut()
    {
        // Accepts but never answers.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QElapsedTimer t;
        t.start();
        const auto reply = QCoro::waitFor(loopbackGet(server.serverPort(), "/debug/vars", 500, 400));
        QVERIFY(!reply);
        QVERIFY(t.elapsed() >= 350);
        QVERIFY(t.elapsed() < 3000);
    }

    // The proxy port has nothing listening, so the fetch must report -1 in under 3 s even though
    // 8000 and 10000 are passed; an ftp URL through it also gives -1.
    void fetchThroughDeadProxyFailsFast()
    {
        const quint16 port = freeLoopbackPort();
        QElapsedTimer t;
        t.start();
        QCOMPARE(QCoro::waitFor(timedFetchThroughProxy(QStringLiteral("http://127.0.0.1:9/"), port, 8000, 10000)),
                 qint64(-1));
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(QCoro::waitFor(timedFetchThroughProxy(QStringLiteral("ftp://127.0.0.1/"), port, 8000, 10000)),
                 qint64(-1));
    }

    // A refused connect must end both calls at once, far inside their 2000 limits, with both
    // together taking under 1 s; the listening server afterwards shows that loopbackReachable
    // succeeds when something accepts.
    void refusedConnectionEndsAtOnce()
    {
        const quint16 port = freeLoopbackPort();
        QVERIFY(port != 0);
        QElapsedTimer t;
        t.start();
        QVERIFY(!QCoro::waitFor(loopbackReachable(port, 2000)));
        QVERIFY(!QCoro::waitFor(loopbackGet(port, "/", 2000, 2000)));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QVERIFY(QCoro::waitFor(loopbackReachable(server.serverPort(), 300)));
    }
};

QTEST_GUILESS_MAIN(TestEngineParts)
#include "tst_engine_parts.moc"
