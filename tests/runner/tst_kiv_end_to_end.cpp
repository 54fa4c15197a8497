// kiv-test: xvfb serial
// The real kiv on a real X server, driven by real clicks: empty start, a
// subscription handed over by a second start, consent, connect, disconnect,
// and Exit with the system proxy restored.
#include "core/storage/preference_store.h"
#include "platform/user_dirs.h"
#include "storage/storage.h"

#include "fake_core.h"
#include "inspection_client.h"
#include "recording_tools.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using namespace kiv::test;

namespace {

// One on-screen element from the inspection reply: visible text, name, object name and rectangle.
// The rectangle's centre is clicked as a screen position.
struct Item
{
    QString text;
    QString name;
    QString object;
    QRect rect;
};

} // namespace

class TestKivEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Path of the inspection socket that kiv is told to serve through KIV_INSPECT_SOCKET.
    QString m_socket;
    // One environment shared by both kiv starts, so the second start finds the first through the
    // same instance key.
    QProcessEnvironment m_env;

    static QString kiv() { return QStringLiteral(KIV_BINARY_ROOT "/src/runner/kiv"); }

    // Asks the running kiv for "texts" and parses the reply as a JSON array. An unparsable reply
    // gives an empty list, and missing fields give empty text or 0.
    QList<Item> items()
    {
        const QByteArray reply = askInspection(m_socket, "texts");
        QList<Item> out;
        for (const QJsonValue &v : QJsonDocument::fromJson(reply).array()) {
            const QJsonObject o = v.toObject();
            out.append(Item{o.value(QStringLiteral("text")).toString(), o.value(QStringLiteral("name")).toString(),
                            o.value(QStringLiteral("object")).toString(),
                            QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                                  o.value(QStringLiteral("w")).toInt(), o.value(QStringLiteral("h")).toInt())});
        }
        return out;
    }

    // Joins every element as object=text, or object=name when the text is empty, separated by " |
    // ".
    QString dump()
    {
        QStringList out;
        for (const Item &i : items())
            out << i.object + QLatin1Char('=') + (i.text.isEmpty() ? i.name : i.text);
        return out.join(QStringLiteral(" | "));
    }

    // True when any element's text or name equals the given string exactly.
    bool shows(const QString &text)
    {
        for (const Item &i : items())
            if (i.text == text || i.name == text)
                return true;
        return false;
    }

    // Returns the first element whose text or object name equals the argument, so one helper finds
    // both labelled buttons and named objects.
    std::optional<Item> find(const QString &textOrObject)
    {
        for (const Item &i : items())
            if (i.text == textOrObject || i.object == textOrObject)
                return i;
        return std::nullopt;
    }

    // Moves the pointer to the rectangle's centre with xdotool and left-clicks. Returns true when
    // xdotool exits with 0.
    static bool click(const QRect &rect)
    {
        const QPoint c = rect.center();
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()),
                                  QStringLiteral("click"), QStringLiteral("1")}) == 0;
    }

    // Sends one command line over the inspection socket. Returns true once any reply is readable
    // within 3 s; the reply itself is not read.
    bool send(const QByteArray &command)
    {
        QLocalSocket s;
        s.connectToServer(m_socket);
        if (!s.waitForConnected(2000))
            return false;
        s.write(command + '\n');
        s.flush();
        return s.waitForReadyRead(3000);
    }

    // Walks the recorded calls from newest to oldest, so only the latest "set
    // org.gnome.system.proxy mode" counts. The mode may be bare or in single quotes.
    static bool proxySet(const QList<ToolCall> &calls, const QString &mode)
    {
        for (int i = int(calls.size()) - 1; i >= 0; --i) {
            const QStringList &a = calls[i].args;
            if (calls[i].program == QLatin1String("gsettings") && a.size() >= 4 && a[0] == QLatin1String("set") &&
                a[1] == QLatin1String("org.gnome.system.proxy") && a[2] == QLatin1String("mode"))
                return a[3] == mode || a[3] == QStringLiteral("'%1'").arg(mode);
        }
        return false;
    }

private Q_SLOTS:
    void wholeRun()
    {
        // The first run starts this test again under dbus-run-session. The keyring daemon is
        // unlocked with an empty password from echo, and sh's "$0" is the test binary passed as
        // the next argument.
        if (qEnvironmentVariableIsEmpty("KIV_E2E_SESSION")) {
            // Again inside a private D-Bus session with an unlocked keyring.
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KIV_E2E_SESSION"), QStringLiteral("1"));
            env.insert(QStringLiteral("HOME"), m_home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(
                QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral(
                     "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" wholeRun"),
                 QCoreApplication::applicationFilePath()});
            QVERIFY(p.waitForFinished(240000));
            QCOMPARE(p.exitCode(), 0);
            return;
        }

        // Settings in proxy mode, stored where kiv reads them.
        QCoreApplication::setOrganizationName(QStringLiteral("kiv"));
        // With these names set, the preferences path built from appSupportDir is the one kiv
        // itself reads.
        QCoreApplication::setApplicationName(QStringLiteral("kiv"));
        PreferenceStore::setShared(
            std::make_shared<PreferenceStore>(platform::appSupportDir() + QStringLiteral("/preferences.ini")));
        AppSettings s;
        s.proxyMode = ProxyMode::proxyOnly;
        s.pingOnOpen = false;
        s.updateOnLaunch = false;
        s.autoFastest = false;
        s.language = QStringLiteral("ru");
        run(Storage().saveSettings(s));
        // The shared store is cleared once the settings are saved.
        PreferenceStore::setShared(nullptr);

        // A server that answers the reachability probe (127.0.0.1 itself marks
        // a provider's message row, not a server), and the subscription.
        QTcpServer dial;
        QVERIFY(dial.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        TestHttpServer http;
        QVERIFY(http.start());
        // Two trojan servers share the one listening port; Alpha comes first, and the chip is
        // expected to show it.
        const QByteArray body =
            QStringLiteral("trojan://secret@127.0.0.2:%1#Alpha\ntrojan://secret@127.0.0.2:%1#Beta\n")
                .arg(dial.serverPort())
                .toUtf8();
        http.route("/sub", {TestReply{200, {{"Content-Type", "text/plain"}}, body}});

        FakeCoreDir cores(false);
        // gsettings and xdg-open are recorded instead of really run, and every gsettings call
        // answers "true".
        RecordingTools tools({QStringLiteral("gsettings"), QStringLiteral("xdg-open")});
        // A desktop whose proxy settings can be written.
        tools.setOutput(QStringLiteral("gsettings"), "true\n");
        m_socket = m_home.filePath(QStringLiteral("inspect.sock"));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("KIV_INSPECT_SOCKET"), m_socket);
        // A fixed instance key gives both kiv starts the same single-instance name.
        m_env.insert(QStringLiteral("KIV_INSTANCE_KEY"), QStringLiteral("kiv-e2e"));
        // Leaks are looked for, but for the update loop, which is still asleep
        // when the program ends.
        const QString suppressions = m_home.filePath(QStringLiteral("lsan.supp"));
        {
            QFile shared(QStringLiteral(KIV_SOURCE_ROOT "/tests/lsan.supp"));
            QFile own(suppressions);
            QVERIFY(shared.open(QIODevice::ReadOnly) && own.open(QIODevice::WriteOnly));
            // The shared suppressions are copied and one more line is added, so the sleeping
            // update loop is not reported as a leak.
            own.write(shared.readAll() + "\nleak:kiv::AppController::_updateLoop\n");
        }
        m_env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions +
                                                         QStringLiteral(":print_suppressions=0"));

        QProcess app;
        app.setProcessEnvironment(m_env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(kiv(), {});
        QVERIFY(app.waitForStarted());

        // 1. The empty home screen.
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Нет подписки")), 30000);

        // 2. A second start hands the address over; the consent question comes.
        QProcess second;
        second.setProcessEnvironment(m_env);
        second.start(kiv(), {http.url(QStringLiteral("/sub"))});
        // The second start must hand over the address and exit with code 0.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("Согласен")).has_value(), 20000);
        QVERIFY(click(find(QStringLiteral("Согласен"))->rect));
        // The subscription is fetched only after consent, so the server sees its first request
        // after the click.
        QTRY_VERIFY_WITH_TIMEOUT(!http.requests().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Не подключено")), 20000);
        // Asks kiv to save a screenshot under the build folder.
        send("picture " + QByteArray(KIV_BINARY_ROOT) + "/screens/e2e-after-import.png");
        // The chip names the first server.
        {
            QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("serverChip")).has_value(), 10000);
            QCOMPARE(find(QStringLiteral("serverChip"))->name, QStringLiteral("Alpha"));

            // 3. Connect.
            const auto power = find(QStringLiteral("powerButton"));
            // The power button is looked up once, and its rectangle is reused for every later
            // click.
            QVERIFY(power);
            QVERIFY(click(power->rect));
            QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Подключено")), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(proxySet(tools.calls(), QStringLiteral("manual")), 10000);

            // 4. Disconnect.
            QVERIFY(click(power->rect));
            QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Не подключено")), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(proxySet(tools.calls(), QStringLiteral("none")), 10000);

            // 5. Connect again before leaving.
            QVERIFY(click(power->rect));
            QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Подключено")), 30000);
            // The check a connection starts runs on; leaving in the middle of
            // it would leave its tasks asleep at the end, which the leak check
            // reports. It ends within moments against these cores.
            QTest::qWait(2000);
            // pgrep returns 1 when no process command line matches ping-<digits>.json, meaning the
            // check has ended.
            QTRY_VERIFY_WITH_TIMEOUT(QProcess::execute(QStringLiteral("pgrep"),
                                                       {QStringLiteral("-f"), QStringLiteral("/ping-[0-9]+\\.json")}) == 1,
                                     10000);
        }
        // Exit from the notification area: code 0, the proxy off, no core left.
        QVERIFY(send("exit"));
        // The "exit" command must end kiv within 20 s.
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        // The latest recorded proxy mode must be none after Exit.
        QVERIFY(proxySet(tools.calls(), QStringLiteral("none")));
        // No core outlives the program.
        QCOMPARE(QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-f"), cores.path()}), 1);
        // No core outlives the program.
        QCOMPARE(QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-f"), cores.path()}), 1);
    }
};

QTEST_MAIN(TestKivEndToEnd)
#include "tst_kiv_end_to_end.moc"
