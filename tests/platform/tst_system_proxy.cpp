// The user's own system proxy survives ours: what was set before is read when
// ours goes on and put back when it goes off, on both systems' paths, in a
// real gsettings store, and after the program was killed while connected.
#include "core/vpn/desktop_backend.h"
#include "platform/desktop_platform.h"
#include "platform/system_proxy.h"

#include "fake_core.h"
#include "recording_tools.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <signal.h>

using namespace kiv;
using namespace kiv::platform;
using kiv::test::RecordingTools;
using kiv::test::ToolCall;

namespace {

// The registry key that the Windows proxy queries and writes. It is used both to route the fake
// "reg query" output and to build the expected calls.
const QString kInet = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

QStringList sl(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    return out;
}

ToolCall reg(QStringList args)
{
    return ToolCall{QStringLiteral("reg"), std::move(args)};
}

// Builds the expected "reg add" call that sets one value under kInet; /f overwrites without
// asking.
ToolCall regAdd(const char *name, const char *type, const char *data)
{
    return reg(QStringList{QStringLiteral("add"), kInet, QStringLiteral("/v"), QString::fromLatin1(name),
                           QStringLiteral("/t"), QString::fromLatin1(type), QStringLiteral("/d"),
                           QString::fromUtf8(data), QStringLiteral("/f")});
}

// The expected final call of every Windows restore: PowerShell running wininetRefreshScript.
ToolCall refresh()
{
    return ToolCall{QStringLiteral("powershell"),
                    {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), wininetRefreshScript()}};
}

// "reg query" of the Internet Settings key as Windows prints it.
QByteArray regQuery(const QByteArray &values)
{
    // Surrounds the given value lines with the key header, some unrelated values and a following
    // subkey header, so the parser must pick its values out of realistic noise.
    return "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
           "    CertificateRevocation    REG_DWORD    0x1\r\n"
           "    User Agent    REG_SZ    Mozilla/4.0 (compatible; MSIE 8.0; Win32)\r\n" +
           values + "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\r\n";
}

// Running, not ended and waiting for a parent to look.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The process name in /proc/<pid>/stat is in parentheses and may itself contain ')', so the
    // last ')' is searched for. The state letter comes two characters later, after ") ", and 'Z'
    // (zombie) counts as not running.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

QString gsettingsGet(const QString &schema, const QString &key)
{
    QProcess p;
    p.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    p.waitForFinished(30000);
    // gsettings prints values in GVariant text form, for example 'manual' with quotes or 3128
    // without, and the trimmed text is compared as it stands.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool gsettingsSet(const QString &schema, const QString &key, const QString &value)
{
    QProcess p;
    p.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
    // Returns true only if gsettings finished within 30 s and exited with code 0.
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// runDir and linkFile are placed under the given support folder, so separate processes built on
// one folder share their run state; that is how a killed process's leftovers reach the next start.
std::unique_ptr<DesktopBackend> engine(const QString &support)
{
    DesktopBackendOptions o;
    o.clock = std::make_shared<kiv::test::QuickClock>(5);
    o.platform = linuxPlatform(processToolRunner());
    o.runDir = support + QStringLiteral("/run");
    o.linkFile = support + QStringLiteral("/kiv-link.txt");
    return std::make_unique<DesktopBackend>(o);
}

VpnProfile withSystemProxy()
{
    VpnProfile profile;
    profile.config = QStringLiteral(R"({"outbounds":[]})");
    profile.serverName = QStringLiteral("Amsterdam");
    profile.mode = QStringLiteral("proxy");
    profile.httpPort = 10809;
    profile.systemProxy = true;
    return profile;
}

// The program connected with the system proxy on, until it is killed.
int holdConnected(const QString &support)
{
    // This runs in a child process started with --hold-connected. It returns 1 with the error, or
    // else the state, if the connection fails.
    auto backend = engine(support);
    QCoro::waitFor(backend->start(withSystemProxy()));
    if (!backend->current().is(vpn_state::connected)) {
        qWarning("not connected: %s", qPrintable(backend->current().error().value_or(backend->current().state())));
        return 1;
    }
    QFile out;
    // stdout is wrapped in a QFile and flushed so the parent sees "connected" before this process
    // blocks in exec until it is killed.
    out.open(stdout, QIODevice::WriteOnly);
    out.write("connected\n");
    out.flush();
    return QCoreApplication::exec();
}

const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowsKept_data()
    {
        QTest::addColumn<QByteArray>("query");
        // Each expected restore sets the address values first, then ProxyEnable, then the refresh.
        QTest::addColumn<QList<ToolCall>>("restore"); // empty: nothing kept, off as before
        QTest::newRow("manual proxy") << regQuery("    ProxyEnable    REG_DWORD    0x1\r\n"
                                                  "    ProxyServer    REG_SZ    proxy.corp:3128\r\n"
                                                  "    ProxyOverride    REG_SZ    <local>;*.corp\r\n")
                                      << QList<ToolCall>{regAdd("ProxyServer", "REG_SZ", "proxy.corp:3128"),
                                                         regAdd("ProxyOverride", "REG_SZ", "<local>;*.corp"),
                                                         regAdd("ProxyEnable", "REG_DWORD", "1"), refresh()};
        // There is no ProxyServer in the query, so restore deletes ProxyServer instead of writing
        // one, then puts back AutoConfigURL and ProxyEnable 0.
        QTest::newRow("automatic configuration")
            << regQuery("    ProxyEnable    REG_DWORD    0x0\r\n"
                        "    AutoConfigURL    REG_SZ    http://wpad.corp/proxy.pac\r\n")
            << QList<ToolCall>{reg(QStringList{QStringLiteral("delete"), kInet} + sl({"/v", "ProxyServer", "/f"})),
                               regAdd("AutoConfigURL", "REG_SZ", "http://wpad.corp/proxy.pac"),
                               regAdd("ProxyEnable", "REG_DWORD", "0"), refresh()};
        // A disabled proxy still has its address and an empty override kept, so both are written
        // back even though ProxyEnable stays 0.
        QTest::newRow("switched off, an old address kept")
            << regQuery("    ProxyEnable    REG_DWORD    0x0\r\n"
                        "    ProxyServer    REG_SZ    http=old.corp:80;https=old.corp:443\r\n"
                        "    ProxyOverride    REG_SZ    \r\n")
            << QList<ToolCall>{regAdd("ProxyServer", "REG_SZ", "http=old.corp:80;https=old.corp:443"),
                               regAdd("ProxyOverride", "REG_SZ", ""), regAdd("ProxyEnable", "REG_DWORD", "0"),
                               refresh()};
        // A start after a crash whose clean-up did not run: what is there is ours.
        QTest::newRow("ours from an earlier run") << regQuery("    ProxyEnable    REG_DWORD    0x1\r\n"
                                                              "    ProxyServer    REG_SZ    127.0.0.1:10809\r\n")
                                                  << QList<ToolCall>{};
        // Empty query output: remember keeps nothing and restore is never called.
        QTest::newRow("nothing readable") << QByteArray() << QList<ToolCall>{};
    }
    void windowsKept()
    {
        QFETCH(QByteArray, query);
        QFETCH(QList<ToolCall>, restore);
        // RecordingTools records calls to "reg" and "powershell" and answers them with set
        // outputs, so no real registry is touched.
        RecordingTools tools({QStringLiteral("reg"), QStringLiteral("powershell")});
        tools.setOutputFor(QStringLiteral("reg"), {QStringLiteral("query"), kInet}, query);
        auto proxy = windowsSystemProxy(processToolRunner());
        const std::optional<QByteArray> kept = QCoro::waitFor(proxy->remember(10809));
        // remember must only query, and must not change anything.
        QCOMPARE(tools.calls(), QList<ToolCall>{reg({QStringLiteral("query"), kInet})});
        // A row with an empty restore list expects remember to return no value.
        QCOMPARE(kept.has_value(), !restore.isEmpty());
        if (!kept)
            return;
        tools.clear();
        QCoro::waitFor(proxy->restore(*kept));
        QCOMPARE(tools.calls(), restore);
    }

    void windowsUnreadableKeptTextSwitchesOff()
    {
        RecordingTools tools({QStringLiteral("reg"), QStringLiteral("powershell")});
        // Kept text that cannot be parsed still makes restore switch the proxy off and refresh.
        QCoro::waitFor(windowsSystemProxy(processToolRunner())->restore("not json"));
        QCOMPARE(tools.calls(), (QList<ToolCall>{regAdd("ProxyEnable", "REG_DWORD", "0"), refresh()}));
    }

    void gnomeKept_data()
    {
        QTest::addColumn<QStringList>("values"); // mode, http host, port, https host, port, ignore-hosts
        QTest::addColumn<bool>("kept");
        QTest::newRow("manual proxy") << sl({"'manual'", "'proxy.corp'", "3128", "'secure.corp'", "3129",
                                             "['localhost', '*.corp']"})
                                      << true;
        QTest::newRow("automatic configuration")
            << sl({"'auto'", "''", "8080", "''", "0", "['localhost', '127.0.0.0/8', '::1']"}) << true;
        QTest::newRow("ours from an earlier run")
            << sl({"'manual'", "'127.0.0.1'", "10809", "'127.0.0.1'", "10809", "['localhost']"}) << false;
        // The mode read is the bare word true, not a quoted mode name, so remember keeps nothing.
        QTest::newRow("no mode it knows") << sl({"true", "'proxy.corp'", "3128", "''", "0", "[]"}) << false;
    }
    void gnomeKept()
    {
        QFETCH(QStringList, values);
        QFETCH(bool, kept);
        RecordingTools tools({QStringLiteral("gsettings")});
        const QList<QStringList> keys{{kProxy, QStringLiteral("mode")}, {kHttp, QStringLiteral("host")},
                                      {kHttp, QStringLiteral("port")},  {kHttps, QStringLiteral("host")},
                                      {kHttps, QStringLiteral("port")}, {kProxy, QStringLiteral("ignore-hosts")}};
        // The writable check on mode is answered "true", the answer under which remember is
        // expected to read and keep the settings.
        tools.setOutputFor(QStringLiteral("gsettings"), {QStringLiteral("writable"), kProxy, QStringLiteral("mode")},
                           "true\n");
        // Each get output is taken from values by index, so the order of keys must match the order
        // of the values column.
        for (qsizetype i = 0; i < keys.size(); ++i)
            tools.setOutputFor(QStringLiteral("gsettings"), QStringList{QStringLiteral("get")} + keys[i],
                               values[i].toUtf8() + '\n');
        auto proxy = gnomeSystemProxy(processToolRunner());
        const std::optional<QByteArray> remembered = QCoro::waitFor(proxy->remember(10809));
        QCOMPARE(remembered.has_value(), kept);
        if (!remembered)
            return;
        tools.clear();
        QCoro::waitFor(proxy->restore(*remembered));
        const auto set = [](const QString &schema, const char *key, const QString &value) {
            return ToolCall{QStringLiteral("gsettings"),
                            {QStringLiteral("set"), schema, QString::fromLatin1(key), value}};
        };
        // Restore checks that mode is writable, writes the hosts, ports and ignore-hosts, and sets
        // mode last.
        const QList<ToolCall> expected{
            ToolCall{QStringLiteral("gsettings"), {QStringLiteral("writable"), kProxy, QStringLiteral("mode")}},
            set(kHttp, "host", values[1]),
            set(kHttp, "port", values[2]),
            set(kHttps, "host", values[3]),
            set(kHttps, "port", values[4]),
            set(kProxy, "ignore-hosts", values[5]),
            set(kProxy, "mode", values[0]),
        };
        QCOMPARE(tools.calls(), expected);
    }

    // A real settings store on a private session bus: the user's proxy is
    // back after a disconnect, and after the program was killed while
    // connected and started again.
    void realGsettingsStore()
    {
        // The outer run starts this same test again under dbus-run-session, with its own HOME, XDG
        // folders and the dconf backend. The user's real settings are never touched, and the
        // environment variable marks the inner run.
        if (qEnvironmentVariableIsEmpty("KIV_GSETTINGS_SESSION")) {
            QTemporaryDir home;
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KIV_GSETTINGS_SESSION"), QStringLiteral("1"));
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                                                         QStringLiteral("realGsettingsStore")});
            QVERIFY(p.waitForFinished(240000));
            QCOMPARE(p.exitCode(), 0);
            return;
        }
        // The user's own manual proxy.
        QVERIFY(gsettingsSet(kHttp, QStringLiteral("host"), QStringLiteral("'proxy.corp'")));
        // The user's own settings are written with mode last, the same order that restore uses.
        QVERIFY(gsettingsSet(kHttp, QStringLiteral("port"), QStringLiteral("3128")));
        QVERIFY(gsettingsSet(kHttps, QStringLiteral("host"), QStringLiteral("'secure.corp'")));
        QVERIFY(gsettingsSet(kHttps, QStringLiteral("port"), QStringLiteral("3129")));
        QVERIFY(gsettingsSet(kProxy, QStringLiteral("ignore-hosts"), QStringLiteral("['localhost', '*.corp']")));
        QVERIFY(gsettingsSet(kProxy, QStringLiteral("mode"), QStringLiteral("'manual'")));
        // QCOMPARE inside a lambda returns only from the lambda, so callers check
        // QTest::currentTestFailed afterwards to stop the test.
        const auto usersOwn = [] {
            QCOMPARE(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
            QCOMPARE(gsettingsGet(kHttp, QStringLiteral("host")), QStringLiteral("'proxy.corp'"));
            QCOMPARE(gsettingsGet(kHttp, QStringLiteral("port")), QStringLiteral("3128"));
            QCOMPARE(gsettingsGet(kHttps, QStringLiteral("host")), QStringLiteral("'secure.corp'"));
            QCOMPARE(gsettingsGet(kHttps, QStringLiteral("port")), QStringLiteral("3129"));
            QCOMPARE(gsettingsGet(kProxy, QStringLiteral("ignore-hosts")), QStringLiteral("['localhost', '*.corp']"));
        };
        // Only mode and the HTTP host and port are checked as our setting.
        const auto ours = [] {
            QCOMPARE(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
            QCOMPARE(gsettingsGet(kHttp, QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));
            QCOMPARE(gsettingsGet(kHttp, QStringLiteral("port")), QStringLiteral("10809"));
        };

        kiv::test::FakeCoreDir cores(false, false);
        QTemporaryDir support;
        const VpnProfile profile = withSystemProxy();

        // Connect and disconnect.
        auto backend = engine(support.path());
        QCoro::waitFor(backend->start(profile));
        QVERIFY(backend->current().is(vpn_state::connected));
        ours();
        QCoro::waitFor(backend->stop());
        usersOwn();
        if (QTest::currentTestFailed())
            return;
        // The backend is destroyed before the child process takes over the same support folder.
        backend.reset();

        // Another process connects and is killed: ours is left set and its
        // core runs on.
        QProcess held;
        // The child runs this binary's own main, which takes the --hold-connected branch.
        held.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-connected"), support.path()});
        QVERIFY(held.waitForStarted(30000));
        // Gathered: the condition is looked at again once it holds.
        QByteArray said;
        // readAllStandardOutput drains what it reads, so output is gathered across polls. The wait
        // also ends if the child exits, and the check that follows tells the two cases apart.
        QTRY_VERIFY_WITH_TIMEOUT((said += held.readAllStandardOutput()).contains("connected") ||
                                     held.state() == QProcess::NotRunning,
                                 60000);
        QCOMPARE(held.state(), QProcess::Running);
        // kill sends SIGKILL, so none of the child's clean-up runs and our proxy stays set.
        held.kill();
        QVERIFY(held.waitForFinished(30000));
        ours();
        // The last call the fake core recorded carries the pid of the core left running; if it is
        // missing, 0 makes running return false.
        const qint64 orphan = cores.calls().last().value("pid", qint64(0));
        QVERIFY(running(orphan));

        // The next start's clean-up puts the user's setting back.
        auto next = engine(support.path());
        // Awaiting device on a new backend lets its start-up clean-up run over the same runDir.
        QCoro::waitFor(next->device());
        usersOwn();
        if (QTest::currentTestFailed())
            return;
        // The stand-in core runs under its interpreter, so the clean-up does
        // not take it for ours (that is tested with a real executable).
        ::kill(static_cast<pid_t>(orphan), SIGKILL);
        // After the restore, the proxy flag and saved files in runDir must both be gone.
        QVERIFY(!QFile::exists(next->runDir() + QStringLiteral("/proxy.flag")));
        QVERIFY(!QFile::exists(next->runDir() + QStringLiteral("/proxy.saved")));

        // A stale start over our own setting switches off, as before.
        QVERIFY(gsettingsSet(kHttp, QStringLiteral("host"), QStringLiteral("'127.0.0.1'")));
        // Our own address is written by hand, so the next start remembers nothing and its stop
        // switches the proxy to 'none'.
        QVERIFY(gsettingsSet(kHttp, QStringLiteral("port"), QStringLiteral("10809")));
        QCoro::waitFor(next->start(profile));
        QVERIFY(next->current().is(vpn_state::connected));
        QCoro::waitFor(next->stop());
        QCOMPARE(gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The hold mode is picked before QTest sees the arguments; any other command line runs the
    // tests.
    if (argc == 3 && qstrcmp(argv[1], "--hold-connected") == 0)
        return holdConnected(QString::fromLocal8Bit(argv[2]));
    TestSystemProxy test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_system_proxy.moc"
