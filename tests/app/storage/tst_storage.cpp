/*
 * Tests how Storage reads and writes the subscription list, the selected server, device headers
 * and settings, using two stores in a fresh temporary folder. The first is a PreferenceStore, a
 * plain file for settings and small values. The second is a ProtectedStore that encrypts with a
 * key from a MemoryKeySource, which a test can lock to make the keychain fail. Before each test,
 * init installs new stores with setShared, and the Storage objects created in the tests then read
 * and write them. cleanup clears both shared pointers. The tests use the lenient list reader,
 * which skips bad records, and the strict reader used for backups, which throws StorageError. They
 * also check how an unreadable or locked list is moved aside before it is overwritten.
 */
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "core/storage/storage_error.h"
#include "features/subscription/data/share_links.h"
#include "storage/storage.h"

#include "wait_task.h"
#include "test_json.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace kiv;
using kiv::test::js;
using kiv::test::run;

namespace {

// Two share links that parse as servers. The tests use them as the readable server entries.
const char *kVless = "vless://11111111-2222-3333-4444-555555555555@a.example:443?security=tls&type=ws#First";
const char *kTrojan = "trojan://secret@b.example:443#Second";

// Builds a subscription record named after id, with the title "Title <id>" and its own URL. The
// servers array is replaced as given, so it may hold entries that do not parse or are not strings.
Json record(const char *id, Json servers)
{
    Subscription s(QString::fromLatin1(id), QStringLiteral("Title ") + QString::fromLatin1(id),
                   QStringLiteral("https://sub.example/") + QString::fromLatin1(id));
    Json j = s.toJson();
    j["servers"] = std::move(servers);
    return j;
}

} // namespace

class TestStorage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<PreferenceStore> m_prefs;
    // Can be locked with setLocked, so key requests fail as if the keychain did not answer.
    std::shared_ptr<MemoryKeySource> m_keys;
    std::shared_ptr<ProtectedStore> m_vault;

    QString folder() const { return m_dir->filePath(QStringLiteral("protected")); }
    // Writes the text into the protected store directly, not through Storage, so a test can plant
    // any text, including text that is not JSON.
    void putList(const QString &text) { run(m_vault->write(protkeys::subscriptions, text)); }
    void putList(const Json &j) { putList(QString::fromStdString(j.dump())); }
    QList<Subscription> load() { return run(Storage().loadSubscriptions()); }

private Q_SLOTS:
    // Every test gets a new folder, key and stores. Lists, set-aside files and settings do not
    // carry over between tests.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_shared<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini")));
        m_keys = std::make_shared<MemoryKeySource>();
        m_vault = std::make_shared<ProtectedStore>(folder(), m_keys);
        PreferenceStore::setShared(m_prefs);
        ProtectedStore::setShared(m_vault);
    }
    // Clears the shared stores, so no test uses stores whose folder was removed with the previous
    // test's temporary directory.
    void cleanup()
    {
        PreferenceStore::setShared(nullptr);
        ProtectedStore::setShared(nullptr);
    }

    void unreadableListsLoadEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty list") << QStringLiteral("[]");
        QTest::newRow("not json") << QStringLiteral("[{\"id\": ");
        QTest::newRow("object") << QStringLiteral("{\"id\": \"a\"}");
    }
    void unreadableListsLoadEmpty()
    {
        QFETCH(QString, stored);
        putList(stored);
        QVERIFY(load().isEmpty());
        // Left untouched until the next save.
        QCOMPARE(run(m_vault->read(protkeys::subscriptions)).value(), stored);
        QVERIFY(run(Storage().loadSubscriptions()).isEmpty());
    }

    // The stored text is parsed from its bytes as the decoded text was:
    // the decoder drops one leading byte-order mark and the JSON reader
    // skips one more; a third is an error.
    void listWithByteOrderMarks_data()
    {
        QTest::addColumn<int>("marks");
        QTest::addColumn<bool>("loads");
        QTest::newRow("none") << 0 << true;
        QTest::newRow("one") << 1 << true;
        QTest::newRow("two") << 2 << true;
        QTest::newRow("three") << 3 << false;
    }
    void listWithByteOrderMarks()
    {
        QFETCH(int, marks);
        QFETCH(bool, loads);
        const Json list = Json::array({record("a", Json::array({kVless, kTrojan}))});
        // The marks are added as U+FEFF characters in front of the JSON text before it is written.
        putList(QString(marks, QChar(0xFEFF)) + QString::fromStdString(list.dump()));
        const QList<Subscription> subs = load();
        QCOMPARE(subs.size(), loads ? 1 : 0);
        if (loads) {
            QCOMPARE(subs[0].servers.size(), 2);
            QCOMPARE(subs[0].servers[1].sourceText(), QString::fromLatin1(kTrojan));
        }
    }

    void nothingStored()
    {
        QVERIFY(load().isEmpty());
        QVERIFY(!Storage().loadSelected());
        const AppSettings s = run(Storage().loadSettings());
        // With nothing stored, the settings equal unreadableDefaults, the same values used when
        // the stored settings cannot be read.
        QCOMPARE(s, AppSettings::unreadableDefaults());
    }

    // Record b lacks "info" and the last element is not an object. The lenient reader drops both
    // and keeps a and c in order, while strict reading of the same text throws.
    void oneUnreadableRecordCostsOnlyItself()
    {
        Json second = record("b", Json::array({kTrojan}));
        second.erase("info");
        const Json list = Json::array({record("a", Json::array({kVless})), second,
                                       record("c", Json::array({kTrojan})), "not an object"});
        putList(list);
        const QList<Subscription> subs = load();
        QCOMPARE(subs.size(), 2);
        QCOMPARE(subs[0].id, QStringLiteral("a"));
        QCOMPARE(subs[1].id, QStringLiteral("c"));
        // The same list in a backup fails the import.
        QVERIFY_THROWS_EXCEPTION(StorageError, Storage::_parse(QString::fromStdString(list.dump()), true));
        // In strict mode a top-level object is an error, but an empty array is a valid backup with
        // no records.
        QVERIFY_THROWS_EXCEPTION(StorageError, Storage::_parse(QStringLiteral("{}"), true));
        QCOMPARE(Storage::_parse(QStringLiteral("[]"), true).size(), 0);
    }

    // A list of several records is split at its commas and each record
    // parsed apart; the text reads exactly as one parse of the whole did.
    void listReadInParts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("unreadable");
        Json a = record("a", Json::array({kVless}));
        // Record a's title holds a comma, brackets, braces, a quote and a backslash, so a split
        // that ignores JSON strings would cut the record apart.
        a["title"] = "a, \"b\"] }{ [\\";
        const QByteArray ja = QByteArray::fromStdString(a.dump());
        const QByteArray jb = QByteArray::fromStdString(record("b", Json::array({kTrojan})).dump());
        const QByteArray jc = QByteArray::fromStdString(record("c", Json::array({kTrojan})).dump());
        const QStringList all{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        // Nested so that the record's deepest level is the limit, or one past it.
        const auto deep = [](int levels) {
            Json r = record("d", Json::array({kVless}));
            r["params"] = Json{{"name", "PLACEHOLDER"}};
            std::string t = r.dump();
            // 13 is the length of "PLACEHOLDER" with its two quotes, so the whole JSON string is
            // replaced by the bare brackets.
            t.replace(t.find("\"PLACEHOLDER\""), 13, std::string(levels, '[') + std::string(levels, ']'));
            return QByteArray::fromStdString(t);
        };
        QTest::newRow("plain") << "[" + ja + "," + jb + "," + jc + "]" << all << false;
        QTest::newRow("white space") << " \r\n[ " + ja + " ,\n\t" + jb + "\r\n," + jc + " ]\n " << all << false;
        // Elements that are not objects are skipped without marking the list unreadable. Text
        // errors anywhere make the whole list unreadable.
        QTest::newRow("not an object among them") << "[" + ja + ",\"x\"," + jb + ",7," + jc + "]" << all << false;
        QTest::newRow("text after the list") << "[" + ja + "," + jb + "," + jc + "] x" << QStringList{} << true;
        QTest::newRow("empty element") << "[" + ja + ",," + jc + "]" << QStringList{} << true;
        QTest::newRow("comma before the end") << "[" + ja + "," + jb + ",]" << QStringList{} << true;
        QTest::newRow("unclosed") << "[" + ja + "," + jb << QStringList{} << true;
        QTest::newRow("a broken record") << "[" + ja + ",{\"id\":}," + jc + "]" << QStringList{} << true;
        // JSON allows only space, tab, line feed and carriage return between tokens, so a vertical
        // tab makes the whole text unreadable.
        QTest::newRow("vertical tab is no white space") << "[" + ja + ",\v" + jc + "]" << QStringList{} << true;
        QTest::newRow("at the depth limit") << "[" + ja + "," + deep(kJsonMaxDepth - 3) + "]"
                                            << QStringList{QStringLiteral("a"), QStringLiteral("d")} << false;
        QTest::newRow("past the depth limit")
            << "[" + ja + "," + deep(kJsonMaxDepth - 2) + "]" << QStringList{} << true;
    }
    void listReadInParts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, ids);
        QFETCH(bool, unreadable);
        bool flagged = false;
        // flagged is set only when the text itself cannot be read. Records that are merely skipped
        // leave it false.
        const QList<Subscription> subs = Storage::_parse(QByteArrayView(text), false, &flagged);
        QStringList read;
        for (const Subscription &s : subs)
            read << s.id;
        QCOMPARE(read, ids);
        QCOMPARE(flagged, unreadable);
        if (!subs.isEmpty()) {
            QCOMPARE(subs[0].title, QStringLiteral("a, \"b\"] }{ [\\"));
            QCOMPARE(subs[0].servers.size(), 1);
        }
        // A backup of it imports only when every record reads.
        const bool complete = !unreadable && !text.contains("\"x\"");
        if (complete)
            QCOMPARE(Storage::_parse(QByteArrayView(text), true).size(), ids.size());
        else
            QVERIFY_THROWS_EXCEPTION(StorageError, Storage::_parse(QByteArrayView(text), true));
    }

    // Servers are read in runs spread over the workers, apart from their
    // records: each subscription gets its own, in the stored order, the
    // unreadable ones dropped, its overrides applied over all of them.
    void manyServersKeepTheirOrder_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("one subscription, read whole") << QList<int>{500};
        QTest::newRow("several, read in parts") << QList<int>{300, 5, 0, 130};
    }
    void manyServersKeepTheirOrder()
    {
        QFETCH(QList<int>, sizes);
        const auto link = [](int r, int i) {
            return QStringLiteral("trojan://secret@h%1-%2.example:443#S%1-%2").arg(r).arg(i);
        };
        Json list = Json::array();
        QList<QStringList> expected;
        QList<QString> renamed;
        for (int r = 0; r < sizes.size(); ++r) {
            Json servers = Json::array();
            QStringList kept;
            for (int i = 0; i < sizes[r]; ++i) {
                // Indexes 3, 10, 17 and so on get an entry that does not parse. Of 5 servers only
                // 4 are kept, and index 0 is always kept.
                if (i % 7 == 3) {
                    servers.push_back("no-such-scheme://x");
                    continue;
                }
                servers.push_back(link(r, i).toStdString());
                kept << link(r, i);
            }
            Json rec = record(QByteArray::number(r).constData(), servers);
            // One override near each record's end, in a later run than the first.
            if (!kept.isEmpty()) {
                // The override is keyed by the last kept server's id. It renames that server while
                // keeping its outbound, so it must be applied after the server's run has been
                // read.
                const Server last = *parseLink(kept.last());
                rec["ov"] = Json{{last.id().toStdString(),
                                  Json{{"outbound", last.outbound()}, {"name", "Renamed " + std::to_string(r)}}}};
                renamed << QStringLiteral("Renamed %1").arg(r);
            } else {
                renamed << QString();
            }
            list.push_back(std::move(rec));
            expected << kept;
        }
        const QByteArray text = QByteArray::fromStdString(list.dump());
        const QList<Subscription> subs = Storage::_parse(QByteArrayView(text), false);
        QCOMPARE(subs.size(), sizes.size());
        for (int r = 0; r < sizes.size(); ++r) {
            QCOMPARE(subs[r].id, QString::number(r));
            QStringList read;
            for (const Server &s : subs[r].servers)
                read << s.sourceText();
            QCOMPARE(read, expected[r]);
            if (!expected[r].isEmpty()) {
                QCOMPARE(subs[r].servers.last().rawName(), renamed[r]);
                // The first server is never overridden, so it keeps the name from its own link.
                QCOMPARE(subs[r].servers.first().rawName(), QStringLiteral("S%1-0").arg(r));
            }
        }
        // The same text as the reading of a backup gives the same servers.
        const QList<Subscription> strict = Storage::_parse(QByteArrayView(text), true);
        for (int r = 0; r < sizes.size(); ++r)
            QCOMPARE(strict[r].servers.size(), expected[r].size());
    }

    // A server written as the stored text has it, beside plainly written
    // ones: read in parts as one reading of the whole text reads it.
    void storedLinksReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("element");
        // The link read, or none when the element gives no server.
        QTest::addColumn<QString>("source");
        // Whether the list is read at all (an element that is not JSON is not).
        QTest::addColumn<bool>("readable");
        const QString link = QStringLiteral("trojan://secret@h.example:443#");
        QTest::newRow("plain") << QByteArray("\"trojan://secret@h.example:443#Plain\"") << link + QStringLiteral("Plain")
                               << true;
        QTest::newRow("escaped slashes") << QByteArray("\"trojan:\\/\\/secret@h.example:443#Esc\"")
                                         << link + QStringLiteral("Esc") << true;
        QTest::newRow("escaped quote") << QByteArray("\"trojan://secret@h.example:443#a\\\"b\"")
                                       << link + QStringLiteral("a\"b") << true;
        QTest::newRow("unicode escapes") << QByteArray("\"trojan://secret@h.example:443#\\u00c9t\\u00e9\"")
                                         << link + QStringLiteral("Été") << true;
        QTest::newRow("raw UTF-8") << QByteArray("\"trojan://secret@h.example:443#\xC3\x89t\xC3\xA9\"")
                                   << link + QStringLiteral("Été") << true;
        QTest::newRow("not a link") << QByteArray("\"no-such-scheme://x\"") << QString() << true;
        QTest::newRow("a number") << QByteArray("42") << QString() << true;
        QTest::newRow("raw tab") << QByteArray("\"trojan://secret@h.example:443#a\tb\"") << QString() << false;
        QTest::newRow("bad UTF-8") << QByteArray("\"trojan://secret@h.example:443#\xC3\"") << QString() << false;
    }
    void storedLinksReadAsWritten()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, source);
        QFETCH(bool, readable);
        const std::string plain = "trojan://secret@p.example:443#Before";
        const std::string mark = "PLACEHOLDER";
        const std::string other = Json::array({record("b", Json::array({plain}))}).dump();
        std::string one = Json::array({record("a", Json::array({plain, mark, plain}))}).dump();
        // mark.size() + 2 also covers the quotes around the placeholder, so the element replaces
        // the whole JSON string.
        one.replace(one.find('"' + mark + '"'), mark.size() + 2, element.toStdString());
        // Two records are read in parts; the first alone, whole.
        const std::string both = one.substr(0, one.size() - 1) + "," + other.substr(1);
        const QList<Subscription> parts = Storage::_parse(QByteArrayView(both.data(), qsizetype(both.size())), false);
        const QList<Subscription> whole = Storage::_parse(QByteArrayView(one.data(), qsizetype(one.size())), false);
        // A raw tab inside a string or invalid UTF-8 makes the whole text unreadable, so both
        // reads give nothing.
        if (!readable) {
            QVERIFY(parts.isEmpty());
            QVERIFY(whole.isEmpty());
            return;
        }
        QCOMPARE(parts.size(), 2);
        QCOMPARE(whole.size(), 1);
        QStringList read;
        QStringList readWhole;
        for (const Server &s : parts[0].servers)
            read << s.sourceText();
        for (const Server &s : whole[0].servers)
            readWhole << s.sourceText();
        QStringList expected{QString::fromStdString(plain)};
        // A null source means the element gives no server, so only the two plain links are
        // expected.
        if (!source.isNull())
            expected << source;
        expected << QString::fromStdString(plain);
        QCOMPARE(read, expected);
        QCOMPARE(readWhole, expected);
    }

    void deeplyNestedBackupFailsTheImport()
    {
        Json r = record("a", Json::array({kVless}));
        r["params"] = Json{{"name", "PLACEHOLDER"}};
        std::string text = Json::array({r}).dump();
        // 10000 nested arrays are far past the depth limit. Strict reading throws and lenient
        // reading returns an empty list instead of failing.
        const std::string deep = std::string(10000, '[') + std::string(10000, ']');
        text.replace(text.find("\"PLACEHOLDER\""), 13, deep);
        QVERIFY_THROWS_EXCEPTION(StorageError, Storage::_parse(QString::fromStdString(text), true));
        QVERIFY(Storage::_parse(QString::fromStdString(text), false).isEmpty());
    }

    // Fields of the wrong type fall back to defaults: a missing "manual" reads false and the
    // string "true" for "hidden" reads false. The numeric providerid is read as the text "1".
    void recordReadingRules()
    {
        Json r = record("a", Json::array({kVless, "no-such-scheme://x", 5, kTrojan}));
        r.erase("manual");
        r["hidden"] = "true";
        r["params"] = Json{{"providerid", 1}, {"name", "x"}};
        putList(Json::array({r}));
        const QList<Subscription> subs = load();
        QCOMPARE(subs.size(), 1);
        const Subscription &s = subs[0];
        QVERIFY(!s.manual);
        QVERIFY(!s.hidden);
        QCOMPARE(s.params.text(QStringLiteral("providerid")).value_or(QString()), QStringLiteral("1"));
        // Unreadable server entries go, the others stay in order.
        QCOMPARE(s.servers.size(), 2);
        QCOMPARE(s.servers[0].sourceText(), QString::fromLatin1(kVless));
        QCOMPARE(s.servers[1].sourceText(), QString::fromLatin1(kTrojan));
    }

    // Saving and loading keep the stored order z then a, and the hidden flag. Each loaded
    // subscription turns back into exactly the JSON text that was stored.
    void subscriptionsRoundTrip()
    {
        QList<Subscription> subs = Storage::_parse(
            QString::fromStdString(
                Json::array({record("z", Json::array({kTrojan})), record("a", Json::array({kVless}))}).dump()),
            true);
        subs[0].hidden = true;
        run(Storage().saveSubscriptions(subs));
        const QString stored = run(m_vault->read(protkeys::subscriptions)).value();
        const QList<Subscription> back = load();
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].id, QStringLiteral("z"));
        QVERIFY(back[0].hidden);
        QCOMPARE(back[1].id, QStringLiteral("a"));
        Json again = Json::array();
        for (const auto &s : back)
            again.push_back(s.toJson());
        QCOMPARE(QString::fromStdString(again.dump()), stored);
    }

    // A store with a new, empty key source cannot decrypt the old list, so loading gives an empty
    // list. The next save first moves the old file aside byte for byte, so it is not overwritten.
    void lostKeyKeepsTheOldListAside()
    {
        putList(Json::array({record("a", Json::array({kVless}))}));
        const QByteArray old = [&] {
            QFile f(m_vault->fileOf(protkeys::subscriptions));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // The keychain entry is gone: a new key cannot read the old list.
        ProtectedStore::setShared(std::make_shared<ProtectedStore>(folder(), std::make_shared<MemoryKeySource>()));
        QVERIFY(load().isEmpty());
        run(Storage().saveSubscriptions({}));
        const QStringList aside = QDir(folder()).entryList({QStringLiteral("subscriptions.bin.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(folder() + QLatin1Char('/') + aside[0]);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), old);
    }

    void keychainBackLaterKeepsTheListThatWasNotRead()
    {
        putList(Json::array({record("a", Json::array({kVless}))}));
        const QByteArray old = [&] {
            QFile f(m_vault->fileOf(protkeys::subscriptions));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // A fresh start while the keychain does not answer: the list starts empty.
        auto keys = std::make_shared<MemoryKeySource>(run(m_keys->key()));
        m_vault = std::make_shared<ProtectedStore>(folder(), keys);
        ProtectedStore::setShared(m_vault);
        keys->setLocked(true);
        QVERIFY(load().isEmpty());
        // While locked, saving fails with KeychainError and nothing is written or moved.
        QVERIFY_THROWS_EXCEPTION(KeychainError, run(Storage().saveSubscriptions({})));
        // Unlocked later in the same run: the next save keeps the old list first.
        keys->setLocked(false);
        // The list was never read in this run, so the first save after unlocking still sets the
        // old file aside before writing the empty list.
        run(Storage().saveSubscriptions({}));
        const QStringList aside = QDir(folder()).entryList({QStringLiteral("subscriptions.bin.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(folder() + QLatin1Char('/') + aside[0]);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), old);
    }

    void unusableListIsKeptAsideBeforeTheNextSave_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("keptAside");
        // 300 nested arrays inside "ov" put the record past the depth limit, although the text
        // itself is valid JSON.
        const QString deep = QString(300, QLatin1Char('[')) + QString(300, QLatin1Char(']'));
        QTest::newRow("not json") << QStringLiteral("[{\"id\": ") << true;
        QTest::newRow("object") << QStringLiteral("{\"id\": \"a\"}") << true;
        QTest::newRow("nested too deep") << QStringLiteral("[{\"ov\": %1}]").arg(deep) << true;
        QTest::newRow("empty list") << QStringLiteral("[]") << false;
    }
    void unusableListIsKeptAsideBeforeTheNextSave()
    {
        QFETCH(QString, stored);
        QFETCH(bool, keptAside);
        putList(stored);
        const QByteArray old = [&] {
            QFile f(m_vault->fileOf(protkeys::subscriptions));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Loading twice and saving twice checks that a second load and save do not set aside a
        // second file. An empty list that was read correctly is never set aside.
        QVERIFY(load().isEmpty());
        QVERIFY(load().isEmpty());
        run(Storage().saveSubscriptions({}));
        run(Storage().saveSubscriptions({}));
        const QStringList aside = QDir(folder()).entryList({QStringLiteral("subscriptions.bin.unreadable-*")});
        QCOMPARE(aside.size(), keptAside ? 1 : 0);
        if (keptAside) {
            QFile kept(folder() + QLatin1Char('/') + aside[0]);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), old);
        }
        QCOMPARE(run(m_vault->read(protkeys::subscriptions)).value(), QStringLiteral("[]"));
    }

    void selection()
    {
        Storage st;
        st.saveSelected(QStringLiteral("vless|a.example|443|ws|First"));
        QCOMPARE(st.loadSelected().value(), QStringLiteral("vless|a.example|443|ws|First"));
        st.saveSelected(std::nullopt);
        // Saving nullopt removes the key instead of storing an empty value.
        QVERIFY(!m_prefs->contains(prefkeys::selected));
        QVERIFY(!st.loadSelected());
    }

    void deviceHeaders()
    {
        Storage().saveDeviceHeaders(Json{{"ua", "kiv/2.8.5"}, {"hwid", nullptr}, {"os", "Windows"}, {"ver", "10"},
                                         {"model", nullptr}});
        // The stored text keeps the keys in insertion order and writes nulls as null, so absent
        // values stay visible.
        QCOMPARE(m_prefs->text(prefkeys::deviceHeaders).value(),
                 QStringLiteral("{\"ua\":\"kiv/2.8.5\",\"hwid\":null,\"os\":\"Windows\",\"ver\":\"10\",\"model\":null}"));
    }

    // The proxy password and link key never reach the plain settings text, neither as keys nor as
    // values. They go to the protected store, and loading joins them back into an equal
    // AppSettings.
    void settingsKeepSecretsApart()
    {
        AppSettings s;
        s.proxyPass = QStringLiteral("p@ss");
        s.linkKey = QStringLiteral("link-key");
        s.mtu = 1400;
        run(Storage().saveSettings(s));
        const QString plain = m_prefs->text(prefkeys::settings).value();
        QVERIFY(!plain.contains(QStringLiteral("proxyPass")));
        QVERIFY(!plain.contains(QStringLiteral("linkKey")));
        QVERIFY(!plain.contains(QStringLiteral("p@ss")));
        QCOMPARE(run(m_vault->read(protkeys::settingsProxyPass)).value(), QStringLiteral("p@ss"));
        QCOMPARE(run(Storage().loadSettings()), s);

        // Emptied secrets are stored as empty texts.
        s.proxyPass.clear();
        run(Storage().saveSettings(s));
        QCOMPARE(run(m_vault->read(protkeys::settingsProxyPass)).value(), QString());
        QCOMPARE(run(Storage().loadSettings()).proxyPass, QString());
    }

    // Settings that fail to parse, have the wrong top-level or field type, or nest 257 levels deep
    // all load as defaults with proxyOnly. A readable record without proxyMode gets tun and keeps
    // its mtu.
    void unreadableSettings_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("tun");
        QTest::newRow("not json") << QStringLiteral("{") << false;
        QTest::newRow("array") << QStringLiteral("[]") << false;
        QTest::newRow("wrong type") << QStringLiteral("{\"mtu\": \"1500\"}") << false;
        QTest::newRow("nested too deep") << QStringLiteral("{\"mtu\": 1400, \"x\": %1%2}")
                                                .arg(QString(257, QLatin1Char('[')), QString(257, QLatin1Char(']')))
                                         << false;
        QTest::newRow("readable without proxyMode") << QStringLiteral("{\"mtu\": 1400}") << true;
    }
    void unreadableSettings()
    {
        QFETCH(QString, stored);
        QFETCH(bool, tun);
        m_prefs->setText(prefkeys::settings, stored);
        const AppSettings s = run(Storage().loadSettings());
        QCOMPARE(s.proxyMode, tun ? ProxyMode::tun : ProxyMode::proxyOnly);
        if (tun)
            QCOMPARE(s.mtu, 1400);
    }

    // Secrets in an older plain record are copied into the protected store on load. The plain
    // record is then rewritten without them and otherwise unchanged, and a second load gives the
    // same settings.
    void secretsMoveOutOfTheOldRecord()
    {
        Json old = AppSettings().toJson();
        old["proxyPass"] = "old-pass";
        old["linkKey"] = "old-key";
        old["mtu"] = 1300;
        m_prefs->setText(prefkeys::settings, QString::fromStdString(old.dump()));

        const AppSettings s = run(Storage().loadSettings());
        QCOMPARE(s.proxyPass, QStringLiteral("old-pass"));
        QCOMPARE(s.linkKey, QStringLiteral("old-key"));
        QCOMPARE(s.mtu, 1300);
        QCOMPARE(run(m_vault->read(protkeys::settingsProxyPass)).value(), QStringLiteral("old-pass"));
        QCOMPARE(run(m_vault->read(protkeys::settingsLinkKey)).value(), QStringLiteral("old-key"));
        Json expected = old;
        expected.erase("proxyPass");
        expected.erase("linkKey");
        QCOMPARE(m_prefs->text(prefkeys::settings).value(), QString::fromStdString(expected.dump()));
        QCOMPARE(run(Storage().loadSettings()), s);
    }

    // While the keychain is locked, the password is still served from the plain record, which is
    // left as it was. The move happens on the first load after unlocking.
    void secretStaysWhenTheMoveFails()
    {
        Json old = AppSettings().toStoredJson();
        old["proxyPass"] = "old-pass";
        const QString text = QString::fromStdString(old.dump());
        m_prefs->setText(prefkeys::settings, text);
        m_keys->setLocked(true);
        const AppSettings s = run(Storage().loadSettings());
        QCOMPARE(s.proxyPass, QStringLiteral("old-pass"));
        // Not written to the protected store, so not removed from the record.
        QCOMPARE(m_prefs->text(prefkeys::settings).value(), text);
        m_keys->setLocked(false);
        QVERIFY(!run(m_vault->read(protkeys::settingsProxyPass)));
        // Later, with the keychain back, the move completes.
        QCOMPARE(run(Storage().loadSettings()).proxyPass, QStringLiteral("old-pass"));
        QVERIFY(!m_prefs->text(prefkeys::settings)->contains(QStringLiteral("proxyPass")));
    }

    // When both stores hold a link key, the protected value is used and the stale plain copy is
    // removed from the record.
    void protectedValueWinsAndPlainCopyGoes()
    {
        run(m_vault->write(protkeys::settingsLinkKey, QStringLiteral("new-key")));
        Json old = AppSettings().toStoredJson();
        old["linkKey"] = "stale-key";
        m_prefs->setText(prefkeys::settings, QString::fromStdString(old.dump()));
        QCOMPARE(run(Storage().loadSettings()).linkKey, QStringLiteral("new-key"));
        QVERIFY(!m_prefs->text(prefkeys::settings)->contains(QStringLiteral("stale-key")));
    }

    // With the keychain locked, saving settings and saving subscriptions both throw StorageError
    // to the caller instead of failing silently.
    void saveFailuresReachTheCaller()
    {
        m_keys->setLocked(true);
        QVERIFY_THROWS_EXCEPTION(StorageError, run(Storage().saveSettings(AppSettings())));
        QVERIFY_THROWS_EXCEPTION(StorageError, run(Storage().saveSubscriptions({})));
    }
};

QTEST_GUILESS_MAIN(TestStorage)
#include "tst_storage.moc"
