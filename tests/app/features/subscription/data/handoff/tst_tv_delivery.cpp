// What the sender does with what the user scanned or typed, against a fake
// relay on loopback.
#include "core/net/transport_error.h"
#include "features/subscription/data/handoff/tv_delivery.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_secure.h"
#include "features/subscription/data/handoff/tv_status_error.h"

#include "fake_relay.h"
#include "wait_task.h"

#include <QTcpServer>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// The payload every row delivers; typedCode compares its dump after the TV side opens the reply,
// so any change in how it is serialised shows up there.
const Json kPayload = Json::parse(R"({"backup":"H4sI","device":"Pixel 8"})");

// "ok", a format word, "transport" or "status".
QString outcome(const TaskOutcome<bool> &o)
{
    // No error means success; the format check comes first so its own word is returned, and an
    // error of none of the three types gives "other", which matches no expected value.
    if (!o.error)
        return QStringLiteral("ok");
    if (const auto f = o.errorAs<TvFormatError>())
        return f->word();
    if (o.errorAs<net::TransportError>())
        return QStringLiteral("transport");
    if (o.errorAs<TvStatusError>())
        return QStringLiteral("status");
    return QStringLiteral("other");
}

} // namespace

// QTest calls init before and cleanup after every test function and every data row, so each row
// gets a new FakeRelay and no forced reply or recorded request carries over.
class TestTvDelivery : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakeRelay> relay;

private Q_SLOTS:
    void init()
    {
        relay = std::make_unique<FakeRelay>();
        relay->use();
    }
    void cleanup() { relay.reset(); }

    // Typed codes reach an open mailbox however they are written.
    void typedCode_data()
    {
        QTest::addColumn<QString>("form"); // how the shown code "ABC DEF GHJ" is typed
        // Each %1, %2 and %3 takes one three-character group of the offer's display text.
        QTest::newRow("as shown") << "%1 %2 %3";
        QTest::newRow("lower case, hyphens") << "%1-%2-%3";
        QTest::newRow("no blanks, lower") << "%1%2%3";
        QTest::newRow("blanks around") << "  %1  %2 %3 ";
    }
    void typedCode()
    {
        QFETCH(QString, form);
        const TvOffer offer = TvSecure::offer();
        // The mailbox must be open before the typed code is sent, and the returned key is needed
        // later to take the reply.
        const auto key = run(TvSecure::publish(offer));
        QVERIFY(key);
        const QString display = offer.display();
        // The display is h, a blank and the code split 3+3 with a blank, so mid(0,3), mid(4,3) and
        // mid(8,3) skip the blanks: "R2T 8WH 5NC" gives "R2T", "8WH" and "5NC".
        QString typed = form.arg(display.mid(0, 3), display.mid(4, 3), display.mid(8, 3));
        // Rows with hyphens or with no blanks are lower-cased, so "%1%2%3" turns into "r2t8wh5nc";
        // the two rows with blanks keep the upper case shown on screen.
        if (form.contains(QLatin1Char('-')) || !form.contains(QLatin1Char(' ')))
            typed = typed.toLower();
        QCOMPARE(outcome(waitTask(TvDelivery::deliverToTv(typed, kPayload))), QStringLiteral("ok"));
        // Taking and opening the reply with this offer proves the typed text reached this very
        // mailbox and was sealed for its typed side.
        const auto reply = run(TvSecure::take(offer.h(), *key));
        QVERIFY(reply);
        const auto payload = TvSecure::open(offer, *reply);
        QVERIFY(payload);
        QCOMPARE(payload->dump(), kPayload.dump());
    }

    void refused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("relayStatus"); // 0: the relay answers as it is
        QTest::addColumn<QString>("expected");
        // Eight characters, with or without a blank, are an earlier-version code and give "old";
        // seven or ten characters give "code".
        QTest::newRow("8 characters: earlier version") << "ABCD2345" << 0 << "old";
        QTest::newRow("earlier code with blanks") << "abcd 2345" << 0 << "old";
        QTest::newRow("7 characters") << "ABC2345" << 0 << "code";
        QTest::newRow("10 characters") << "ABC2345XYZ" << 0 << "code";
        // Each of I, L, O, U, 0 and 1 lies outside the code alphabet, so a nine-character code
        // ending in one of them is refused as "code".
        for (const char *bad : {"I", "L", "O", "U", "0", "1"})
            QTest::newRow(qPrintable(QStringLiteral("with %1").arg(QLatin1String(bad))))
                << QStringLiteral("R2T8WH5N%1").arg(QLatin1String(bad)) << 0 << "code";
        QTest::newRow("http form") << "http://192.168.1.4:8080/" << 0 << "old";
        QTest::newRow("HTTP form, mixed case") << "HtTp://192.168.1.4:8080/" << 0 << "old";
        QTest::newRow("earlier link") << "kiv://tv/ABCD2345" << 0 << "code";
        QTest::newRow("earlier link, bare") << "kiv://tv/" << 0 << "code";
        QTest::newRow("earlier link with a current code") << "kiv://tv/R2T8WH5NC" << 0 << "code";
        QTest::newRow("junk") << "hello" << 0 << "code";
        // 409 and 404 are forced relay answers; the "unknown mailbox" row forces nothing, and
        // since no offer was published the relay has no mailbox, which also reads as "expired".
        QTest::newRow("used") << "R2T 8WH 5NC" << 409 << "used";
        QTest::newRow("expired") << "R2T 8WH 5NC" << 404 << "expired";
        QTest::newRow("unknown mailbox") << "R2T 8WH 5NC" << 0 << "expired";
        QTest::newRow("relay trouble") << "R2T 8WH 5NC" << 503 << "status";
    }
    void refused()
    {
        QFETCH(QString, target);
        QFETCH(int, relayStatus);
        QFETCH(QString, expected);
        // The forced reply is queued before the call so it answers the first request this delivery
        // makes.
        if (relayStatus)
            relay->forced.push_back(statusReply(relayStatus));
        // Counting requests before the call lets the check below see whether this delivery sent
        // anything at all.
        const int before = int(relay->server.requests().size());
        QCOMPARE(outcome(waitTask(TvDelivery::deliverToTv(target, kPayload))), expected);
        // Only a current code ever reaches the relay.
        if (expected == QLatin1String("old") || expected == QLatin1String("code"))
            QCOMPARE(int(relay->server.requests().size()), before);
    }

    void linkWithoutLocalAddressAndNoRelay()
    {
        // Listening on port 0 lets the system pick a free loopback port; closing the probe right
        // after leaves a port where nothing listens.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        FakeRelay::useOrigin(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const TvOffer offer = TvSecure::offer();
        // link() without a local address carries no lan query, so the relay is the only route and
        // its failure surfaces as "transport".
        QCOMPARE(outcome(waitTask(TvDelivery::deliverToTv(offer.link(), kPayload))), QStringLiteral("transport"));
    }
};

// Creates a QCoreApplication without a GUI and runs every test slot of TestTvDelivery.
QTEST_GUILESS_MAIN(TestTvDelivery)
#include "tst_tv_delivery.moc"
