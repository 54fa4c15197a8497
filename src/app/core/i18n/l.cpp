#include "core/i18n/l.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kiv::L {

namespace {

QString &languageRef()
{
    static QString lang = QStringLiteral("ru");
    return lang;
}

// The table sorted by its Russian text, looked up by the UTF-8 bytes: the
// texts stay where they are compiled in, and only a found one becomes a QString.
struct Row
{
    std::string_view ru;
    const char *en;
};

const std::vector<Row> &englishTable()
{
    static const std::vector<Row> table = [] {
        std::vector<Row> t;
        const auto rows = translationTable();
        t.reserve(rows.size());
        for (const auto &row : rows)
            t.push_back({row.ru, row.en});
        // Stable: of equal keys the lookup finds the last, as a hash filled in order would.
        std::stable_sort(t.begin(), t.end(), [](const Row &a, const Row &b) { return a.ru < b.ru; });
        return t;
    }();
    return table;
}

const char *englishOf(std::string_view ru)
{
    const auto &t = englishTable();
    auto it = std::upper_bound(t.begin(), t.end(), ru, [](std::string_view key, const Row &r) { return key < r.ru; });
    if (it == t.begin() || std::prev(it)->ru != ru)
        return nullptr;
    return std::prev(it)->en;
}

struct Forms
{
    const char *ru[3];
    const char *en[2];
};

const Forms &formsOf(PluralWord w)
{
    static const Forms forms[] = {
        {{"сервер", "сервера", "серверов"}, {"server", "servers"}},
        {{"день", "дня", "дней"}, {"day", "days"}},
        {{"час", "часа", "часов"}, {"hour", "hours"}},
        {{"минуту", "минуты", "минут"}, {"minute", "minutes"}},
        {{"подписка", "подписки", "подписок"}, {"subscription", "subscriptions"}},
        {{"устройство", "устройства", "устройств"}, {"device", "devices"}},
        {{"приложение", "приложения", "приложений"}, {"app", "apps"}},
    };
    return forms[static_cast<int>(w)];
}

} // namespace

void setLanguage(const QString &language)
{
    languageRef() = language == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("ru");
}

QString language()
{
    return languageRef();
}

QString tr(const QString &text)
{
    if (languageRef() != QLatin1String("en"))
        return text;
    const QByteArray utf8 = text.toUtf8();
    const char *en = englishOf(std::string_view(utf8.constData(), size_t(utf8.size())));
    return en ? QString::fromUtf8(en) : text;
}

QString tr(const char *text)
{
    if (languageRef() != QLatin1String("en"))
        return QString::fromUtf8(text);
    const char *en = englishOf(text);
    return QString::fromUtf8(en ? en : text);
}

QString trf(const QString &text, const QList<Arg> &args)
{
    QString out = tr(text);
    // One argument at a time over the whole text, so a placeholder brought in
    // by an earlier argument is filled by a later one.
    for (qsizetype i = 0; i < args.size(); ++i)
        out.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'), args[i].text());
    return out;
}

QString trf(const char *text, const QList<Arg> &args)
{
    return trf(QString::fromUtf8(text), args);
}

int ruForm(qint64 n)
{
    // |n| without overflow for the most negative value.
    const quint64 m = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    const quint64 h = m % 100;
    if (h >= 11 && h <= 14)
        return 2;
    switch (m % 10) {
    case 1:
        return 0;
    case 2:
    case 3:
    case 4:
        return 1;
    default:
        return 2;
    }
}

QString pluralWord(qint64 n, PluralWord word)
{
    const Forms &f = formsOf(word);
    if (languageRef() == QLatin1String("en"))
        return QString::fromUtf8(n == 1 || n == -1 ? f.en[0] : f.en[1]);
    return QString::fromUtf8(f.ru[ruForm(n)]);
}

QString plural(qint64 n, PluralWord word)
{
    return QString::number(n) + QLatin1Char(' ') + pluralWord(n, word);
}

QString fromLocale(const QString &localeName)
{
    static const QStringList russian = {
        QStringLiteral("ru"), QStringLiteral("uk"), QStringLiteral("be"), QStringLiteral("kk"), QStringLiteral("ky"),
        QStringLiteral("uz"), QStringLiteral("tg"), QStringLiteral("hy"), QStringLiteral("az"), QStringLiteral("ka")};
    const QString lower = localeName.toLower();
    qsizetype cut = lower.size();
    for (qsizetype i = 0; i < lower.size(); ++i)
        if (lower[i] == QLatin1Char('_') || lower[i] == QLatin1Char('-')) {
            cut = i;
            break;
        }
    return russian.contains(lower.left(cut)) ? QStringLiteral("ru") : QStringLiteral("en");
}

} // namespace kiv::L
