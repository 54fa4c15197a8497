#pragma once
// Texts: every user-visible text is written once, in Russian, and passes
// through L::tr (or L::trf with "{0}", "{1}" placeholders).
#include <QList>
#include <QString>

#include <initializer_list>
#include <span>

namespace kiv {

enum class PluralWord { server, day, hour, minute, subscription, device, app };

struct TranslationRow
{
    const char *ru;
    const char *en;
};

// The Russian-to-English table, one row per key.
std::span<const TranslationRow> translationTable();

namespace L {

// One argument of trf: a text or a number.
class Arg
{
public:
    Arg(const QString &s) : m_text(s) {}
    Arg(const char *s) : m_text(QString::fromUtf8(s)) {}
    Arg(QStringView s) : m_text(s.toString()) {}
    template<typename N>
        requires std::is_integral_v<N>
    Arg(N n) : m_text(QString::number(n))
    {
    }
    Arg(double d) : m_text(QString::number(d)) {}
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// The language in force, "ru" or "en"; set once at start-up.
void setLanguage(const QString &language);
QString language();

QString tr(const QString &text);
QString tr(const char *text);
QString trf(const QString &text, const QList<Arg> &args);
QString trf(const char *text, const QList<Arg> &args);

int ruForm(qint64 n);
QString pluralWord(qint64 n, PluralWord word);
QString plural(qint64 n, PluralWord word);

// "ru" for Russian-language locales, else "en".
QString fromLocale(const QString &localeName);

} // namespace L
} // namespace kiv
