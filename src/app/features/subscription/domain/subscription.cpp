/*
 * Converts a subscription to and from its stored JSON record, and rebuilds servers from per-server
 * overrides. toJson stores each server only as its source text. fromJson checks each field's type,
 * rebuilds servers through the caller's ServerReader, then calls applyOverrides so stored edits
 * replace the rebuilt servers. applyOverride splices the overriding outbound into a copy of the
 * server's configuration and reads host, port, network and security from it.
 */
#include "features/subscription/domain/subscription.h"

#include "core/encoding/encoding.h"

#include <QUrl>

#include <limits>

namespace kiv {

namespace {

// Gives null for an absent value, so the key is still written.
Json optionalText(const std::optional<QString> &v)
{
    return v ? Json(toStd(*v)) : Json(nullptr);
}

// An absent or null key keeps `out` unchanged and succeeds; only a non-string fails.
bool readOptionalText(const Json &record, const char *key, std::optional<QString> &out)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = fromStd(it->get<std::string>());
    return true;
}

// jsonInt64 decides what counts as an integer; a value it rejects fails the whole record.
bool readOptionalInt(const Json &record, const char *key, std::optional<qint64> &out)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return true;
    qint64 v = 0;
    if (!jsonInt64(*it, v))
        return false;
    out = v;
    return true;
}

// Unlike the optional readers, the key is required: a missing or non-string value fails.
bool readText(const Json &record, const char *key, QString &out)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return false;
    out = fromStd(it->get<std::string>());
    return true;
}

const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

// Returns the member, or a shared static empty object, so chained lookups on non-objects or
// missing keys never throw and never dangle.
const Json &member(const Json &obj, const char *key)
{
    if (!obj.is_object())
        return emptyObject();
    const auto it = obj.find(key);
    return it == obj.end() ? emptyObject() : *it;
}

// Outbound kinds without a proxy endpoint; a configuration outbound of one of these is replaced
// only when tagged "proxy".
bool isNonProxyKind(const Json &protocol)
{
    if (!protocol.is_string())
        return false;
    const auto &p = protocol.get_ref<const std::string &>();
    return p == "freedom" || p == "blackhole" || p == "dns" || p == "loopback";
}

} // namespace

Subscription::Subscription(QString id_, QString title_, QString url_)
    : id(std::move(id_)), url(std::move(url_)), title(std::move(title_))
{
}

Json Subscription::toJson() const
{
    Json j = Json::object();
    j["id"] = toStd(id);
    j["url"] = toStd(url);
    j["title"] = toStd(title);
    j["info"] = userInfo.toJson();
    j["at"] = updatedAt ? Json(updatedAt->toMSecsSinceEpoch()) : Json(nullptr);
    j["announce"] = optionalText(announce);
    j["support"] = optionalText(supportUrl);
    j["web"] = optionalText(webUrl);
    j["hours"] = updateHours ? Json(*updateHours) : Json(nullptr);
    j["routing"] = optionalText(routingHeader);
    j["manual"] = manual;
    // hidden and notices are written only when set; fromJson reads their absence as false and
    // empty.
    if (hidden)
        j["hidden"] = true;
    if (!notices.isEmpty()) {
        Json n = Json::array();
        for (const QString &t : notices)
            n.push_back(toStd(t));
        j["notices"] = std::move(n);
    }
    Json list = Json::array();
    for (const Server &s : servers)
        list.push_back(s.sourceUtf8().toStdString());
    j["servers"] = std::move(list);
    j["params"] = params.toJson();
    // A non-object is written as an empty object, because fromJson fails a record whose "ov" is
    // not an object.
    j["ov"] = overrides.is_object() ? overrides : Json::object();
    return j;
}

std::optional<Subscription> Subscription::fromJson(const Json &record, const ServerReader &readServer,
                                                   QString *error)
{
    // Every rejection goes through this helper, so the reason reaches `error` when the caller
    // passed one.
    auto fail = [error](const char *why) -> std::optional<Subscription> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (!record.is_object())
        return fail("record is not an object");

    Subscription s;
    if (!readText(record, "id", s.id) || !readText(record, "url", s.url) || !readText(record, "title", s.title))
        return fail("id, url and title must be texts");

    const auto info = record.find("info");
    if (info == record.end())
        return fail("info is missing");
    auto userInfo = UserInfo::fromJson(*info);
    if (!userInfo)
        return fail("info is not a usage object");
    s.userInfo = *userInfo;

    std::optional<qint64> at;
    if (!readOptionalInt(record, "at", at))
        return fail("at must be an integer");
    if (at)
        s.updatedAt = QDateTime::fromMSecsSinceEpoch(*at);

    if (!readOptionalText(record, "announce", s.announce) || !readOptionalText(record, "support", s.supportUrl) ||
        !readOptionalText(record, "web", s.webUrl) || !readOptionalText(record, "routing", s.routingHeader))
        return fail("announce, support, web and routing must be texts");
    if (!readOptionalInt(record, "hours", s.updateHours))
        return fail("hours must be an integer");

    if (const auto m = record.find("manual"); m != record.end() && !m->is_null()) {
        if (!m->is_boolean())
            return fail("manual must be a bool");
        s.manual = m->get<bool>();
    }

    // Lenient, unlike the other flags: any non-boolean reads as false instead of failing the
    // record.
    if (const auto h = record.find("hidden"); h != record.end())
        s.hidden = h->is_boolean() && h->get<bool>();

    if (const auto p = record.find("params"); p != record.end() && !p->is_null()) {
        auto params = ProviderParams::fromJson(*p);
        if (!params)
            return fail("params must be an object");
        s.params = std::move(*params);
    }

    if (const auto ov = record.find("ov"); ov != record.end() && !ov->is_null()) {
        if (!ov->is_object())
            return fail("ov must be an object");
        // Each override is checked to be an object here; its contents are checked only when
        // applied.
        for (auto it = ov->begin(); it != ov->end(); ++it)
            if (!it.value().is_object())
                return fail("every override must be an object");
        s.overrides = *ov;
    }

    if (const auto n = record.find("notices"); n != record.end() && !n->is_null()) {
        if (!n->is_array())
            return fail("notices must be an array");
        for (const auto &e : *n)
            s.notices.append(encoding::jsonTextForm(e));
    }

    const auto list = record.find("servers");
    if (list == record.end() || !list->is_array())
        return fail("servers must be an array");
    s.servers.reserve(qsizetype(list->size()));
    for (const auto &e : *list) {
        // Without a reader no server is rebuilt, and the subscription loads with an empty list.
        if (!readServer)
            break;
        // A non-string element is passed as its text form; a server the reader rejects is dropped.
        if (auto server = readServer(encoding::jsonTextForm(e)))
            s.servers.append(std::move(*server));
    }

    // Overrides are applied last because they are keyed by the ids of the rebuilt servers.
    s.applyOverrides();
    return s;
}

std::optional<Server> Subscription::applyOverride(const Server &server, const Json &override)
{
    if (!override.is_object())
        return std::nullopt;
    const auto ob = override.find("outbound");
    if (ob == override.end() || !ob->is_object())
        return std::nullopt;
    const Json &outbound = *ob;

    // The endpoint is the first element of settings.vnext or settings.servers, else settings
    // itself. For example {"settings":{"vnext":[{"address":"a","port":443}]}} gives host a and
    // port 443.
    const Json &settings = member(outbound, "settings");
    const Json *endpoint = &settings;
    for (const char *listKey : {"vnext", "servers"}) {
        const Json &list = member(settings, listKey);
        if (list.is_array() && !list.empty()) {
            endpoint = &list.front();
            break;
        }
    }
    const Json &transport = member(outbound, "streamSettings");

    std::optional<Json> config;
    // For a server with a full configuration, the first outbound whose protocol equals the current
    // one is replaced and keeps its tag. Non-proxy kinds are skipped unless tagged "proxy". When
    // nothing matches, the copy is attached unchanged.
    if (server.hasConfig()) {
        Json copy = *server.config();
        if (!copy.is_object())
            return std::nullopt;
        const auto outbounds = copy.find("outbounds");
        if (outbounds == copy.end() || !outbounds->is_array())
            return std::nullopt;
        const Json oldProtocol = member(server.outbound(), "protocol");
        for (auto &o : *outbounds) {
            if (!o.is_object())
                continue;
            const auto p = o.find("protocol");
            if (p == o.end() || *p != oldProtocol)
                continue;
            const auto tag = o.find("tag");
            const bool proxyTag = tag != o.end() && tag->is_string() && tag->get_ref<const std::string &>() == "proxy";
            if (!proxyTag && isNonProxyKind(*p))
                continue;
            Json replacement = outbound;
            // The replaced entry's tag overrides any tag in the override, so the configuration's
            // tag names stay as they were.
            if (tag != o.end())
                replacement["tag"] = *tag;
            o = std::move(replacement);
            break;
        }
        config = std::move(copy);
    }

    QString rawName = server.rawName();
    if (const auto n = override.find("name"); n != override.end() && !n->is_null())
        rawName = encoding::jsonTextForm(*n);

    QString host = server.host();
    int port = server.port();
    if (endpoint->is_object()) {
        if (const auto a = endpoint->find("address"); a != endpoint->end() && !a->is_null())
            host = encoding::jsonTextForm(*a);
        if (const auto p = endpoint->find("port"); p != endpoint->end()) {
            qint64 v = 0;
            // A port that is not an integer, or falls outside int range, leaves the old port.
            if (jsonInt64(*p, v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                port = int(v);
        }
    }

    // When streamSettings leaves them out, these fall back to tcp and none, not to the server's
    // old values.
    QString network = QStringLiteral("tcp");
    QString security = QStringLiteral("none");
    if (transport.is_object()) {
        if (const auto n = transport.find("network"); n != transport.end() && !n->is_null())
            network = encoding::jsonTextForm(*n);
        if (const auto sec = transport.find("security"); sec != transport.end() && !sec->is_null())
            security = encoding::jsonTextForm(*sec);
    }

    // The old id is passed as customId. The override then stays keyed to this server even when the
    // name, host or port it changes would give a different derived id.
    return server.edited(rawName, host, port, network, security, outbound, std::move(config), server.id());
}

void Subscription::applyOverrides()
{
    if (!overrides.is_object() || overrides.empty())
        return;
    for (Server &server : servers) {
        const auto it = overrides.find(toStd(server.id()));
        if (it == overrides.end())
            continue;
        // An override that cannot be applied stays stored but leaves the server as it is.
        if (auto edited = applyOverride(server, *it))
            server = std::move(*edited);
    }
}

std::optional<SubRouting> Subscription::routing() const
{
    return SubRouting::parseHeader(routingHeader);
}

QString Subscription::maskedUrl() const
{
    if (hidden)
        return QStringLiteral("Адрес скрыт провайдером");
    // StrictMode rejects malformed URLs; a URL without a host gives an empty string rather than a
    // mask.
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty())
        return {};
    return u.host() + QStringLiteral("/••••••");
}

} // namespace kiv
