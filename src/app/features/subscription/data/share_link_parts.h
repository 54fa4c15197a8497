#pragma once
// The frame shared by the share-link readers: the split form of a link, the
// transport-and-security block and the assembly of the server. Internal to
// the link readers.
//
// The parts are views into the link text and are decoded only when a reader
// asks for them, straight into the form it needs (UTF-8 for the outbound).
#include "core/json.h"
#include "core/json_pack.h"
#include "features/subscription/domain/server.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kiv::links {

// Thrown by the readers for a link that cannot be read; parseLink turns any
// error into "no server".
struct LinkError
{
};

[[noreturn]] inline void fail()
{
    throw LinkError{};
}

// Where `c` first (last) occurs in `text`, -1 when nowhere. Link parts are
// short: a plain loop beats the library's search set-up.
inline qsizetype indexIn(QStringView text, char16_t c, qsizetype from = 0)
{
    const QChar *d = text.data();
    for (qsizetype i = from; i < text.size(); ++i)
        if (d[i].unicode() == c)
            return i;
    return -1;
}
inline qsizetype lastIndexIn(QStringView text, char16_t c)
{
    const QChar *d = text.data();
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (d[i].unicode() == c)
            return i;
    return -1;
}

// The UTF-8 form of a text, as QString::toStdString gives it.
std::string utf8(QStringView text);
// `text` as it reads back from its UTF-8 form `utf8` (which replaced any
// unpaired surrogate).
QString throughUtf8(const QString &text, const std::string &utf8);
// `text` as it reads back from its UTF-8 form.
QString throughUtf8(const QString &text);

// Percent-decoding as encoding::percentDecode does it.
QString percentDecoded(QStringView text);

// A part of a link, percent-decoded (or taken as it is) when read.
class Part
{
public:
    Part() = default;
    Part(QStringView text, bool encoded) : m_text(text), m_encoded(encoded && indexIn(text, u'%') >= 0) {}
    // A percent-encoded text whose "%" the caller has already looked for.
    static Part decodable(QStringView text, bool holdsPercent)
    {
        Part p;
        p.m_text = text;
        p.m_encoded = holdsPercent;
        return p;
    }

    QString text() const;
    // Writes utf8() as a packed text.
    void write(PackWriter &w) const;
    // The text as a view, decoded into `store` when it has to be.
    QStringView view(QString &store) const;
    std::string utf8() const;
    bool isEmpty() const;
    bool operator==(QLatin1String other) const;
    // The text in lower case (QString::toLower).
    QString lower() const;

private:
    QStringView m_text;
    // Holds a "%" to decode.
    bool m_encoded = false;
};

// Query parameters: keys as written, values percent-decoded, a repeated key
// holds its last value. Keys and values are views into the parsed text.
class Query
{
public:
    // The text after "?": key=value pieces joined by "&"; a piece without a
    // key is left out.
    void parse(QStringView text);
    // A value as it is (no decoding); the texts must outlive the query.
    void set(QStringView key, QStringView value);
    const Part *find(QStringView key) const;
    // The value in UTF-8, or `fallback` when the key is absent.
    std::string utf8(QStringView key, const char *fallback = "") const;
    // Writes utf8(key, fallback) as a packed text.
    void write(PackWriter &w, QStringView key, std::string_view fallback = {}) const;
    // The value is present and equal to `other`.
    bool is(QStringView key, QLatin1String other) const;
    // The value when present and not empty.
    const Part *nonEmpty(QStringView key) const;
    void remove(QStringView key);

private:
    // One bit a key, from its first letter and length.
    static std::uint64_t markOf(QStringView key);
    void add(QStringView key, Part value);
    void reindex();

    QVarLengthArray<std::pair<QStringView, Part>, 16> m_items;
    // Built once a link carries many keys, so a hostile query stays linear.
    QHash<QStringView, qsizetype> m_index;
    // The marks of the keys added (a removed key's stays: it only costs a search).
    std::uint64_t m_marks = 0;
};

// The split form of a link (the part after "://").
struct Url
{
    Part userPart;
    QString host;
    QString fragment;
    int port = 0;
    QStringView portSpec;
    Query query;

    static Url parse(QStringView link);
};

// QStringView::toInt in base 10.
int wholeNumber(QStringView text, bool &ok);

// Calls `f` with each comma-separated piece of `text` (QStringView::split).
template <typename F> void eachPiece(QStringView text, F f)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype comma = indexIn(text, u',', from);
        f(text.sliced(from, (comma < 0 ? text.size() : comma) - from));
        if (comma < 0)
            return;
        from = comma + 1;
    }
}

// Host and port text of an authority: brackets for IPv6, else the last ":".
void splitHostPort(QStringView text, QString &host, QStringView &portSpec, int &port);

// "1" and "true" only.
bool on(const Part *value);

// Reads link-supplied JSON; fails the link on bad or absurdly deep JSON.
Json readJson(const std::string &utf8);

// The comma-separated pieces of a text as a packed list of texts.
void commaList(PackWriter &w, QStringView text);

// The transport-and-security block, written as the next value; the network
// and security it names.
struct Stream
{
    QString network;
    QString security;
};
Stream stream(PackWriter &w, const Query &query, const QString &host,
              QLatin1String defaultSecurity = QLatin1String("none"));

// The server of a link from its parts and its whole packed outbound.
Server make(const QString &link, const QString &remark, const QString &protocol, const QString &host, int port,
            const PackWriter &outbound, QString network, QString security);

// Readers of the QUIC and tunnel schemes.
Server hysteria2(const QString &link);
Server wireguard(const QString &link);
Server hysteria1(const QString &link);
Server tuic(const QString &link);
Server anytls(const QString &link);

} // namespace kiv::links
