// The relay mailbox and the local-network delivery against servers of the test
// on loopback: a fake relay that keeps mailboxes the way the service does, and
// a fake receiver endpoint.
#include "core/net/transport_error.h"
#include "core/service_settings.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_secure.h"
#include "features/subscription/data/handoff/tv_status_error.h"

#include "fake_relay.h"
#include "test_http_server.h"
#include "test_json.h"
#include "wait_task.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <deque>
#include <map>

using namespace kiv;
using kiv::test::FakeRelay;
using kiv::test::js;
using kiv::test::jsonReply;
using kiv::test::statusReply;
using kiv::test::TestReply;
using kiv::test::TestRequest;
using kiv::test::waitTask;

namespace {

// .template is needed because errorAs is a member template called through a dependent type; the
// result is empty when the task did not fail with an E.
template <typename E, typename T> std::optional<E> failure(const kiv::test::TaskOutcome<T> &o)
{
    return o.template errorAs<E>();
}

// Payload sealed in every send; roundTrip and lanDelivery compare it after opening.
const Json kPayload = Json::parse(R"({"link":"https://sub.example/u/abc","device":"Pixel 8"})");

} // namespace

// Each test gets a fresh FakeRelay and settings that point at it; tests push onto its forced list
// to choose the next answer and read its recorded requests.
class TestTvRelay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        relay = std::make_unique<FakeRelay>();
        // useRelay also checks that the relay URL is the site with /api/tv2 appended.
        useRelay(relay->origin());
    }
    void cleanup() { relay.reset(); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("scanned") << "q";
        QTest::newRow("typed") << "m";
    }
    // Drives one mailbox through its whole life: publish, an empty take, send, a take that yields
    // the reply, a refused second send, close, then a send to the closed mailbox.
    void roundTrip()
    {
        QFETCH(QString, mode);
        const TvOffer offer = TvSecure::offer();
        // publish yields an optional key; an empty one means the id was taken (see
        // publishAnswers), so here it must be present.
        const auto k = waitTask(TvSecure::publish(offer));
        QVERIFY(!k.error);
        QVERIFY(k.value->has_value());
        const QString key = **k.value;
        QCOMPARE(key.size(), 22);

        // Nothing has arrived yet.
        const auto early = waitTask(TvSecure::take(offer.h(), key));
        // A take with nothing waiting is not an error: the value is an empty optional.
        QVERIFY(!early.error);
        QVERIFY(!early.value->has_value());

        // The password must match the mode: the secret for "q", the code for "m".
        const QString password = mode == QStringLiteral("q") ? offer.secret() : offer.code();
        const auto sent = waitTask(TvSecure::send(offer.h(), mode, password, kPayload));
        QVERIFY(!sent.error);

        const auto taken = waitTask(TvSecure::take(offer.h(), key));
        QVERIFY(!taken.error);
        QVERIFY(taken.value->has_value());
        const Json &reply = **taken.value;
        // The mode travels in the reply so the receiver knows which side to open it with.
        QCOMPARE(QString::fromStdString(reply["mode"]), mode);
        const auto payload = TvSecure::open(offer, reply);
        QVERIFY(payload);
        QCOMPARE(js(*payload), js(kPayload));

        // A second delivery to the same code is refused by the relay.
        const auto again = waitTask(TvSecure::send(offer.h(), mode, password, kPayload));
        // value_or(TvStatusError(0)) turns "no status error" into status 0, which fails the
        // comparison instead of dereferencing an empty optional.
        QCOMPARE(failure<TvStatusError>(again).value_or(TvStatusError(0)).status(), 409);

        // close gives nothing to wait on, so QTRY_VERIFY polls until the relay has dropped the
        // mailbox; only then is the 404 of the next send certain.
        TvSecure::close(offer.h(), key);
        QTRY_VERIFY(relay->boxes.empty());
        const auto gone = waitTask(TvSecure::send(offer.h(), mode, password, kPayload));
        QCOMPARE(failure<TvStatusError>(gone).value_or(TvStatusError(0)).status(), 404);
    }

    // Pins the wire form of five calls in order: publish, take, the send's GET look-up and POST,
    // and close.
    void requestsAsSent()
    {
        const TvOffer offer = TvSecure::offer();
        const auto k = waitTask(TvSecure::publish(offer));
        QVERIFY(k.value && k.value->has_value());
        const QString key = **k.value;
        QVERIFY(waitTask(TvSecure::take(offer.h(), key)).value);
        QVERIFY(waitTask(TvSecure::send(offer.h(), QStringLiteral("m"), offer.code(), kPayload)).value);
        TvSecure::close(offer.h(), key);
        // Polling again, since close returns no task; the fifth request is close's.
        QTRY_COMPARE(relay->server.requests().size(), 5);

        const auto &rq = relay->server.requests();
        const auto b64 = [](const QByteArray &b) { return b.toBase64().toStdString(); };
        QCOMPARE(rq[0].method, QByteArray("POST"));
        QCOMPARE(rq[0].path(), QByteArray("/api/tv2"));
        QCOMPARE(rq[0].header("content-type"), QByteArray("application/json"));
        // The body is compared byte for byte with the dump of a Json built in this order, so field
        // order and formatting both matter; both shares are sent in standard base64.
        QCOMPARE(rq[0].body, QByteArray::fromStdString(Json{{"op", "open"},
                                                            {"h", offer.h().toStdString()},
                                                            {"k", key.toStdString()},
                                                            {"q", b64(offer.q().share())},
                                                            {"m", b64(offer.m().share())}}
                                                           .dump()));
        QCOMPARE(rq[1].body,
                 QByteArray::fromStdString(
                     Json{{"op", "take"}, {"h", offer.h().toStdString()}, {"k", key.toStdString()}}.dump()));
        QCOMPARE(rq[2].method, QByteArray("GET"));
        // The look-up carries only h in its query; the key is not sent.
        QCOMPARE(rq[2].target, QByteArray("/api/tv2?h=") + offer.h().toLatin1());
        const Json reply = parseJson(rq[3].body.toStdString());
        QStringList keys;
        for (auto it = reply.begin(); it != reply.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The relay gets the reply fields with op first, then the order TvSecure::reply produces.
        QCOMPARE(keys.join(u','), QStringLiteral("op,h,mode,s,c,n,box"));
        QCOMPARE(js(reply["op"]), js(Json("reply")));
        QCOMPARE(rq[4].body,
                 QByteArray::fromStdString(
                     Json{{"op", "close"}, {"h", offer.h().toStdString()}, {"k", key.toStdString()}}.dump()));
    }

    // 409 on publish is not a failure: the value comes back empty so the caller can draw a new
    // offer; every other status here becomes a TvStatusError.
    void publishAnswers_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("id taken") << 409;
        QTest::newRow("server error") << 500;
        QTest::newRow("not found") << 404;
    }
    void publishAnswers()
    {
        QFETCH(int, code);
        // The forced status answers the publish request itself.
        relay->forced.push_back(statusReply(code));
        const auto k = waitTask(TvSecure::publish(TvSecure::offer()));
        if (code == 409) {
            QVERIFY(!k.error);
            QVERIFY(!k.value->has_value());
        } else {
            QCOMPARE(failure<TvStatusError>(k).value_or(TvStatusError(0)).status(), code);
        }
    }

    void publishTakenIdThenFresh()
    {
        // The receiver draws a new offer after a taken id; the relay keeps the first.
        const TvOffer first = TvSecure::offer();
        // The second publish of the same offer is refused by the relay's own state, not by a
        // forced reply, and gives the same empty value as a forced 409.
        QVERIFY(waitTask(TvSecure::publish(first)).value->has_value());
        const auto taken = waitTask(TvSecure::publish(first));
        QVERIFY(!taken.error);
        QVERIFY(!taken.value->has_value());
    }

    // Only an object under "reply" counts as a delivered reply; null, other types, a missing
    // field, non-JSON and an empty body all read as nothing yet, without an error.
    void takeAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reply");
        QTest::newRow("null") << QByteArray(R"({"reply":null})") << false;
        QTest::newRow("text") << QByteArray(R"({"reply":"text"})") << false;
        QTest::newRow("list") << QByteArray(R"({"reply":[1]})") << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false;
        QTest::newRow("empty body") << QByteArray() << false;
        QTest::newRow("object") << QByteArray(R"({"reply":{"mode":"q"}})") << true;
    }
    void takeAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, reply);
        // Only the body is set; the other fields of TestReply keep their defaults.
        TestReply r;
        r.body = body;
        relay->forced.push_back(r);
        const auto t = waitTask(TvSecure::take(QStringLiteral("R2T"), QStringLiteral("k")));
        QVERIFY(!t.error);
        QCOMPARE(t.value->has_value(), reply);
    }

    void takeFailuresPropagate()
    {
        // A status failure on take is reported, unlike the malformed bodies above.
        relay->forced.push_back(statusReply(503));
        const auto t = waitTask(TvSecure::take(QStringLiteral("R2T"), QStringLiteral("k")));
        QCOMPARE(failure<TvStatusError>(t).value_or(TvStatusError(0)).status(), 503);
    }

    // Bodies for the look-up that send makes before posting: no usable share for the mode reads as
    // "expired", text that does not decode gives "base64", and a decoded share of the wrong size
    // gives "point".
    void sendLookUpAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("word");
        QTest::newRow("no share for the mode") << QByteArray(R"({"m":"BAAA"})") << "expired";
        QTest::newRow("share not a text") << QByteArray(R"({"q":5})") << "expired";
        QTest::newRow("not an object") << QByteArray(R"(["q"])") << "expired";
        QTest::newRow("not JSON") << QByteArray("oops") << "expired";
        QTest::newRow("share not base64") << QByteArray(R"({"q":"***"})") << "base64";
        // 64 bytes is one short of a 65-byte share.
        QTest::newRow("share 64 bytes") << QByteArray(R"({"q":")") + QByteArray(64, '\4').toBase64() + "\"}"
                                        << "point";
    }
    void sendLookUpAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, word);
        TestReply r;
        r.body = body;
        relay->forced.push_back(r);
        const auto s =
            waitTask(TvSecure::send(QStringLiteral("R2T"), QStringLiteral("q"), TvSecure::longSecret(), kPayload));
        QCOMPARE(failure<TvFormatError>(s).value_or(TvFormatError(QStringLiteral("-"))).word(), word);
        // Nothing was posted after a look-up that failed.
        QCOMPARE(relay->server.requests().size(), 1);
    }

    // close reports nothing, whether the relay answers 500 or no longer exists.
    void closeNeverReports()
    {
        relay->forced.push_back(statusReply(500));
        TvSecure::close(QStringLiteral("R2T"), QStringLiteral("k"));
        // The request is still made and recorded, even though its answer is a failure.
        QTRY_COMPARE(relay->server.requests().size(), 1);
        // A relay that is gone: still nothing to report.
        relay.reset();
        TvSecure::close(QStringLiteral("R2T"), QStringLiteral("k"));
        // The wait lets the request to the closed port fail while this test is still running.
        QTest::qWait(200);
    }

    void noRelay()
    {
        // Empty settings leave no relay site, so relayUrl is empty.
        ServiceSettings::setCurrent({});
        QCOMPARE(TvSecure::relayUrl(), QString());
        const auto k = waitTask(TvSecure::publish(TvSecure::offer()));
        // Without a relay, publish and send fail as transport errors and close stays silent; the
        // count of 0 shows that none of them reached the relay made in init.
        QVERIFY(failure<net::TransportError>(k));
        const auto s =
            waitTask(TvSecure::send(QStringLiteral("R2T"), QStringLiteral("m"), QStringLiteral("8WH5NC"), kPayload));
        QVERIFY(failure<net::TransportError>(s));
        TvSecure::close(QStringLiteral("R2T"), QStringLiteral("k"));
        QCOMPARE(relay->server.requests().size(), 0);
    }

    void relayUnreachable()
    {
        // The origin is kept before the relay goes, so the settings can point at its now closed
        // port.
        const QString origin = relay->origin();
        relay.reset(); // the port is closed now
        useRelay(origin);
        const auto s =
            waitTask(TvSecure::send(QStringLiteral("R2T"), QStringLiteral("m"), QStringLiteral("8WH5NC"), kPayload));
        const auto e = failure<net::TransportError>(s);
        QVERIFY(e);
        // A closed port gives the Refused kind, unlike the silent relay below.
        QCOMPARE(e->kind(), net::TransportErrorKind::Refused);
    }

    void relayGoesSilent()
    {
        TestReply silent;
        // The queued reply gives the take request no answer; the test expects a receive timeout.
        silent.silent = true;
        relay->forced.push_back(silent);
        QElapsedTimer t;
        t.start();
        const auto r = waitTask(TvSecure::take(QStringLiteral("R2T"), QStringLiteral("k")));
        const auto e = failure<net::TransportError>(r);
        QVERIFY(e);
        QCOMPARE(e->kind(), net::TransportErrorKind::ReceiveTimeout);
        // The relay's client gives up after 8 s of silence.
        QVERIFY2(t.elapsed() >= 7500 && t.elapsed() < 14000, qPrintable(QString::number(t.elapsed())));
    }

    // sendLan against a fake receiver: a GET to the token path with /v2 reads the share, then a
    // POST to the same path delivers the reply.
    void lanDelivery()
    {
        const TvOffer offer = TvSecure::offer();
        kiv::test::TestHttpServer receiver;
        QVERIFY(receiver.start());
        const QByteArray token = "0123456789abcdef";
        // The two replies are used in order: the share for the GET, then {"ok":true} for the POST.
        receiver.route("/" + token + "/v2", {jsonReply(200, {{"q", offer.q().share().toBase64().toStdString()}}),
                                             jsonReply(200, {{"ok", true}})});
        // The lan address is the receiver's URL plus /token, the form validLan accepts; sendLan
        // appends /v2 itself.
        const QString lan = receiver.url(QStringLiteral("/") + QString::fromLatin1(token));
        QVERIFY(TvSecure::validLan(lan));
        const auto s = waitTask(TvSecure::sendLan(lan, offer.h(), offer.secret(), kPayload));
        QVERIFY(!s.error);
        QCOMPARE(receiver.requests().size(), 2);
        QCOMPARE(receiver.requests()[0].method, QByteArray("GET"));
        const TestRequest &post = receiver.requests()[1];
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.path(), "/" + token + "/v2");
        const Json reply = parseJson(post.body.toStdString());
        // Unlike the relay POST, the local reply has no "op" field, yet it still opens with the
        // offer.
        QVERIFY(!reply.contains("op"));
        // sendLan takes no mode argument; the reply comes out as "q", matching the share served by
        // the GET.
        QCOMPARE(js(reply["mode"]), js(Json("q")));
        const auto payload = TvSecure::open(offer, reply);
        QVERIFY(payload);
        QCOMPARE(js(*payload), js(kPayload));
    }

    void lanFailures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("word"); // empty: a status failure
        // A missing share or one that is not text reads as "expired", as with the relay look-up; a
        // 404 from the receiver is a status failure.
        QTest::newRow("no share") << 200 << QByteArray(R"({"m":"x"})") << "expired";
        QTest::newRow("share not text") << 200 << QByteArray(R"({"q":null})") << "expired";
        QTest::newRow("no offer") << 404 << QByteArray() << "";
    }
    void lanFailures()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QString, word);
        kiv::test::TestHttpServer receiver;
        QVERIFY(receiver.start());
        TestReply r;
        r.status = code;
        r.body = body;
        receiver.route("/0123456789abcdef/v2", {r});
        const auto s = waitTask(TvSecure::sendLan(receiver.url(QStringLiteral("/0123456789abcdef")),
                                                  QStringLiteral("R2T"), TvSecure::longSecret(), kPayload));
        if (word.isEmpty())
            QCOMPARE(failure<TvStatusError>(s).value_or(TvStatusError(0)).status(), code);
        else
            QCOMPARE(failure<TvFormatError>(s).value_or(TvFormatError(QStringLiteral("-"))).word(), word);
        // Only the GET is made: a failed look-up stops before the POST.
        QCOMPARE(receiver.requests().size(), 1);
    }

    void lanAddressMustBeLocalForm()
    {
        // A host name instead of a dotted address is not the local form, so sendLan refuses it
        // with "code".
        const auto s = waitTask(TvSecure::sendLan(QStringLiteral("http://example.com:80/0123456789abcdef"),
                                                  QStringLiteral("R2T"), TvSecure::longSecret(), kPayload));
        QCOMPARE(failure<TvFormatError>(s).value_or(TvFormatError(QStringLiteral("-"))).word(), QStringLiteral("code"));
    }

private:
    // Installs settings whose only change is the relay site, then checks the derived relay URL.
    static void useRelay(const QString &origin)
    {
        ServiceSettings s;
        s.relaySite = origin;
        ServiceSettings::setCurrent(s);
        QCOMPARE(TvSecure::relayUrl(), origin + QStringLiteral("/api/tv2"));
    }
    // Reset in cleanup, or earlier by tests that need the relay gone.
    std::unique_ptr<FakeRelay> relay;
};

// Creates a QCoreApplication without a GUI and runs every test slot of TestTvRelay.
QTEST_GUILESS_MAIN(TestTvRelay)
#include "tst_tv_relay.moc"
