// kiv-test: serial
#include "core/i18n/l.h"
#include "core/vpn/desktop_backend.h"
#include "core/vpn/engine_failure.h"
#include "core/vpn/pending_link.h"
#include "platform/process_identity.h"

#include "fake_clock.h"
#include "fake_core.h"
#include "recording_tools.h"
#include "wait_task.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace kiv;
using kiv::test::FakeCoreDir;
using kiv::test::QuickClock;
using kiv::test::RecordingTools;
using kiv::test::ToolCall;

namespace {

// The Internet Settings key under the current user, matched against the arguments the recording
// reg tool receives.
const QString kInet = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// Turns UTF-8 literals into a QStringList, e.g. sl({"idle", "error"}) for comparing state lists.
QStringList sl(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    return out;
}

// Pid 0 and negative pids are refused, because kill() then addresses process groups rather than
// one process. Signal 0 only checks that the process exists.
bool alive(qint64 pid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    // A zombie has ended; only its parent has not looked yet.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // After ") " comes the state letter; for "42 (sleep) Z 1 …" it is "Z", so the process counts
    // as ended. A line without ')' is taken as alive.
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

// Readable and writable by the owner, nothing for group and others.
bool ownerOnlyFile(const QString &path)
{
    // In QFileDevice, 0x0077 covers every group and other bit (ReadGroup through ExeOther). The
    // mask must be clear, owner read and write must be set, and owner execute must not be.
    const auto p = QFile::permissions(path);
    return (p & 0x0077) == 0 && (p & QFileDevice::ReadOwner) && (p & QFileDevice::WriteOwner) &&
           !(p & QFileDevice::ExeOwner);
}

// An unreadable or absent file reads as an empty string, so comparing with an empty QString also
// passes when the file does not exist.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

VpnProfile profile(const QString &name = QStringLiteral("Amsterdam"), bool systemProxy = false)
{
    VpnProfile p;
    p.config = QStringLiteral(R"({"log":{"loglevel":"warning"},"metrics":{"tag":"old"},"outbounds":[]})");
    p.serverName = name;
    p.mode = QStringLiteral("proxy");
    p.httpPort = 10809;
    p.systemProxy = systemProxy;
    return p;
}

// The ProxyEnable values the fake "reg" was given, in order.
QStringList proxyEnables(const QList<ToolCall> &calls)
{
    QStringList out;
    for (const ToolCall &c : calls)
        if (c.program == QLatin1String("reg") && c.args.value(3) == QLatin1String("ProxyEnable"))
            out << c.args.value(7);
    return out;
}

} // namespace

// Turns a FileSystemFailure thrown by prepare() into its message and returns an empty string on
// success. Any other exception still propagates to the caller.
QCoro::Task<QString> prepareFailure(DesktopBackend *backend)
{
    try {
        co_await backend->prepare();
    } catch (const FileSystemFailure &e) {
        co_return e.message();
    }
    co_return QString();
}

// Sleeps and the monotonic clock both run `factor` times faster than real
// time, so bounds measured on the engine's clock pass quickly.
class ScaledClock final : public Clock
{
public:
    // For a factor of 20, 500 ms of real time reads as 10000 on monotonicMs(), while nowMs() stays
    // real wall time.
    explicit ScaledClock(int factor) : m_factor(factor) { m_start.start(); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMs() const override { return m_start.elapsed() * m_factor; }
    QCoro::Task<> sleep(qint64 ms) override { co_await m_real.sleep(ms); }

private:
    int m_factor;
    QElapsedTimer m_start;
    // Declared after m_factor, so this initializer reads a factor that is already set.
    QuickClock m_real{m_factor};
};

// Collects every status the backend publishes, in order.
class StatusLog : public QObject
{
    Q_OBJECT
public:
    QList<VpnStatus> all;
    QStringList states() const
    {
        QStringList out;
        for (const VpnStatus &s : all)
            out << s.state();
        return out;
    }
    // States with repeated "connected" folded into one.
    QStringList path() const
    {
        QStringList out;
        for (const VpnStatus &s : all)
            if (out.isEmpty() || out.last() != s.state() || !s.is(vpn_state::connected))
                out << s.state();
        return out;
    }
    bool has(const char *state) const
    {
        return std::any_of(all.begin(), all.end(), [state](const VpnStatus &s) { return s.is(state); });
    }
    // Returns a default status when nothing has been published yet.
    VpnStatus last() const { return all.isEmpty() ? VpnStatus() : all.last(); }
};

class TestDesktopBackend : public QObject
{
    Q_OBJECT

    std::unique_ptr<RecordingTools> tools;
    std::unique_ptr<FakeCoreDir> cores;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<DesktopBackend> backend;
    std::unique_ptr<StatusLog> log;

    // Each call builds a new core folder. The Windows platform is used, so proxy, administrator
    // and autostart work appears here as reg, powershell and net calls. QuickClock(5) is the
    // default clock, and slots that need other timing pass their own clock.
    void makeBackend(bool withMihomo = true, std::shared_ptr<Clock> clock = std::make_shared<QuickClock>(5))
    {
        cores = std::make_unique<FakeCoreDir>(true, withMihomo);
        DesktopBackendOptions o;
        o.clock = std::move(clock);
        o.platform = platform::windowsPlatform(platform::processToolRunner());
        o.runDir = home->filePath(QStringLiteral("support/run"));
        o.linkFile = home->filePath(QStringLiteral("kiv-link.txt"));
        o.executable = QStringLiteral("C:/Program Files/kiv/kiv.exe");
        backend = std::make_unique<DesktopBackend>(o);
        log = std::make_unique<StatusLog>();
        StatusLog *l = log.get();
        // The log is the context object and the lambda keeps a raw pointer to it, so cleanup()
        // destroys the backend before the log.
        backend->states(log.get(), [l](const VpnStatus &s) { l->all << s; });
    }
    QString run(const QString &name) const { return backend->runDir() + QLatin1Char('/') + name; }
    // Returns the pid of the latest recorded launch of the named core, or 0 when there was none.
    // alive() treats 0 as ended.
    qint64 lastPid(const char *name) const
    {
        qint64 pid = 0;
        for (const Json &c : cores->calls())
            if (c.value("name", "") == std::string(name))
                pid = c.value("pid", qint64(0));
        return pid;
    }

private Q_SLOTS:
    void init()
    {
        // These three programs are recorded rather than run, with the outputs and exit codes each
        // test sets.
        tools = std::make_unique<RecordingTools>(
            QStringList{QStringLiteral("reg"), QStringLiteral("powershell"), QStringLiteral("net")});
        home = std::make_unique<QTemporaryDir>();
        makeBackend();
    }

    void cleanup()
    {
        // A slot may have destroyed the backend already.
        if (backend)
            QCoro::waitFor(backend->stop());
        backend.reset();
        log.reset();
        // Let the loops that outlived the engine see that it is gone.
        QTest::qWait(150);
        cores.reset();
        tools.reset();
        home.reset();
    }

    void readyThenStop()
    {
        QCoro::waitFor(backend->start(profile(QStringLiteral("Amsterdam"), true)));
        // path() is used because the metrics poll can publish connected again and again.
        QTRY_COMPARE(log->path(), sl({"idle", "connecting", "connected"}));
        const VpnStatus connected = log->last();
        QCOMPARE(connected.serverName(), QStringLiteral("Amsterdam"));
        // connectedAt is wall-clock milliseconds, so it must fall within the last minute.
        QVERIFY(connected.connectedAt() > QDateTime::currentMSecsSinceEpoch() - 60'000);
        QCOMPARE(log->all.at(1).serverName(), QStringLiteral("Amsterdam"));

        // The core got our configuration, its arguments and the asset folder.
        const Json call = cores->calls().last();
        const QString config = run(QStringLiteral("config.json"));
        QCOMPARE(call["argv"].dump(), Json::array({"run", "-c", config.toStdString()}).dump());
        QCOMPARE(call["asset"].get<std::string>(), cores->path().toStdString());
        const std::string listen = call["config"]["metrics"]["listen"].get<std::string>();
        QCOMPARE(readText(config).toStdString(),
                 R"({"log":{"loglevel":"warning"},"metrics":{"tag":"metrics_out","listen":")" + listen +
                     R"("},"outbounds":[]})");
        QVERIFY(QString::fromStdString(listen).startsWith(QStringLiteral("127.0.0.1:")));

        // Owner-only files: the configuration holds credentials.
        QCOMPARE(QFileInfo(backend->runDir()).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(ownerOnlyFile(config));
        const qint64 pid = lastPid("xray");
        // The pid file holds the bare number with no newline.
        QCOMPARE(readText(run(QStringLiteral("core.pid"))), QString::number(pid));
        // The flag file records that the system proxy was switched on; crashCleanup shows a later
        // device() switching it back off because of it.
        QCOMPARE(readText(run(QStringLiteral("proxy.flag"))), QStringLiteral("1"));
        const QString script = platform::wininetRefreshScript();
        // The order matters: the user's settings are read first so they can be restored, then the
        // proxy is enabled, its server is set, and the refresh script runs.
        const QList<ToolCall> on{
            {QStringLiteral("reg"), {QStringLiteral("query"), kInet}},
            {QStringLiteral("reg"),
             {QStringLiteral("add"), kInet, QStringLiteral("/v"), QStringLiteral("ProxyEnable"), QStringLiteral("/t"),
              QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("1"), QStringLiteral("/f")}},
            {QStringLiteral("reg"),
             {QStringLiteral("add"), kInet, QStringLiteral("/v"), QStringLiteral("ProxyServer"), QStringLiteral("/t"),
              QStringLiteral("REG_SZ"), QStringLiteral("/d"), QStringLiteral("127.0.0.1:10809"), QStringLiteral("/f")}},
            {QStringLiteral("powershell"), {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script}},
        };
        QCOMPARE(tools->calls(), on);

        // The tools are cleared first so only the calls made by stop remain.
        tools->clear();
        log->all.clear();
        QCoro::waitFor(backend->stop());
        QTRY_COMPARE(log->states(), sl({"stopping", "idle"}));
        QCOMPARE(log->all.first().serverName(), QStringLiteral("Amsterdam"));
        QVERIFY(!alive(pid));
        QVERIFY(!QFile::exists(run(QStringLiteral("core.pid"))));
        QVERIFY(!QFile::exists(run(QStringLiteral("proxy.flag"))));
        // Stop makes two calls in all, one of which writes ProxyEnable 0.
        QCOMPARE(proxyEnables(tools->calls()), QStringList{QStringLiteral("0")});
        QCOMPARE(tools->calls().size(), 2);
    }

    // The user's own proxy is back after a stop, and after the engine went
    // away without one (killed) once the next start has cleaned up.
    void usersProxyKept_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("stopped") << false;
        QTest::newRow("killed") << true;
    }
    void usersProxyKept()
    {
        QFETCH(bool, killed);
        // The fake query reports a user proxy that is already enabled, with its own server, so
        // there is something to restore.
        tools->setOutputFor(QStringLiteral("reg"), {QStringLiteral("query"), kInet},
                            "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                            "Settings\r\n    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    "
                            "proxy.corp:3128\r\n");
        QCoro::waitFor(backend->start(profile(QStringLiteral("Amsterdam"), true)));
        QTRY_COMPARE(log->last().state(), QStringLiteral("connected"));
        // The user's settings are saved in an owner-only file while connected.
        QVERIFY(ownerOnlyFile(run(QStringLiteral("proxy.saved"))));
        tools->clear();
        if (killed) {
            // Destroying the backend without stop stands for the app being killed. The check below
            // shows destruction alone restores nothing.
            backend.reset();
            QTest::qWait(100);
            QVERIFY(tools->calls().isEmpty());
            makeBackend();
            // A new backend's device() runs the cleanup after a crash, which restores from the
            // saved file.
            QCoro::waitFor(backend->device());
        } else {
            QCoro::waitFor(backend->stop());
        }
        const auto add = [](const char *name, const char *type, const char *data) {
            return ToolCall{QStringLiteral("reg"),
                            QStringList{QStringLiteral("add"), kInet} + sl({"/v", name, "/t", type, "/d", data, "/f"})};
        };
        QList<ToolCall> calls = tools->calls();
        // Only reg calls on the Internet Settings key are kept. The server is restored before
        // enabling, the reverse of switching on, and no query happens during the restore.
        calls.removeIf([](const ToolCall &c) { return c.program != QLatin1String("reg") || c.args.value(1) != kInet; });
        QCOMPARE(calls, (QList<ToolCall>{add("ProxyServer", "REG_SZ", "proxy.corp:3128"),
                                         add("ProxyEnable", "REG_DWORD", "1")}));
        QVERIFY(!QFile::exists(run(QStringLiteral("proxy.saved"))));
        QVERIFY(!QFile::exists(run(QStringLiteral("proxy.flag"))));
    }

    void trafficCounters()
    {
        // The expected totals trace as follows. Uplink is 1000 from proxy alone, leaving out
        // direct's 5000 and block's 7. Downlink is 4000.9 cut to 4000 plus half's 100, giving
        // 4100, while direct and dns-out are left out and the non-object "broken" is skipped.
        cores->setVars(Json::parse(R"({"stats":{"outbound":{
            "proxy":{"uplink":1000,"downlink":4000.9},"direct":{"uplink":5000,"downlink":5000},
            "block":{"uplink":7},"dns-out":{"downlink":9},"broken":"x","half":{"downlink":100}}}})"));
        QCoro::waitFor(backend->start(profile()));
        QTRY_VERIFY(log->last().upTotal() == 1000);
        QCOMPARE(log->last().downTotal(), qint64(4100));
        // Index 2 is the first connected status, and its connectedAt must survive every later
        // poll.
        const qint64 at = log->all.at(2).connectedAt();
        QCOMPARE(log->last().connectedAt(), at);

        // A total below the previous one gives speed 0, never below.
        cores->setVars(Json::parse(R"({"stats":{"outbound":{"proxy":{"uplink":400,"downlink":5100}}}})"));
        // Uplink falling from 1000 to 400 clamps its speed to 0. Downlink rising from 4100 to 5100
        // gives a speed of 1000.
        QTRY_VERIFY(log->last().upTotal() == 400);
        QCOMPARE(log->last().upSpeed(), qint64(0));
        QCOMPARE(log->last().downSpeed(), qint64(1000));
        QCOMPARE(log->last().connectedAt(), at);

        // Metrics without counters count as zero.
        cores->setVars(Json::parse(R"({"memstats":{}})"));
        QTRY_VERIFY(log->last().downTotal() == 0);
    }

    void earlyExit_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("silent") << QString() << L::tr("Ядро завершилось при запуске");
        QTest::newRow("failing line")
            << QStringLiteral("Failed to start: app/proxyman/inbound: failed to listen TCP on 10808")
            << QStringLiteral("Failed to start: app/proxyman/inbound: failed to listen TCP on 10808");
    }
    void earlyExit()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        // The fake core exits with code 23 after 100 ms and never opens a metrics endpoint, so it
        // cannot reach connected.
        Json fake = Json::parse(R"({"xray":{"noMetrics":true,"exitAfterMs":100,"exitCode":23}})");
        if (!line.isEmpty())
            fake["xray"]["errLines"] = Json::array({line.toStdString()});
        cores->setBehaviour(fake);
        QCoro::waitFor(backend->start(profile()));
        QTRY_COMPARE(log->states(), sl({"idle", "connecting", "error"}));
        QCOMPARE(*log->last().error(), expected);
        // An error status carries no server name.
        QCOMPARE(log->last().serverName(), QString());
        QVERIFY(!QFile::exists(run(QStringLiteral("core.pid"))));
        // After 200 ms no further status has followed the error.
        QTest::qWait(200);
        QCOMPARE(log->states().size(), 3);
        QVERIFY(backend->logs().contains(L::trf("Ядро завершилось с кодом {0}", {23})));
    }

    // A start that fails for a reason the core cannot print says it in the
    // log, naming what was looked at; the status text is the one it was.
    void failedStartSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no executable") << QStringLiteral("no executable");
        QTest::newRow("not executable") << QStringLiteral("not executable");
        QTest::newRow("not a program") << QStringLiteral("not a program");
        QTest::newRow("no geoip.dat") << QStringLiteral("no geoip");
        QTest::newRow("port taken") << QStringLiteral("port taken");
        QTest::newRow("nothing missing") << QString();
    }
    void failedStartSaysWhy()
    {
        QFETCH(QString, fault);
        // Declared at the top so it lives through the start and keeps the port taken in the "port
        // taken" row.
        QTcpServer holder;
        VpnProfile p = profile();
        Json fake = Json::parse(R"({"xray":{"noMetrics":true,"exitAfterMs":100,"exitCode":23}})");
        const QString xray = QDir::toNativeSeparators(cores->xrayPath());
        // What the system says when it cannot start the file, as the engine asks it.
        const auto launchError = [this] {
            QProcess probe;
            probe.setProgram(cores->xrayPath());
            probe.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
            probe.start(QIODevice::ReadOnly);
            probe.waitForStarted(10000);
            return probe.errorString();
        };
        QString line;
        // Kept for the "nothing missing" row, where the fake exits silently and no line of the
        // engine's own is expected.
        QString status = L::tr("Ядро завершилось при запуске");
        if (fault == QLatin1String("no executable")) {
            QFile::remove(cores->xrayPath());
            line = L::trf("Файл ядра не найден: {0}", {xray});
            status = launchError();
        } else if (fault == QLatin1String("not executable")) {
            QFile::setPermissions(cores->xrayPath(), QFile::ReadOwner | QFile::WriteOwner);
            line = L::trf("Файл ядра не запускается: нет права на выполнение: {0}", {xray});
            status = launchError();
        } else if (fault == QLatin1String("not a program")) {
            QFile f(cores->xrayPath());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Sixty-four zero bytes are not a program format the system can start.
            f.write(QByteArray(64, '\0'));
            f.close();
            line = L::trf("Ядро не удалось запустить: {0}", {xray});
            status = launchError();
        } else if (fault == QLatin1String("no geoip")) {
            const QString geoip = cores->path() + QStringLiteral("/geoip.dat");
            QVERIFY(QFile::remove(geoip));
            // The core prints a failing line that names the absent file. That line becomes the
            // status, and the engine adds its own log line naming the file with native separators.
            status = QStringLiteral("Failed to start: main: failed to load config files > infra/conf: failed to load "
                                    "geoip: private > open %1: no such file or directory")
                         .arg(geoip);
            fake["xray"]["errLines"] = Json::array({status.toStdString()});
            line = L::trf("Файл ядра не найден: {0}", {QDir::toNativeSeparators(geoip)});
        } else if (fault == QLatin1String("port taken")) {
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            const QString port = QString::number(holder.serverPort());
            p.config = QStringLiteral(
                           R"({"inbounds":[{"tag":"socks","listen":"127.0.0.1","port":%1,"protocol":"socks"}],"outbounds":[]})")
                           .arg(port);
            // The profile's inbound asks for the port held above, and the core's bind failure is
            // reported. The engine's own line names the address that was taken.
            status = QStringLiteral("Failed to start: app/proxyman/inbound: failed to listen TCP on 127.0.0.1:%1 > "
                                    "listen tcp 127.0.0.1:%1: bind: address already in use")
                         .arg(port);
            fake["xray"]["errLines"] = Json::array({status.toStdString()});
            line = L::trf("Порт {0} занят другой программой", {QStringLiteral("127.0.0.1:") + port});
        }
        cores->setBehaviour(fake);
        QCoro::waitFor(backend->start(p));
        QTRY_COMPARE(log->states(), sl({"idle", "connecting", "error"}));
        QCOMPARE(*log->last().error(), status);
        const QStringList lines = backend->logs().split(QLatin1Char('\n'));
        // The engine's own lines are picked out by their opening words, and each row expects
        // exactly one such line or none.
        const QStringList ours = lines.filter(QRegularExpression(QStringLiteral("^(Файл ядра|Ядро не удалось|Порт )")));
        QCOMPARE(ours, line.isEmpty() ? QStringList() : QStringList{line});
        // Never a line a later start would take for the core's error, in either language.
        static const QRegularExpression failing(QStringLiteral("fail|error"), QRegularExpression::CaseInsensitiveOption);
        const QString language = L::language();
        // earlierFailingLineWins shows a later start reusing an earlier failing log line as its
        // error. So none of these lines may contain "fail" or "error", and each must really have
        // an English translation. The language is restored after every lookup.
        for (const char *text : {"Файл ядра не найден: {0}", "Файл ядра не запускается: нет права на выполнение: {0}",
                                 "Ядро не удалось запустить: {0}", "Порт {0} занят другой программой"}) {
            L::setLanguage(QStringLiteral("en"));
            const QString english = L::tr(QString::fromUtf8(text));
            L::setLanguage(language);
            QVERIFY2(!failing.match(english).hasMatch(), qPrintable(english));
            QVERIFY(english != QString::fromUtf8(text));
        }
    }

    void exitAfterReady()
    {
        // The core exits 1200 ms in, after it has been ready, with code 3.
        cores->setBehaviour(Json::parse(R"({"xray":{"exitAfterMs":1200,"exitCode":3}})"));
        QCoro::waitFor(backend->start(profile(QStringLiteral("Tokyo"), true)));
        QTRY_COMPARE(log->last().state(), QStringLiteral("connected"));
        QTRY_VERIFY_WITH_TIMEOUT(log->has(vpn_state::error), 5000);
        QCOMPARE(*log->last().error(), L::tr("Ядро завершилось"));
        QVERIFY(backend->logs().contains(L::trf("Ядро завершилось с кодом {0}", {3})));
        // The proxy was switched on at connect and off again when the core ended.
        QCOMPARE(proxyEnables(tools->calls()), sl({"1", "0"}));
        QVERIFY(!QFile::exists(run(QStringLiteral("proxy.flag"))));
        QVERIFY(!QFile::exists(run(QStringLiteral("core.pid"))));
        // The poll has stopped: nothing follows the error.
        const qsizetype count = log->all.size();
        QTest::qWait(300);
        QCOMPARE(log->all.size(), count);
    }

    void exitAfterReadyReportsFailingLine()
    {
        // A line printed as the core exits becomes the error text in place of the generic one.
        cores->setBehaviour(
            Json::parse(R"({"xray":{"exitAfterMs":600,"exitLines":["transport: ERROR dial tcp: i/o timeout"]}})"));
        QCoro::waitFor(backend->start(profile()));
        QTRY_VERIFY_WITH_TIMEOUT(log->has(vpn_state::error), 5000);
        QCOMPARE(*log->last().error(), QStringLiteral("transport: ERROR dial tcp: i/o timeout"));
    }

    void silentMetricsListenerEndsTheWait()
    {
        // Each attempt connects and then hears nothing: the whole wait is bounded.
        backend.reset();
        cores.reset();
        // With the engine's clock running twenty times faster, its bounded wait ends well inside
        // the real 20 s allowed below.
        makeBackend(true, std::make_shared<ScaledClock>(20));
        cores->setBehaviour(Json::parse(R"({"xray":{"silentMetrics":true}})"));
        // startTask runs the coroutine without blocking and sets *done when it finishes.
        auto start = kiv::test::startTask(backend->start(profile()));
        QTRY_VERIFY_WITH_TIMEOUT(*start.done, 20000);
        QTRY_COMPARE(log->states(), sl({"idle", "connecting", "error"}));
        QCOMPARE(*log->last().error(), L::tr("Ядро не запустилось"));
        // The silent core is ended once the wait gives up.
        QVERIFY(!alive(lastPid("xray")));
        QVERIFY(!QFile::exists(run(QStringLiteral("core.pid"))));
    }

    void destroyedWhileSuspended_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("waiting for the core") << QStringLiteral("ready");
        QTest::newRow("starting mihomo") << QStringLiteral("mihomo");
        QTest::newRow("stopping a slow core") << QStringLiteral("stop");
        QTest::newRow("switching the proxy on") << QStringLiteral("proxy");
        QTest::newRow("cleaning up after a crash") << QStringLiteral("device");
    }
    // Each row leaves a start, stop or device() suspended at a different wait, then destroys the
    // backend while it is suspended.
    void destroyedWhileSuspended()
    {
        QFETCH(QString, step);
        std::optional<kiv::test::RunningTask<bool>> running;
        std::optional<kiv::test::RunningTask<DeviceInfo>> reading;
        if (step == QLatin1String("ready")) {
            // The metrics endpoint answers only after 30 s, so start stays waiting for the core to
            // be ready.
            cores->setBehaviour(Json::parse(R"({"xray":{"metricsDelayMs":30000}})"));
            running = kiv::test::startTask(backend->start(profile()));
            QTRY_VERIFY(lastPid("xray") > 0);
            QTest::qWait(100);
        } else if (step == QLatin1String("mihomo")) {
            // Mihomo never opens its port, so start waits on it.
            cores->setBehaviour(Json::parse(R"({"mihomo":{"noListen":true}})"));
            VpnProfile p = profile();
            p.mihomo = QStringLiteral(R"({"socks-port":17996})");
            running = kiv::test::startTask(backend->start(p));
            QTRY_VERIFY(lastPid("mihomo") > 0);
            QTest::qWait(100);
        } else if (step == QLatin1String("stop")) {
            // The core ignores the terminate request, so stop waits to kill it.
            cores->setBehaviour(Json::parse(R"({"xray":{"ignoreTerm":true}})"));
            QCoro::waitFor(backend->start(profile()));
            QTRY_COMPARE(log->last().state(), QStringLiteral("connected"));
            running = kiv::test::startTask(backend->stop());
            QTest::qWait(50);
        } else if (step == QLatin1String("proxy")) {
            // The slow registry tool keeps start suspended while the proxy is being switched on.
            tools->setDelay(QStringLiteral("reg"), 0.5);
            running = kiv::test::startTask(backend->start(profile(QStringLiteral("A"), true)));
            QTRY_VERIFY(!tools->calls().isEmpty());
        } else {
            tools->setDelay(QStringLiteral("reg"), 0.5);
            // A leftover flag makes device() run the crash cleanup, whose reg calls are slow.
            QDir().mkpath(backend->runDir());
            QFile flag(run(QStringLiteral("proxy.flag")));
            QVERIFY(flag.open(QIODevice::WriteOnly));
            flag.write("1");
            flag.close();
            reading = kiv::test::startTask(backend->device());
            // An empty task takes reading's done flag, so the common checks below apply to this
            // row too.
            running.emplace();
            running->done = reading->done;
            QTest::qWait(100);
        }
        // Every row must still be suspended at this point.
        QVERIFY(!*running->done);
        // The pids are read before the backend goes, so the checks below can see that its cores
        // end too.
        const qint64 xray = lastPid("xray");
        const qint64 mihomo = lastPid("mihomo");
        backend.reset();
        // Whatever was suspended resumes into an engine that is gone, and ends.
        QTRY_VERIFY_WITH_TIMEOUT(*running->done, 15000);
        QTRY_VERIFY(!alive(xray));
        QTRY_VERIFY(!alive(mihomo));
    }

    void slowStopIsKilled()
    {
        cores->setBehaviour(Json::parse(R"({"xray":{"ignoreTerm":true}})"));
        QCoro::waitFor(backend->start(profile()));
        QTRY_COMPARE(log->last().state(), QStringLiteral("connected"));
        const qint64 pid = lastPid("xray");
        // No retry is needed here, because stop() returns only once the core that ignored the
        // terminate request is gone.
        QVERIFY(alive(pid));
        QCoro::waitFor(backend->stop());
        QVERIFY(!alive(pid));
        QTRY_COMPARE(log->last().state(), QStringLiteral("idle"));
    }

    void stopWhileIdle()
    {
        // Stop from idle still publishes stopping then idle, with no server name.
        QCoro::waitFor(backend->stop());
        QTRY_COMPARE(log->states(), sl({"idle", "stopping", "idle"}));
        QCOMPARE(log->all.at(1).serverName(), QString());
    }

    void stopDuringConnectingWins()
    {
        cores->setBehaviour(Json::parse(R"({"xray":{"metricsDelayMs":3000}})"));
        // The start task is kept, not awaited, and the 3 s metrics delay keeps it connecting while
        // stop runs.
        auto start = backend->start(profile());
        QTRY_VERIFY(lastPid("xray") > 0);
        const qint64 pid = lastPid("xray");
        QCoro::waitFor(backend->stop());
        QCoro::waitFor(start);
        // The wait shows that the finished start publishes no late connected after idle.
        QTest::qWait(300);
        QCOMPARE(log->states(), sl({"idle", "connecting", "stopping", "idle"}));
        QVERIFY(!alive(pid));
    }

    void stopDuringLaunchWins()
    {
        // The stop comes before the system has even reported the core started.
        auto start = backend->start(profile());
        QCoro::waitFor(backend->stop());
        QCoro::waitFor(start);
        QTest::qWait(300);
        QCOMPARE(log->states(), sl({"idle", "connecting", "stopping", "idle"}));
        // Every core the fake recorded has ended, whichever launch it was.
        for (const Json &c : cores->calls())
            QVERIFY(!alive(c.value("pid", qint64(0))));
        QVERIFY(!QFile::exists(run(QStringLiteral("core.pid"))));
    }

    void startWhileConnected()
    {
        QCoro::waitFor(backend->start(profile(QStringLiteral("A"))));
        const qint64 first = lastPid("xray");
        const qint64 firstAt = log->last().connectedAt();
        // The pause makes the second connectedAt strictly later than the first.
        QTest::qWait(20);
        QCoro::waitFor(backend->start(profile(QStringLiteral("B"))));
        // The second start goes from connected straight to connecting, with no stopping or idle in
        // between, and the first core has ended.
        QTRY_COMPARE(log->path(), sl({"idle", "connecting", "connected", "connecting", "connected"}));
        QVERIFY(!alive(first));
        QCOMPARE(log->last().serverName(), QStringLiteral("B"));
        QVERIFY(log->last().connectedAt() > firstAt);
    }

    void coreDiesWhileProxyIsSwitchedOn()
    {
        // The registry tool is slow; the core dies meanwhile.
        tools->setDelay(QStringLiteral("reg"), 0.6);
        cores->setBehaviour(Json::parse(R"({"xray":{"exitAfterMs":400,"exitCode":1}})"));
        QCoro::waitFor(backend->start(profile(QStringLiteral("A"), true)));
        QTRY_COMPARE(log->states(), sl({"idle", "connecting", "error"}));
        QCOMPARE(*log->last().error(), L::tr("Ядро завершилось при запуске"));
        // The proxy ends switched off, after it was switched on.
        QTRY_COMPARE(proxyEnables(tools->calls()), sl({"1", "0"}));
        QVERIFY(!QFile::exists(run(QStringLiteral("proxy.flag"))));
    }

    void pollInFlightAtStopPublishesNothing()
    {
        // Each metrics answer arrives 600 ms late. Stop comes at 150 ms and the test waits well
        // past the answer, which must publish nothing after idle.
        cores->setBehaviour(Json::parse(R"({"xray":{"varsDelayMs":600}})"));
        QCoro::waitFor(backend->start(profile()));
        // The first poll is now waiting for its slow answer.
        QTest::qWait(150);
        QCoro::waitFor(backend->stop());
        QTest::qWait(900);
        QCOMPARE(log->path(), sl({"idle", "connecting", "connected", "stopping", "idle"}));
    }

    void streamReplaysStatusInForce()
    {
        QCoro::waitFor(backend->start(profile(QStringLiteral("Oslo"))));
        StatusLog late;
        StatusLog *l = &late;
        // A late subscriber is sent the status in force.
        backend->states(&late, [l](const VpnStatus &s) { l->all << s; });
        QVERIFY(late.all.isEmpty()); // never inside the call
        // It arrives from the event loop after the call has returned.
        QTRY_VERIFY(!late.all.isEmpty());
        QCOMPARE(late.all.first().state(), QStringLiteral("connected"));
        QCOMPARE(late.all.first().serverName(), QStringLiteral("Oslo"));
    }

    void linesSplitAcrossReads()
    {
        // Output arrives in delayed pieces. Pieces are joined across reads, "\r\n" ends a line
        // like "\n", and stderr lines are kept as well.
        cores->setBehaviour(Json::parse(
            R"({"xray":{"chunks":[["hel",80],["lo wor",80],["ld\r\nsecond ",80],["line\n",0]],"errLines":["on stderr"]}})"));
        QCoro::waitFor(backend->start(profile()));
        QTRY_VERIFY(backend->logs().contains(QStringLiteral("second line")));
        const QStringList lines = backend->logs().split(QLatin1Char('\n'));
        QVERIFY(lines.contains(QStringLiteral("hello world")));
        QVERIFY(lines.contains(QStringLiteral("on stderr")));
        backend->clearLogs();
        QCOMPARE(backend->logs(), QString());
    }

    void mihomoMissing()
    {
        // Without the mihomo file the start fails before any core, Xray included, is launched.
        makeBackend(false);
        VpnProfile p = profile();
        p.mihomo = QStringLiteral(R"({"socks-port":17999})");
        QCoro::waitFor(backend->start(p));
        QTRY_COMPARE(log->last().state(), QStringLiteral("error"));
        QCOMPARE(*log->last().error(), L::tr("Ядро Mihomo не найдено. Переустановите kiv"));
        QVERIFY(cores->calls().isEmpty());
    }

    void mihomoNotReady()
    {
        // Mihomo starts but never listens, so it is ended and Xray is never started.
        cores->setBehaviour(Json::parse(R"({"mihomo":{"noListen":true,"lines":["level=info msg=starting"]}})"));
        VpnProfile p = profile();
        p.mihomo = QStringLiteral(R"({"socks-port":17998})");
        QCoro::waitFor(backend->start(p));
        QTRY_COMPARE(log->states(), sl({"idle", "connecting", "error"}));
        QCOMPARE(*log->last().error(), L::tr("Ядро Mihomo не запустилось"));
        QVERIFY(!alive(lastPid("mihomo")));
        QCOMPARE(lastPid("xray"), qint64(0));
        QVERIFY(!QFile::exists(run(QStringLiteral("mihomo.pid"))));
        // Mihomo's output is kept in the log with a "mihomo: " prefix.
        QVERIFY(backend->logs().split(QLatin1Char('\n')).contains(QStringLiteral("mihomo: level=info msg=starting")));
    }

    void mihomoThenXray()
    {
        cores->setBehaviour(Json::parse(R"({"mihomo":{"lines":["level=info msg=ready"]}})"));
        VpnProfile p = profile();
        p.mihomo = QStringLiteral(R"({"socks-port":17997,"proxies":[]})");
        QCoro::waitFor(backend->start(p));
        QTRY_COMPARE(log->last().state(), QStringLiteral("connected"));
        const QList<Json> calls = cores->calls();
        // Exactly two launches, mihomo first, so Xray starts only after mihomo is ready.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0)["name"].get<std::string>(), std::string("mihomo"));
        const std::string dir = run(QStringLiteral("mihomo")).toStdString();
        QCOMPARE(calls.at(0)["argv"].dump(), Json::array({"-d", dir, "-f", dir + "/config.yaml"}).dump());
        // The mihomo text is written byte for byte, in an owner-only file inside a folder closed
        // to group and others.
        QCOMPARE(readText(run(QStringLiteral("mihomo/config.yaml"))), *p.mihomo);
        QVERIFY(ownerOnlyFile(run(QStringLiteral("mihomo/config.yaml"))));
        QCOMPARE(QFileInfo(run(QStringLiteral("mihomo"))).permissions() & 0x0077, QFileDevice::Permissions());
        const qint64 mihomo = lastPid("mihomo");
        QCOMPARE(readText(run(QStringLiteral("mihomo.pid"))), QString::number(mihomo));
        QCoro::waitFor(backend->stop());
        QVERIFY(!alive(mihomo));
        QVERIFY(!QFile::exists(run(QStringLiteral("mihomo.pid"))));
    }

    void configurationsGoWithTheCores_data()
    {
        QTest::addColumn<bool>("coreExits");
        QTest::newRow("stop") << false;
        QTest::newRow("core exits") << true;
    }
    void configurationsGoWithTheCores()
    {
        QFETCH(bool, coreExits);
        Json fake = Json::parse(R"({"mihomo":{"lines":["level=info msg=ready"]}})");
        // In the second row the core exits by itself at 800 ms, instead of the test calling stop.
        if (coreExits)
            fake["xray"] = Json::parse(R"({"exitAfterMs":800,"exitCode":3})");
        cores->setBehaviour(fake);
        VpnProfile p = profile();
        p.mihomo = QStringLiteral(R"({"socks-port":17998,"proxies":[]})");
        QCoro::waitFor(backend->start(p));
        QTRY_COMPARE(log->last().state(), QStringLiteral("connected"));
        QVERIFY(QFile::exists(run(QStringLiteral("config.json"))));
        QVERIFY(QFile::exists(run(QStringLiteral("mihomo/config.yaml"))));
        if (coreExits)
            QTRY_VERIFY_WITH_TIMEOUT(log->has(vpn_state::error), 5000);
        else
            QCoro::waitFor(backend->stop());
        // Either way, both configuration files, which may hold credentials, are deleted.
        QVERIFY(!QFile::exists(run(QStringLiteral("config.json"))));
        QVERIFY(!QFile::exists(run(QStringLiteral("mihomo/config.yaml"))));
    }

    void tunNeedsAdministrator()
    {
        // A nonzero exit from "net session" is taken to mean the app is not running as
        // administrator.
        tools->setExitCode(QStringLiteral("net"), 2);
        VpnProfile p = profile();
        p.mode = QStringLiteral("tun");
        p.systemProxy = true;
        QCoro::waitFor(backend->start(p));
        QTRY_VERIFY(log->last().error());
        QCOMPARE(*log->last().error(), L::tr("Для режима VPN запустите kiv от имени администратора"));
        const QList<ToolCall> expected{{QStringLiteral("net"), {QStringLiteral("session")}}};
        // That check is the only call made: no proxy change despite systemProxy, and no core is
        // started.
        QCOMPARE(tools->calls(), expected);
        QVERIFY(cores->calls().isEmpty());
    }

    void tunAsAdministratorLeavesSystemProxyAlone()
    {
        VpnProfile p = profile();
        p.mode = QStringLiteral("tun");
        p.systemProxy = true;
        QCoro::waitFor(backend->start(p));
        QTRY_COMPARE(log->last().state(), QStringLiteral("connected"));
        const QList<ToolCall> expected{{QStringLiteral("net"), {QStringLiteral("session")}}};
        // In tun mode the system proxy is left alone even though systemProxy is set.
        QCOMPARE(tools->calls(), expected);
    }

    void earlierFailingLineWins()
    {
        // A failing line of an earlier connection, still among the newest 20.
        cores->setBehaviour(Json::parse(R"({"xray":{"lines":["app: failed to read geosite.dat"]}})"));
        QCoro::waitFor(backend->start(profile()));
        QCoro::waitFor(backend->stop());
        // Exit code 1 also fails the administrator check, so this start ends in an error without a
        // core of its own.
        tools->setExitCode(QStringLiteral("net"), 1);
        VpnProfile p = profile();
        p.mode = QStringLiteral("tun");
        QCoro::waitFor(backend->start(p));
        QTRY_VERIFY(log->last().error());
        QCOMPARE(*log->last().error(), QStringLiteral("app: failed to read geosite.dat"));
    }

    void unusableStarts_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("executable");
        QTest::newRow("config not an object") << QStringLiteral("[1,2]") << true;
        QTest::newRow("config not JSON") << QStringLiteral("{\"log\":") << true;
        QTest::newRow("core cannot start") << profile().config << false;
    }
    void unusableStarts()
    {
        QFETCH(QString, config);
        QFETCH(bool, executable);
        if (!executable)
            QFile::setPermissions(cores->xrayPath(), QFile::ReadOwner | QFile::WriteOwner);
        VpnProfile p = profile();
        p.config = config;
        QCoro::waitFor(backend->start(p));
        // The states seen so far must be a prefix of idle, connecting, error, because the error
        // may not have been published yet.
        QCOMPARE(log->states(), sl({"idle", "connecting", "error"}).mid(0, log->states().size()));
        QTRY_COMPARE(log->last().state(), QStringLiteral("error"));
        QVERIFY(!log->last().error()->isEmpty());
        // The fake records only launches that run, so an empty list means no core process started.
        QVERIFY(cores->calls().isEmpty());
        QVERIFY(!QFile::exists(run(QStringLiteral("core.pid"))));
    }

    void coreVersion_data()
    {
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("xray") << QStringLiteral("Xray 1.8.24 (Xray, Penetrates Everything.) 1d1d (go1.22 linux/amd64)")
                              << QStringLiteral("Xray-core v1.8.24");
        // Without the word "Xray" no version number follows the "v".
        QTest::newRow("no xray word") << QStringLiteral("V2Ray 4.34.0 (user)") << QStringLiteral("Xray-core v");
    }
    void coreVersion()
    {
        QFETCH(QString, printed);
        QFETCH(QString, expected);
        Json fake = Json::object();
        fake["version"] = printed.toStdString();
        cores->setBehaviour(fake);
        QCOMPARE(QCoro::waitFor(backend->coreVersion()), expected);
    }

    void coreVersionWithoutCore()
    {
        QFile::remove(cores->xrayPath());
        // With no core file the version is an empty string, not an error.
        QCOMPARE(QCoro::waitFor(backend->coreVersion()), QString());
    }

    void prepareLooksInCoreFolder()
    {
        QVERIFY(QCoro::waitFor(backend->prepare()));
        QFile::remove(cores->xrayPath());
        // Once the core file is gone, prepare() throws, and the message names where it looked.
        QCOMPARE(QCoro::waitFor(prepareFailure(backend.get())), L::tr("Не найдено ядро Xray рядом с программой"));
    }

    void measureWithoutOpenPort()
    {
        // The fake opens no inbound: after 20 attempts the fetch fails.
        const QString config = QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"freedom"}]})");
        QCOMPARE(QCoro::waitFor(backend->measure(config, QStringLiteral("http://127.0.0.1:9/"))), qint64(-1));
        // The temporary ping files are removed even when the measurement fails.
        QVERIFY(QDir(backend->runDir()).entryList({QStringLiteral("ping-*")}).isEmpty());
    }

    void measureStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("answers");
        // Any HTTP answer below the 5xx range counts as answered, 404 included; 503 does not.
        QTest::newRow("204") << 204 << true;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("503") << 503 << false;
    }
    void measureStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, answers);
        Json fake = Json::object();
        fake["xray"]["inboundStatus"] = status;
        cores->setBehaviour(fake);
        const QString config = QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"freedom"}]})");
        const qint64 delay =
            QCoro::waitFor(backend->measure(config, QStringLiteral("http://127.0.0.1:9/generate_204")));
        QCOMPARE(delay >= 0, answers);
        QVERIFY(delay < 10'000);

        const Json call = cores->calls().value(0);
        QCOMPARE(call["argv"][0].get<std::string>(), std::string("run"));
        const int port = call["config"]["inbounds"][0]["port"].get<int>();
        // The probe's file name comes from its inbound port, e.g. port 4242 gives ping-4242.json.
        const std::string file = run(QStringLiteral("ping-%1.json").arg(port)).toStdString();
        QCOMPARE(call["argv"].dump(), Json::array({"run", "-c", file}).dump());
        // The probe config keeps the given outbounds first, then adds an HTTP inbound tagged
        // "ping" on its port and a rule routing it to the outbound tagged "proxy".
        QCOMPARE(
            call["config"].dump(),
            R"({"outbounds":[{"tag":"proxy","protocol":"freedom"}],"inbounds":[{"tag":"ping","listen":"127.0.0.1","port":)" +
                std::to_string(port) +
                R"(,"protocol":"http","settings":{}}],"routing":{"rules":[{"type":"field","inboundTag":["ping"],"outboundTag":"proxy"}]}})");
        QCOMPARE(call["asset"].get<std::string>(), cores->path().toStdString());
        QTRY_VERIFY(!alive(call["pid"].get<qint64>()));
        QVERIFY(QDir(backend->runDir()).entryList({QStringLiteral("ping-*")}).isEmpty());
    }

    // Probe cores start one per turn of the loop; measurements asked for
    // together still each get their own core and all end, and ones still
    // waiting for their start when the engine goes end without it.
    void measurementsSideBySide_data()
    {
        QTest::addColumn<bool>("engineGoes");
        QTest::newRow("all measured") << false;
        QTest::newRow("engine gone while they wait") << true;
    }
    void measurementsSideBySide()
    {
        QFETCH(bool, engineGoes);
        Json fake = Json::object();
        fake["xray"]["inboundStatus"] = 204;
        cores->setBehaviour(fake);
        const QString config = QStringLiteral(R"({"outbounds":[{"tag":"proxy","protocol":"freedom"}]})");
        std::vector<QCoro::Task<qint64>> measuring;
        for (int i = 0; i < 4; ++i)
            measuring.push_back(backend->measure(config, QStringLiteral("http://127.0.0.1:9/generate_204")));
        if (engineGoes) {
            backend.reset();
            for (auto &m : measuring)
                QCOMPARE(QCoro::waitFor(std::move(m)), qint64(-1));
            // Destroyed straight away, at most one probe got its turn to launch, and every
            // measurement still ends with -1.
            QVERIFY(cores->calls().size() <= 1);
            return;
        }
        QSet<int> ports;
        for (auto &m : measuring) {
            const qint64 delay = QCoro::waitFor(std::move(m));
            QVERIFY(delay >= 0 && delay < 10'000);
        }
        for (const Json &call : cores->calls())
            ports.insert(call["config"]["inbounds"][0]["port"].get<int>());
        // Four distinct ports show that each measurement got its own core.
        QCOMPARE(ports.size(), 4);
        QTRY_VERIFY(QDir(backend->runDir()).entryList({QStringLiteral("ping-*")}).isEmpty());
    }

    void measureBadConfig()
    {
        QCOMPARE(QCoro::waitFor(backend->measure(QStringLiteral("nope"), QStringLiteral("http://127.0.0.1:9/"))),
                 qint64(-1));
        // A config that does not parse fails before any core is launched.
        QVERIFY(cores->calls().isEmpty());
    }

    void stopEndsRunningProbes()
    {
        auto measuring = backend->measure(QStringLiteral(R"({"outbounds":[]})"), QStringLiteral("http://127.0.0.1:9/"));
        QTRY_VERIFY(lastPid("xray") > 0);
        const qint64 pid = lastPid("xray");
        QCoro::waitFor(backend->stop());
        QTRY_VERIFY(!alive(pid));
        // Stop also ends probes that are running, and their measurement gives -1.
        QCOMPARE(QCoro::waitFor(measuring), qint64(-1));
    }

    void deviceInformation_data()
    {
        QTest::addColumn<QByteArray>("regOutput");
        QTest::addColumn<QString>("machineId");
        QTest::newRow("machine guid")
            << QByteArray("\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    "
                          "5f1c2e9a-7b3d-4c8e-9a1f-0e2d3c4b5a69\r\n")
            << QStringLiteral("5f1c2e9a-7b3d-4c8e-9a1f-0e2d3c4b5a69");
        // When reg prints nothing, the id falls back to the host name.
        QTest::newRow("nothing printed") << QByteArray() << QSysInfo::machineHostName();
    }
    void deviceInformation()
    {
        QFETCH(QByteArray, regOutput);
        QFETCH(QString, machineId);
        tools->setOutput(QStringLiteral("reg"), regOutput);
        const DeviceInfo info = QCoro::waitFor(backend->device());
        // The hwid is derived from the machine id and is always 32 characters long.
        QCOMPARE(info.hwid, hardwareId(machineId));
        QCOMPARE(info.hwid.size(), 32);
        QCOMPARE(info.os, QStringLiteral("Windows"));
        QCOMPARE(info.model, QSysInfo::machineHostName());
        QCOMPARE(info.version, QStringLiteral("2.8.5"));
        QVERIFY(!info.osVersion.isEmpty() && !info.osVersion.contains(QLatin1Char(' ')));
        QStringList keys;
        for (const auto &[k, v] : info.entries())
            keys << k;
        // entries() lists its keys in this fixed order.
        QCOMPARE(keys, sl({"hwid", "os", "osVersion", "model", "version"}));
    }

    void crashCleanup()
    {
        // Our core (a copy of "sleep" as the core file), an unrelated program
        // under a recorded id, a probe of ours and the proxy flag.
        QFile::remove(cores->xrayPath());
        // A copy of sleep placed at the core path makes processRunsExecutable match by the core
        // file. The "stranger" runs /bin/sleep from its own path, so its pid recorded as mihomo's
        // is not ended.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), cores->xrayPath()));
        qint64 ours = 0, probe = 0, stranger = 0;
        QVERIFY(QProcess::startDetached(cores->xrayPath(), {QStringLiteral("60")}, QString(), &ours));
        QVERIFY(QProcess::startDetached(cores->xrayPath(), {QStringLiteral("61")}, QString(), &probe));
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("62")}, QString(), &stranger));
        QDir().mkpath(backend->runDir());
        auto put = [this](const QString &name, const QByteArray &text) {
            QFile f(run(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        put(QStringLiteral("core.pid"), QByteArray::number(ours) + "\n");
        put(QStringLiteral("mihomo.pid"), QByteArray::number(stranger));
        put(QStringLiteral("ping-4242.pid"), QByteArray::number(probe));
        put(QStringLiteral("ping-4242.json"), "{}");
        // A pid file that is not a number is skipped, but still deleted.
        put(QStringLiteral("ping-4343.pid"), "not a number");
        put(QStringLiteral("proxy.flag"), "1");
        put(QStringLiteral("config.json"), "{}");
        QDir().mkpath(run(QStringLiteral("mihomo")));
        put(QStringLiteral("mihomo/config.yaml"), "proxies: []");
        // Waits until the started process reports the core file as its executable, so the cleanup
        // can recognise it.
        QTRY_VERIFY(platform::processRunsExecutable(ours, cores->xrayPath()));

        QCoro::waitFor(backend->device());
        QTRY_VERIFY(!alive(ours));
        QTRY_VERIFY(!alive(probe));
        QVERIFY(alive(stranger));
        ::kill(static_cast<pid_t>(stranger), SIGKILL);
        // Every file in the run folder is removed, configurations and ping files included. The
        // proxy is switched off with reg and the PowerShell refresh.
        QCOMPARE(QDir(backend->runDir()).entryList(QDir::Files), QStringList{});
        QVERIFY(!QFile::exists(run(QStringLiteral("mihomo/config.yaml"))));
        QCOMPARE(proxyEnables(tools->calls()), QStringList{QStringLiteral("0")});
        const QList<ToolCall> calls = tools->calls();
        QVERIFY(std::any_of(calls.begin(), calls.end(),
                            [](const ToolCall &c) { return c.program == QLatin1String("powershell"); }));
    }

    // A run folder that is a link, or someone else's: nothing in it or behind
    // it is ended, deleted or changed, and no core starts there.
    void runFolderNotOurs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a folder") << QStringLiteral("link");
        QTest::newRow("someone else's folder") << QStringLiteral("foreign");
    }
    void runFolderNotOurs()
    {
        QFETCH(QString, kind);
        // Changing a folder's owner needs root.
        if (kind == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        const QString runPath = backend->runDir();
        QVERIFY(QDir().mkpath(QFileInfo(runPath).path()));
        const QString target = kind == QLatin1String("link") ? home->filePath(QStringLiteral("elsewhere")) : runPath;
        QVERIFY(QDir().mkpath(target));
        const QStringList names{QStringLiteral("config.json"), QStringLiteral("core.pid"),
                                QStringLiteral("ping-4242.json"), QStringLiteral("ping-4242.pid"),
                                QStringLiteral("proxy.flag")};
        for (const QString &name : names) {
            QFile f(target + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("1");
        }
        // In QFileDevice, 0x7755 gives owner and user full rights and group and others read and
        // execute, so the check below can see whether the engine tightened them.
        QVERIFY(QFile::setPermissions(target, QFileDevice::Permissions(0x7755)));
        const auto others = [&target] { return QFile::permissions(target) & 0x0077; };
        // The run path becomes a link to a folder elsewhere, or a real folder owned by another
        // user id.
        if (kind == QLatin1String("link"))
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(runPath).constData()), 0);
        else
            QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);

        // The crash cleanup runs first and must leave the files, the pids and the proxy flag
        // untouched.
        QCoro::waitFor(backend->device());
        QCoro::waitFor(backend->start(profile(QStringLiteral("A"), true)));
        QTRY_COMPARE(log->states(), sl({"idle", "connecting", "error"}));
        QCOMPARE(*log->last().error(), L::tr("Рабочая папка kiv — ссылка или чужая папка. Удалите её и повторите"));
        QVERIFY(cores->calls().isEmpty());
        // The names are already in sorted order, which is the order entryList returns.
        QCOMPARE(QDir(target).entryList(QDir::Files), names);
        QCOMPARE(others(), QFileDevice::Permissions(0x0055));
        // No proxy change is made, even though a proxy.flag file exists.
        QCOMPARE(proxyEnables(tools->calls()), QStringList());
        if (kind == QLatin1String("foreign"))
            QCOMPARE(::chown(QFile::encodeName(target).constData(), ::geteuid(), ::getegid()), 0);
    }

    void linkHandOff()
    {
        QStringList got;
        backend->onLink([&got](QString link) { got << link; });
        const QString file = home->filePath(QStringLiteral("kiv-link.txt"));
        auto put = [&file](const QByteArray &text) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        put("  kiv://connect \r\n");
        // The link is trimmed of spaces and line endings, and the file is deleted once it is read.
        QTRY_COMPARE(got, QStringList{QStringLiteral("kiv://connect")});
        QVERIFY(!QFile::exists(file));
        put(" \n\t ");
        // A file holding only whitespace is deleted without calling back.
        QTRY_VERIFY(!QFile::exists(file));
        QTest::qWait(250);
        QCOMPARE(got.size(), 1);
        // Non-ASCII text in the link is kept as written.
        put("vless://id@host:443#Сервер");
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got.last(), QStringLiteral("vless://id@host:443#Сервер"));
    }

    void linkLoopEndsWithTheEngine()
    {
        auto clock = std::make_shared<kiv::test::FakeClock>();
        backend.reset();
        makeBackend(true, clock);
        QStringList got;
        backend->onLink([&got](QString link) { got << link; });
        for (const char *link : {"kiv://connect", "kiv://disconnect"}) {
            QFile f(home->filePath(QStringLiteral("kiv-link.txt")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(link);
            f.close();
            // Each advance of the fake clock wakes the loop for one turn of reading the file.
            clock->advance(2000);
        }
        QCOMPARE(got, sl({"kiv://connect", "kiv://disconnect"}));
        // The loop is left sleeping once on the clock.
        QCOMPARE(clock->waiting(), 1);
        // Nothing of the loop is left waiting once the engine is gone.
        backend.reset();
        // Destroying the engine cancels the loop's pending sleep, so a later advance delivers
        // nothing.
        QCOMPARE(clock->waiting(), 0);
        clock->advance(2000);
        QCOMPARE(got.size(), 2);
    }

    void linkHandOffTakesOnlyRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("link to a fifo") << QStringLiteral("link to fifo");
        QTest::newRow("link to a file") << QStringLiteral("link to file");
        QTest::newRow("dangling link") << QStringLiteral("dangling link");
    }
    void linkHandOffTakesOnlyRegularFiles()
    {
        QFETCH(QString, kind);
        const QString file = home->filePath(QStringLiteral("kiv-link.txt"));
        const QByteArray path = QFile::encodeName(file);
        const QString other = home->filePath(QStringLiteral("elsewhere"));
        const QByteArray otherPath = QFile::encodeName(other);
        if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading blocks until a writer appears, so the hand-off must not
            // open one.
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == QLatin1String("link to fifo")) {
            QCOMPARE(::mkfifo(otherPath.constData(), 0600), 0);
            QCOMPARE(::symlink(otherPath.constData(), path.constData()), 0);
        } else if (kind == QLatin1String("link to file")) {
            QFile target(other);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write("kiv://connect");
            target.close();
            QCOMPARE(::symlink(otherPath.constData(), path.constData()), 0);
        } else {
            QCOMPARE(::symlink(otherPath.constData(), path.constData()), 0);
        }

        // The loop keeps turning while the hand-off looks at the path.
        int ticks = 0;
        // The timer ticks only while the event loop turns, so more ticks show the hand-off did not
        // block on the path.
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, this, [&ticks] { ++ticks; });
        watchdog.start(5);
        QStringList got;
        backend->onLink([&got](QString link) { got << link; });
        struct stat st = {};
        // lstat looks at the link itself rather than its target.
        const auto present = [&] { return ::lstat(path.constData(), &st) == 0; };
        // Every kind is removed from the path without being read, and nothing is delivered.
        QTRY_VERIFY(!present());
        const int seen = ticks;
        QTRY_VERIFY(ticks > seen + 3);
        QVERIFY(got.isEmpty());
        if (kind == QLatin1String("link to file"))
            QVERIFY(QFile::exists(other));

        // A real hand-off afterwards still arrives.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kiv://disconnect");
        f.close();
        QTRY_COMPARE(got, QStringList{QStringLiteral("kiv://disconnect")});
    }

    void takeLinkOnce()
    {
        setPendingLink(QStringLiteral("kiv://toggle"));
        // The pending link is returned once, and after that takeLink() is empty.
        QCOMPARE(backend->takeLink(), std::optional<QString>(QStringLiteral("kiv://toggle")));
        QCOMPARE(backend->takeLink(), std::optional<QString>());
    }

    void autoBoot()
    {
        QCoro::waitFor(backend->setAutoBoot(true));
        QCoro::waitFor(backend->setAutoBoot(false));
        const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        // Enabling writes the quoted executable path with native backslashes under the value
        // "kiv"; disabling deletes that value.
        const QList<ToolCall> expected{
            {QStringLiteral("reg"),
             {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("kiv"), QStringLiteral("/t"),
              QStringLiteral("REG_SZ"), QStringLiteral("/d"), QStringLiteral("\"C:\\Program Files\\kiv\\kiv.exe\""),
              QStringLiteral("/f")}},
            {QStringLiteral("reg"),
             {QStringLiteral("delete"), key, QStringLiteral("/v"), QStringLiteral("kiv"), QStringLiteral("/f")}},
        };
        QCOMPARE(tools->calls(), expected);
    }
};

QTEST_GUILESS_MAIN(TestDesktopBackend)
#include "tst_desktop_backend.moc"
