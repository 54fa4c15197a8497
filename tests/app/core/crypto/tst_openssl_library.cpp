/*
 * Tests loading OpenSSL at run time. The library must stay unloaded until the first seal. A failed
 * load must report a reason and leave the function table empty. Later names in a candidate list
 * must be tried when earlier ones are missing. The last case starts this same test binary as a
 * child, with LD_LIBRARY_PATH pointing at zlib symlinks named as libcrypto and libssl, and with an
 * environment variable that sends the child into withoutOpenSsl. Before the child runs, the parent
 * seals a store entry and writes a signed document; afterwards it checks that the sealed file is
 * unchanged and still reads back.
 */
#include "core/crypto/aes_gcm.h"
#include "core/crypto/openssl_library.h"
#include "core/storage/key_source.h"
#include "core/storage/protected_store.h"
#include "core/storage/storage_error.h"
#include "features/remote/config_signature.h"
#include "features/subscription/data/handoff/tv_secure.h"

#include "signed_documents.h"
#include "wait_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <link.h>
#endif

using namespace kiv;
using namespace kiv::crypto;
using kiv::test::run;

namespace {

// Parent and child use the same fixed 32-byte key, so the child meets a file it could open if
// OpenSSL were present.
const QByteArray kKey(32, '\x5a');
// The JSON text the parent stores and expects to read back once the child has finished.
const QString kValue = QStringLiteral("[\"kept\"]");
// The document text that is signed and then handed to the child to verify.
const QString kForm = QStringLiteral("{\"pushes\": [], \"sig\": \"\"}");

#ifdef Q_OS_LINUX
// The path of the first loaded library whose name contains `part`.
QByteArray loaded(const char *part)
{
    // The callback is a captureless lambda turned into a C function pointer, so the search term
    // and the result travel through the void pointer as this struct.
    struct Search
    {
        const char *part;
        QByteArray path;
    } search{part, {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            // Only the first match is kept, and entries with a null name are skipped.
            if (s->path.isEmpty() && info->dlpi_name && QByteArray(info->dlpi_name).contains(s->part))
                s->path = info->dlpi_name;
            // Returning 0 lets dl_iterate_phdr go on through every loaded object; a nonzero value
            // would stop it early.
            return 0;
        },
        &search);
    return search.path;
}
#endif

// Parent and child build the store from the same directory, so both reach the same
// subscriptions.bin.
QString storeFolder(const QString &dir)
{
    return dir + QStringLiteral("/protected");
}

} // namespace

class TstOpenSslLibrary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs first: nothing in this process has used OpenSSL yet.
    void loadedWithTheFirstSeal()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads the loaded libraries the Linux way");
#else
        // Qt Test runs slots in declaration order, so this check holds only while this slot stays
        // first.
        QVERIFY2(loaded("libcrypto.so").isEmpty(), "libcrypto was loaded before anything used it");
        QVERIFY2(loaded("libssl.so").isEmpty(), "libssl was loaded before anything used it");
        const QByteArray nonce(12, '\x01');
        const QByteArray sealed = aes256GcmSeal(kKey, nonce, "name", "value");
        // Only libcrypto is required after sealing; libssl may still be unloaded.
        QVERIFY(!loaded("libcrypto.so").isEmpty());
        QCOMPARE(aes256GcmOpen(kKey, nonce, "name", sealed).value(), QByteArray("value"));
#endif
    }

    void loadFailsWithAReason_data()
    {
        QTest::addColumn<QStringList>("cryptoNames");
        QTest::addColumn<QStringList>("sslNames");
        QTest::addColumn<QString>("reasonHas");
        // The "no libcrypto" row runs on every platform, while the other rows name Linux sonames.
        const QStringList noCrypto{QStringLiteral("libkiv-no-such-crypto.so.3")};
        QTest::newRow("no libcrypto") << noCrypto << QStringList{QStringLiteral("libssl.so.3")}
                                      << QStringLiteral("libkiv-no-such-crypto");
#ifdef Q_OS_LINUX
        const QStringList crypto{QStringLiteral("libcrypto.so.3")};
        QTest::newRow("no libssl") << crypto << QStringList{QStringLiteral("libkiv-no-such-ssl.so.3")}
                                   << QStringLiteral("libkiv-no-such-ssl");
        // zlib loads fine, but the expected reason names BN_bin2bn as the missing entry point. The
        // libssl list is empty because the check fails before it is reached.
        QTest::newRow("not libcrypto") << QStringList{QStringLiteral("libz.so.1")} << QStringList{}
                                       << QStringLiteral("libz.so.1 has no BN_bin2bn");
        // libcrypto passes as itself, but standing in for libssl it lacks SSL_CTX_set1_cert_store.
        QTest::newRow("libcrypto for libssl")
            << crypto << crypto << QStringLiteral("libcrypto.so.3 has no SSL_CTX_set1_cert_store");
#endif
    }

    void loadFailsWithAReason()
    {
        QFETCH(QStringList, cryptoNames);
        QFETCH(QStringList, sslNames);
        QFETCH(QString, reasonHas);
        // The table starts empty and is checked afterwards, so any slot left filled by a failed
        // load is caught.
        OpenSslLibrary table;
        QString problem;
        QVERIFY(!loadOpenSslLibrary(cryptoNames, sslNames, &table, &problem));
        QVERIFY2(problem.startsWith(QStringLiteral("OpenSSL could not be loaded: ")), qPrintable(problem));
        QVERIFY2(problem.contains(reasonHas), qPrintable(problem));
        // Nothing half-filled is handed out.
        QVERIFY(!table.BN_bin2bn && !table.SSL_CTX_set1_cert_store);
    }

    void laterNamesAreTried()
    {
#ifndef Q_OS_LINUX
        QSKIP("names the Linux libraries");
#endif
        OpenSslLibrary table;
        QString problem;
        // In each list the first name does not exist and the second is the real library, so the
        // load succeeds only if later names are tried.
        QVERIFY2(loadOpenSslLibrary({QStringLiteral("libkiv-no-such-crypto.so.3"), QStringLiteral("libcrypto.so.3")},
                                    {QStringLiteral("libkiv-no-such-ssl.so.3"), QStringLiteral("libssl.so.3")}, &table,
                                    &problem),
                 qPrintable(problem));
// The list macros apply KIV_CHECK_SLOT to each function name they carry, so every listed slot is
// checked for non-null, and the stringized name labels the failure.
#define KIV_CHECK_SLOT(name) QVERIFY2(table.name, #name);
        KIV_LIBCRYPTO_FUNCTIONS(KIV_CHECK_SLOT)
        KIV_LIBSSL_FUNCTIONS(KIV_CHECK_SLOT)
#undef KIV_CHECK_SLOT
        // The same library the process uses.
        QCOMPARE(table.EVP_aes_256_gcm(), openSsl()->EVP_aes_256_gcm());
    }

    // Where the loader finds a library without OpenSSL's entry points, every
    // caller fails as on bad input, and the stored value stays as it was.
    void callersFailWithoutOpenSsl()
    {
#ifndef Q_OS_LINUX
        QSKIP("hides the library the Linux way");
#else
        // The child finds the parent's temporary directory in this variable; when it is set, this
        // process is the child.
        const QString childDir = qEnvironmentVariable("KIV_TEST_NO_OPENSSL");
        if (!childDir.isEmpty()) {
            withoutOpenSsl(childDir);
            return;
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ProtectedStore store(storeFolder(dir.path()), std::make_shared<MemoryKeySource>(kKey));
        // run hands back the task's result, so the write has finished before the file is read.
        run(store.write(QStringLiteral("subscriptions"), kValue));
        QFile sealed(storeFolder(dir.path()) + QStringLiteral("/subscriptions.bin"));
        QVERIFY(sealed.open(QIODevice::ReadOnly));
        // These bytes are compared after the child exits, to show that its failed write changed
        // nothing.
        const QByteArray before = sealed.readAll();
        sealed.close();
        const test::SignedDocuments docs = test::signDocuments({kForm});
        QCOMPARE(docs.texts.size(), 1);
        // The signature is checked here with OpenSSL present, so a rejection in the child can only
        // come from its missing library.
        QVERIFY(ConfigSignature::valid(docs.texts.first(), docs.publicKey));
        QFile doc(dir.filePath(QStringLiteral("document")));
        QVERIFY(doc.open(QIODevice::WriteOnly));
        // The public key goes on the first line and the signed text follows, which is the layout
        // withoutOpenSsl reads back.
        doc.write((docs.publicKey + QLatin1Char('\n') + docs.texts.first()).toUtf8());
        doc.close();

        // A libcrypto and a libssl that are zlib, found first by the loader.
        const QByteArray zlib = loaded("libz.so");
        // The zlib path comes from zlib already loaded in this process, so this fails if nothing
        // here pulled zlib in.
        QVERIFY(!zlib.isEmpty());
        const QString libs = dir.filePath(QStringLiteral("libs"));
        QVERIFY(QDir().mkpath(libs));
        // The symlinks carry the sonames that production loading asks for, so the dynamic loader
        // finds zlib under those names.
        QVERIFY(QFile::link(QString::fromLocal8Bit(zlib), libs + QStringLiteral("/libcrypto.so.3")));
        QVERIFY(QFile::link(QString::fromLocal8Bit(zlib), libs + QStringLiteral("/libssl.so.3")));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KIV_TEST_NO_OPENSSL"), dir.path());
        // LD_LIBRARY_PATH makes the loader search the symlink directory before the system paths.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libs);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Naming the slot as an argument makes the child run only this test function.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("callersFailWithoutOpenSsl")});
        // The child gets 120000 ms, that is two minutes, to finish.
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        // The same sealed bytes and a successful read show the child's failed write left the file
        // whole.
        QVERIFY(sealed.open(QIODevice::ReadOnly));
        QCOMPARE(sealed.readAll(), before);
        QCOMPARE(run(store.read(QStringLiteral("subscriptions"))).value(), kValue);
#endif
    }

private:
    // Runs only in the child, where both sonames resolve to zlib.
    void withoutOpenSsl(const QString &dir)
    {
        QString problem;
        // openSsl returns null and fills problem, and that same text must reappear in the
        // exception from sealing.
        QVERIFY(!openSsl(&problem));
        QVERIFY2(problem.contains(QStringLiteral("libcrypto.so.3 has no BN_bin2bn")), qPrintable(problem));

        const QByteArray nonce(12, '\x01');
        try {
            aes256GcmSeal(kKey, nonce, {}, "value");
            QFAIL("sealed without OpenSSL");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(problem), e.what());
        }
        // Opening 32 zero bytes returns nullopt, just as it would for bad input.
        QVERIFY(!aes256GcmOpen(kKey, nonce, {}, QByteArray(32, '\0')));

        QFile doc(dir + QStringLiteral("/document"));
        QVERIFY(doc.open(QIODevice::ReadOnly));
        const QString publicKey = QString::fromUtf8(doc.readLine()).trimmed();
        // The signature that was valid in the parent is reported invalid here, not thrown.
        QVERIFY(!ConfigSignature::valid(QString::fromUtf8(doc.readAll()), publicKey));

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TvSecure::offer());

        ProtectedStore store(storeFolder(dir), std::make_shared<MemoryKeySource>(kKey));
        // Reading throws StorageError. For writing only some std::exception is required; the
        // parent checks the file afterwards.
        QVERIFY_THROWS_EXCEPTION(StorageError, run(store.read(QStringLiteral("subscriptions"))));
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 run(store.write(QStringLiteral("subscriptions"), QStringLiteral("[]"))));
    }
};

QTEST_GUILESS_MAIN(TstOpenSslLibrary)
#include "tst_openssl_library.moc"
