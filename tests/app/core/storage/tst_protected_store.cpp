/*
 * Tests for ProtectedStore, which keeps one encrypted file per value name inside a private folder
 * and gets its key from a KeySource. Every slot makes a store over a fresh QTemporaryDir, drives
 * its coroutine tasks to completion with `run`, then checks the result and the files on disk:
 * permissions, the absence of plaintext, and the aside copies named `*.unreadable-*`. Key sources
 * differ per test: in-memory ones that can be locked, one that mints a new key on each request,
 * and one that answers after a delay. The cases cover the round trip, UTF-8 checks at piece edges,
 * damaged files, the hook passed to readUtf8, locked keychains, one key shared by concurrent first
 * writes, warmUp and bad names.
 */
#include "core/crypto/aes_gcm.h"
#include "core/crypto/digest.h"
#include "core/storage/protected_store.h"
#include "core/storage/storage_error.h"

#include "wait_task.h"
#include <QCoro/QCoroTimer>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kiv;
using kiv::test::run;

namespace {

// An unopenable file and an empty one both give an empty array, so callers cannot tell a missing
// file from an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// QVERIFY inside this void helper returns from the helper only: a failed open records a test
// failure, but the caller carries on.
void putBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate makes a shorter damaged value fully replace the old file; the 20-byte cut in
    // unreadableValuesFail depends on it.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Lists only regular files directly in the folder whose names contain `.unreadable-`, the copies a
// write keeps of bytes it could not read.
QStringList asides(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files);
}

// Like a keychain seen for the first time: every request makes (and would
// store) a new key, after a pause.
class SlowFreshKeys : public KeySource
{
public:
    // The count is bumped before the pause, so two overlapping requests both show even if neither
    // has finished. Each answer is 32 new random bytes, so a value sealed under one answer cannot
    // be opened with another.
    QCoro::Task<QByteArray> key() override
    {
        ++requests;
        QTimer t;
        t.setSingleShot(true);
        t.start(20);
        co_await t;
        co_return crypto::randomBytes(32);
    }
    // Number of key() calls started, whether or not they have finished.
    int requests = 0;
};

// One key, given after a pause; or none, as a locked keychain gives.
class DelayedKeys : public KeySource
{
public:
    explicit DelayedKeys(int delayMs) : m_delayMs(delayMs) {}
    // `locked` is read after the wait, so a change made while a request is pending still applies
    // to it.
    QCoro::Task<QByteArray> key() override
    {
        QTimer t;
        t.setSingleShot(true);
        t.start(m_delayMs);
        co_await t;
        if (locked)
            throw KeychainError("protected store: key locked");
        co_return QByteArray(m_key);
    }
    bool locked = false;

private:
    int m_delayMs;
    // Random per instance and fixed for its lifetime, so every store sharing this source through
    // the same shared_ptr sees one key.
    QByteArray m_key = crypto::randomBytes(32);
};

} // namespace

class TestProtectedStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Checks the round trip, including a non-ASCII value and an empty value, that plaintext never
    // reaches the file, and the POSIX permissions on the file and folder.
    void roundTripEncryptedAndPrivate()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("protected"));
        auto keys = std::make_shared<MemoryKeySource>();
        ProtectedStore store(folder, keys);
        // Before any write the folder holds nothing, and read gives an empty optional rather than
        // throwing.
        QVERIFY(!run(store.read(QStringLiteral("subscriptions"))));
        const QString value = QStringLiteral("[{\"url\":\"https://secret.example/sub\"}] ё");
        run(store.write(QStringLiteral("subscriptions"), value));
        QCOMPARE(run(store.read(QStringLiteral("subscriptions"))).value(), value);
        // An empty string is still stored: the read gives a present but empty value, not an absent
        // one.
        run(store.write(QStringLiteral("settings_link_key"), QString()));
        QCOMPARE(run(store.read(QStringLiteral("settings_link_key"))).value(), QString());

        const QByteArray raw = fileBytes(store.fileOf(QStringLiteral("subscriptions")));
        QVERIFY(!raw.isEmpty());
        QVERIFY(!raw.contains("secret.example"));
        struct stat st
        {
        };
        // `& 0777` drops the file-type bits from st_mode, leaving only permissions: 0600 for the
        // value file and 0700 for the folder.
        QCOMPARE(::stat(QFile::encodeName(store.fileOf(QStringLiteral("subscriptions"))).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        // Another process of the same user reads it with the same key.
        ProtectedStore again(folder, keys);
        QCOMPARE(run(again.read(QStringLiteral("subscriptions"))).value(), value);
        // The key is asked for once per store.
        QCOMPARE(keys->requests(), 2);
    }

    // The bytes `readUtf8` gives are those `read` decodes, and it fails
    // where `read` fails; it checks large values in pieces, so sequences
    // across the edge of a piece count too.
    void utf8BytesAsTheTextReadsThem_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("text");
        // `before` is one byte short of a piece, so anything appended starts on the last byte of
        // the first piece. A two-byte sequence then sits at offsets 16383 and 16384, across the
        // edge.
        const qsizetype piece = 16 * 1024;
        const QByteArray before(piece - 1, 'a');
        QTest::newRow("ascii") << QByteArray("[1]") << true;
        QTest::newRow("empty") << QByteArray() << true;
        // read drops this leading byte-order mark while readUtf8 keeps it; the comparison in the
        // test body allows for that.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[1]") << true;
        QTest::newRow("two bytes across the edge") << before + "\xD1\x91" + "b" << true;
        QTest::newRow("four bytes across the edge") << before + "\xF0\x9F\x87\xA9" + "b" << true;
        // Each repeat is 9 UTF-8 bytes, and 9 does not divide 16384. The third edge, at 49152 =
        // 9·5461 + 3, falls between the two bytes of the second letter of a repeat.
        QTest::newRow("many pieces of Cyrillic") << QString(QStringLiteral("ёжик ")).repeated(20000).toUtf8() << true;
        // The bad byte is the first byte of the second piece, so the check must look past the
        // first piece.
        QTest::newRow("bad byte after the edge") << QByteArray(piece, 'a') + "\xFF" << false;
        QTest::newRow("cut sequence at the edge") << before + "\xE2\x82" + "a" << false;
        // The input ends exactly two pieces plus two bytes in, inside an unfinished sequence, so
        // the check must also reject a sequence left open at the end.
        QTest::newRow("cut sequence at the end") << QByteArray(piece * 2, 'a') + "\xE2\x82" << false;
        QTest::newRow("lone continuations across the edge") << before + "\x80\x80\x80\x80\x80" << false;
        QTest::newRow("surrogate") << QByteArray("[\"\xED\xA0\x80\"]") << false;
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << false;
    }
    void utf8BytesAsTheTextReadsThem()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, text);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("protected"));
        const QByteArray key = crypto::randomBytes(32);
        ProtectedStore store(folder, std::make_shared<MemoryKeySource>(key));
        // A value written by hand: `write` only ever stores UTF-8.
        const QString name = QStringLiteral("subscriptions");
        run(store.write(name, QStringLiteral("[]")));
        const QByteArray nonce = crypto::randomBytes(12);
        // Hand-built file: the four-byte prefix, a random 12-byte nonce, then the text sealed
        // under the store's own key with the UTF-8 name as associated data. Only the plaintext
        // differs from row to row.
        putBytes(store.fileOf(name), "KPS1" + nonce + crypto::aes256GcmSeal(key, nonce, name.toUtf8(), plain));

        // Rows marked as non-text must make both read paths throw StorageError.
        if (!text) {
            QVERIFY_THROWS_EXCEPTION(StorageError, run(store.read(name)));
            QVERIFY_THROWS_EXCEPTION(StorageError, run(store.readUtf8(name)));
            return;
        }
        const QString decoded = run(store.read(name)).value();
        const QByteArray bytes = run(store.readUtf8(name)).value();
        QCOMPARE(bytes, plain);
        // Strips the three-byte mark before decoding, because read drops it and readUtf8 does not.
        QCOMPARE(QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes), decoded);
        // A name that was never written gives an empty optional from readUtf8 too, not an error.
        QVERIFY(!run(store.readUtf8(QStringLiteral("settings_link_key"))));
    }

    void unreadableValuesFail_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("other key") << 0;
        QTest::newRow("flipped byte") << 1;
        QTest::newRow("truncated") << 2;
        QTest::newRow("not ours") << 3;
        QTest::newRow("file of another name") << 4;
    }
    // Damages the "subscriptions" value in one of five ways. Each must make read throw, and the
    // next write must move the bad bytes aside before replacing them.
    void unreadableValuesFail()
    {
        QFETCH(int, damage);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("protected"));
        auto keys = std::make_shared<MemoryKeySource>();
        ProtectedStore store(folder, keys);
        run(store.write(QStringLiteral("subscriptions"), QStringLiteral("[1]")));
        run(store.write(QStringLiteral("settings_proxy_pass"), QStringLiteral("pw")));
        const QString path = store.fileOf(QStringLiteral("subscriptions"));
        QByteArray bytes = fileBytes(path);
        std::unique_ptr<ProtectedStore> reader;
        switch (damage) {
        // The file stays intact, but the reader's in-memory source holds a different random key.
        case 0:
            reader = std::make_unique<ProtectedStore>(folder, std::make_shared<MemoryKeySource>());
            break;
        case 1:
            // Flips one bit 20 bytes from the end; the authenticated open must then reject the
            // file.
            bytes[bytes.size() - 20] = static_cast<char>(bytes[bytes.size() - 20] ^ 0x40);
            putBytes(path, bytes);
            break;
        case 2:
            putBytes(path, bytes.left(20));
            break;
        case 3:
            putBytes(path, "[1]");
            break;
        case 4:
            // A file validly sealed with the same key, but for another name. It fails only because
            // the name is bound into the sealed data, as the hand-built file in the UTF-8 test
            // shows.
            putBytes(path, fileBytes(store.fileOf(QStringLiteral("settings_proxy_pass"))));
            break;
        }
        // A new store keeps nothing from the writes above; in case 0 the store with the other key
        // is used instead.
        ProtectedStore fresh(folder, keys);
        ProtectedStore &r = reader ? *reader : fresh;
        QVERIFY_THROWS_EXCEPTION(StorageError, run(r.read(QStringLiteral("subscriptions"))));

        // The next write keeps the unreadable bytes aside, then replaces them.
        const QByteArray before = fileBytes(path);
        run(r.write(QStringLiteral("subscriptions"), QStringLiteral("[]")));
        const QStringList kept = asides(folder);
        QCOMPARE(kept.size(), 1);
        // The single aside holds exactly the bytes that failed to read.
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + kept[0]), before);
        QCOMPARE(run(r.read(QStringLiteral("subscriptions"))).value(), QStringLiteral("[]"));
        // A readable value is replaced without a copy.
        run(r.write(QStringLiteral("subscriptions"), QStringLiteral("[2]")));
        // Still one aside: the second write replaced a readable value and made no copy.
        QCOMPARE(asides(folder).size(), 1);
    }

    // The hook runs once the key is known, before the value is opened; not
    // at all when there is nothing to read or no key to read it with.
    void readUtf8SaysWhenTheKeyIsKnown_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("locked");
        // Past the reading worker's wait, the value is opened by another.
        QTest::addColumn<int>("keyDelayMs");
        QTest::addColumn<int>("keyed");
        QTest::addColumn<bool>("fails");
        // Column order: stored, locked, keyDelayMs, keyed (expected hook calls), fails.
        QTest::newRow("stored") << QStringLiteral("value") << false << 0 << 1 << false;
        QTest::newRow("stored, key after the wait") << QStringLiteral("value") << false << 400 << 1 << false;
        QTest::newRow("nothing stored") << QString() << false << 0 << 0 << false;
        QTest::newRow("keychain locked") << QStringLiteral("value") << true << 0 << 0 << true;
        QTest::newRow("keychain locked after the wait") << QStringLiteral("value") << true << 400 << 0 << true;
        // A file that can't be opened still costs one hook call, because the key is fetched before
        // the open fails.
        QTest::newRow("file unreadable") << QStringLiteral("garbage") << false << 0 << 1 << true;
        QTest::newRow("file unreadable, key after the wait") << QStringLiteral("garbage") << false << 400 << 1 << true;
    }
    void readUtf8SaysWhenTheKeyIsKnown()
    {
        QFETCH(QString, stored);
        QFETCH(bool, locked);
        QFETCH(int, keyDelayMs);
        QFETCH(int, keyed);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("protected"));
        auto keys = std::make_shared<DelayedKeys>(keyDelayMs);
        const QString name = QStringLiteral("subscriptions");
        // A null `stored` means nothing is written and the folder is never created.
        if (!stored.isNull()) {
            ProtectedStore writer(folder, keys);
            run(writer.write(name, QStringLiteral("[\"a\"]")));
            if (stored == QLatin1String("garbage"))
                putBytes(writer.fileOf(name), QByteArrayLiteral("KPS1 not sealed by this key at all"));
        }
        // Locking comes after the write, so the writer already had its key.
        keys->locked = locked;
        // A store of its own: the writer keeps the key it had.
        ProtectedStore store(folder, keys);
        int calls = 0;
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(StorageError, run(store.readUtf8(name, [&calls] { ++calls; })));
        } else {
            const std::optional<QByteArray> got = run(store.readUtf8(name, [&calls] { ++calls; }));
            // A value comes back exactly when one was stored.
            QCOMPARE(got.has_value(), !stored.isNull());
            if (got)
                QCOMPARE(*got, QByteArray("[\"a\"]"));
        }
        QCOMPARE(calls, keyed);
    }

    void lockedKeychainLosesNothing()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("protected"));
        auto keys = std::make_shared<MemoryKeySource>();
        {
            ProtectedStore store(folder, keys);
            run(store.write(QStringLiteral("subscriptions"), QStringLiteral("[1]")));
        }
        const QByteArray before = fileBytes(folder + QStringLiteral("/subscriptions.bin"));
        keys->setLocked(true);
        ProtectedStore store(folder, keys);
        QVERIFY_THROWS_EXCEPTION(StorageError, run(store.read(QStringLiteral("subscriptions"))));
        // A write under a locked keychain also throws. The next two checks show that it neither
        // changed the file nor moved it aside.
        QVERIFY_THROWS_EXCEPTION(StorageError, run(store.write(QStringLiteral("subscriptions"), QStringLiteral("[]"))));
        QCOMPARE(fileBytes(store.fileOf(QStringLiteral("subscriptions"))), before);
        QVERIFY(asides(folder).isEmpty());
        // Unlocked later: the key is asked for again and the value is there.
        keys->setLocked(false);
        // The same store asks again after the failure, so a failed key request is not kept.
        QCOMPARE(run(store.read(QStringLiteral("subscriptions"))).value(), QStringLiteral("[1]"));
    }

    // Both writes are created before either is awaited. A single request shows that the second
    // write waited for the first key instead of minting its own. With two keys, one of the reads
    // below would fail.
    void firstUsesShareOneKey()
    {
        QTemporaryDir dir;
        auto keys = std::make_shared<SlowFreshKeys>();
        ProtectedStore store(dir.filePath(QStringLiteral("protected")), keys);
        auto a = store.write(QStringLiteral("settings_proxy_pass"), QStringLiteral("a"));
        auto b = store.write(QStringLiteral("settings_link_key"), QStringLiteral("b"));
        run(std::move(a));
        run(std::move(b));
        QCOMPARE(keys->requests, 1);
        QCOMPARE(run(store.read(QStringLiteral("settings_proxy_pass"))).value(), QStringLiteral("a"));
        QCOMPARE(run(store.read(QStringLiteral("settings_link_key"))).value(), QStringLiteral("b"));
    }

    // The key asked for early is the one the first read uses; with nothing
    // stored nobody asks (no keychain entry made for an empty start), and a
    // failed early ask is asked again by the read.
    void warmUpAsksOnlyForStoredValues_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("lockedEarly");
        QTest::addColumn<int>("requestsAfterWarmUp");
        QTest::addColumn<int>("requestsAfterRead");
        QTest::newRow("nothing stored") << false << false << 0 << 0;
        QTest::newRow("stored: one request for both") << true << false << 1 << 1;
        QTest::newRow("stored, keychain locked at first") << true << true << 1 << 2;
    }
    void warmUpAsksOnlyForStoredValues()
    {
        QFETCH(bool, stored);
        QFETCH(bool, lockedEarly);
        QFETCH(int, requestsAfterWarmUp);
        QFETCH(int, requestsAfterRead);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("protected"));
        const QByteArray key = crypto::randomBytes(32);
        if (stored) {
            ProtectedStore writer(folder, std::make_shared<MemoryKeySource>(key));
            run(writer.write(QStringLiteral("subscriptions"), QStringLiteral("[1]")));
        } else {
            QVERIFY(QDir().mkpath(folder));
            // Only a lock-named file is present, with no value file, so warmUp must not treat it
            // as a stored value.
            putBytes(folder + QStringLiteral("/subscriptions.bin.lock"), "not a value");
        }
        auto keys = std::make_shared<MemoryKeySource>(key);
        keys->setLocked(lockedEarly);
        auto store = std::make_shared<ProtectedStore>(folder, keys);
        store->warmUp();
        // QTRY_COMPARE polls until it matches or times out, because warmUp returns before the key
        // arrives. In the "nothing stored" row it passes at once, so the final count is what shows
        // no request was made.
        QTRY_COMPARE(keys->requests(), requestsAfterWarmUp);
        // Unlocked before the read, so the row locked early needs a second request and ends at 2.
        keys->setLocked(false);
        const auto value = run(store->read(QStringLiteral("subscriptions")));
        QCOMPARE(value.has_value(), stored);
        if (stored)
            QCOMPARE(*value, QStringLiteral("[1]"));
        QCOMPARE(keys->requests(), requestsAfterRead);
    }

    void keyNamesCannotLeaveTheFolder()
    {
        QTemporaryDir dir;
        ProtectedStore store(dir.filePath(QStringLiteral("protected")), std::make_shared<MemoryKeySource>());
        // Rejected: a parent reference, a slash, an empty name, uppercase, a trailing newline, and
        // a 65-character name.
        for (const QString &bad : {QStringLiteral("../x"), QStringLiteral("a/b"), QString(), QStringLiteral("A"),
                                   QStringLiteral("settings\n"), QString(65, QLatin1Char('a'))})
            QVERIFY_THROWS_EXCEPTION(StorageError, run(store.write(bad, QStringLiteral("v"))));
    }
};

// A core application with an event loop and no widgets: the QTimer waits inside the key sources
// need the loop.
QTEST_GUILESS_MAIN(TestProtectedStore)
#include "tst_protected_store.moc"
