// kiv-test: xvfb
// The one opener of outside addresses: which reach the system, caught by URL
// handlers, and one real hand-over to a recording xdg-open.
#include "core/open_external.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kiv;

namespace {
// Stands in for a URL handler: QDesktopServices calls its open slot by name, and each call appends
// the address, so a test can count what reached the system.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};
} // namespace

class TestOpenExternal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onlyWebAndTelegramAddressesOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/path?q=1" << true;
        QTest::newRow("http") << "http://example.com/" << true;
        QTest::newRow("tg") << "tg://resolve?domain=channel" << true;
        QTest::newRow("TG in upper case") << "TG://resolve?domain=channel" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("UNC path") << "\\\\server\\share\\run.exe" << false;
        QTest::newRow("mailto") << "mailto:someone@example.com" << false;
        QTest::newRow("https without a host") << "https:///nothing" << false;
        QTest::newRow("junk") << "::not a url::" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank in the host") << "https://exa mple.com/" << false;
    }

    void onlyWebAndTelegramAddressesOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        Recorder r;
        // Handlers are set for the refused schemes too, so a refused address that still reached
        // QDesktopServices would land in opened and fail the count.
        const QStringList schemes{QStringLiteral("https"), QStringLiteral("http"),       QStringLiteral("tg"),
                                  QStringLiteral("file"),  QStringLiteral("javascript"), QStringLiteral("mailto")};
        for (const QString &s : schemes)
            QDesktopServices::setUrlHandler(s, &r, "open");
        QCOMPARE(openExternal(url), opens);
        QCOMPARE(r.opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(r.opened.first().scheme(), url.section(QLatin1Char(':'), 0, 0).toLower());
        // Handlers are removed so the next row starts with none installed.
        for (const QString &s : schemes)
            QDesktopServices::unsetUrlHandler(s);
    }

    void theDesktopsOpenerGetsTheAddress()
    {
        // A recording xdg-open first on PATH stands for the desktop.
        QTemporaryDir bin;
        const QString log = bin.filePath(QStringLiteral("opened.txt"));
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script appends its first argument as one line to the log, whose path is placed
        // inside single quotes by arg().
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Prepending the temporary folder makes this xdg-open the first one found on PATH; the old
        // value is put back at the end.
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
        QVERIFY(openExternal(QStringLiteral("https://example.com/a?b=c")));
        QVERIFY(!openExternal(QStringLiteral("file:///etc/passwd")));
        // The hand-over can finish after openExternal returns, so the log is polled for up to ten
        // seconds. A further pause then lets any second call append before the file is read.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
        QTest::qWait(300);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Exactly one line proves the file address never reached the opener.
        QCOMPARE(f.readAll(), QByteArray("https://example.com/a?b=c\n"));
        qputenv("PATH", path);
    }
};

QTEST_MAIN(TestOpenExternal)
#include "tst_open_external.moc"
