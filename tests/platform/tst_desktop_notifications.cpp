/*
 * Tests the desktop notification code in two ways. A table-driven test parses the toast XML built
 * by platform::toastXml and checks that no title, body or payload can add elements. The
 * freedesktop test restarts itself inside a private session bus. There, FakeNotificationService
 * plays the notification server on a second connection. The test drives Push::show and a backend's
 * show, then checks the recorded Notify calls, the replacement ids and the clicks that arrive as
 * ActionInvoked signals, whose links reach UrlRecorder through QDesktopServices. The shared
 * preference store, the Push backend and the https handler are set at the start and reset at the
 * end.
 */
#include "core/storage/preference_store.h"
#include "features/remote/push.h"
#include "platform/desktop_notifications.h"

#include "wait_task.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

using namespace kiv;
using kiv::test::run;

namespace {

// Used both to register the fake server and as the path and interface of the ActionInvoked signals
// the test sends.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// One Notify request as the fake received it; given holds the id it answered, so later calls can
// be checked to replace it and clicks can target it.
struct NotifyCall
{
    QString app;
    uint replaces = 0;
    QString summary;
    QString body;
    QStringList actions;
    uint given = 0;
};

} // namespace

// The desktop's notification service, played by the test on its own bus connection.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Returned by GetCapabilities; the test appends body-markup later, and only a backend
    // initialised after that escapes the body.
    QStringList caps{QStringLiteral("actions"), QStringLiteral("body")};
    // Expected to stay at 1 across three Push::show calls, so the Push backend asks once after the
    // service appears and not before each notification.
    int capabilityCalls = 0;
    QList<NotifyCall> calls;

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        ++capabilityCalls;
        return caps;
    }
    // Parameters follow the freedesktop Notify call: app name, id to replace, icon, summary, body,
    // actions, hints and timeout; icon, hints and timeout are ignored.
    uint Notify(const QString &app, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        // A nonzero replaces id is echoed back and the counter is left alone; otherwise a fresh id
        // is taken. Example: the first new call gets 41, a call replacing 41 gets 41 again, and
        // the next new call gets 42.
        const uint given = replaces ? replaces : ++m_next;
        calls.append({app, replaces, summary, body, actions, given});
        return given;
    }

private:
    // Starts at 40, so the first id handed out is 41 and no id is ever 0, the value that means
    // "replace nothing".
    uint m_next = 40;
};

// Installed as the https handler, so QDesktopServices calls its open slot with the URL and clicks
// are recorded instead of being opened.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class TestDesktopNotifications : public QObject
{
    Q_OBJECT

    // Runs `function` of this test again inside a private session bus.
    void inPrivateBus(const char *function)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // freedesktop checks this variable, so the child runs the real test body instead of
        // starting yet another session.
        env.insert(QStringLiteral("KIV_PRIVATE_BUS"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QCoreApplication::applicationFilePath(), QString::fromLatin1(function)});
        // Waits up to 120 seconds; a failed check in the child gives a nonzero exit code, which
        // the next line turns into a failure here.
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
    }

private Q_SLOTS:
    void toastTextsAreEscaped_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("payload");
        // Rows cover markup characters, quotes that could close the launch attribute, a CDATA
        // terminator, and an empty payload that must yield no launch attribute.
        QTest::newRow("markup") << QStringLiteral("<b>Sale</b> & more") << QStringLiteral("a<b & c>d")
                                << QStringLiteral("https://x/?a=1&b=<2>");
        QTest::newRow("quotes") << QStringLiteral("\"quoted\" 'single'") << QStringLiteral("say \"hi\"")
                                << QStringLiteral("https://x/\"><toast>");
        QTest::newRow("cdata end") << QStringLiteral("]]>") << QStringLiteral("x]]><text>y</text>")
                                   << QStringLiteral("tg://]]>");
        QTest::newRow("no payload") << QStringLiteral("Title") << QStringLiteral("Body") << QString();
    }
    void toastTextsAreEscaped()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, payload);
        QXmlStreamReader xml(platform::toastXml(title, body, payload));
        QStringList texts;
        std::optional<QString> launch;
        int elements = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            ++elements;
            // The launch value is read only from the toast element, where the payload is expected
            // to land.
            if (xml.name() == QLatin1String("toast") && xml.attributes().hasAttribute(QStringLiteral("launch")))
                launch = xml.attributes().value(QStringLiteral("launch")).toString();
            if (xml.name() == QLatin1String("text"))
                texts << xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(elements, 5); // toast, visual, binding and two texts: nothing injected
        QCOMPARE(texts, (QStringList{title, body}));
        // An empty payload must leave the attribute out entirely, not produce an empty one.
        QCOMPARE(launch, payload.isEmpty() ? std::nullopt : std::optional<QString>(payload));
    }

    void freedesktop()
    {
        // The parent process only starts the child and returns; all checks below run inside the
        // private session.
        if (qEnvironmentVariableIsEmpty("KIV_PRIVATE_BUS")) {
            inPrivateBus("freedesktop");
            return;
        }
        QTemporaryDir dir;
        // A fresh preference store backed by a file in a temporary folder, reset to null at the
        // end.
        PreferenceStore::setShared(std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.ini"))));
        UrlRecorder urls;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // No service yet: nothing is shown, and the next notification sets up again.
        Push::setNotifications(platform::freedesktopNotifications());
        // No service is registered yet, so show must return false.
        QVERIFY(!run(Push::show(Push::kExpiryId, QStringLiteral("Sub"), QStringLiteral("x"), std::nullopt)));

        FakeNotificationService service;
        // A second, named connection makes the fake a separate peer from the client on the default
        // session connection, so every Notify really crosses the bus.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
        QVERIFY(bus.registerObject(kPath, &service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kService));

        const QString renew = QStringLiteral("https://shop.example/renew");
        // The first show after the service appears triggers setup: one GetCapabilities call, then
        // Notify with replaces 0.
        QVERIFY(run(Push::show(Push::kExpiryId, QStringLiteral("Sub"), QStringLiteral("<b>&"), renew)));
        QCOMPARE(service.capabilityCalls, 1);
        QCOMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls[0].app, QStringLiteral("kiv"));
        QCOMPARE(service.calls[0].replaces, 0u);
        QCOMPARE(service.calls[0].summary, QStringLiteral("Sub"));
        QCOMPARE(service.calls[0].body, QStringLiteral("<b>&")); // no markup read: sent as it is
        // Actions come in key and label pairs: a payload adds only the "default" key with an empty
        // label.
        QCOMPARE(service.calls[0].actions, (QStringList{QStringLiteral("default"), QString()}));

        // The next reminder takes the place of the first; the version notice is another one.
        QVERIFY(run(Push::show(Push::kExpiryId, QStringLiteral("Sub"), QStringLiteral("today"), renew)));
        QVERIFY(run(Push::show(Push::kVersionId, QStringLiteral("kiv 3"), QStringLiteral("new"), std::nullopt)));
        QCOMPARE(service.capabilityCalls, 1);
        QCOMPARE(service.calls.size(), 3);
        // Showing the same Push id again passes the server's earlier id as replaces. The version
        // notice uses another id, so it replaces nothing, and with no payload it has no actions.
        QCOMPARE(service.calls[1].replaces, service.calls[0].given);
        QCOMPARE(service.calls[2].replaces, 0u);
        QCOMPARE(service.calls[2].actions, QStringList());

        // A click on the reminder opens its link; one on the notice without a payload does nothing.
        QDBusMessage click = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        // The click on the payload-less notice is sent before the reminder's click, so once the
        // reminder's URL has arrived the notice's click has already been handled.
        click << service.calls[2].given << QStringLiteral("default");
        QVERIFY(bus.send(click));
        QDBusMessage reminderClick = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
        reminderClick << service.calls[1].given << QStringLiteral("default");
        QVERIFY(bus.send(reminderClick));
        QTRY_COMPARE(urls.opened.size(), 1);
        QCOMPARE(urls.opened[0], QUrl(renew));
        // Waits 50 ms more and checks the count again, so a late URL from the notice click would
        // also be caught.
        QTest::qWait(50);
        QCOMPARE(urls.opened.size(), 1);

        // A server that reads markup gets the text escaped.
        service.caps << QStringLiteral("body-markup");
        auto markup = platform::freedesktopNotifications();
        QVERIFY(run(markup->init(QStringLiteral("kiv"), QString(), QString(), {})));
        // With markup support the body is escaped, quotes included, while the summary passes
        // through unchanged.
        QVERIFY(run(markup->show(12, QStringLiteral("<i>t</i>"), QStringLiteral("<b>&\"x\""), QString())));
        QCOMPARE(service.calls.last().body, QStringLiteral("&lt;b&gt;&amp;&quot;x&quot;"));
        QCOMPARE(service.calls.last().summary, QStringLiteral("<i>t</i>"));

        // Resets every global the test set, so later tests in the same process start clean.
        Push::setNotifications(nullptr);
        PreferenceStore::setShared(nullptr);
        bus.unregisterService(kService);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
};

QTEST_MAIN(TestDesktopNotifications)
#include "tst_desktop_notifications.moc"
