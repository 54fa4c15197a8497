/*
 * Tests the platform helpers that work through external programs such as reg, powershell, net, cmd
 * and gsettings. RecordingTools supplies stub programs under the given names and records each
 * call; processToolRunner runs them, and QCoro::waitFor drives each coroutine to completion. Most
 * tests compare the recorded ToolCall list, program and arguments in order, with an exact expected
 * list. Per-tool exit codes and output push the helpers down their failure and parsing paths. The
 * rest check pure functions such as script text, desktop entry quoting and capability parsing,
 * plus file-based helpers in temporary folders.
 */
#include "platform/admin_check.h"
#include "platform/auto_start.h"
#include "platform/desktop_notifications.h"
#include "platform/desktop_platform.h"
#include "platform/installer_launch.h"
#include "platform/machine_id.h"
#include "platform/system_proxy.h"

#include "recording_tools.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using namespace kiv::platform;
using kiv::test::RecordingTools;
using kiv::test::ToolCall;

namespace {

// Registry keys in the short HKCU form; the toast registration test expects the long
// HKEY_CURRENT_USER form instead.
const QString kInet = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString kRun = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Builds an expected call; the program name is read as Latin-1.
ToolCall call(const char *program, QStringList args)
{
    return ToolCall{QString::fromLatin1(program), std::move(args)};
}

// Turns string literals into a QStringList as UTF-8, so long expected argument lists stay
// readable.
QStringList sl(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    return out;
}

// Returns an empty string when the file is missing or unreadable, so a comparison against expected
// content fails instead of erroring.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestPlatformTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowsProxyOnAndOff()
    {
        RecordingTools tools({QStringLiteral("reg"), QStringLiteral("powershell")});
        auto proxy = windowsSystemProxy(processToolRunner());
        QCoro::waitFor(proxy->enable(10809));
        const QList<ToolCall> on{
            call("reg", QStringList{QStringLiteral("add"), kInet} +
                            sl({"/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"})),
            call("reg", QStringList{QStringLiteral("add"), kInet} +
                            sl({"/v", "ProxyServer", "/t", "REG_SZ", "/d", "127.0.0.1:10809", "/f"})),
            call("powershell",
                 QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), wininetRefreshScript()}),
        };
        QCOMPARE(tools.calls(), on);

        // Cleared so the second list holds only the disable calls. Disabling writes ProxyEnable 0,
        // leaves ProxyServer as it was, and reruns the same refresh command.
        tools.clear();
        QCoro::waitFor(proxy->disable());
        const QList<ToolCall> off{
            call("reg", QStringList{QStringLiteral("add"), kInet} +
                            sl({"/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"})),
            on.last(),
        };
        QCOMPARE(tools.calls(), off);
    }

    void wininetScriptNotifiesBothOptions()
    {
        const QString script = wininetRefreshScript();
        // The script goes to powershell as one -Command argument, so it must stay on a single
        // line.
        QVERIFY(!script.contains(QLatin1Char('\n')));
        QVERIFY(script.contains(QStringLiteral("Add-Type -MemberDefinition")));
        QVERIFY(script.contains(QStringLiteral("\"wininet.dll\"")));
        QVERIFY(script.contains(QStringLiteral("InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0)")));
        QVERIFY(script.contains(QStringLiteral("InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0)")));
        // Both InternetSetOption calls must be present, with the 39 call placed before the 37 call
        // in the text.
        QVERIFY(script.indexOf(QStringLiteral(" 39,")) < script.indexOf(QStringLiteral(" 37,")));
    }

    void failingToolsAreSilent()
    {
        // reg fails on every call and powershell has no stub. enable must still finish, and both
        // reg writes are recorded, so the first failure does not stop the second write.
        RecordingTools tools({QStringLiteral("reg")}); // no powershell at all
        tools.setExitCode(QStringLiteral("reg"), 1);
        auto proxy = windowsSystemProxy(processToolRunner());
        QCoro::waitFor(proxy->enable(1080));
        QCOMPARE(tools.calls().size(), 2);
    }

    void toastRegistration_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("ok");
        // reg exit code 0 makes registration return true; exit code 1 makes it false.
        QTest::newRow("written") << 0 << true;
        QTest::newRow("reg fails") << 1 << false;
    }

    void toastRegistration()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, ok);
        RecordingTools tools({QStringLiteral("reg")});
        tools.setExitCode(QStringLiteral("reg"), exitCode);
        const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\AppUserModelId\\App.Kiv.Client");
        const QString icon = QStringLiteral("C:\\Program Files\\kiv\\kiv.ico");
        QCOMPARE(
            QCoro::waitFor(registerToastApp(processToolRunner(), QStringView(kAppUserModelId).toString(),
                                            QStringLiteral("kiv"), icon, QStringView(kToastActivatorGuid).toString())),
            ok);
        // Both rows expect all three writes, so a failing reg does not cut the sequence short;
        // only the returned bool differs.
        const QList<ToolCall> expected{
            call("reg", QStringList{QStringLiteral("add"), key} +
                            sl({"/v", "DisplayName", "/t", "REG_SZ", "/d", "kiv", "/f"})),
            call("reg", QStringList{QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("IconUri"),
                                    QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), icon,
                                    QStringLiteral("/f")}),
            call("reg", QStringList{QStringLiteral("add"), key} + sl({"/v", "CustomActivator", "/t", "REG_SZ", "/d",
                                                                      "{6E3C1F52-8A4D-4B7E-9C21-5D0F7A9B3E64}", "/f"})),
        };
        QCOMPARE(tools.calls(), expected);
    }

    void windowsAutoStart()
    {
        RecordingTools tools({QStringLiteral("reg")});
        auto autoStart = platform::windowsAutoStart(processToolRunner());
        // Enabling turns the forward slashes into backslashes and wraps the path in double quotes
        // as the Run value named kiv; disabling deletes that value.
        QCoro::waitFor(autoStart->setEnabled(true, QStringLiteral("C:/Program Files/kiv/kiv.exe")));
        QCoro::waitFor(autoStart->setEnabled(false, QStringLiteral("C:/Program Files/kiv/kiv.exe")));
        const QList<ToolCall> expected{
            call("reg", QStringList{QStringLiteral("add"), kRun} +
                            sl({"/v", "kiv", "/t", "REG_SZ", "/d", "\"C:\\Program Files\\kiv\\kiv.exe\"", "/f"})),
            call("reg", QStringList{QStringLiteral("delete"), kRun} + sl({"/v", "kiv", "/f"})),
        };
        QCOMPARE(tools.calls(), expected);
    }

    void windowsMachineId_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("expected");
        // The id is taken from the MachineGuid line only when its type is REG_SZ; empty output or
        // another type gives an empty string.
        QTest::newRow("value") << QByteArray(
                                      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                                      "    MachineGuid    REG_SZ    1b2c3d4e-0000-4abc-9def-123456789abc\r\n\r\n")
                               << QStringLiteral("1b2c3d4e-0000-4abc-9def-123456789abc");
        QTest::newRow("nothing printed") << QByteArray() << QString();
        QTest::newRow("other value") << QByteArray("    MachineGuid    REG_DWORD    0x1\r\n") << QString();
    }
    void windowsMachineId()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, expected);
        RecordingTools tools({QStringLiteral("reg")});
        tools.setOutput(QStringLiteral("reg"), output);
        auto id = platform::windowsMachineId(processToolRunner());
        QCOMPARE(QCoro::waitFor(id->read()), expected);
        // Exactly one reg query is made, whatever the output.
        const QList<ToolCall> expectedCalls{
            call("reg", sl({"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"}))};
        QCOMPARE(tools.calls(), expectedCalls);
    }

    void windowsAdmin_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("admin");
        // net session exiting with 0 means admin; the nonzero code 2 means not admin.
        QTest::newRow("elevated") << 0 << true;
        QTest::newRow("access denied") << 2 << false;
    }
    void windowsAdmin()
    {
        QFETCH(int, code);
        QFETCH(bool, admin);
        RecordingTools tools({QStringLiteral("net")});
        tools.setExitCode(QStringLiteral("net"), code);
        QCOMPARE(QCoro::waitFor(windowsAdminCheck(processToolRunner())->isAdmin()), admin);
        const QList<ToolCall> expected{call("net", sl({"session"}))};
        QCOMPARE(tools.calls(), expected);
    }

    void missingToolIsNotAdminAndNotRunFromWorkingFolder()
    {
        // A "net" in the working folder but not on PATH must not be run.
        QTemporaryDir cwd;
        // The test changes the working folder and PATH; both are restored before the check, so a
        // failure does not leak them into later tests.
        const QString old = QDir::currentPath();
        QFile fake(cwd.filePath(QStringLiteral("net")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\nexit 0\n");
        fake.close();
        // The stub exits 0, so if it were run isAdmin would report true and the final check would
        // fail.
        fake.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        RecordingTools tools({QStringLiteral("reg")});
        const QByteArray path = qgetenv("PATH");
        // PATH now holds only the stub folder, which has reg but no net.
        qputenv("PATH", QFile::encodeName(tools.dir()));
        QDir::setCurrent(cwd.path());
        const bool admin = QCoro::waitFor(windowsAdminCheck(processToolRunner())->isAdmin());
        QDir::setCurrent(old);
        qputenv("PATH", path);
        QVERIFY(!admin);
    }

    void installerThroughCmd()
    {
        RecordingTools tools({QStringLiteral("cmd")});
        auto runner = processToolRunner();
        const QString file = QStringLiteral("C:/Users/A B/AppData/Local/Temp/updates/kiv-2.9.0&x-setup.exe");
        // The path has a space and an ampersand. startInstaller returns at once, so QTRY waits for
        // the call to be recorded.
        QVERIFY(startInstaller(*runner, file, true));
        QTRY_COMPARE(tools.calls().size(), 1);
        // Slashes become backslashes, and an empty argument comes before the path so start does
        // not take the quoted path as the window title; with the third argument true, /SILENT and
        // /NORESTART follow.
        const QList<ToolCall> expected{call(
            "cmd", QStringList{QStringLiteral("/c"), QStringLiteral("start"), QString(),
                               QStringLiteral("C:\\Users\\A B\\AppData\\Local\\Temp\\updates\\kiv-2.9.0&x-setup.exe"),
                               QStringLiteral("/SILENT"), QStringLiteral("/NORESTART")})};
        QCOMPARE(tools.calls(), expected);
        // The equivalent raw command line quotes the title and the path, keeping the ampersand
        // inside quotes.
        QCOMPARE(
            cmdStartCommandLine(file),
            QStringLiteral("/c start \"\" \"C:\\Users\\A B\\AppData\\Local\\Temp\\updates\\kiv-2.9.0&x-setup.exe\" "
                           "/SILENT /NORESTART"));
    }

    void installerPathThatCmdWouldExpand_data()
    {
        QTest::addColumn<QString>("path");
        // Paths with a percent sign, a double quote or a line break are refused: startInstaller
        // returns false and cmd is never called.
        QTest::newRow("percent") << QStringLiteral("C:/t/kiv-%PATH%-setup.exe");
        QTest::newRow("quote") << QStringLiteral("C:/t/kiv-\"&calc-setup.exe");
        QTest::newRow("line break") << QStringLiteral("C:/t/kiv-\n-setup.exe");
    }
    void installerPathThatCmdWouldExpand()
    {
        QFETCH(QString, path);
        RecordingTools tools({QStringLiteral("cmd")});
        QVERIFY(!startInstaller(*processToolRunner(), path, true));
        // Waits 50 ms so a call that started asynchronously would have been recorded before the
        // list is checked.
        QTest::qWait(50);
        QVERIFY(tools.calls().isEmpty());
    }

    void gnomeProxy()
    {
        RecordingTools tools({QStringLiteral("gsettings")});
        // The stub answers "true\n" to the writable query. Each enable and disable asks first;
        // enable then sets a quoted host and the port for both http and https and sets mode to
        // manual last, while disable only sets mode to none.
        tools.setOutput(QStringLiteral("gsettings"), "true\n");
        auto proxy = gnomeSystemProxy(processToolRunner());
        QCoro::waitFor(proxy->enable(10809));
        QCoro::waitFor(proxy->disable());
        const ToolCall writable = call("gsettings", sl({"writable", "org.gnome.system.proxy", "mode"}));
        const QList<ToolCall> expected{
            writable,
            call("gsettings", sl({"set", "org.gnome.system.proxy.http", "host", "'127.0.0.1'"})),
            call("gsettings", sl({"set", "org.gnome.system.proxy.http", "port", "10809"})),
            call("gsettings", sl({"set", "org.gnome.system.proxy.https", "host", "'127.0.0.1'"})),
            call("gsettings", sl({"set", "org.gnome.system.proxy.https", "port", "10809"})),
            call("gsettings", sl({"set", "org.gnome.system.proxy", "mode", "'manual'"})),
            writable,
            call("gsettings", sl({"set", "org.gnome.system.proxy", "mode", "'none'"})),
        };
        QCOMPARE(tools.calls(), expected);
    }

    void gnomeProxyWithoutSchemaDoesNothing()
    {
        RecordingTools tools({QStringLiteral("gsettings")});
        // The writable query exits 1, so enable stops after that single call.
        tools.setExitCode(QStringLiteral("gsettings"), 1);
        QCoro::waitFor(gnomeSystemProxy(processToolRunner())->enable(10809));
        QCOMPARE(tools.calls().size(), 1);
    }

    void xdgAutoStartFile()
    {
        QTemporaryDir config;
        // The helper writes autostart/kiv.desktop under the given config folder, with the Exec
        // path in double quotes.
        auto autoStart = xdgAutoStart(config.path());
        const QString file = config.filePath(QStringLiteral("autostart/kiv.desktop"));
        QCoro::waitFor(autoStart->setEnabled(true, QStringLiteral("/opt/kiv apps/kiv")));
        QCOMPARE(readAll(file),
                 QStringLiteral("[Desktop Entry]\nType=Application\nName=kiv\nExec=\"/opt/kiv apps/kiv\"\n"
                                "Terminal=false\nX-GNOME-Autostart-enabled=true\n"));
        QCoro::waitFor(autoStart->setEnabled(false, QStringLiteral("/opt/kiv apps/kiv")));
        // Disabling removes the file.
        QVERIFY(!QFile::exists(file));
        // Switching off twice is fine.
        QCoro::waitFor(autoStart->setEnabled(false, QStringLiteral("/opt/kiv apps/kiv")));
        // A path that would add lines to the entry is not written.
        QCoro::waitFor(autoStart->setEnabled(true, QStringLiteral("/tmp/x\nExec=/bin/evil")));
        QVERIFY(!QFile::exists(file));
    }

    void desktopEntryExecQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/kiv") << QStringLiteral("\"/usr/bin/kiv\"");
        // A double quote, a dollar sign or a backslash first gets a backslash in front, and then
        // every backslash is doubled. So $ ends up as two backslashes and $, a lone backslash as
        // four, and % is doubled to %%.
        QTest::newRow("dollar and quote") << QStringLiteral("/a$b\"c") << QStringLiteral("\"/a\\\\$b\\\\\"c\"");
        QTest::newRow("backslash") << QStringLiteral("/a\\b") << QStringLiteral("\"/a\\\\\\\\b\"");
        QTest::newRow("percent") << QStringLiteral("/a%f") << QStringLiteral("\"/a%%f\"");
    }
    void desktopEntryExecQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(desktopEntryExec(path), exec);
    }

    void linuxMachineIdFiles()
    {
        QTemporaryDir dir;
        // Paths are tried in order. The missing and empty files are skipped, and the good file's
        // id is returned without its newline; a list holding only the empty file gives an empty
        // string.
        const QString empty = dir.filePath(QStringLiteral("empty"));
        const QString good = dir.filePath(QStringLiteral("good"));
        QFile(empty).open(QIODevice::WriteOnly);
        QFile g(good);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("0123456789abcdef0123456789abcdef\n");
        g.close();
        QCOMPARE(QCoro::waitFor(linuxMachineId({dir.filePath(QStringLiteral("missing")), empty, good})->read()),
                 QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(QCoro::waitFor(linuxMachineId({empty})->read()), QString());
    }

    void netAdminCapability_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("granted");
        // The CapEff hex mask decides the result: the full set and the net admin bit grant it; the
        // net raw bit alone, zero, non-hex text and a missing CapEff line do not.
        QTest::newRow("full set") << QByteArray("Name:\tx\nCapEff:\t000001ffffffffff\n") << true;
        QTest::newRow("net admin only") << QByteArray("CapInh:\t0\nCapEff:\t0000000000001000\n") << true;
        QTest::newRow("net raw only") << QByteArray("CapEff:\t0000000000002000\n") << false;
        QTest::newRow("none") << QByteArray("CapEff:\t0000000000000000\n") << false;
        QTest::newRow("garbage") << QByteArray("CapEff:\tzz\n") << false;
        QTest::newRow("missing") << QByteArray("Name:\tx\n") << false;
    }
    void netAdminCapability()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, granted);
        QCOMPARE(capEffHasNetAdmin(status), granted);
    }

    void platformNamesItsCores()
    {
        // .exe is added on Windows only, and each platform reports its own OS name.
        QCOMPARE(windowsPlatform(processToolRunner()).executableName(QStringLiteral("xray")),
                 QStringLiteral("xray.exe"));
        QCOMPARE(linuxPlatform(processToolRunner()).executableName(QStringLiteral("mihomo")), QStringLiteral("mihomo"));
        QCOMPARE(windowsPlatform(processToolRunner()).osName(), QStringLiteral("Windows"));
        QCOMPARE(linuxPlatform(processToolRunner()).osName(), QStringLiteral("Linux"));
    }
};

// Runs with a QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(TestPlatformTools)
#include "tst_platform_tools.moc"
