// The Debian package, made from this build and unpacked into a folder of the
// test's own: it holds the program with its modules, the desktop entry that
// takes "kiv:" links and the notices, and the unpacked kiv starts to its
// first frame and finds both of its modules beside it.
//
// The package is made of this (test) build's own binaries rather than of a
// release build: a second, optimised build inside `make test` would cost
// minutes, while what is checked here (what is installed where, and that the
// installed program finds its parts) is the same for both.
#include "inspection_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestPackageInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_root;
    QString m_deb;
    QProcess m_kiv;

    QString inspectSocket() const { return m_tmp.filePath(QStringLiteral("inspect.sock")); }

    static bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(240'000)) {
            p.kill();
            p.waitForFinished();
            qWarning("%s did not finish", qPrintable(program));
            return false;
        }
        const QByteArray out = p.readAll();
        if (output)
            *output = out;
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("%s failed:\n%s", qPrintable(program), out.constData());
            return false;
        }
        return true;
    }

    QString installed(const char *path) const { return m_root + QLatin1Char('/') + QString::fromLatin1(path); }

    QByteArray maps() const
    {
        QFile f(QStringLiteral("/proc/%1/maps").arg(m_kiv.processId()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        const QString out = m_tmp.filePath(QStringLiteral("package"));
        // The test build's binaries are large: zstd packs them fast, and the
        // dependency list (dpkg-shlibdeps, minutes over them) is left out.
        QVERIFY(run(QStringLiteral("cpack"),
                    {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                     QStringLiteral(KIV_BINARY_ROOT "/CPackConfig.cmake"), QStringLiteral("-B"), out,
                     QStringLiteral("-D"), QStringLiteral("CPACK_DEBIAN_COMPRESSION_TYPE=zstd"), QStringLiteral("-D"),
                     QStringLiteral("CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF")}));
        const QStringList debs = QDir(out).entryList({QStringLiteral("kiv_*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_deb = out + QLatin1Char('/') + debs.first();
        m_root = m_tmp.filePath(QStringLiteral("root"));
        QVERIFY(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root}));
    }

    void cleanupTestCase()
    {
        if (m_kiv.state() == QProcess::NotRunning)
            return;
        m_kiv.terminate();
        if (!m_kiv.waitForFinished(5000))
            m_kiv.kill();
    }

    void packageContents()
    {
        for (const char *path :
             {"usr/lib/kiv/kiv", "usr/lib/kiv/libkiv_network.so", "usr/lib/kiv/libkiv_keychain.so", "usr/lib/kiv/libkiv_yaml.so",
              "usr/share/icons/hicolor/scalable/apps/kiv.svg", "usr/share/doc/kiv/THIRD-PARTY-NOTICES.txt"})
            QVERIFY2(QFileInfo(installed(path)).isFile(), path);
        const QFileInfo bin(installed("usr/bin/kiv"));
        QVERIFY(bin.isSymLink());
        QCOMPARE(bin.canonicalFilePath(), QFileInfo(installed("usr/lib/kiv/kiv")).canonicalFilePath());

        QFile entry(installed("usr/share/applications/kiv.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = entry.readAll().split('\n');
        // The link arrives as the first argument.
        QVERIFY(lines.contains("Exec=kiv %u"));
        QVERIFY(lines.contains("MimeType=x-scheme-handler/kiv;"));
        QVERIFY(lines.contains("Icon=kiv"));

        QByteArray fields;
        QVERIFY(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Package")}, &fields));
        QCOMPARE(fields.trimmed(), QByteArray("kiv"));
    }

    void installedProgramStartsWithItsModules()
    {
        auto env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR"})
            env.insert(QString::fromLatin1(name), m_tmp.path());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString dir = m_tmp.filePath(QString::fromLatin1(name));
            QVERIFY(QDir().mkpath(dir));
            env.insert(QString::fromLatin1(name), dir);
        }
        // The modules are to be found beside the installed program, nowhere else.
        env.remove(QStringLiteral("KIV_NETWORK_MODULE_DIR"));
        env.remove(QStringLiteral("KIV_KEYCHAIN_MODULE_DIR"));
        env.remove(QStringLiteral("KIV_YAML_MODULE_DIR"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // What this build leaves at exit is the leak tests' subject, not this one's.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("KIV_INSTANCE_KEY"), QStringLiteral("kiv-package-install"));
        env.insert(QStringLiteral("KIV_INSPECT_SOCKET"), inspectSocket());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_tmp.filePath(QStringLiteral("no-bus")));
        m_kiv.setProcessEnvironment(env);
        m_kiv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Started as a user would start it, through /usr/bin.
        m_kiv.start(installed("usr/bin/kiv"), {});
        QVERIFY(m_kiv.waitForStarted());
        // The inspection channel opens after the first frame.
        QTRY_VERIFY_WITH_TIMEOUT(askInspection(inspectSocket(), "texts").startsWith('['), 60000);

        QCOMPARE(askInspection(inspectSocket(), "modules"), QByteArray("network ok keychain ok yaml ok"));
        const QByteArray mapped = maps();
        const QByteArray dir = QFile::encodeName(QFileInfo(installed("usr/lib/kiv")).canonicalFilePath());
        QVERIFY2(mapped.contains(dir + "/libkiv_network.so\n"), "the network module is not the installed one");
        QVERIFY2(mapped.contains(dir + "/libkiv_keychain.so\n"), "the keychain module is not the installed one");
        QVERIFY2(mapped.contains(dir + "/libkiv_yaml.so\n"), "the YAML module is not the installed one");

        QCOMPARE(askInspection(inspectSocket(), "exit"), QByteArray("ok"));
        QVERIFY(m_kiv.waitForFinished(30000));
        QCOMPARE(m_kiv.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPackageInstall)
#include "tst_package_install.moc"
