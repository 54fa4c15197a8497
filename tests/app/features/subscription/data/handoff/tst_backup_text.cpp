// The backup as the hand-off carries it, and every way a carried text can be
// unusable.
#include "features/subscription/data/handoff/backup_text.h"

#include <QTest>

using namespace kiv;

namespace {

QString packed(const QByteArray &bytes)
{
    return QString::fromLatin1(gzipCompress(bytes).toBase64());
}

} // namespace

class TestBackupText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip()
    {
        const Json backup =
            Json::parse(R"({"v":1,"subs":[{"id":"1","title":"Ночь ✓"}],"settings":{},"selected":null})");
        const QString text = encodeBackupText(backup);
        // Standard Base64 with padding, of a gzip stream.
        QVERIFY(!text.contains(QLatin1Char('-')) && !text.contains(QLatin1Char('_')));
        QCOMPARE(text.size() % 4, 0);
        QVERIFY(QByteArray::fromBase64(text.toLatin1()).startsWith("\x1f\x8b"));
        const auto back = decodeBackupText(text);
        QVERIFY(back);
        QCOMPARE(back->dump(), backup.dump());
    }

    void urlSafeAndUnpaddedRead()
    {
        const Json backup = Json::parse(R"({"v":1,"subs":[],"note":"????>>>>"})");
        QString text =
            QString::fromLatin1(gzipCompress(QByteArray::fromStdString(backup.dump()))
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        const auto back = decodeBackupText(text);
        QVERIFY(back);
        QCOMPARE(back->dump(), backup.dump());
    }

    void unusable_data()
    {
        QTest::addColumn<QString>("text");
        const QByteArray object = QByteArrayLiteral(R"({"v":1,"subs":[]})");
        QTest::newRow("not base64") << QStringLiteral("this is not base64!");
        QString stray = packed(object);
        stray.insert(8, QLatin1Char('*'));
        QTest::newRow("stray character") << stray;
        QString blank = packed(object);
        blank.insert(8, QLatin1Char(' '));
        QTest::newRow("blank inside") << blank;
        QTest::newRow("not gzip") << QString::fromLatin1(object.toBase64());
        QByteArray cut = gzipCompress(object);
        cut.chop(6);
        QTest::newRow("gzip cut short") << QString::fromLatin1(cut.toBase64());
        QTest::newRow("bad UTF-8") << packed(QByteArrayLiteral("{\"v\":\"\xff\xfe\"}"));
        QTest::newRow("array") << packed(QByteArrayLiteral("[1,2,3]"));
        QTest::newRow("text") << packed(QByteArrayLiteral("\"backup\""));
        QTest::newRow("not JSON") << packed(QByteArrayLiteral("{v:1"));
        QTest::newRow("empty") << QString();
        // 17 MiB of blanks inside an object: past the 16 MiB cap.
        QByteArray bomb = QByteArrayLiteral("{\"v\":1,\"pad\":\"");
        bomb += QByteArray(17 * 1024 * 1024, ' ');
        bomb += "\"}";
        QTest::newRow("17 MiB bomb") << packed(bomb);
    }
    void unusable()
    {
        QFETCH(QString, text);
        QVERIFY(!decodeBackupText(text));
    }

    void justUnderTheCap()
    {
        QByteArray big = QByteArrayLiteral("{\"pad\":\"");
        big += QByteArray(15 * 1024 * 1024, 'a');
        big += "\"}";
        const auto back = decodeBackupText(packed(big));
        QVERIFY(back);
        QCOMPARE(back->at("pad").get<std::string>().size(), size_t(15 * 1024 * 1024));
    }
};

QTEST_GUILESS_MAIN(TestBackupText)
#include "tst_backup_text.moc"
