/*
 * Checks the Russian-to-English translation table behind L::tr and L::trf, and checks that the
 * sources only pass it texts it knows. Each table row pairs a Russian key with its English text.
 * rowsAreWellFormed checks the rows on their own, and everyRowIsFoundInEnglishOnly checks lookups
 * in both languages. sourcesUseOnlyKnownTexts runs every .cpp and .h file under the source tree
 * through the literalCalls scanner and looks up each text it finds among the keys. The scanner is
 * a small hand-written lexer over raw bytes, and scannerFindsLiteralCalls tests it separately;
 * tests that switch the language rely on cleanup to restore Russian.
 */
#include "core/i18n/l.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cctype>

using namespace kiv;

namespace {

// Texts that are shown through L::tr on purpose without a row: they read the
// same in both languages.
const QStringList kWithoutRow = {QStringLiteral("Понятно")};

// Collects a text's numbered placeholders as a set, so order and repeats do not count: "{1} of
// {0}" and "{0}/{1}" both give {"{0}", "{1}"}, while a dropped or renumbered placeholder makes the
// two sets differ.
QSet<QString> placeholders(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("\\{\\d+\\}"));
    QSet<QString> out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.insert(it.next().captured());
    return out;
}

struct LiteralCall
{
    int line;
    QString text;
};

// Used to reject a match whose 'L' is only the tail of a longer name, such as QL::tr.
bool isIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

void skipSpace(const QByteArray &src, qsizetype &i)
{
    while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i])))
        ++i;
}

// Reads one ordinary string literal (optionally prefixed u8/u/L) at i into out.
bool readLiteral(const QByteArray &src, qsizetype &i, QByteArray &out)
{
    // On success, i moves past the closing quote and the decoded bytes are appended to out, so
    // repeated calls join adjacent literals; on failure, i is left where it was. A line break, or
    // the end of input, before the closing quote counts as failure.
    qsizetype j = i;
    if (src.mid(j, 2) == "u8")
        j += 2;
    else if (j < src.size() && (src[j] == 'u' || src[j] == 'L'))
        j += 1;
    if (j >= src.size() || src[j] != '"')
        return false;
    ++j;
    while (j < src.size() && src[j] != '"') {
        if (src[j] == '\n')
            return false;
        // Common escapes are decoded so that a key written as "а\n" in source matches a table text
        // that holds a real newline.
        if (src[j] == '\\' && j + 1 < src.size()) {
            const char e = src[j + 1];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
            case '"':
            case '\'':
            case '?':
                out += e;
                break;
            default:
                // Left as written, so an unusual escape shows up as a missing key.
                out += '\\';
                out += e;
            }
            j += 2;
            continue;
        }
        out += src[j++];
    }
    if (j >= src.size())
        return false;
    i = j + 1;
    return true;
}

// The calls of L::tr / L::trf whose whole first argument is a string literal
// (adjacent literals joined, QStringLiteral accepted).
QList<LiteralCall> literalCalls(const QByteArray &src)
{
    QList<LiteralCall> calls;
    // "L::trf" is tried before "L::tr" because the shorter name is a prefix of the longer one:
    // matched first, it would leave "f(" behind, fail the '(' check and drop every trf call.
    static const QByteArray names[] = {QByteArrayLiteral("L::trf"), QByteArrayLiteral("L::tr")};
    for (qsizetype at = 0; at < src.size(); ++at) {
        // A candidate must start with an 'L' that has no identifier character before it;
        // "kiv::L::tr" passes because ':' is not one, while "QL::tr" and "XL::trf" are rejected.
        if (src[at] != 'L' || (at > 0 && isIdentChar(src[at - 1])))
            continue;
        qsizetype i = -1;
        for (const auto &name : names)
            if (src.mid(at, name.size()) == name) {
                i = at + name.size();
                break;
            }
        if (i < 0)
            continue;
        skipSpace(src, i);
        if (i >= src.size() || src[i] != '(')
            continue;
        ++i;
        skipSpace(src, i);
        bool wrapped = false;
        // The QStringLiteral wrapper only counts when '(' follows it; its closing ')' must then
        // come right after the literals.
        if (src.mid(i, 14) == "QStringLiteral") {
            qsizetype k = i + 14;
            skipSpace(src, k);
            if (k < src.size() && src[k] == '(') {
                wrapped = true;
                i = k + 1;
                skipSpace(src, i);
            }
        }
        QByteArray text;
        int parts = 0;
        // Adjacent literals are joined into text, with the whitespace and newlines between them
        // skipped: "а\n" followed on the next line by "\"б\"" yields а, a newline, then б in
        // double quotes.
        while (readLiteral(src, i, text)) {
            ++parts;
            skipSpace(src, i);
        }
        if (parts == 0)
            continue;
        if (wrapped) {
            if (i >= src.size() || src[i] != ')')
                continue;
            ++i;
            skipSpace(src, i);
        }
        // A comma (trf's arguments follow) or the closing ')' must come next; a '+' after the
        // literal ends the match.
        if (i >= src.size() || (src[i] != ',' && src[i] != ')'))
            continue; // an expression that merely starts with a literal
        calls.append({int(src.left(at).count('\n')) + 1, QString::fromUtf8(text)});
    }
    return calls;
}

} // namespace

class TestTranslationTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls cleanup after every test function, so a comparison that fails while English is
    // active cannot leave English set for the next test.
    void cleanup() { L::setLanguage(QStringLiteral("ru")); }

    void rowsAreWellFormed()
    {
        const auto rows = translationTable();
        // The texts the screens were written with, and the rows added since.
        QVERIFY(rows.size() >= std::size_t(435));
        QSet<QString> keys;
        for (const auto &row : rows) {
            const QString ru = QString::fromUtf8(row.ru);
            const QString en = QString::fromUtf8(row.en);
            QVERIFY2(!ru.isEmpty() && !en.isEmpty(), qPrintable(ru));
            // Keys are gathered row by row, so the second occurrence of a Russian key fails and
            // reports that key.
            QVERIFY2(!keys.contains(ru), qPrintable(QStringLiteral("duplicate key: ") + ru));
            keys.insert(ru);
            QVERIFY2(placeholders(ru) == placeholders(en), qPrintable(ru + QStringLiteral(" -> ") + en));
            // Guillemets become curly quotes; the product name stays as it is.
            QVERIFY2(!en.contains(QChar(0x00AB)) && !en.contains(QChar(0x00BB)), qPrintable(en));
            // The count is case-sensitive, so the lower-case product name must appear as often in
            // the English text as in the Russian.
            QVERIFY2(ru.count(QStringLiteral("kiv")) == en.count(QStringLiteral("kiv")), qPrintable(en));
            // QString::fromUtf8 turns invalid UTF-8 into U+FFFD, so this catches broken bytes in
            // either column.
            QVERIFY2(!ru.contains(QChar::ReplacementCharacter) && !en.contains(QChar::ReplacementCharacter),
                     qPrintable(ru));
        }
    }

    void everyRowIsFoundInEnglishOnly()
    {
        for (const auto &row : translationTable()) {
            const QString ru = QString::fromUtf8(row.ru);
            // Each row is looked up with English active, where the English text must come back,
            // and then with Russian active, where the key itself must come back unchanged.
            L::setLanguage(QStringLiteral("en"));
            QCOMPARE(L::tr(row.ru), QString::fromUtf8(row.en));
            L::setLanguage(QStringLiteral("ru"));
            QCOMPARE(L::tr(ru), ru);
        }
    }

    void scannerFindsLiteralCalls_data()
    {
        // Each row gives source bytes, the texts expected in order, and their 1-based lines; the
        // last three rows must yield nothing at all.
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("lines");

        QTest::newRow("plain") << QByteArray("x = L::tr(\"Готово\");") << QStringList{QStringLiteral("Готово")}
                               << QList<int>{1};
        QTest::newRow("trf with arguments")
            << QByteArray("\n\nL::trf(\"{0} мс\", {ms});") << QStringList{QStringLiteral("{0} мс")} << QList<int>{3};
        QTest::newRow("qualified, spaced, wrapped") << QByteArray("kiv::L::tr ( QStringLiteral( \"Сеть\" ) )")
                                                    << QStringList{QStringLiteral("Сеть")} << QList<int>{1};
        QTest::newRow("adjacent literals and escapes") << QByteArray("L::tr(\"а\\n\"\n      \"\\\"б\\\"\")")
                                                       << QStringList{QStringLiteral("а\n\"б\"")} << QList<int>{1};
        QTest::newRow("not a literal") << QByteArray("L::tr(text); L::trf(key, {1});") << QStringList{} << QList<int>{};
        QTest::newRow("literal inside an expression")
            << QByteArray("L::tr(\"Пример: \" + address)") << QStringList{} << QList<int>{};
        QTest::newRow("other functions") << QByteArray("QL::tr(\"a\"); L::trx(\"b\"); XL::trf(\"c\", {});")
                                         << QStringList{} << QList<int>{};
    }

    void scannerFindsLiteralCalls()
    {
        QFETCH(QByteArray, source);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, lines);
        const auto calls = literalCalls(source);
        QStringList gotTexts;
        QList<int> gotLines;
        for (const auto &c : calls) {
            gotTexts << c.text;
            gotLines << c.line;
        }
        QCOMPARE(gotTexts, texts);
        QCOMPARE(gotLines, lines);
    }

    void sourcesUseOnlyKnownTexts()
    {
        // Texts in kWithoutRow count as known even though the table has no row for them.
        QSet<QString> keys(kWithoutRow.begin(), kWithoutRow.end());
        for (const auto &row : translationTable())
            keys.insert(QString::fromUtf8(row.ru));

        // KIV_SOURCE_ROOT is a string macro that is joined to the literal at compile time.
        const QString root = QStringLiteral(KIV_SOURCE_ROOT "/src");
        QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList unknown;
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
            ++files;
            for (const auto &call : literalCalls(f.readAll()))
                if (!keys.contains(call.text))
                    unknown
                        << QStringLiteral("%1:%2: \"%3\"").arg(path.mid(root.size() + 1)).arg(call.line).arg(call.text);
        }
        // Zero files would mean a wrong root, and with no files the empty unknown list would pass
        // without checking anything.
        QVERIFY(files > 0);
        QVERIFY2(unknown.isEmpty(),
                 qPrintable(QStringLiteral("texts without a row:\n") + unknown.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestTranslationTable)
#include "tst_translation_table.moc"
