#include "core/storage/preference_store.h"
#include "core/storage/storage_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kiv;

class TestPreferenceStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripAcrossReopen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p/prefs.ini"));
        {
            PreferenceStore p(path);
            p.setText(QStringLiteral("t"), QStringLiteral("@at start, with = and ; and \"quotes\" ё"));
            p.setText(QStringLiteral("empty"), QString());
            p.setFlag(QStringLiteral("on"), true);
            p.setFlag(QStringLiteral("off"), false);
            p.setInteger(QStringLiteral("big"), std::numeric_limits<qint64>::min());
            p.setInteger(QStringLiteral("ms"), 1'700'000'000'123);
            p.setList(QStringLiteral("one"), {QStringLiteral("only")});
            p.setList(QStringLiteral("none"), {});
            p.setList(QStringLiteral("many"), {QStringLiteral("a,b"), QString(), QStringLiteral("c")});
            p.setText(QStringLiteral("renew_hidden_a/b\\c"), QStringLiteral("slash"));
        }
        PreferenceStore p(path);
        QCOMPARE(p.text(QStringLiteral("t")).value(), QStringLiteral("@at start, with = and ; and \"quotes\" ё"));
        QCOMPARE(p.text(QStringLiteral("empty")).value(), QString());
        QCOMPARE(p.flag(QStringLiteral("on")).value(), true);
        QCOMPARE(p.flag(QStringLiteral("off")).value(), false);
        QCOMPARE(p.integer(QStringLiteral("big")).value(), std::numeric_limits<qint64>::min());
        QCOMPARE(p.integer(QStringLiteral("ms")).value(), 1'700'000'000'123);
        QCOMPARE(p.list(QStringLiteral("one")).value(), QStringList{QStringLiteral("only")});
        QCOMPARE(p.list(QStringLiteral("none")).value(), QStringList());
        QCOMPARE(p.list(QStringLiteral("many")).value(),
                 (QStringList{QStringLiteral("a,b"), QString(), QStringLiteral("c")}));
        // A key with separators stays one flat key.
        QCOMPARE(p.text(QStringLiteral("renew_hidden_a/b\\c")).value(), QStringLiteral("slash"));
        QVERIFY(!p.contains(QStringLiteral("renew_hidden_a")));
    }

    void missingAndOtherKinds()
    {
        QTemporaryDir dir;
        PreferenceStore p(dir.filePath(QStringLiteral("prefs.ini")));
        QVERIFY(!p.text(QStringLiteral("x")));
        QVERIFY(!p.flag(QStringLiteral("x")));
        QVERIFY(!p.integer(QStringLiteral("x")));
        QVERIFY(!p.list(QStringLiteral("x")));
        p.setText(QStringLiteral("word"), QStringLiteral("yes"));
        QVERIFY(!p.flag(QStringLiteral("word")));
        QVERIFY(!p.integer(QStringLiteral("word")));
        QVERIFY(!p.list(QStringLiteral("word")));
        p.setText(QStringLiteral("arr"), QStringLiteral("[1,2]"));
        QVERIFY(!p.list(QStringLiteral("arr")));
        p.setText(QStringLiteral("gone"), QStringLiteral("v"));
        p.remove(QStringLiteral("gone"));
        QVERIFY(!p.contains(QStringLiteral("gone")));
    }

    void ownerOnlyFile_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("world-readable file from before") << true;
    }
    void ownerOnlyFile()
    {
        QFETCH(bool, existing);
        ::umask(022);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("support"));
        const QString path = folder + QStringLiteral("/preferences.ini");
        if (existing) {
            QVERIFY(QDir().mkpath(folder));
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("[General]\nkept=yes\n");
            old.close();
            QVERIFY(QFile::permissions(path) & QFileDevice::ReadOther);
        }
        const auto noGroupOrOthers = [](const QString &p) { return (QFile::permissions(p) & 0x0077) == 0; };
        PreferenceStore p(path);
        QVERIFY(noGroupOrOthers(path));
        QVERIFY(noGroupOrOthers(folder));
        p.setText(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(noGroupOrOthers(path));
        QCOMPARE(QFile::permissions(path) & 0x7000,
                 QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        if (existing)
            QCOMPARE(p.text(QStringLiteral("kept")).value(), QStringLiteral("yes"));
    }

    void writeFailureThrows()
    {
        QTemporaryDir dir;
        // The folder of the file is a plain file: nothing can be written there.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferenceStore p(dir.filePath(QStringLiteral("blocker/prefs.ini")));
        QVERIFY_THROWS_EXCEPTION(StorageError, p.setText(QStringLiteral("k"), QStringLiteral("v")));
    }

    void sharedStoreIsReplaceable()
    {
        QTemporaryDir dir;
        auto mine = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
        PreferenceStore::setShared(mine);
        QCOMPARE(PreferenceStore::shared().get(), mine.get());
        PreferenceStore::setShared(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "tst_preference_store.moc"
