// kiv-test: netns
// The hand-off receiver with a sender in the same process: through a fake
// relay, straight over the local network when the relay is out of reach, and
// the local endpoint against callers that should get nothing. The namespace
// gives loopback 10.77.0.1 (the receiver's private address) and 203.0.113.5
// (a public caller).
#include "app_controller.h"
#include "core/i18n/l.h"
#include "core/net/transport_error.h"
#include "core/widgets/bottom_sheet.h"
#include "core/widgets/notification_host.h"
#include "core/widgets/primary_button.h"
#include "features/subscription/data/handoff/backup_text.h"
#include "features/subscription/data/handoff/tv_delivery.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_secure.h"
#include "features/subscription/presentation/migration.h"
#include "features/subscription/presentation/remote_import_screen.h"

#include "fake_relay.h"
#include "screen_fixture.h"
#include "screen_picture.h"
#include "wait_task.h"

#include <ZXing/ReadBarcode.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kiv;
using namespace kiv::test;

namespace {

// Callers bound to this address count as the receiver's own network. Holder and request() repeat
// the same literal, so all three must change together.
const QString kReceiver = QStringLiteral("10.77.0.1");
// Used only by the "public caller" row of hostileCallers. That row asks for the same path as the
// "share" row but expects 404 instead of 200.
const QString kPublic = QStringLiteral("203.0.113.5");

// Port 0 lets the system pick a free port. The probe reads that port and closes, so nothing
// listens on it afterwards, unless another process takes it in between.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Gives an empty string when no notification is current. Tests compare against QString() to assert
// that no notice was shown.
QString noticeText(const AppController &c)
{
    const auto n = c.notifications.current();
    return n ? n->message() : QString();
}

// The text of the QR code in a picture.
QString decodeQr(const QImage &picture)
{
    // Grayscale8 gives one byte per pixel, which is what ZXing's Lum format reads. The row stride
    // is passed separately because Qt pads scanlines to 32-bit boundaries.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                          int(grey.bytesPerLine()));
    // Only QR codes are searched for. An unreadable picture yields an empty string, so a later
    // comparison with qrText() fails instead of passing by accident.
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    return r.isValid() ? QString::fromStdString(r.text()) : QString();
}

// A dialogue started now and left running;  tells when it ended.
struct Running
{
    // Shared with the coroutine in track(), so the flag stays alive for the write that happens
    // after the Running value has been copied out of startDialogue.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

// Any exception from the dialogue is swallowed, so done becomes true whether it succeeded or
// failed. Tests judge the outcome only from the sender's notice.
QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

// The task returned by track() is not kept. The dialogue is observed only through done, which
// tests poll with QTRY_VERIFY while the event loop runs.
Running startDialogue(QCoro::Task<> task)
{
    Running r;
    track(std::move(task), r.done);
    return r;
}

struct RawAnswer
{
    // Stays 0 when the connection fails or no status line arrives. connectionCap reads 0 as
    // "closed without an answer".
    int status = 0;
    QByteArray body;
};

// One request as raw bytes from `from`, the answer read until the server closes.
RawAnswer raw(const QString &from, quint16 port, const QByteArray &request, int pauseAfterHeadMs = 0)
{
    // Binding the source address to `from` makes the server see that caller. Port 0 lets the
    // system choose the local port.
    QTcpSocket s;
    s.bind(QHostAddress(from), 0);
    s.connectToHost(QHostAddress(kReceiver), port);
    // A failed connection returns status 0 with an empty body.
    if (!s.waitForConnected(2000))
        return {};
    // The request is split at the first blank line: headers go out now, the body after the pause.
    // This lets a test overrun the endpoint's request time, for example a 1000 ms pause against
    // requestMs 400 in the "slow" row. Requests from request() always contain that blank line.
    if (pauseAfterHeadMs > 0) {
        const qsizetype head = request.indexOf("\r\n\r\n") + 4;
        s.write(request.left(head));
        s.flush();
        QTest::qWait(pauseAfterHeadMs);
        s.write(request.mid(head));
    } else {
        s.write(request);
    }
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Reading continues until the server closes or 10 s pass. An answer on a connection the server
    // keeps open therefore costs the full 10 s.
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < 10000) {
        QTest::qWait(5);
        got += s.readAll();
    }
    // Picks up bytes that arrived together with the close, after the loop saw the state change.
    got += s.readAll();
    RawAnswer a;
    // For "HTTP/1.1 404 Not Found", splitting the first line on spaces gives "404" at index 1. An
    // empty answer splits into one empty part and leaves status 0.
    const QList<QByteArray> first = got.left(got.indexOf("\r\n")).split(' ');
    if (first.size() >= 2)
        a.status = first[1].toInt();
    // The body is everything after the first blank line. An answer with headers only leaves it
    // empty, which is what non-200 rows require.
    const qsizetype body = got.indexOf("\r\n\r\n");
    if (body >= 0)
        a.body = got.mid(body + 4);
    return a;
}

QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray(),
                   std::optional<qint64> declared = std::nullopt)
{
    // The Host header is fixed to the receiver's address for every request built here.
    QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: 10.77.0.1\r\n";
    // Only POST gets a Content-Length. `declared` can claim a length that is never sent: the
    // "huge" row declares 100000000 with an empty body.
    if (method == "POST")
        r += "Content-Length: " + QByteArray::number(declared.value_or(body.size())) + "\r\n";
    return r + "\r\n" + body;
}

// A JSON object of exactly `chars` characters with "mode" "q".
QByteArray messageOf(int chars)
{
    // The head is 19 characters and the tail 2, so messageOf(262144) pads with 262123 'a'
    // characters. `chars` must be at least 21.
    const QByteArray head = QByteArrayLiteral(R"({"mode":"q","pad":")");
    const QByteArray tail = QByteArrayLiteral(R"("})");
    return head + QByteArray(chars - head.size() - tail.size(), 'a') + tail;
}

// A caller that connects from the receiver's network, sends `bytes` as fast
// as the system takes them and then holds the connection. Plain sockets: what
// waits to be sent stays in the system's buffers, not in this process.
class Holder
{
public:
    // `bytes` is shared, not copied: hundreds of callers send the same one.
    Holder(quint16 port, QByteArray bytes) : m_bytes(std::move(bytes))
    {
        // A non-blocking socket makes connect() return at once. It also makes send() stop with an
        // error when the system buffers are full, instead of stalling the test's event loop.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, "10.77.0.1", &at.sin_addr);
        ::bind(m_fd, reinterpret_cast<const sockaddr *>(&at), sizeof at);
        // The address was bound while sin_port was still 0, so the system chose the local port.
        // The same struct, now carrying the port, becomes the destination.
        at.sin_port = htons(port);
        ::connect(m_fd, reinterpret_cast<const sockaddr *>(&at), sizeof at);
    }
    // Closing the descriptor ends the connection from the server's side as well.
    ~Holder() { ::close(m_fd); }
    // Copies are forbidden because two copies would close the same descriptor.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    // Resumes at m_sent and stops at the first send() that returns 0 or less: full buffers, a
    // connect still in progress, or a reset. Tests call it in rounds to keep pushing. MSG_NOSIGNAL
    // keeps a closed peer from raising SIGPIPE in the test process.
    void pump()
    {
        while (m_sent < m_bytes.size()) {
            const ssize_t n = ::send(m_fd, m_bytes.constData() + m_sent, size_t(m_bytes.size() - m_sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            m_sent += n;
        }
    }
    // Still open: the server has neither closed nor reset it.
    bool open() const
    {
        // Peeks one byte without consuming or blocking. EAGAIN means nothing arrived and the peer
        // has not closed. A return of 0 (orderly close), any received data such as an answer, or
        // an error such as a reset all count as not open.
        char c = 0;
        const ssize_t n = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // The total number of bytes the system has accepted from this caller so far.
    qint64 sent() const { return m_sent; }

private:
    int m_fd = -1;
    const QByteArray m_bytes;
    qint64 m_sent = 0;
};

// Resident memory of this process in KiB.
qint64 residentKiB()
{
    // Reads the VmRSS line, e.g. "VmRSS:   51234 kB". Dropping the six-character label, trimming
    // and taking the first word gives 51234. Returns 0 when the file or the line is missing.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

} // namespace

// Each test runs a receiving screen in the fixture's app. Some tests also run a second
// AppController as the sender, which drives the dialogue through its own widgets.
class TestRemoteImport : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenFixture> fx;
    // Tests push replies onto `forced`, and read `closes` and the requests on `server` to see what
    // the receiving and sending sides asked of the relay.
    std::unique_ptr<FakeRelay> relay;
    // The sending device: its own controller, shown in a root of its own.
    std::unique_ptr<AppController> sender;
    std::unique_ptr<NotificationHost> senderRoot;
    // Set by makeSender and null before it.
    Navigator *senderNav = nullptr;

    // `lan` decides whether the screen gets a local address and therefore a local endpoint.
    // Without one, only the relay path is available. `limits` reaches that endpoint unchanged.
    RemoteImportScreen *receiver(bool migration, bool lan, LanEndpoint::Limits limits = {})
    {
        RemoteImportOptions o;
        o.localAddress = [lan]() -> std::optional<QString> {
            return lan ? std::optional<QString>(kReceiver) : std::nullopt;
        };
        o.limits = limits;
        auto *screen = new RemoteImportScreen(&fx->app(), migration, o);
        // The page's result replaces `result`. Tests poll it to see whether the page closed and
        // with what value; the title depends on `migration`.
        result = fx->navigator()->open(screen, migration ? QStringLiteral("Перенос с другого устройства")
                                                         : QStringLiteral("Отправить с телефона"));
        // The fixed size matches the 1120x720 that saveScreens captures.
        fx->root()->resize(1120, 720);
        fx->root()->show();
        return screen;
    }
    // Reassigned on every receiver() call, so pictures() must pop each screen before opening the
    // next one.
    std::shared_ptr<PageResult> result;
    // Every notice the receiving side showed: an import also starts a refresh
    // of what it took over, whose own notice may follow.
    QStringList shown;

    QByteArray tokenOf(const RemoteImportScreen *s) const
    {
        // The token is the URL path without its leading slash: "/0123456789abcdef" gives
        // "0123456789abcdef". It is empty while the screen has no local URL.
        return s->lanUrl() ? QUrl(*s->lanUrl()).path().mid(1).toLatin1() : QByteArray();
    }
    // Dereferences lanUrl() unchecked, so callers first wait for it. A URL without a port gives
    // -1, which wraps to 65535.
    quint16 portOf(const RemoteImportScreen *s) const { return quint16(QUrl(*s->lanUrl()).port()); }

    // The sender shares the fixture's clock, so one advance() moves both sides. The Russian locale
    // matches the notice texts the tests compare. Its own NotificationHost keeps its notices out
    // of `shown`.
    void makeSender(QList<Subscription> subs)
    {
        AppController::Options o;
        o.clock = fx->clock;
        o.backend = std::make_shared<ScriptedEngine>();
        o.localeName = QStringLiteral("ru_RU");
        sender = std::make_unique<AppController>(o);
        sender->subscriptions = std::move(subs);
        sender->device.insert(QStringLiteral("model"), QStringLiteral("Pixel 8"));
        senderNav = new Navigator;
        senderRoot = std::make_unique<NotificationHost>(&sender->notifications, senderNav);
        // A home widget gives the navigator a base page for the sheets and pages the dialogue
        // opens.
        senderNav->setHome(new QWidget);
        senderRoot->resize(1120, 720);
        senderRoot->show();
    }

    // The backup text comes from the first element of exportBackup(). The fixed device name is the
    // one the receiver's notices are checked for.
    Json payloadOf(AppController &c)
    {
        Json p = Json::object();
        p["backup"] = toStd(encodeBackupText(c.exportBackup().first));
        p["device"] = "Pixel 8";
        return p;
    }

    // Chooses "code" in the option sheet and types `code` into the prompt.
    void typeCode(const QString &code, const QString &pictures = QString())
    {
        // Waits for the option sheet. A screenshot is saved only when a picture name is given.
        BottomSheet *pick = nullptr;
        QTRY_VERIFY((pick = senderRoot->findChild<BottomSheet *>(QStringLiteral("pickOption"))));
        if (!pictures.isEmpty())
            saveScreens(senderRoot.get(), QSize(1120, 720), pictures + QStringLiteral("-options"));
        QWidget *option = nullptr;
        // The widget named option1 is clicked to pick the code.
        QTRY_VERIFY((option = pick->findChild<QWidget *>(QStringLiteral("option1"))));
        QTest::mouseClick(option, Qt::LeftButton);
        BottomSheet *ask = nullptr;
        // The prompt appears as a second sheet. Its field is typed into like a user would, then
        // its save button is pressed.
        QTRY_VERIFY((ask = senderRoot->findChild<BottomSheet *>(QStringLiteral("askText"))));
        auto *field = ask->findChild<QLineEdit *>(QStringLiteral("field"));
        QVERIFY(field);
        QTest::keyClicks(field, code);
        if (!pictures.isEmpty())
            saveScreens(senderRoot.get(), QSize(1120, 720), pictures + QStringLiteral("-code"));
        QTest::mouseClick(ask->findChild<PrimaryButton *>(QStringLiteral("save")), Qt::LeftButton);
    }

private Q_SLOTS:
    // The relay is set up before the fixture starts. A fresh controller and home page come with
    // every test, and `shown` is emptied.
    void init()
    {
        fx = std::make_unique<ScreenFixture>();
        relay = std::make_unique<FakeRelay>();
        relay->use();
        fx->start();
        fx->navigator()->setHome(new QWidget);
        shown.clear();
        // Records each distinct non-empty notice in order, because a later notice can replace the
        // import notice before the test checks. The app as context object ends the connection when
        // the fixture is destroyed.
        QObject::connect(&fx->app().notifications, &NotificationService::changed, &fx->app(), [this] {
            const QString t = noticeText(fx->app());
            if (!t.isEmpty() && !shown.contains(t))
                shown.append(t);
        });
    }
    // The sender side goes first, then the page result and the fixture, and the relay last.
    void cleanup()
    {
        senderRoot.reset();
        sender.reset();
        result.reset();
        fx.reset();
        relay.reset();
    }

    // The code typed off the receiver (lower case, hyphens) moves every
    // subscription of the sender through the relay.
    void migrationThroughRelay()
    {
        // Relay only: the local endpoint is off, so the mailbox key is what the sender needs.
        auto *screen = receiver(true, false);
        QTRY_VERIFY(screen->mailboxKey());
        saveScreens(fx->root(), QSize(1120, 720), QStringLiteral("remote-import-migration"));
        // The shown code is lower-cased and its spaces become hyphens. For example "R2T 8WH 5NC"
        // becomes "r2t-8wh-5nc", which checks that the sender accepts the code typed that way.
        QString typed = screen->offer()->display().toLower();
        typed.replace(QLatin1Char(' '), QLatin1Char('-'));

        makeSender({ScreenFixture::several(QStringLiteral("1700000000101")),
                    ScreenFixture::expiring(QStringLiteral("1700000000102"))});
        // The dialogue keeps running while typeCode() answers its sheets.
        auto send = startDialogue(sendMigration(senderNav, sender.get()));
        typeCode(typed, QStringLiteral("migration-send"));
        QTRY_VERIFY_WITH_TIMEOUT(*send.done, 10000);
        QCOMPARE(noticeText(*sender), QStringLiteral("Готово: подписки и настройки на новом устройстве"));

        // Advancing 2000 ms makes the receiver poll the relay again, as in leavingWhilePolling, so
        // it picks up what the sender posted.
        fx->clock->advance(2000);
        QTRY_VERIFY_WITH_TIMEOUT(result->isDone(), 10000);
        QCOMPARE(result->value(), std::optional<QString>(QStringLiteral("added")));
        // Two subscriptions were sent, so the count in the notice and in the app must both be 2.
        QVERIFY2(shown.contains(QStringLiteral("Перенесено подписок с Pixel 8: 2")), qPrintable(shown.join(u'|')));
        QCOMPARE(fx->app().subscriptions.size(), 2);
        // The mailbox of the offer is closed once the page is gone.
        QTRY_COMPARE(relay->closes, 1);
    }

    // Relay out of reach: the scanned link's local address carries it.
    void migrationOverLocalNetwork()
    {
        // The relay origin now points at a port nothing listens on, so the receiver gets a local
        // URL but no mailbox.
        FakeRelay::useOrigin(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        auto *screen = receiver(true, true);
        QTRY_VERIFY(screen->lanUrl());
        QVERIFY(!screen->mailboxKey());
        // The QR code is read back from the rendered picture. This checks what is drawn, not only
        // the string the screen holds.
        const QImage picture = saveScreens(fx->root(), QSize(1120, 720), QStringLiteral("remote-import-lan"));
        const QString scanned = decodeQr(picture);
        QCOMPARE(scanned, screen->qrText());
        QVERIFY(scanned.contains(QStringLiteral("?lan=")));
        QCOMPARE(TvSecure::parseLink(scanned)->lan, screen->lanUrl());

        makeSender({ScreenFixture::several(QStringLiteral("1700000000111"))});
        // The sender is given the decoded text, as a phone would be after scanning. With the relay
        // out of reach, the test expects delivery over the link's local address.
        const auto sent = waitTask(TvDelivery::deliverToTv(scanned, payloadOf(*sender)));
        QVERIFY2(!sent.error, "delivery failed");
        QTRY_VERIFY_WITH_TIMEOUT(result->isDone(), 10000);
        QVERIFY2(shown.contains(QStringLiteral("Перенесено подписок с Pixel 8: 1")), qPrintable(shown.join(u'|')));
    }

    // 409 and 404 from the relay end the dialogue with their own texts; the
    // local network is not tried for them.
    void relayRefusals_data()
    {
        // Each row pairs a forced relay status with the notice the sender must end with.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("409") << 409 << "Этот код уже использован. На телевизоре появится новый, введите его";
        QTest::newRow("404") << 404 << "Код устарел. Откройте перенос на новом устройстве заново";
    }
    void relayRefusals()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        makeSender({ScreenFixture::several()});
        // The forced reply answers the sender's relay call, so any well-formed code works here.
        relay->forced.push_back(statusReply(status));
        auto send = startDialogue(sendMigration(senderNav, sender.get()));
        typeCode(QStringLiteral("R2T 8WH 5NC"));
        QTRY_VERIFY_WITH_TIMEOUT(*send.done, 10000);
        QCOMPARE(noticeText(*sender), text);

        // A scanned link with a local address: still no local attempt.
        TestHttpServer local;
        QVERIFY(local.start());
        // A second forced reply is queued for the delivery below.
        relay->forced.push_back(statusReply(status));
        // The `lan` parameter is percent-encoded and points at the local test server, so any local
        // attempt would appear in its request list.
        const QString link = QStringLiteral("kiv://tv2/R2T.abcdefghijklmnopqrstuv?lan=") +
                             QString::fromLatin1(QUrl::toPercentEncoding(
                                 QStringLiteral("http://127.0.0.1:%1/0123456789abcdef").arg(local.serverPort())));
        const auto sent = waitTask(TvDelivery::deliverToTv(link, payloadOf(*sender)));
        // The delivery must fail with a TvFormatError, and the local server must have seen no
        // request.
        QVERIFY(sent.errorAs<TvFormatError>());
        QVERIFY(local.requests().isEmpty());
    }

    // The outcome is told while the user is still in the settings, also when
    // a page covers them or the window went to the tray; not once they left.
    void outcomeToldUnlessTheSettingsWereLeft_data()
    {
        QTest::addColumn<QString>("away");
        QTest::addColumn<bool>("told");
        QTest::newRow("a page over the settings") << QStringLiteral("covered") << true;
        QTest::newRow("window hidden") << QStringLiteral("hidden") << true;
        QTest::newRow("settings closed") << QStringLiteral("left") << false;
    }
    void outcomeToldUnlessTheSettingsWereLeft()
    {
        QFETCH(QString, away);
        QFETCH(bool, told);
        makeSender({ScreenFixture::several()});
        // The dialogue is started from a settings page instead of the navigator. The rows then
        // move away from that page in three ways.
        auto *settings = new QWidget;
        (void)senderNav->open(settings, QStringLiteral("Настройки"));
        TestReply refusal = statusReply(409);
        // The 500 ms delay keeps the dialogue waiting on the relay while the test moves away. The
        // check after 50 ms makes sure it has not ended yet.
        refusal.delayMs = 500;
        relay->forced.push_back(refusal);
        auto send = startDialogue(sendMigration(settings, sender.get()));
        typeCode(QStringLiteral("R2T 8WH 5NC"));
        QTest::qWait(50);
        QVERIFY(!*send.done);
        if (away == QLatin1String("covered"))
            senderNav->open(new QWidget, QStringLiteral("Журнал"));
        else if (away == QLatin1String("hidden"))
            senderRoot->hide();
        else
            senderNav->popPage(settings);
        QTRY_VERIFY_WITH_TIMEOUT(*send.done, 10000);
        // Only the rows where the settings stay open expect the refusal text; the others expect no
        // notice at all.
        QCOMPARE(noticeText(*sender),
                 told ? QStringLiteral("Этот код уже использован. На телевизоре появится новый, введите его")
                      : QString());
    }

    void nothingToMove()
    {
        // With no subscriptions, the dialogue ends with its notice and never opens the option
        // sheet.
        makeSender({});
        auto send = startDialogue(sendMigration(senderNav, sender.get()));
        QTRY_VERIFY(*send.done);
        QCOMPARE(noticeText(*sender), QStringLiteral("Переносить нечего: добавьте подписку"));
        QVERIFY(!senderRoot->findChild<BottomSheet *>(QStringLiteral("pickOption")));
    }

    // What reaches the endpoint from callers and bodies that should get nothing.
    void hostileCallers_data()
    {
        // Each row names the source address, the kind of request built from the screen's token,
        // and the expected status.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("kind"); // how the request is made from the token
        QTest::addColumn<int>("status");
        QTest::newRow("wrong token") << kReceiver << "wrong-token" << 404;
        QTest::newRow("token in upper case") << kReceiver << "upper-token" << 404;
        QTest::newRow("trailing slash") << kReceiver << "trailing-slash" << 404;
        QTest::newRow("v2 trailing slash") << kReceiver << "v2-trailing-slash" << 404;
        QTest::newRow("public caller") << kPublic << "get-v2" << 404;
        QTest::newRow("share") << kReceiver << "get-v2" << 200;
        // Exactly the size produced by messageOf(262144) is accepted; one character more is
        // refused.
        QTest::newRow("262144 characters") << kReceiver << "max" << 200;
        QTest::newRow("262145 characters") << kReceiver << "over" << 400;
        QTest::newRow("declared 100 MB") << kReceiver << "huge" << 400;
        QTest::newRow("bad JSON") << kReceiver << "bad-json" << 400;
        QTest::newRow("JSON array") << kReceiver << "array" << 400;
        QTest::newRow("mode m") << kReceiver << "mode-m" << 400;
        QTest::newRow("bad UTF-8") << kReceiver << "bad-utf8" << 400;
        QTest::newRow("chunked") << kReceiver << "chunked" << 400;
        QTest::newRow("slow body") << kReceiver << "slow" << 400;
        // A GET on the bare token path, without /v2, returns the form page.
        QTest::newRow("form page") << kReceiver << "form" << 200;
        QTest::newRow("blank link") << kReceiver << "blank-link" << 200;
        QTest::newRow("form, bad UTF-8") << kReceiver << "form-bad-utf8" << 400;
    }
    void hostileCallers()
    {
        QFETCH(QString, from);
        QFETCH(QString, kind);
        QFETCH(int, status);
        LanEndpoint::Limits limits;
        // 400 ms is shorter than the 1000 ms pause of the "slow" row, so that body arrives too
        // late.
        limits.requestMs = 400;
        auto *screen = receiver(false, true, limits);
        QTRY_VERIFY(screen->lanUrl());
        const QByteArray token = tokenOf(screen);
        const quint16 port = portOf(screen);
        const QByteArray base = "/" + token;
        // Counted before the request. Whatever the row, the app must end with the same number of
        // subscriptions and the page must stay open.
        const int before = int(fx->app().subscriptions.size());

        RawAnswer a;
        // The "chunked" row is written by hand: it has no Host and no Content-Length. The
        // "blank-link" body decodes '+' to spaces, so its link is blank.
        if (kind == QLatin1String("wrong-token"))
            a = raw(from, port, request("GET", "/0123456789abcdef/v2"));
        else if (kind == QLatin1String("upper-token"))
            a = raw(from, port, request("GET", "/" + token.toUpper() + "/v2"));
        else if (kind == QLatin1String("trailing-slash"))
            a = raw(from, port, request("GET", base + "/"));
        else if (kind == QLatin1String("v2-trailing-slash"))
            a = raw(from, port, request("GET", base + "/v2/"));
        else if (kind == QLatin1String("get-v2"))
            a = raw(from, port, request("GET", base + "/v2"));
        else if (kind == QLatin1String("max"))
            a = raw(from, port, request("POST", base + "/v2", messageOf(262144)));
        else if (kind == QLatin1String("over"))
            a = raw(from, port, request("POST", base + "/v2", messageOf(262145)));
        else if (kind == QLatin1String("huge"))
            a = raw(from, port, request("POST", base + "/v2", QByteArray(), 100'000'000));
        else if (kind == QLatin1String("bad-json"))
            a = raw(from, port, request("POST", base + "/v2", "{\"mode\":"));
        else if (kind == QLatin1String("array"))
            a = raw(from, port, request("POST", base + "/v2", "[{\"mode\":\"q\"}]"));
        else if (kind == QLatin1String("mode-m"))
            a = raw(from, port, request("POST", base + "/v2", "{\"mode\":\"m\"}"));
        else if (kind == QLatin1String("bad-utf8"))
            a = raw(from, port, request("POST", base + "/v2", "{\"mode\":\"q\",\"x\":\"\xc3\x28\"}"));
        else if (kind == QLatin1String("chunked"))
            a = raw(from, port,
                    "POST " + base + "/v2 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{}{}{\r\n0\r\n\r\n");
        else if (kind == QLatin1String("slow"))
            a = raw(from, port, request("POST", base + "/v2", "{\"mode\":\"q\"}"), 1000);
        else if (kind == QLatin1String("form"))
            a = raw(from, port, request("GET", base));
        else if (kind == QLatin1String("blank-link"))
            a = raw(from, port, request("POST", base, "other=1&link=+++"));
        else if (kind == QLatin1String("form-bad-utf8"))
            a = raw(from, port, request("POST", base, "link=\xff"));
        // Every non-200 answer must carry an empty body.
        QCOMPARE(a.status, status);
        if (status != 200)
            QVERIFY(a.body.isEmpty());
        // The shared value in the JSON answer must equal the base64 of the offer's current share.
        if (kind == QLatin1String("get-v2") && status == 200)
            QCOMPARE(QByteArray::fromStdString(parseJson(a.body.toStdString()).at("q").get<std::string>()),
                     screen->offer()->q().share().toBase64());
        if (kind == QLatin1String("max"))
            QCOMPARE(a.body, QByteArray("{\"ok\":true}"));
        if (kind == QLatin1String("form"))
            QVERIFY(QString::fromUtf8(a.body).contains(QStringLiteral("Вставьте ссылку на подписку")));
        if (kind == QLatin1String("blank-link"))
            QVERIFY(QString::fromUtf8(a.body).contains(QStringLiteral("Готово")));
        // The 50 ms wait gives any deferred import a chance to happen before the count and the
        // page are checked. Rows answered 200 must also add nothing.
        QTest::qWait(50);
        QCOMPARE(int(fx->app().subscriptions.size()), before);
        QVERIFY(!result->isDone());
    }

    // Slow callers fill every place: a new one is closed at once while they
    // are fresh, and answered once they have had their chance.
    void connectionCap_data()
    {
        QTest::addColumn<int>("evictAfterMs");
        QTest::addColumn<int>("status"); // 0: closed without an answer
        QTest::newRow("all fresh: refused") << 60'000 << 0;
        QTest::newRow("slow ones make room") << 300 << 200;
    }
    void connectionCap()
    {
        QFETCH(int, evictAfterMs);
        QFETCH(int, status);
        LanEndpoint::Limits limits;
        // With evictAfterMs 60000, no holder ages out during the test; with 300, they do.
        limits.evictAfterMs = evictAfterMs;
        // A 30 s request time keeps the request limit from closing the holders first.
        limits.requestMs = 30'000;
        auto *screen = receiver(false, true, limits);
        QTRY_VERIFY(screen->lanUrl());
        const quint16 port = portOf(screen);
        std::vector<std::unique_ptr<Holder>> slow;
        // Each holder sends a request line with no blank line after it, so its request never
        // completes and it holds its place.
        for (int i = 0; i < limits.maxConnections; ++i)
            slow.push_back(std::make_unique<Holder>(port, QByteArray("GET /" + tokenOf(screen) + "/v2 HTTP/1.1\r\n")));
        // Twenty rounds of 20 ms give the connects time to finish and push out every byte.
        for (int i = 0; i < 20; ++i) {
            for (auto &h : slow)
                h->pump();
            QTest::qWait(20);
        }
        // Waits eviction time plus 100 ms only for the short setting (300 gives 400 ms). With
        // 60000, the new request comes at once, while all holders are fresh.
        QTest::qWait(evictAfterMs < 1000 ? evictAfterMs + 100 : 0);
        const RawAnswer a = raw(kReceiver, port, request("GET", "/" + tokenOf(screen) + "/v2"));
        QCOMPARE(a.status, status);
        const auto open = std::count_if(slow.begin(), slow.end(), [](const auto &h) { return h->open(); });
        // A refused request leaves every holder open. An answered one must have cost exactly one
        // holder its place.
        QCOMPARE(int(open), status == 0 ? limits.maxConnections : limits.maxConnections - 1);
    }

    // 300 callers each sending most of a full-size message: a few places and
    // a few MiB held, the rest refused, and a good request still answered.
    void manyBigSlowCallers()
    {
        LanEndpoint::Limits limits;
        limits.requestMs = 30'000;
        limits.evictAfterMs = 2000;
        auto *screen = receiver(false, true, limits);
        QTRY_VERIFY(screen->lanUrl());
        const quint16 port = portOf(screen);
        // The header declares 786432 bytes. Each caller sends one byte less, so no body ever
        // completes.
        const QByteArray head = "POST /" + tokenOf(screen) + "/v2 HTTP/1.1\r\nContent-Length: 786432\r\n\r\n";
        const QByteArray most = head + QByteArray(786432 - 1, '{');
        const qint64 before = residentKiB();
        std::vector<std::unique_ptr<Holder>> callers;
        // Callers connect in batches of ten with a 10 ms pause after each batch.
        for (int i = 0; i < 300; ++i) {
            callers.push_back(std::make_unique<Holder>(port, most));
            if (i % 10 == 9)
                QTest::qWait(10);
        }
        // Fifty rounds of 20 ms push as much as the system accepts from every caller.
        for (int round = 0; round < 50; ++round) {
            for (auto &c : callers)
                c->pump();
            QTest::qWait(20);
        }
        // The growth is measured from just before the callers connect.
        const qint64 grown = residentKiB() - before;
        qint64 sent = 0;
        for (const auto &c : callers)
            sent += c->sent();
        const auto open = std::count_if(callers.begin(), callers.end(), [](const auto &c) { return c->open(); });
        // `sent >> 20` turns bytes into MiB for the log line.
        qInfo("300 callers, %lld MiB sent: %d left open, resident memory grew by %lld KiB", sent >> 20, int(open),
              grown);
        // At least one caller is held and no more than maxConnections.
        QVERIFY(open > 0 && open <= limits.maxConnections);
        // 48 * 1024 KiB is 48 MiB of resident growth at most.
        QVERIFY2(grown < 48 * 1024, qPrintable(QString::number(grown)));

        // Once the slow ones have had their chance, a good request gets through.
        QTest::qWait(limits.evictAfterMs + 100);
        const RawAnswer a = raw(kReceiver, port, request("GET", "/" + tokenOf(screen) + "/v2"));
        QCOMPARE(a.status, 200);
        QCOMPARE(QByteArray::fromStdString(parseJson(a.body.toStdString()).at("q").get<std::string>()),
                 screen->offer()->q().share().toBase64());
    }

    // A message belongs to the code in force when its request arrived: a
    // renewal while the body comes in does not make it a wrong code.
    void messageForTheOfferAtArrival()
    {
        auto *screen = receiver(false, true);
        QTRY_VERIFY(screen->lanUrl() && screen->offer());
        // The offer is copied before the clock moves, so the message below is built for this offer
        // and not for its renewal.
        const TvOffer first = *screen->offer();
        makeSender({ScreenFixture::several(QStringLiteral("1700000000131"))});
        const Json message = TvSecure::reply(first.h(), QStringLiteral("q"), first.secret(), payloadOf(*sender),
                                             QString::fromLatin1(first.q().share().toBase64()));
        const QByteArray body = QByteArray::fromStdString(message.dump());

        QTcpSocket s;
        s.bind(QHostAddress(kReceiver), 0);
        s.connectToHost(QHostAddress(kReceiver), portOf(screen));
        QVERIFY(s.waitForConnected(2000));
        // The headers go out first, and the body is held back until the offer has changed.
        s.write("POST /" + tokenOf(screen) + "/v2 HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n\r\n");
        s.flush();
        QTest::qWait(1000);
        // Advancing 540000 ms renews the offer. The loop then waits until its h or secret differs
        // from the copy.
        fx->clock->advance(540'000);
        QTRY_VERIFY(screen->offer()->h() != first.h() || screen->offer()->secret() != first.secret());
        s.write(body);
        QByteArray got;
        // The answer must still be ok, with no notice, because the message matched the offer that
        // was in force when the headers arrived.
        QTRY_VERIFY((got += s.readAll()).contains("{\"ok\":true}"));
        QTest::qWait(300);
        QCOMPARE(screen->notice(), std::optional<QString>());
        QVERIFY(!result->isDone());
    }

    // The time a request may take, at its real length.
    void slowBodyAtFiveSeconds()
    {
        auto *screen = receiver(false, true);
        QTRY_VERIFY(screen->lanUrl());
        QElapsedTimer t;
        t.start();
        const RawAnswer a =
            raw(kReceiver, portOf(screen), request("POST", "/" + tokenOf(screen) + "/v2", "{\"mode\":\"q\"}"), 6000);
        QCOMPARE(a.status, 400);
        QVERIFY(t.elapsed() >= 4900);
    }

    // A link typed into the web form is added after the answer went out.
    void formLinkAdded()
    {
        auto *screen = receiver(false, true);
        QTRY_VERIFY(screen->lanUrl());
        // Percent-encoding keeps the form field a single value. It decodes back to the full link,
        // including the non-ASCII name.
        const QByteArray link =
            QUrl::toPercentEncoding(QStringLiteral("trojan://secret@form.example.com:443#Из формы"));
        const RawAnswer a = raw(kReceiver, portOf(screen), request("POST", "/" + tokenOf(screen), "link=" + link));
        // The 200 comes first; the page closing with "added" and the notice are waited for after
        // it.
        QCOMPARE(a.status, 200);
        QTRY_VERIFY(result->isDone());
        QCOMPARE(result->value(), std::optional<QString>(QStringLiteral("added")));
        QCOMPARE(noticeText(fx->app()), QStringLiteral("Подписка добавлена"));
    }

    // What a delivered payload does, sent over the local network.
    void payloads_data()
    {
        // "$array" is replaced too, by the base64 of gzip-compressed "[1]".
        QTest::addColumn<QString>("payload"); // JSON; "$backup" stands for a good backup text
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");
        const QString failed = QStringLiteral("Не получилось применить перенос. Попробуйте ещё раз");
        // When both a backup and a link are present, only the backup is applied. The device name "
        // TV " is shown trimmed, as "TV".
        QTest::newRow("backup and link: backup only")
            << R"({"backup":"$backup","link":"trojan://s@l.example.com:443#L","device":" TV "})" << true
            << "Перенесено подписок с TV: 1"
            << "";
        // A sender's name is shown without its controls and overrides, and cut.
        QTest::newRow("hostile device name, backup")
            << QStringLiteral("{\"backup\":\"$backup\",\"device\":\"\\u202e\\u001b[31m%1\"}")
                   .arg(QString(5000, QLatin1Char('A')))
            << true << QStringLiteral("Перенесено подписок с %1…: 1").arg(QString(63, QLatin1Char('A'))) << "";
        // The override marks, the escape and the bell, together with "]0;x", are all gone, and
        // "Evil TV" is what remains.
        QTest::newRow("hostile device name, link")
            << QStringLiteral("{\"link\":\"trojan://s@l.example.com:443#L\",\"device\":"
                              "\"\\u202eEvil\\u001b]0;x\\u0007 TV\\u202c\"}")
            << true << "Подписка добавлена с Evil TV" << "";
        // A backup that is not a string is passed over in favour of the link.
        QTest::newRow("backup not text: the link")
            << R"({"backup":5,"link":"trojan://s@l.example.com:443#L"})" << true << "Подписка добавлена"
            << "";
        QTest::newRow("backup not base64") << R"({"backup":"not base64!"})" << false << "" << failed;
        QTest::newRow("backup of an array") << R"({"backup":"$array"})" << false << "" << failed;
        // A payload with nothing to apply leaves the page open and shows no error text.
        QTest::newRow("nothing") << R"({"device":"X"})" << false << ""
                                 << "";
    }
    void payloads()
    {
        QFETCH(QString, payload);
        QFETCH(bool, closes);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        auto *screen = receiver(false, true);
        QTRY_VERIFY(screen->lanUrl());
        makeSender({ScreenFixture::several(QStringLiteral("1700000000121"))});
        // Substitution happens in the raw text before parsing, so "$backup" becomes a real backup
        // of one subscription.
        payload.replace(QStringLiteral("$backup"), encodeBackupText(sender->exportBackup().first));
        payload.replace(QStringLiteral("$array"),
                        QString::fromLatin1(gzipCompress(QByteArrayLiteral("[1]")).toBase64()));
        // The link read from the QR text gives the local URL, h and secret, so sendLan posts
        // directly and the relay takes no part.
        const auto link = TvSecure::parseLink(screen->qrText());
        QVERIFY(link && link->lan);
        const auto sent =
            waitTask(TvSecure::sendLan(*link->lan, link->h, link->secret, parseJson(payload.toStdString())));
        QVERIFY(!sent.error);
        // Rows that close the page must have shown their notice. The others must stay open after
        // 200 ms with the row's error text, or none.
        if (closes) {
            QTRY_VERIFY(result->isDone());
            QVERIFY2(shown.contains(notice), qPrintable(shown.join(u'|')));
        } else {
            QTest::qWait(200);
            QVERIFY(!result->isDone());
            QCOMPARE(screen->errorText().value_or(QString()), error);
        }
        // A picture is saved only for rows that expect an error text.
        if (!error.isEmpty())
            saveScreens(fx->root(), QSize(1120, 720), QStringLiteral("remote-import-error"));
    }

    void fiveTakenIds()
    {
        // Six refusals are queued, but the receiver stops after five. The wait of 100 ms confirms
        // that no sixth request follows.
        for (int i = 0; i < 6; ++i)
            relay->forced.push_back(statusReply(409));
        auto *screen = receiver(false, false);
        QTRY_COMPARE(int(relay->server.requests().size()), 5);
        QTest::qWait(100);
        QCOMPARE(int(relay->server.requests().size()), 5);
        // Without a mailbox, the screen still has an offer to show.
        QVERIFY(screen->offer());
        QVERIFY(!screen->mailboxKey());
        saveScreens(fx->root(), QSize(1120, 720), QStringLiteral("remote-import-no-mailbox"));
        // The sixth queued reply was never used and is dropped here.
        relay->forced.clear();
    }

    void leavingWhilePolling()
    {
        auto *screen = receiver(false, false);
        QTRY_VERIFY(screen->mailboxKey());
        // A silent reply leaves the next relay request without an answer, so the poll is still in
        // flight when the page is popped.
        TestReply silent;
        silent.silent = true;
        relay->forced.push_back(silent);
        const int before = int(relay->server.requests().size());
        // Advancing 2000 ms triggers one more poll; the request count confirms it reached the
        // relay.
        fx->clock->advance(2000);
        QTRY_COMPARE(int(relay->server.requests().size()), before + 1);
        fx->navigator()->pop();
        // Popping the page finishes the result with no value.
        QVERIFY(result->isDone());
        QCOMPARE(result->value(), std::optional<QString>());
        QTRY_COMPARE(relay->closes, 1);
        // A further minute of clock time must not close the mailbox a second time.
        fx->clock->advance(60'000);
        QTest::qWait(100);
        QCOMPARE(relay->closes, 1);
    }

    void pictures()
    {
        // Both modes are shown with relay and local network, and each picture's QR code must
        // decode to the screen's qrText().
        for (bool migration : {false, true}) {
            auto *screen = receiver(migration, true);
            QTRY_VERIFY(screen->mailboxKey() && screen->lanUrl());
            const QImage dark = saveScreens(fx->root(), QSize(1120, 720),
                                            migration ? QStringLiteral("remote-import-migration-offer")
                                                      : QStringLiteral("remote-import-offer"));
            QCOMPARE(decodeQr(dark), screen->qrText());
            // The pop is needed before the next round, because receiver() replaces `result`.
            fx->navigator()->pop();
        }
    }
};

// Runs every private slot as a test, with init before and cleanup after each one.
QTEST_MAIN(TestRemoteImport)
#include "tst_remote_import.moc"
