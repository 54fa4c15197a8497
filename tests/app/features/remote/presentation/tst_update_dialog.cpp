/*
 * Tests the update dialog and the remote cards against a loopback HTTPS server that serves a small
 * fake installer, with a shell script named cmd placed first on PATH that records its arguments
 * and the SHA-256 of the file it was handed. init gives each test a fresh TLS server whose handler
 * answers the release address from m_primary and the download site's fallback address from
 * m_fallback, which tests rewrite before or between attempts. It also sets the service settings
 * and the global updateInstallOptions, hooks AppLifecycle::exitRequested into m_exit and builds a
 * ScreenFixture. cleanup finishes any open dialog, waits until none is open and restores every
 * global. Helpers open the dialog through showUpdateDialog, find the unfinished one and its named
 * buttons, and count installer downloads.
 */
#include "app_lifecycle.h"
#include "core/i18n/l.h"
#include "core/service_settings.h"
#include "core/theme/app_colors.h"
#include "core/widgets/notification_host.h"
#include "features/remote/presentation/remote_cards.h"
#include "features/remote/presentation/update_dialog.h"
#include "features/remote/update_install.h"
#include "platform/tool_runner.h"
#include "platform/user_dirs.h"

#include "screen_fixture.h"
#include "screen_picture.h"
#include "test_ca.h"
#include "test_http_server.h"
#include "wait_task.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kiv;
using kiv::test::TestReply;

namespace {

const QByteArray kInstaller = QByteArray("MZ installer of the test ") + QByteArray(4000, 'x');
const QString kDigest = QString::fromLatin1(QCryptographicHash::hash(kInstaller, QCryptographicHash::Sha256).toHex());

// kInstaller is a few kilobytes starting with "MZ" followed by 4000 'x' bytes; kDigest is its
// SHA-256 as lowercase hex, because toHex writes lowercase, and it is what the cmd script must
// report after a good install.
QCoro::Task<bool> ended(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// A page background under the cards, as the server list gives them.
class Page : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Fills the whole widget with the theme background so saved screens show the cards as they sit
    // on a page.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppColors::of(this).background); }
};

} // namespace

class TestUpdateDialog : public QObject
{
    Q_OBJECT

    test::TestCa m_ca;
    // m_tools holds the cmd script and its two log files; m_runtime becomes XDG_RUNTIME_DIR for
    // the whole run.
    QTemporaryDir m_tools;
    QTemporaryDir m_runtime;
    // PATH as it was at start, put back after each test.
    QByteArray m_path;
    std::unique_ptr<test::TestHttpServer> m_server;
    std::unique_ptr<test::ScreenFixture> m_fx;
    // Set to 0 when the program asks to exit; reset in init, so nullopt means no exit happened.
    std::optional<int> m_exit;
    QMetaObject::Connection m_exitHook;
    // Read by the server's handler at request time through this, so a test can change a reply
    // between the first attempt and a retry.
    TestReply m_primary;
    TestReply m_fallback;

    QString log(const char *suffix) const { return m_tools.filePath(QStringLiteral("cmd.") + QLatin1String(suffix)); }
    // Empty when the script never ran. The script ends every argument with a newline, so splitting
    // leaves one trailing empty entry: "/c\nstart\n" splits to "/c", "start", "", and removeLast
    // drops that last one.
    QStringList cmdArgs() const
    {
        QFile f(log("args"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        out.removeLast();
        return out;
    }
    // trimmed drops the newline that ends the script's output; empty if the file is missing.
    QString cmdDigest() const
    {
        QFile f(log("sha"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
    // The {abi} placeholder is left in the address; the handler answers only /dl/kiv-x64.exe, so
    // the code under test has to expand it to x64.
    RemoteRelease release(const QString &sha = kDigest, const QString &version = QStringLiteral("2.9.0"))
    {
        RemoteRelease r;
        r.version = version;
        r.url = m_server->url(QStringLiteral("/dl/kiv-{abi}.exe"));
        r.notes = QStringLiteral("Исправлены ошибки подключения.");
        r.sha256 = sha;
        return r;
    }
    // Publishes the release under the "windows" key; a non-empty minVersion such as "3.0.0" turns
    // the offer into the card titled "Обновите приложение" without a close button.
    void offer(const RemoteRelease &r, const QString &minVersion = QString())
    {
        RemoteRelease copy = r;
        copy.minVersion = minVersion;
        m_fx->app().remote.releases.insert(QStringLiteral("windows"), copy);
    }
    // Finished dialogs can still be children of the root, so only the first unfinished one counts;
    // nullptr when none is open.
    UpdateDialog *dialog() const
    {
        for (UpdateDialog *d : m_fx->root()->findChildren<UpdateDialog *>())
            if (!d->isFinished())
                return d;
        return nullptr;
    }
    // Starts showUpdateDialog without awaiting it, so the dialog is already up on return; nullptr
    // means no dialog was shown.
    UpdateDialog *open(const RemoteRelease &r)
    {
        test::startTask(ended(showUpdateDialog(m_fx->root(), &m_fx->app(), r)));
        return dialog();
    }
    QAbstractButton *button(const char *name) const
    {
        return dialog() ? dialog()->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
    }
    // Texts of the visible buttons in a fixed order (browser, later, install), so comparisons also
    // check the order; they are Russian because initTestCase sets that language.
    QStringList visibleButtons() const
    {
        QStringList out;
        for (const char *name : {"browserButton", "laterButton", "installButton"})
            if (QAbstractButton *b = button(name); b && b->isVisible())
                out << b->text();
        return out;
    }
    // Counts requests for both the release address and the fallback; each matching path adds the
    // bool as 0 or 1.
    int installerRequests() const
    {
        int n = 0;
        for (const auto &r : m_server->requests())
            n += r.path().endsWith(".exe");
        return n;
    }
    void show()
    {
        m_fx->root()->resize(1120, 720);
        m_fx->root()->show();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every message and button text compared below is the Russian one.
        L::setLanguage(QStringLiteral("ru"));
        QVERIFY(m_ca.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        // cmd records its arguments and the digest of the file it was handed (a Windows path).
        const QString script = m_tools.filePath(QStringLiteral("cmd"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script appends each argument as a line to cmd.args, then takes the fourth argument
        // (the installer path after "/c", "start" and the empty title), turns its backslashes into
        // slashes so sh can open it, and writes its sha256sum digest to cmd.sha.
        f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                               "p=$(printf '%s' \"$4\" | tr '\\\\' /)\nsha256sum \"$p\" | cut -d' ' -f1 > '%2'\n")
                    .arg(log("args"), log("sha"))
                    .toUtf8());
        f.close();
        // Owner-only read, write and execute, so the shell can run it once PATH finds it.
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_path = qgetenv("PATH");
        // Opening an https address goes to the opened slot instead of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "opened");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void init()
    {
        // Puts the tools folder first, with ':' as the Unix separator, so "cmd" resolves to the
        // script; failures replaces PATH entirely for its "no cmd" row.
        qputenv("PATH", m_tools.path().toUtf8() + ':' + m_path);
        QFile::remove(log("args"));
        QFile::remove(log("sha"));
        m_server = std::make_unique<test::TestHttpServer>();
        const auto leaf = m_ca.issue(QStringLiteral("dl"), {}, {QStringLiteral("127.0.0.1")});
        QVERIFY(m_server->useTls(leaf.certFile, leaf.keyFile));
        QVERIFY(m_server->start());
        m_primary = TestReply{200, {}, kInstaller};
        m_fallback = TestReply{404};
        // Any path other than the two installer addresses gets a 404.
        m_server->setHandler([this](const test::TestRequest &r) {
            if (r.path() == "/dl/kiv-x64.exe")
                return m_primary;
            if (r.path() == "/latest/kiv-x64.exe")
                return m_fallback;
            return TestReply{404};
        });
        ServiceSettings s;
        // The fallback address is this base plus the installer's file name, /latest/kiv-x64.exe,
        // matched by the handler.
        s.releaseDownloads = m_server->url(QStringLiteral("/latest/"));
        ServiceSettings::setCurrent(s);

        m_exit.reset();
        UpdateInstallOptions &o = updateInstallOptions();
        o.tools = platform::processToolRunner();
        // Windows mode makes the installer launch through cmd with a backslashed path, which
        // installs checks.
        o.windows = true;
        o.caFile = m_ca.caFile();
        // A long receive timeout for the happy paths; failures lowers it to 700 ms so the silent
        // row fails quickly.
        o.receiveTimeoutMs = 60000;
        // The program leaves the way the tray's Exit does.
        m_exitHook = connect(AppLifecycle::instance(), &AppLifecycle::exitRequested, this, [this] { m_exit = 0; });

        m_fx = std::make_unique<test::ScreenFixture>();
        m_fx->start();
        show();
    }
    void cleanup()
    {
        // The dialog has to be finished and updateDialogOpen false before the fixture is
        // destroyed; otherwise the next test's second offer would be ignored.
        if (UpdateDialog *d = dialog())
            d->finish();
        QTRY_VERIFY(!updateDialogOpen());
        m_fx.reset();
        disconnect(m_exitHook);
        // The options are global, so they are reset here, along with the service settings and
        // PATH.
        updateInstallOptions() = UpdateInstallOptions();
        ServiceSettings::setCurrent({});
        qputenv("PATH", m_path);
    }

    void installs_data()
    {
        QTest::addColumn<bool>("primaryMissing");
        QTest::addColumn<QString>("sha");
        QTest::newRow("from the release's address") << false << kDigest;
        QTest::newRow("from the download site after a 404") << true << kDigest;
        // An upper-case digest must still match, while the script's digest is compared with the
        // lower-case kDigest.
        QTest::newRow("digest in upper case") << false << kDigest.toUpper();
    }
    void installs()
    {
        QFETCH(bool, primaryMissing);
        QFETCH(QString, sha);
        // The release address answers 404 and the fallback serves the installer, so two .exe
        // requests are expected.
        if (primaryMissing) {
            m_primary = TestReply{404};
            m_fallback = TestReply{200, {}, kInstaller};
        }
        const RemoteRelease r = release(sha);
        offer(r);
        QVERIFY(open(r));
        // Opening the dialog marks the prompt and stores the offered version in the settings.
        QVERIFY(m_fx->app().updatePrompted);
        QTRY_COMPARE(m_fx->app().settings.updatePromptVersion, QStringLiteral("2.9.0"));
        QCOMPARE(visibleButtons(), (QStringList{QStringLiteral("Позже"), QStringLiteral("Установить")}));
        QVERIFY(button("installButton")->hasFocus());
        button("installButton")->click();
        // The install ends by asking the program to exit, with up to 20 s for download and launch.
        QTRY_COMPARE_WITH_TIMEOUT(m_exit, std::optional<int>(0), 20000);
        // The engine is stopped exactly once before the installer starts.
        QCOMPARE(m_fx->engine->stops, 1);
        // The installer is saved under userTempDir/updates as kiv-<version>-setup.exe and handed
        // to cmd with backslashes.
        const QString path = platform::userTempDir() + QStringLiteral("/updates/kiv-2.9.0-setup.exe");
        QString windowsPath = path;
        windowsPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
        // "/c start" runs the path, and the empty third argument is the window title that start
        // takes first; /SILENT and /NORESTART go to the installer.
        QTRY_COMPARE(cmdArgs(), (QStringList{QStringLiteral("/c"), QStringLiteral("start"), QString(), windowsPath,
                                             QStringLiteral("/SILENT"), QStringLiteral("/NORESTART")}));
        QTRY_COMPARE(cmdDigest(), kDigest);
        // Our own folder, not the shared temporary one.
        QCOMPARE(QFileInfo(platform::userTempDir() + QStringLiteral("/updates")).permissions() & 0x0077, 0);
        QCOMPARE(installerRequests(), primaryMissing ? 2 : 1);
    }

    // stops is the expected count of engine stops: only the "no cmd" row reaches the point of
    // stopping it before launch fails.
    void failures_data()
    {
        QTest::addColumn<int>("primary");  // status; 0: never answers
        QTest::addColumn<int>("fallback"); // status; 0: never answers
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("untrusted");
        QTest::addColumn<bool>("noCmd");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("stops");
        const QString generic = QStringLiteral("Не получилось установить обновление. Скачайте через браузер.");
        QTest::newRow("two 404s") << 404 << 404 << kDigest << "2.9.0" << false << false
                                  << QStringLiteral("Сервер обновлений ответил ошибкой 404. Скачайте через браузер.")
                                  << 0;
        QTest::newRow("never answers")
            << 0 << 0 << kDigest << "2.9.0" << false << false
            << QStringLiteral(
                   "Сервер обновлений не ответил вовремя. Попробуйте другую сеть или скачайте через браузер.")
            << 0;
        QTest::newRow("untrusted certificate")
            << 200 << 404 << kDigest << "2.9.0" << true << false
            << QStringLiteral("Не удалось установить защищённое соединение с сервером обновлений. Проверьте дату и "
                              "время на устройстве или скачайте через браузер.")
            << 0;
        // A well-formed digest that is not the installer's: the download happens but the file is
        // refused.
        QTest::newRow("digest mismatch") << 200 << 404 << QString(64, QLatin1Char('0')) << "2.9.0" << false << false
                                         << QStringLiteral("Файл повреждён. Скачайте через браузер.") << 0;
        // Malformed digests and unsafe versions give the generic message, and the check at the end
        // expects no download at all for them.
        QTest::newRow("no digest") << 200 << 404 << QString() << "2.9.0" << false << false << generic << 0;
        QTest::newRow("63 digits") << 200 << 404 << kDigest.left(63) << "2.9.0" << false << false << generic << 0;
        QTest::newRow("not hexadecimal") << 200 << 404 << QString(kDigest).replace(0, 1, QStringLiteral("g")) << "2.9.0"
                                         << false << false << generic << 0;
        // The version becomes part of the file name handed to cmd, so a path or shell syntax in it
        // is refused.
        QTest::newRow("version with a path") << 200 << 404 << kDigest << "../x" << false << false << generic << 0;
        QTest::newRow("version with shell syntax")
            << 200 << 404 << kDigest << "1&calc" << false << false << generic << 0;
        QTest::newRow("no cmd") << 200 << 404 << kDigest << "2.9.0" << false << true
                                << QStringLiteral("Не удалось запустить установщик. Скачайте через браузер.") << 1;
    }
    void failures()
    {
        QFETCH(int, primary);
        QFETCH(int, fallback);
        QFETCH(QString, sha);
        QFETCH(QString, version);
        QFETCH(bool, untrusted);
        QFETCH(bool, noCmd);
        QFETCH(QString, message);
        QFETCH(int, stops);
        // Status 0 makes the reply silent so that server never answers; only 200 carries the
        // installer.
        const auto reply = [](int status) {
            TestReply r{status, {}, status == 200 ? kInstaller : QByteArray()};
            r.silent = status == 0;
            return r;
        };
        m_primary = reply(primary);
        m_fallback = reply(fallback);
        updateInstallOptions().receiveTimeoutMs = 700;
        // No cmd on PATH: the download succeeds and the engine is stopped, then the launch fails.
        if (noCmd)
            qputenv("PATH", "/nonexistent");
        test::TestHttpServer stranger;
        RemoteRelease r = release(sha, version);
        // A self-signed server outside m_ca, reached by "localhost"; clearing the service settings
        // removes the download site, so no fallback reaches the trusted server.
        if (untrusted) {
            const auto self = m_ca.selfSigned(QStringLiteral("stranger"), {QStringLiteral("localhost")});
            QVERIFY(stranger.useTls(self.certFile, self.keyFile));
            QVERIFY(stranger.start());
            r.url = stranger.url(QStringLiteral("localhost"), QStringLiteral("/dl/kiv-{abi}.exe"));
            ServiceSettings::setCurrent({});
        }
        offer(r);
        QVERIFY(open(r));
        dialog()->install();
        QTRY_VERIFY_WITH_TIMEOUT(dialog()->error().has_value(), 20000);
        QCOMPARE(*dialog()->error(), message);
        QVERIFY(!dialog()->busy());
        QCOMPARE(visibleButtons(),
                 (QStringList{QStringLiteral("В браузере"), QStringLiteral("Позже"), QStringLiteral("Ещё раз")}));
        QCOMPARE(m_fx->engine->stops, stops);
        QVERIFY(!m_exit);
        // A short wait so a late launch would still show up in the log before it is checked for
        // emptiness.
        QTest::qWait(100);
        QVERIFY(cmdArgs().isEmpty());
        // Rows with the generic message are refused before any request goes out.
        if (message == QStringLiteral("Не получилось установить обновление. Скачайте через браузер."))
            QCOMPARE(installerRequests(), 0);
    }

    // Without Content-Length the size is only known as data arrives, so the 1000-byte cap must cut
    // the 2000-byte chunk (hex "7d0") mid-body.
    void tooLargeWithoutALength()
    {
        // No length given: the cap is passed while the body arrives.
        updateInstallOptions().maxInstallerBytes = 1000;
        const QByteArray chunk(2000, 'x');
        m_primary.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(chunk.size(), 16) +
                        "\r\n" + chunk + "\r\n0\r\n\r\n";
        m_fallback = m_primary;
        const RemoteRelease r = release();
        offer(r);
        QVERIFY(open(r));
        dialog()->install();
        QTRY_VERIFY_WITH_TIMEOUT(dialog()->error().has_value(), 20000);
        QCOMPARE(*dialog()->error(), QStringLiteral("Файл обновления слишком большой. Скачайте через браузер."));
        // The oversized body from the release address is followed by a try at the fallback, which
        // is oversized too, giving two requests.
        QCOMPARE(installerRequests(), 2);
        QVERIFY(!m_exit);
    }

    // After a 404 the install button acts as retry; once the reply is fixed, the second attempt
    // installs.
    void retryAfterAFailure()
    {
        m_primary = TestReply{404};
        const RemoteRelease r = release();
        offer(r);
        QVERIFY(open(r));
        dialog()->install();
        QTRY_VERIFY(dialog()->error().has_value());
        m_primary = TestReply{200, {}, kInstaller};
        button("installButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_exit, std::optional<int>(0), 20000);
    }

    // The response sends a 16-byte chunk ("10" in hex) and then holds the connection open, so the
    // download stays busy and has no progress value.
    void progressAndCancel()
    {
        // A chunked body that stops arriving: no length, so the bar runs without a value.
        m_primary.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n";
        m_primary.hold = true;
        const RemoteRelease r = release();
        offer(r);
        QVERIFY(open(r));
        dialog()->install();
        QTRY_VERIFY(installerRequests() == 1);
        QTest::qWait(200);
        QVERIFY(dialog()->busy());
        QVERIFY(!dialog()->progress());
        // While busy, only one button shows, labelled "Отмена"; it is the later button, clicked
        // below to cancel.
        QCOMPARE(visibleButtons(), QStringList{QStringLiteral("Отмена")});
        test::saveScreens(m_fx->root(), QSize(1120, 720), QStringLiteral("update-dialog-no-length"));
        // A second offer meanwhile is ignored.
        const qint64 promptedAt = m_fx->app().settings.updatePromptAt;
        m_fx->clock->advance(5000);
        test::startTask(ended(showUpdateDialog(m_fx->root(), &m_fx->app(), r)));
        QTest::qWait(50);
        QCOMPARE(m_fx->root()->findChildren<UpdateDialog *>().size(), 1);
        QCOMPARE(m_fx->app().settings.updatePromptAt, promptedAt);

        // Cancelling closes the dialog without exiting or stopping the engine.
        button("laterButton")->click();
        QTRY_VERIFY(!updateDialogOpen());
        QTest::qWait(100);
        QVERIFY(!dialog());
        QVERIFY(!m_exit);
        QCOMPARE(m_fx->engine->stops, 0);
        // The next offer opens the dialog again.
        QVERIFY(open(r));
    }

    // 400 of a declared 1000 bytes arrive and then the body stops, so progress settles at 400/1000
    // = 0.4.
    void pictures()
    {
        // 400 of 1000 bytes, and then silence.
        m_primary.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(400, 'x');
        m_primary.hold = true;
        RemoteRelease r = release();
        offer(r);
        QVERIFY(open(r));
        test::saveScreens(m_fx->root(), QSize(1120, 720), QStringLiteral("update-dialog-idle"));
        dialog()->install();
        QTRY_VERIFY(dialog()->progress().has_value());
        QCOMPARE(*dialog()->progress(), 0.4);
        test::saveScreens(m_fx->root(), QSize(1120, 720), QStringLiteral("update-dialog-40"));
        button("laterButton")->click();
        QTRY_VERIFY(!updateDialogOpen());

        // A required offer (minVersion 3.0.0) without notes while connected, whose download fails,
        // for the last two screens.
        m_primary = TestReply{404};
        r.notes.clear();
        offer(r, QStringLiteral("3.0.0"));
        m_fx->publish(VpnStatus::connected(QStringLiteral("Amsterdam"), m_fx->clock->nowMs()));
        QVERIFY(open(r));
        test::saveScreens(m_fx->root(), QSize(1120, 720), QStringLiteral("update-dialog-required-connected"));
        dialog()->install();
        QTRY_VERIFY(dialog()->error().has_value());
        test::saveScreens(m_fx->root(), QSize(1120, 720), QStringLiteral("update-dialog-failed"));
    }

    // One offer and one announcement give two cards; a required offer's card has a title and no
    // close button, while the announcement card has no title, can be closed and is not tappable.
    void cards()
    {
        AppController &app = m_fx->app();
        Page page;
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        // The picture keeps its size whatever the narrowest wrap would need.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        auto *cards = new RemoteCards(&app, &page);
        layout->addWidget(cards);
        layout->addStretch(1);

        RemoteRelease r = release();
        offer(r, QStringLiteral("3.0.0"));
        app.remote.announcement =
            RemoteAnnouncement{QStringLiteral("a1"), QStringLiteral("Плановые работы ночью."), true};
        Q_EMIT app.changed();
        QTRY_COMPARE(cards->cards().size(), 2);
        QCOMPARE(cards->cards()[0]->title(), std::optional<QString>(QStringLiteral("Обновите приложение")));
        QVERIFY(!cards->cards()[0]->closable());
        QVERIFY(!cards->cards()[1]->title());
        QVERIFY(cards->cards()[1]->closable());
        QVERIFY(!cards->cards()[1]->tappable());
        test::saveScreens(&page, QSize(1120, 720), QStringLiteral("remote-cards-required-warning"));

        r.notes.clear();
        offer(r);
        app.remote.announcement =
            RemoteAnnouncement{QStringLiteral("a2"), QStringLiteral("Новый сервер в Осло."), false};
        Q_EMIT app.changed();
        QCoreApplication::processEvents();
        QTRY_COMPARE(cards->cards().size(), 2);
        // A non-required offer without notes gets a version title, a tap hint and a close button.
        QCOMPARE(cards->cards()[0]->title(), std::optional<QString>(QStringLiteral("Доступна версия 2.9.0")));
        QCOMPARE(cards->cards()[0]->text(), QStringLiteral("Нажмите, чтобы установить"));
        QVERIFY(cards->cards()[0]->closable());
        test::saveScreens(&page, QSize(1120, 720), QStringLiteral("remote-cards-dismissable-info"));

        // A tap opens the dialog; closing the card keeps that version away.
        QTest::mouseClick(cards->cards()[0], Qt::LeftButton, {}, QPoint(60, 20));
        QTRY_VERIFY(updateDialogOpen());
        QVERIFY(page.findChild<UpdateDialog *>());
        page.findChild<UpdateDialog *>()->finish();
        QTRY_VERIFY(!updateDialogOpen());
        QTest::mouseClick(cards->cards()[0]->closeButton(), Qt::LeftButton);
        // Closing stores the dismissed version, leaving only the announcement card; closing that
        // stores its id.
        QTRY_COMPARE(app.settings.dismissedUpdate, QStringLiteral("2.9.0"));
        QTRY_COMPARE(cards->cards().size(), 1);
        QTest::mouseClick(cards->cards()[0]->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(app.settings.dismissedAnnouncement, QStringLiteral("a2"));
        QTRY_COMPARE(cards->cards().size(), 0);
    }

    // Every button of the dialog is reached by Tab; Escape is "Позже" and
    // Select presses the focused button as Enter and Space do.
    void keyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Select on Позже") << int(Qt::Key_Select);
        QTest::newRow("Enter on Позже") << int(Qt::Key_Return);
        QTest::newRow("Space on Позже") << int(Qt::Key_Space);
    }
    void keyboard()
    {
        QFETCH(int, key);
        m_primary = TestReply{404};
        const RemoteRelease r = release();
        offer(r);
        QVERIFY(open(r));
        dialog()->install();
        QTRY_VERIFY(dialog()->error().has_value());
        for (const char *name : {"browserButton", "laterButton", "installButton"})
            QCOMPARE(button(name)->focusPolicy(), Qt::StrongFocus);
        // Escape is sent while the install button has focus, showing it means "later" wherever
        // focus is; the other keys press the focused later button.
        if (key == Qt::Key_Escape) {
            button("installButton")->setFocus(Qt::TabFocusReason);
            QVERIFY(button("installButton")->hasFocus());
            QTest::keyClick(button("installButton"), Qt::Key_Escape);
        } else {
            button("laterButton")->setFocus(Qt::TabFocusReason);
            QVERIFY(button("laterButton")->hasFocus());
            QTest::keyClick(button("laterButton"), Qt::Key(key));
        }
        // Each key closes the dialog with no exit and no engine stop.
        QTRY_VERIFY(!updateDialogOpen());
        QVERIFY(!m_exit);
        QCOMPARE(m_fx->engine->stops, 0);
    }

    void cardsByKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Select") << int(Qt::Key_Select);
    }
    void cardsByKeyboard()
    {
        QFETCH(int, key);
        AppController &app = m_fx->app();
        Page page;
        auto *layout = new QVBoxLayout(&page);
        auto *cards = new RemoteCards(&app, &page);
        layout->addWidget(cards);
        layout->addStretch(1);
        page.resize(800, 400);
        page.show();
        page.activateWindow();
        // The window must be active so key clicks reach the card and its close button.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        RemoteRelease r = release();
        r.notes.clear();
        offer(r);
        Q_EMIT app.changed();
        QTRY_COMPARE(cards->cards().size(), 1);
        RemoteCard *card = cards->cards()[0];
        QAbstractButton *close = card->closeButton();
        QVERIFY(close);
        QCOMPARE(close->toolTip(), QStringLiteral("Закрыть"));
        QCOMPARE(close->accessibleName(), QStringLiteral("Закрыть"));
        QCOMPARE(close->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(card->focusPolicy(), Qt::StrongFocus);
        // The close control sits exactly over the area the card reserves for it.
        QCOMPARE(close->geometry(), card->closeRect());
        // The card opens the dialog. The window may take the focus back a
        // turn later (the previous row's window going), so ask until it holds.
        QTRY_VERIFY((page.activateWindow(), card->setFocus(Qt::TabFocusReason), card->hasFocus()));
        // Enter, Space and Select on the focused card all open the dialog.
        QTest::keyClick(card, Qt::Key(key));
        QTRY_VERIFY(updateDialogOpen());
        page.findChild<UpdateDialog *>()->finish();
        QTRY_VERIFY(!updateDialogOpen());
        // Tab moves on to the close control, which closes the card.
        close->setFocus(Qt::TabFocusReason);
        QVERIFY(close->hasFocus());
        // The same key on the close control dismisses the offer and removes the card.
        QTest::keyClick(close, Qt::Key(key));
        QTRY_COMPARE(app.settings.dismissedUpdate, QStringLiteral("2.9.0"));
        QTRY_COMPARE(cards->cards().size(), 0);
    }

    // A change that alters nothing a card shows keeps the cards, as while
    // connected the traffic announces a change every second.
    void cardsStayOnChangesTheyDoNotShow()
    {
        AppController &app = m_fx->app();
        Page page;
        auto *layout = new QVBoxLayout(&page);
        auto *cards = new RemoteCards(&app, &page);
        layout->addWidget(cards);
        page.resize(800, 400);
        page.show();
        offer(release());
        Q_EMIT app.changed();
        QTRY_COMPARE(cards->cards().size(), 1);
        QPointer<RemoteCard> card = cards->cards()[0];
        const int builds = cards->builds();
        // Three connected statuses, each with a change signal, stand for a connected session's
        // updates.
        for (int i = 0; i < 3; ++i) {
            m_fx->publish(VpnStatus::connected(QStringLiteral("Amsterdam"), m_fx->clock->nowMs()));
            Q_EMIT app.changed();
            QCoreApplication::processEvents();
        }
        QTest::qWait(20);
        QCOMPARE(cards->builds(), builds);
        QVERIFY(card);
        QCOMPARE(cards->cards()[0], card.data());
    }

public Q_SLOTS:
    // Target of the https URL handler; it does nothing, so "open in browser" never starts a real
    // browser.
    void opened(const QUrl &) {}
};

QTEST_MAIN(TestUpdateDialog)
#include "tst_update_dialog.moc"
