// The provider's logo over loopback HTTPS: https only (redirects too), a capped
// body, decoding under limits; anything else keeps the wordmark.
#include "core/net/http_client.h"
#include "features/dashboard/provider_logo.h"

#include "test_ca.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// Encodes a size-by-size ARGB image filled with one colour into PNG bytes in memory; the 120x30
// logo served below comes from here, so that is the size the loaded image is compared against.
QByteArray png(QSize size)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// A PNG header that claims a huge picture.
QByteArray hugePng()
{
    // Keeps a real 4x4 PNG but rewrites the header so it claims 60000x60000, leaving the body only
    // a few dozen bytes; the download cap is therefore not what rejects it, only the decode limit
    // is.
    QByteArray bytes = png(QSize(4, 4));
    // Width and height sit at 16..23 of the IHDR chunk.
    const quint32 side = 60000;
    // i picks width (bytes 16..19) then height (20..23); b walks each field most significant byte
    // first, as PNG stores integers big-endian, so b=0 writes side>>24 and b=3 writes side&0xFF.
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[16 + i * 4 + b] = char((side >> (24 - 8 * b)) & 0xFF);
    return bytes;
}

} // namespace

// One CA and one leaf certificate serve every data row; each row starts its own servers.
class TestProviderLogo : public QObject
{
    Q_OBJECT
    TestCa m_ca;
    TestCa::Leaf m_leaf;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_ca.isValid());
        m_leaf = m_ca.issue(QStringLiteral("logo"), {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
    }

    // Each row gives a kind, which the test maps to an address below, and whether loadProviderLogo
    // should produce an image for it.
    void loadsOnlyWhatMeetsTheRules_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("loads");
        QTest::newRow("https picture") << "ok" << true;
        QTest::newRow("https redirect to https") << "redirect-https" << true;
        QTest::newRow("redirect to plain http") << "redirect-http" << false;
        QTest::newRow("body over 1 MiB") << "big" << false;
        QTest::newRow("picture too large to decode") << "huge" << false;
        QTest::newRow("not a picture") << "text" << false;
        QTest::newRow("not found") << "404" << false;
        QTest::newRow("plain http address") << "http" << false;
    }

    void loadsOnlyWhatMeetsTheRules()
    {
        QFETCH(QString, kind);
        QFETCH(bool, loads);
        // Every route lives on the TLS server; the plain server only serves the http row and the
        // redirect target, and it must never see a request.
        TestHttpServer tls;
        QVERIFY(tls.useTls(m_leaf.certFile, m_leaf.keyFile));
        QVERIFY(tls.start());
        TestHttpServer plain;
        QVERIFY(plain.start());
        const TestReply picture{200, {{"Content-Type", "image/png"}}, png(QSize(120, 30))};
        plain.route("/logo.png", {picture});
        tls.route("/logo.png", {picture});
        tls.route("/to-https", {TestReply{302, {{"Location", tls.url(QStringLiteral("/logo.png")).toUtf8()}}, {}}});
        tls.route("/to-http", {TestReply{302, {{"Location", plain.url(QStringLiteral("/logo.png")).toUtf8()}}, {}}});
        // Ten bytes over kLogoMaxBytes and no Content-Type, so only the body cap can reject it.
        tls.route("/big.png", {TestReply{200, {}, QByteArray(kLogoMaxBytes + 10, 'x')}});
        tls.route("/huge.png", {TestReply{200, {}, hugePng()}});
        tls.route("/text", {TestReply{200, {}, QByteArray("<html>not a picture</html>")}});

        QString url;
        // Any kind not matched here, which is the "http" row, gets the plain server's address.
        if (kind == QLatin1String("ok"))
            url = tls.url(QStringLiteral("/logo.png"));
        else if (kind == QLatin1String("redirect-https"))
            url = tls.url(QStringLiteral("/to-https"));
        else if (kind == QLatin1String("redirect-http"))
            url = tls.url(QStringLiteral("/to-http"));
        else if (kind == QLatin1String("big"))
            url = tls.url(QStringLiteral("/big.png"));
        else if (kind == QLatin1String("huge"))
            url = tls.url(QStringLiteral("/huge.png"));
        else if (kind == QLatin1String("text"))
            url = tls.url(QStringLiteral("/text"));
        else if (kind == QLatin1String("404"))
            url = tls.url(QStringLiteral("/missing.png"));
        else
            url = plain.url(QStringLiteral("/logo.png"));

        net::HttpClientSettings settings;
        // The client trusts m_ca, so the leaf it issued verifies.
        settings.caFile = m_ca.caFile();
        auto client = std::make_shared<net::HttpClient>(settings);
        // run drives the task to completion; nullopt means the logo was refused.
        const std::optional<QImage> image = run(loadProviderLogo(client, url));
        QCOMPARE(image.has_value(), loads);
        if (loads)
            QCOMPARE(image->size(), QSize(120, 30));
        // Nothing went out over plain http.
        QVERIFY(plain.requests().isEmpty());

        // The widget keeps the wordmark unless the logo loaded.
        ProviderLogo logo;
        logo.setHttpClient(client);
        QSignalSpy done(&logo, &ProviderLogo::loaded);
        logo.setUrl(url);
        // Only https addresses wait for the loaded signal; the plain http row checks the widget
        // right away.
        if (url.startsWith(QLatin1String("https://")))
            QTRY_COMPARE(done.count(), 1);
        QCOMPARE(logo.showsLogo(), loads);
        // The widget's height stays kHeight whether it shows the logo or the wordmark.
        QCOMPARE(logo.sizeHint().height(), ProviderLogo::kHeight);
    }

    // Read with its format named and no guessing: a wrong name or a broken
    // resource leaves it empty.
    void wordmarkDecodes()
    {
        const QImage &mark = ProviderLogo::wordmark();
        QVERIFY(!mark.isNull());
        QVERIFY(mark.width() > mark.height());
    }
};

QTEST_MAIN(TestProviderLogo)
#include "tst_provider_logo.moc"
