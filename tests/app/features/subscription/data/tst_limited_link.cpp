// Install-limited links against a local link service; envelopes come from the
// independent issuer in the fixtures.
#include "features/subscription/data/limited_link.h"
#include "features/subscription/data/subscription_exception.h"
#include "test_http_server.h"
#include "wait_task.h"

#include "core/json.h"

#include <QProcess>
#include <QTcpServer>
#include <QTest>

using namespace kiv;
using kiv::test::TestHttpServer;
using kiv::test::TestReply;
using kiv::test::TestRequest;
using kiv::test::waitTask;

namespace {

const QString kLabel = QStringLiteral("lim-label1");
const QString kId = QStringLiteral("Ab_-1234xyz");

// Runs the fixture generator with python3, writes a one-element JSON job list to its stdin and
// returns the one envelope it prints. If the script can't start, exits nonzero, runs past 30 s, or
// prints anything but a one-element array, an empty Json comes back, and callers catch that with
// is_object().
Json seal(const QString &plain, const QString &id)
{
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral(KIV_FIXTURES "/links/program_links_gen.py")});
    if (!py.waitForStarted())
        return {};
    // The nonce is a fixed value, not a random one, so the test alone decides every input of the
    // job.
    const Json jobs = Json::array({Json{{"seal", plain.toStdString()},
                                        {"label", kLabel.toStdString()},
                                        {"id", id.toStdString()},
                                        {"nonce", "00112233445566778899aabb"}}});
    py.write(QByteArray::fromStdString(jobs.dump()));
    // Closing stdin gives the script end of input; a script that reads all of stdin would
    // otherwise block until the 30 s wait ran out.
    py.closeWriteChannel();
    if (!py.waitForFinished(30000) || py.exitCode() != 0)
        return {};
    const Json out = parseJson(py.readAllStandardOutput().toStdString());
    return out.is_array() && out.size() == 1 ? out[0] : Json();
}

// Wraps a Json body as a JSON-typed reply; the status defaults to 200.
TestReply jsonReply(const Json &body, int status = 200)
{
    TestReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = QByteArray::fromStdString(body.dump());
    return r;
}

} // namespace

class TestLimitedLink : public QObject
{
    Q_OBJECT
    TestHttpServer m_service;

    // Blocks on LimitedLink::open through waitTask, using the local server's base URL and the
    // shared label. The default device id holds a space, a slash and a non-ASCII letter so that
    // its encoding in the query is exercised.
    auto open(const QString &text, const QString &device = QStringLiteral("dev 1/ё"))
    {
        return waitTask(LimitedLink::open(text, device, m_service.url(QString()), kLabel.toLatin1()));
    }

private Q_SLOTS:
    // The server starts once for the whole case; init clears its log so each test counts only its
    // own requests.
    void initTestCase() { QVERIFY(m_service.start()); }
    void init() { m_service.clearLog(); }

    void isLimited()
    {
        // Upper case and surrounding whitespace are still recognised, but a different version
        // segment is not.
        QVERIFY(LimitedLink::isLimited(QStringLiteral("  KIV://LIM1/abcdefgh ")));
        QVERIFY(!LimitedLink::isLimited(QStringLiteral("kiv://lim2/abcdefgh")));
    }

    void opensTheSealedUrl()
    {
        const Json env = seal(QStringLiteral("{\"url\": \"https://sub.example/s/Ω\"}"), kId);
        QVERIFY(env.is_object());
        m_service.setHandler([env](const TestRequest &) { return jsonReply(env); });
        // The spaces around the link must be trimmed before the id is taken from it.
        const auto out = open(QStringLiteral(" kiv://lim1/") + kId + QStringLiteral(" "));
        QVERIFY(!out.error);
        QCOMPARE(out.value->value_or(QString()), QStringLiteral("https://sub.example/s/Ω"));
        // "dev 1/ё" encodes as space to %20, slash to %2F and ё to its UTF-8 bytes %D1%91, giving
        // "dev%201%2F%D1%91".
        QCOMPARE(m_service.requests().size(), 1);
        // The device id travels percent-encoded in "d".
        QCOMPARE(m_service.requests()[0].target, QByteArray("/api/link/Ab_-1234xyz?d=dev%201%2F%D1%91"));
    }

    // Seven and forty-one characters both fail, so accepted ids lie between those lengths and hold
    // neither dots nor slashes. A malformed id gives an empty result, not an error.
    void badIdsAskNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("seven characters") << QStringLiteral("abcdefg");
        QTest::newRow("holds a dot") << QStringLiteral("abcd.efgh");
        QTest::newRow("holds a slash") << QStringLiteral("abcd/../efgh");
        QTest::newRow("forty-one characters") << QString(41, QLatin1Char('a'));
    }
    void badIdsAskNothing()
    {
        QFETCH(QString, id);
        const auto out = open(QStringLiteral("kiv://lim1/") + id);
        QVERIFY(!out.error);
        QVERIFY(!out.value->has_value());
        QCOMPARE(m_service.requests().size(), 0);
    }

    // A text error of "limit" gives the limit message, and any other error value, text or not,
    // gives the invalid-link message. A body that can't be used, or has a null error and no
    // envelope, gives an empty result.
    void serviceAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("raises"); // empty: gives none
        QTest::newRow("limit") << QByteArray("{\"error\": \"limit\"}")
                               << QStringLiteral(
                                      "Лимит установок по этой ссылке исчерпан. Обратитесь в поддержку своего сервиса");
        QTest::newRow("other error") << QByteArray("{\"error\": \"gone\"}") << QStringLiteral("Ссылка недействительна");
        QTest::newRow("error not text") << QByteArray("{\"error\": 5}") << QStringLiteral("Ссылка недействительна");
        QTest::newRow("empty reply") << QByteArray() << QString();
        QTest::newRow("not json") << QByteArray("<html>") << QString();
        QTest::newRow("json array") << QByteArray("[1]") << QString();
        QTest::newRow("null error, no envelope") << QByteArray("{\"error\": null}") << QString();
    }
    void serviceAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, raises);
        m_service.setHandler([body](const TestRequest &) {
            TestReply r;
            // A non-2xx status still has its body parsed, so the outcome depends only on the body.
            r.status = 403; // every status is read
            r.body = body;
            return r;
        });
        const auto out = open(QStringLiteral("kiv://lim1/") + kId);
        if (raises.isEmpty()) {
            QVERIFY(!out.error);
            QVERIFY(!out.value->has_value());
        } else {
            const auto e = out.errorAs<SubscriptionException>();
            QVERIFY(e);
            QCOMPARE(e->message, raises);
        }
    }

    // The envelope is refused when its url is plain http, is not text or is absent, or when it was
    // sealed for a different id than the one requested. Each case yields an empty result, not an
    // error.
    void envelopeMustOpenToAnHttpsUrl_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("sealedFor");
        QTest::newRow("http url") << QStringLiteral("{\"url\": \"http://sub.example/\"}") << kId;
        QTest::newRow("url not text") << QStringLiteral("{\"url\": 1}") << kId;
        QTest::newRow("no url") << QStringLiteral("{\"u\": \"https://a/\"}") << kId;
        QTest::newRow("other id's key") << QStringLiteral("{\"url\": \"https://a/\"}") << QStringLiteral("Zz_-1234xyz");
    }
    void envelopeMustOpenToAnHttpsUrl()
    {
        QFETCH(QString, plain);
        QFETCH(QString, sealedFor);
        const Json env = seal(plain, sealedFor);
        QVERIFY(env.is_object());
        m_service.setHandler([env](const TestRequest &) { return jsonReply(env); });
        const auto out = open(QStringLiteral("kiv://lim1/") + kId);
        QVERIFY(!out.error);
        QVERIFY(!out.value->has_value());
    }

    // Listening and then closing gives a port known to refuse connections, so the connection
    // failure must surface as a SubscriptionException.
    void unreachableServiceRaises()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        const auto out = waitTask(LimitedLink::open(QStringLiteral("kiv://lim1/") + kId, QStringLiteral("d"), url,
                                                    kLabel.toLatin1()));
        const auto e = out.errorAs<SubscriptionException>();
        QVERIFY(e);
        QCOMPARE(e->message, QStringLiteral("Нет связи с сервером ссылки. Проверьте интернет и повторите"));
    }

    // With no service URL and no label, open gives an empty result without an error.
    void noServiceSettingsGivesNone()
    {
        const auto out = waitTask(
            LimitedLink::open(QStringLiteral("kiv://lim1/") + kId, QStringLiteral("d"), QString(), QByteArray()));
        QVERIFY(!out.error);
        QVERIFY(!out.value->has_value());
    }
};

// Uses a QCoreApplication event loop, which the waits on the network task and on the child process
// rely on.
QTEST_GUILESS_MAIN(TestLimitedLink)
#include "tst_limited_link.moc"
