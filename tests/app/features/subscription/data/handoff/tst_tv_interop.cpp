// The hand-off against an independent peer written in Python: it opens replies
// made here and makes replies this side must open.
#include "core/service_settings.h"
#include "features/subscription/data/handoff/tv_secure.h"

#include "test_json.h"

#include <QProcess>
#include <QTest>

using namespace kiv;
using kiv::test::js;

namespace {

// KIV_SOURCE_ROOT comes from the build, so the script is found whatever the working directory of
// the test.
const QString kOracle = QStringLiteral(KIV_SOURCE_ROOT "/tests/app/features/subscription/data/handoff/tv_oracle.py");

// Copies the current labels field by field; every request carries them, so the peer derives with
// exactly the labels this side uses.
Json labelsJson(const TvLabels &l)
{
    Json j = Json::object();
    j["identityA"] = l.identityA.toStdString();
    j["identityB"] = l.identityB.toStdString();
    j["passwordSalt"] = l.passwordSalt.toStdString();
    j["dataSalt"] = l.dataSalt.toStdString();
    j["dataInfo"] = l.dataInfo.toStdString();
    j["aadPrefix"] = l.aadPrefix.toStdString();
    return j;
}

// The oracle process, one for the whole test: a request a line, an answer a line.
QProcess *g_oracle = nullptr;

// One request to the oracle; a failed request fails the test.
Json oracle(Json request)
{
    // Labels are read at each request, so a configure() call earlier in the test function takes
    // effect for the peer too.
    request["labels"] = labelsJson(TvSecure::labels());
    // One compact JSON document per line: the newline marks where a request ends.
    g_oracle->write(QByteArray::fromStdString(request.dump()) + '\n');
    // A line may arrive in pieces, so the loop waits until a whole one is there; each wait allows
    // up to 60 s, and on silence the peer's standard error is printed.
    while (!g_oracle->canReadLine())
        if (!g_oracle->waitForReadyRead(60000))
            qFatal("oracle gave no answer: %s", g_oracle->readAllStandardError().constData());
    // A line that is not JSON or that reports an exception ends the whole run through qFatal
    // rather than failing one row.
    const Json answer = parseJson(g_oracle->readLine().toStdString());
    if (answer.is_discarded() || answer.contains("exception"))
        qFatal("oracle failed: %s", answer.dump().c_str());
    return answer;
}

// Standard base64 with padding, the form the shares travel in.
QString b64(const QByteArray &b)
{
    return QString::fromLatin1(b.toBase64());
}

// The device name is non-ASCII, so the payload also checks UTF-8 handling in both directions.
const Json kPayload =
    Json::parse(R"({"backup":"H4sIAAAAAAAAA6tWKk4tykvMTVWyUlAqS8wpTVWqBQDhLhM/FAAAAA==","device":"Телевизор «Зал»"})");

} // namespace

class TestTvInterop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Started once for all test functions and parented to this object; if it does not start,
    // initTestCase fails and no test function runs.
    void initTestCase()
    {
        g_oracle = new QProcess(this);
        g_oracle->start(QStringLiteral("python3"), {kOracle});
        QVERIFY2(g_oracle->waitForStarted(10000), "python3 does not start");
    }
    void cleanupTestCase()
    {
        // The peer is expected to finish once its input closes; its exit code of 0 is part of the
        // test.
        g_oracle->closeWriteChannel();
        QVERIFY(g_oracle->waitForFinished(10000));
        QCOMPARE(g_oracle->exitCode(), 0);
    }

    void sides_data()
    {
        // Both directions run with both modes and both label sets: "q" is the scanned secret, "m"
        // the typed code, and ownLabels switches to a full custom label set.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("ownLabels");
        QTest::newRow("q, default labels") << "q" << false;
        QTest::newRow("m, default labels") << "m" << false;
        QTest::newRow("q, a build's labels") << "q" << true;
        QTest::newRow("m, a build's labels") << "m" << true;
    }

    void kivReplyOpensInPython_data() { sides_data(); }
    // Here the peer plays the receiver: it makes the offer for a fixed h and password, this side
    // seals a reply against the peer's share, and the peer opens it.
    void kivReplyOpensInPython()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ownLabels);
        configure(ownLabels);
        const QString h = QStringLiteral("R2T");
        // The password takes the form each mode uses: a long secret for "q", six code characters
        // for "m".
        const QString password = mode == QStringLiteral("q") ? TvSecure::longSecret() : QStringLiteral("8WH5NC");
        Json req = {{"cmd", "offer"},
                    {"h", h.toStdString()},
                    {"mode", mode.toStdString()},
                    {"password", password.toStdString()}};
        const Json offer = oracle(req);
        const QString share = QString::fromStdString(offer["share"].get<std::string>());

        const Json reply = TvSecure::reply(h, mode, password, kPayload, share);
        req["cmd"] = "open";
        // The open request repeats h, mode and password from the offer request and adds the peer's
        // x and share, so the peer can finish the exchange for the offer it made.
        req["x"] = offer["x"];
        req["share"] = offer["share"];
        req["reply"] = reply;
        const Json opened = oracle(req);
        QCOMPARE(js(opened), js(Json{{"payload", kPayload}}));

        // A wrong code character fails the peer's confirmation check.
        const QString wrong = password.left(password.size() - 1) + (password.endsWith(u'C') ? u'D' : u'C');
        // The last character becomes C, or D if it already was C, so it always differs: "8WH5NC"
        // becomes "8WH5ND".
        req["reply"] = TvSecure::reply(h, mode, wrong, kPayload, share);
        QCOMPARE(js(oracle(req)), js(Json{{"error", "confirmation"}}));
    }

    void pythonReplyOpensHere_data() { sides_data(); }
    // Roles swap: this side makes the offer and opens, while the peer seals a reply against the
    // share of the side that mode picks.
    void pythonReplyOpensHere()
    {
        QFETCH(QString, mode);
        QFETCH(bool, ownLabels);
        configure(ownLabels);
        const TvOffer o = TvSecure::offer();
        const bool q = mode == QStringLiteral("q");
        // Share and password must belong to the same side, or even a correct reply could not open.
        const TvSide &side = q ? o.q() : o.m();
        Json req = {{"cmd", "reply"},
                    {"h", o.h().toStdString()},
                    {"mode", mode.toStdString()},
                    {"password", (q ? o.secret() : o.code()).toStdString()},
                    {"share", b64(side.share()).toStdString()},
                    {"payload", kPayload}};
        // open gives an empty result rather than throwing when a reply does not open.
        const auto opened = TvSecure::open(o, oracle(req));
        QVERIFY(opened);
        QCOMPARE(js(*opened), js(kPayload));

        // The other side's password does not open.
        req["password"] = (q ? o.code() : o.secret()).toStdString();
        QVERIFY(!TvSecure::open(o, oracle(req)));
    }

    // Boxes that open but do not hold a JSON object in UTF-8.
    void plaintextMustBeAnObject_data()
    {
        // The peer seals the plaintext_hex bytes as they are instead of a payload, so open's check
        // of the box contents is tested apart from the cryptography.
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray("{\"link\":\"vless://x\"}") << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("array") << QByteArray("[\"link\"]") << false;
        QTest::newRow("text") << QByteArray("\"link\"") << false;
        QTest::newRow("not JSON") << QByteArray("link=vless://x") << false;
        // 0xFF and 0xFE never occur in valid UTF-8, so the text inside the object is refused.
        QTest::newRow("bad UTF-8 in a text") << QByteArray("{\"device\":\"\xff\xfe\"}") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // A valid object followed by more text is refused: the whole plaintext must be one JSON
        // object.
        QTest::newRow("trailing text") << QByteArray("{\"a\":1} x") << false;
    }
    void plaintextMustBeAnObject()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, ok);
        configure(false);
        const TvOffer o = TvSecure::offer();
        const Json req = {{"cmd", "reply"},
                          {"h", o.h().toStdString()},
                          {"mode", "q"},
                          {"password", o.secret().toStdString()},
                          {"share", b64(o.q().share()).toStdString()},
                          {"plaintext_hex", plain.toHex().toStdString()}};
        // The box opens in every row; ok says whether open accepts what is inside.
        QCOMPARE(bool(TvSecure::open(o, oracle(req))), ok);
    }

private:
    // With ownLabels false, a default ServiceSettings is installed, which brings back the default
    // labels.
    static void configure(bool ownLabels)
    {
        ServiceSettings s;
        if (ownLabels) {
            s.handoffIdentityA = QStringLiteral("tv-rcv");
            s.handoffIdentityB = QStringLiteral("phone-snd");
            s.handoffPasswordSalt = QStringLiteral("pw-salt-1");
            s.handoffDataKeySalt = QStringLiteral("data-salt-12");
            s.handoffDataKeyInfo = QStringLiteral("box-info-11");
            s.handoffAadPrefix = QStringLiteral("box-aad:");
        }
        // The check below confirms that the label switch took effect, so the two label rows really
        // differ.
        ServiceSettings::setCurrent(s);
        QCOMPARE(TvSecure::labels().identityA, ownLabels ? QByteArray("tv-rcv") : TvLabels().identityA);
    }
};

// Creates a QCoreApplication without a GUI and runs every test slot of TestTvInterop.
QTEST_GUILESS_MAIN(TestTvInterop)
#include "tst_tv_interop.moc"
