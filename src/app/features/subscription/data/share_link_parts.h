#pragma once
// The frame shared by the share-link readers: the split form of a link, the
// transport-and-security block and the assembly of the server. Internal to
// the link readers.
#include "core/json.h"
#include "features/subscription/domain/server.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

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

// Query parameters: keys as written, values percent-decoded, a repeated key
// holds its last value.
class Query
{
public:
    void set(QString key, QString value);
    const QString *find(QStringView key) const;
    bool has(QStringView key) const { return find(key) != nullptr; }
    // The value, or `fallback` when the key is absent.
    QString value(QStringView key, const QString &fallback = QString()) const;
    // The value when present and not empty.
    std::optional<QString> nonEmpty(QStringView key) const;
    void remove(QStringView key);

private:
    std::vector<std::pair<QString, QString>> m_items;
    // Built once a link carries many keys, so a hostile query stays linear.
    QHash<QString, std::size_t> m_index;
};

// The split form of a link (the part after "://").
struct Url
{
    QString userPart;
    QString host;
    QString fragment;
    int port = 0;
    QString portSpec;
    Query query;

    static Url parse(QStringView link);
};

// Host and port text of an authority: brackets for IPv6, else the last ":".
void splitHostPort(QStringView text, QString &host, QString &portSpec, int &port);

// "1" and "true" only.
bool on(const QString *value);

// Reads link-supplied JSON; fails the link on bad or absurdly deep JSON.
Json readJson(const QString &text);

QStringList splitComma(const QString &text);
// A list of one value, moved in (a braced list would copy it).
inline Json single(Json value)
{
    Json a = Json::array();
    a.push_back(std::move(value));
    return a;
}
Json toJsonList(const QStringList &list);

// The transport-and-security block.
Json stream(const Query &query, const QString &host, const QString &defaultSecurity = QStringLiteral("none"));

// The server of a link from its parts; the stream block is optional.
Server make(const QString &link, const QString &remark, const QString &protocol, const QString &host, int port,
            Json settings, std::optional<Json> streamBlock);

// Readers of the QUIC and tunnel schemes.
Server hysteria2(const QString &link);
Server wireguard(const QString &link);
Server hysteria1(const QString &link);
Server tuic(const QString &link);
Server anytls(const QString &link);

} // namespace kiv::links
