// kiv-test: serial
#include "core/storage/key_source.h"
#include "core/storage/keychain_thread.h"
#include "core/storage/protected_store.h"
#include "core/storage/storage_error.h"

#include "wait_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <dlfcn.h>

#include <atomic>

using namespace kiv;
using kiv::test::run;

// Runs against a real keyring: the test starts itself again inside a private
// D-Bus session with an unlocked gnome-keyring and private home folders.
class TestKeychainStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void realKeyring()
    {
        if (qEnvironmentVariableIsEmpty("KIV_KEYRING_SESSION")) {
            QTemporaryDir home;
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KIV_KEYRING_SESSION"), QStringLiteral("1"));
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "
                                    "\"$0\" realKeyring"),
                     QCoreApplication::applicationFilePath()});
            QVERIFY(p.waitForFinished(120000));
            QCOMPARE(p.exitCode(), 0);
            return;
        }
        // The first request loads the Secret Service library; what waits for
        // the requests' starts runs on the keychain's thread once it has.
        const QFuture<keychain::Answer> first = keychain::read(QStringLiteral("kiv-test"), QStringLiteral("none"));
        std::atomic<bool> loaded = false;
        std::atomic<bool> ran = false;
        QString thread;
        keychain::afterStarts([&] {
            thread = QThread::currentThread()->objectName();
            void *secret = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
            loaded = secret != nullptr;
            if (secret)
                dlclose(secret);
            ran = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(ran.load(), 60000);
        QCOMPARE(thread, QStringLiteral("keychain"));
        QVERIFY(loaded.load());
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 60000);

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("protected"));
        {
            ProtectedStore store(folder, std::make_shared<KeychainKeySource>(QStringLiteral("kiv-test")));
            run(store.write(QStringLiteral("subscriptions"), QStringLiteral("[\"secret\"]")));
        }
        // A new process would find the key in the keyring again.
        ProtectedStore again(folder, std::make_shared<KeychainKeySource>(QStringLiteral("kiv-test")));
        QCOMPARE(run(again.read(QStringLiteral("subscriptions"))).value(), QStringLiteral("[\"secret\"]"));
        // Asked for early, the key is the one the read then uses.
        auto warm =
            std::make_shared<ProtectedStore>(folder, std::make_shared<KeychainKeySource>(QStringLiteral("kiv-test")));
        warm->warmUp();
        QCOMPARE(run(warm->read(QStringLiteral("subscriptions"))).value(), QStringLiteral("[\"secret\"]"));
        // The keychain answers on a thread of its own: nothing here turns this
        // thread's loop while it does.
        const QFuture<keychain::Answer> answer =
            keychain::read(QStringLiteral("kiv-test"), QStringLiteral("protected-store-key"));
        const QDeadlineTimer deadline(60000);
        while (!answer.isFinished() && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(answer.isFinished());
        QVERIFY2(answer.result().ok, qPrintable(answer.result().error));
        QCOMPARE(answer.result().data.size(), 32);
        // Another entry name is another key: the value does not open.
        ProtectedStore other(
            folder, std::make_shared<KeychainKeySource>(QStringLiteral("kiv-test"), QStringLiteral("other-entry")));
        QVERIFY_THROWS_EXCEPTION(StorageError, run(other.read(QStringLiteral("subscriptions"))));
        // Nothing of the key landed in a plain settings file (no insecure fallback).
        QDirIterator it(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }
};

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
