// One Clash proxy map to one server: proxies that the Xray core can dial are
// written as the equivalent share link and read back, the others become
// mihomo-core servers.
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/link_query.h"
#include "features/subscription/data/mihomo_core.h"
#include "features/subscription/data/mihomo_document.h"
#include "features/subscription/data/mihomo_values.h"
#include "features/subscription/data/share_links.h"

#include <QStringList>

namespace kiv::Mihomo {

namespace {

// The listed types always go to the mihomo core. ss goes there only when it has a "plugin" key,
// and wireguard only with "amnezia-wg-option". find counts such a key even when its value is null.
bool _needsCore(const QString &type, const YamlValue &p)
{
    static const QStringList coreOnly = {
        QStringLiteral("tuic"),  QStringLiteral("anytls"), QStringLiteral("hysteria"),    QStringLiteral("ssh"),
        QStringLiteral("snell"), QStringLiteral("mieru"),  QStringLiteral("ssr"),         QStringLiteral("trusttunnel"),
        QStringLiteral("sudoku"), QStringLiteral("masque")};
    if (coreOnly.contains(type))
        return true;
    if (type == QLatin1String("ss") && p.find("plugin"))
        return true;
    return type == QLatin1String("wireguard") && p.find("amnezia-wg-option");
}

// Drops colons and lowers the case, so "AB:CD:EF" becomes "abcdef". An absent or empty fingerprint
// gives none.
std::optional<QString> _pinHash(const YamlValue *fingerprint)
{
    std::optional<QString> v = textOrNone(fingerprint);
    if (v)
        v = v->remove(QLatin1Char(':')).toLower();
    return v;
}

// Transport and security as share-link query parameters.
LinkQuery _stream(const YamlValue &p, bool tlsByDefault = false)
{
    // A missing network means tcp; the value is lowered, so "WS" matches "ws".
    const QString network = value(p, "network") ? text(p, "network").toLower() : QStringLiteral("tcp");
    // mapBlock throws BodyFormatError when any of these option blocks is present but is not a map.
    const YamlValue *reality = mapBlock(p, "reality-opts");
    const YamlValue *ws = mapBlock(p, "ws-opts");
    const YamlValue *h2 = mapBlock(p, "h2-opts");
    const YamlValue *http = mapBlock(p, "http-opts");
    const YamlValue *grpc = mapBlock(p, "grpc-opts");
    const YamlValue *xhttp = mapBlock(p, "xhttp-opts");
    const YamlValue *ech = mapBlock(p, "ech-opts");
    // Looks a key up in an option block that may be absent.
    auto in = [](const YamlValue *block, const char *key) { return block ? value(*block, key) : nullptr; };

    const YamlValue *tlsFlag = value(p, "tls");
    // Reality implies TLS. Otherwise TLS is on only when "tls" is true, except that with
    // tlsByDefault (trojan) it is on unless "tls" is explicitly false: a trojan proxy with no
    // "tls" key gets "tls", and one with "tls: false" gets "none".
    bool tls = reality || (tlsFlag && tlsFlag->isTrue());
    if (!tls && tlsByDefault)
        tls = !(tlsFlag && tlsFlag->isFalse());

    // "servername" takes precedence over "sni"; _hysteria2Query checks them in the reverse order.
    std::optional<QString> sni = textOrNone(value(p, "servername"));
    if (!sni)
        sni = textOrNone(value(p, "sni"));

    LinkQuery q;
    q.append({QStringLiteral("security"), reality ? QStringLiteral("reality") : tls ? QStringLiteral("tls") : QStringLiteral("none")});
    q.append({QStringLiteral("sni"), sni});
    q.append({QStringLiteral("fp"), textOrNone(value(p, "client-fingerprint"))});
    q.append({QStringLiteral("alpn"), listText(value(p, "alpn"))});
    q.append({QStringLiteral("pbk"), textOrNone(in(reality, "public-key"))});
    q.append({QStringLiteral("sid"), textOrNone(in(reality, "short-id"))});
    // The certificate pin is written only when reality is not used.
    if (!reality)
        q.append({QStringLiteral("pcs"), _pinHash(value(p, "fingerprint"))});
    // ECH config is written only when the block's "enable" is true.
    if (ech && in(ech, "enable") && in(ech, "enable")->isTrue())
        q.append({QStringLiteral("ech"), textOrNone(in(ech, "config"))});

    if (network == QLatin1String("ws")) {
        // A positive integer "max-early-data" is added as an ed parameter unless the path already
        // has one. For example, "/ws" with 2048 gives "/ws?ed=2048", and "/ws?x=1" gives
        // "/ws?x=1&ed=2048".
        QString path = in(ws, "path") ? text(*ws, "path") : QStringLiteral("/");
        const YamlValue *early = in(ws, "max-early-data");
        if (early && early->isInt() && early->intValue() > 0 && !path.contains(QLatin1String("ed="))) {
            path += path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
            path += QStringLiteral("ed=") + QString::number(early->intValue());
        }
        const YamlValue *upgrade = in(ws, "v2ray-http-upgrade");
        // A ws proxy with "v2ray-http-upgrade: true" is written as httpupgrade.
        q.append({QStringLiteral("type"), upgrade && upgrade->isTrue() ? QStringLiteral("httpupgrade") : QStringLiteral("ws")});
        q.append({QStringLiteral("path"), path});
        q.append({QStringLiteral("host"), hostHeader(in(ws, "headers"))});
    } else if (network == QLatin1String("grpc")) {
        q.append({QStringLiteral("type"), QStringLiteral("grpc")});
        q.append({QStringLiteral("serviceName"), textOrNone(in(grpc, "grpc-service-name"))});
    } else if (network == QLatin1String("h2")) {
        q.append({QStringLiteral("type"), QStringLiteral("xhttp")});
        q.append({QStringLiteral("path"), textOrNone(in(h2, "path")).value_or(QStringLiteral("/"))});
        q.append({QStringLiteral("host"), listText(in(h2, "host"))});
    } else if (network == QLatin1String("http")) {
        q.append({QStringLiteral("type"), QStringLiteral("tcp")});
        q.append({QStringLiteral("headerType"), QStringLiteral("http")});
        // listText joins a list of paths with ","; the path defaults to "/".
        q.append({QStringLiteral("path"), listText(in(http, "path")).value_or(QStringLiteral("/"))});
        q.append({QStringLiteral("host"), hostHeader(in(http, "headers"))});
    } else if (network == QLatin1String("xhttp")) {
        q.append({QStringLiteral("type"), QStringLiteral("xhttp")});
        q.append({QStringLiteral("path"), textOrNone(in(xhttp, "path")).value_or(QStringLiteral("/"))});
        std::optional<QString> host = textOrNone(in(xhttp, "host"));
        // An explicit "host" wins over a Host header.
        q.append({QStringLiteral("host"), host ? host : hostHeader(in(xhttp, "headers"))});
        q.append({QStringLiteral("mode"), textOrNone(in(xhttp, "mode"))});
        // The extra parameter is written only when at least one xhttp option is set; for example,
        // "no-grpc-header: true" alone gives {"noGRPCHeader":true}.
        Json extra = Json::object();
        const YamlValue *noGrpc = in(xhttp, "no-grpc-header");
        if (noGrpc && noGrpc->isTrue())
            extra["noGRPCHeader"] = true;
        if (in(xhttp, "x-padding-bytes"))
            extra["xPaddingBytes"] = toStd(text(*xhttp, "x-padding-bytes"));
        if (in(xhttp, "sc-max-each-post-bytes"))
            extra["scMaxEachPostBytes"] = toStd(text(*xhttp, "sc-max-each-post-bytes"));
        if (!extra.empty())
            q.append({QStringLiteral("extra"), QString::fromStdString(extra.dump(-1, ' ', false, Json::error_handler_t::replace))});
    } else {
        // Any other network is written as plain tcp.
        q.append({QStringLiteral("type"), QStringLiteral("tcp")});
    }
    return q;
}

// Builds the vmess JSON from the same query that _stream produces and encodes it as standard
// Base64. or_ treats an empty value like an absent one. "alterId" is read when present, otherwise
// "alter-id", and "0" is used when neither is set; the cipher defaults to "auto". The path falls
// back to grpc's serviceName. The tls field is "tls" only for TLS security and empty for anything
// else, reality included.
QString _vmessLink(const YamlValue &p, const QString &address, const QString &port)
{
    const LinkQuery st = _stream(p);
    auto sv = [&](const QString &key) { return queryValue(st, key); };
    auto or_ = [](std::optional<QString> v, const QString &fallback) { return v && !v->isEmpty() ? *v : fallback; };
    const char *aidKey = value(p, "alterId") ? "alterId" : "alter-id";
    const YamlValue *aid = value(p, aidKey);
    const YamlValue *cipher = value(p, "cipher");

    Json j = Json::object();
    j["v"] = "2";
    j["ps"] = toStd(text(p, "name"));
    j["add"] = toStd(address);
    j["port"] = toStd(port);
    j["id"] = toStd(text(p, "uuid"));
    j["aid"] = aid ? toStd(text(p, aidKey)) : std::string("0");
    j["scy"] = cipher ? toStd(text(p, "cipher")) : std::string("auto");
    j["net"] = toStd(or_(sv(QStringLiteral("type")), QStringLiteral("tcp")));
    j["type"] = toStd(or_(sv(QStringLiteral("headerType")), QStringLiteral("none")));
    j["host"] = toStd(sv(QStringLiteral("host")).value_or(QString()));
    std::optional<QString> path = sv(QStringLiteral("path"));
    j["path"] = toStd(path ? *path : sv(QStringLiteral("serviceName")).value_or(QString()));
    j["tls"] = sv(QStringLiteral("security")) == QStringLiteral("tls") ? "tls" : "";
    j["sni"] = toStd(sv(QStringLiteral("sni")).value_or(QString()));
    j["alpn"] = toStd(sv(QStringLiteral("alpn")).value_or(QString()));
    j["fp"] = toStd(sv(QStringLiteral("fp")).value_or(QString()));
    const QByteArray body = QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
    return QStringLiteral("vmess://") + QString::fromLatin1(body.toBase64());
}

QString _hysteria2Query(const YamlValue &p)
{
    std::optional<QString> sni = textOrNone(value(p, "sni"));
    if (!sni)
        sni = textOrNone(value(p, "servername"));
    std::optional<QString> ports = textOrNone(value(p, "ports"));
    // Port ranges use "/" in the proxy map and "," in the link, so "443/8443-8450" becomes
    // "443,8443-8450".
    if (ports)
        ports->replace(QLatin1Char('/'), QLatin1Char(','));
    LinkQuery q;
    q.append({QStringLiteral("sni"), sni});
    q.append({QStringLiteral("obfs"), textOrNone(value(p, "obfs"))});
    q.append({QStringLiteral("obfs-password"), textOrNone(value(p, "obfs-password"))});
    q.append({QStringLiteral("mport"), ports});
    q.append({QStringLiteral("hop-interval"), textOrNone(value(p, "hop-interval"))});
    q.append({QStringLiteral("up"), textOrNone(value(p, "up"))});
    q.append({QStringLiteral("down"), textOrNone(value(p, "down"))});
    q.append({QStringLiteral("alpn"), listText(value(p, "alpn"))});
    q.append({QStringLiteral("pinSHA256"), _pinHash(value(p, "fingerprint"))});
    return queryText(q);
}

// The first peer, when "peers" is a non-empty list, supplies the endpoint, keys and allowed IPs;
// otherwise the proxy map itself does. Server and port come from the peer when it has them,
// otherwise from the proxy. "reserved" is read from the peer first, while "persistent-keepalive"
// is read from the proxy first.
QString _wireguardLink(const YamlValue &p, const QString &address, const QString &port, const QString &name)
{
    const YamlValue *e = &p;
    if (const YamlValue *peers = listBlock(p, "peers"); peers && !peers->items().empty()) {
        e = &peers->items().front();
        // A first peer that is not a map fails the whole document instead of just this proxy.
        if (!e->isMap())
            throw BodyFormatError("a wireguard peer is not a map");
    }
    const QString endpointHost = hostPart(value(*e, "server") ? text(*e, "server") : address);
    const QString endpointPort = value(*e, "port") ? text(*e, "port") : port;

    QStringList addresses;
    // The IPv4 and IPv6 interface addresses are joined with ",", and the key is left out when both
    // are empty.
    for (const char *key : {"ip", "ipv6"}) {
        const QString a = text(p, key);
        if (!a.isEmpty())
            addresses << a;
    }
    std::optional<QString> reserved = listText(value(*e, "reserved"));
    if (!reserved)
        reserved = listText(value(p, "reserved"));
    std::optional<QString> keepalive = textOrNone(value(p, "persistent-keepalive"));
    if (!keepalive)
        keepalive = textOrNone(value(*e, "persistent-keepalive"));

    LinkQuery q;
    q.append({QStringLiteral("publickey"), textOrNone(value(*e, "public-key"))});
    q.append({QStringLiteral("presharedkey"), textOrNone(value(*e, "pre-shared-key"))});
    q.append({QStringLiteral("address"), addresses.isEmpty() ? std::nullopt : std::optional<QString>(addresses.join(QLatin1Char(',')))});
    q.append({QStringLiteral("reserved"), reserved});
    q.append({QStringLiteral("mtu"), textOrNone(value(p, "mtu"))});
    q.append({QStringLiteral("allowedips"), listText(value(*e, "allowed-ips"))});
    q.append({QStringLiteral("keepalive"), keepalive});
    // The private key, URI-component encoded, is the user part of the link.
    return QStringLiteral("wireguard://") + encoded(value(p, "private-key")) + QLatin1Char('@') + endpointHost +
           QLatin1Char(':') + endpointPort + QLatin1Char('?') + queryText(q) + QLatin1Char('#') + name;
}

// Proxies of types that need the core are handed over whole as JSON. All other supported types are
// written as a share link and read back with parseLink, which gives none when the link does not
// read. A map with an empty "server" or an unknown type gives none.
std::optional<Server> _proxy(const YamlValue &p)
{
    if (!p.isMap())
        return std::nullopt;
    // The type is lowered, so "VLESS" and "vless" are treated the same.
    const QString type = text(p, "type").toLower();
    if (_needsCore(type, p)) {
        // toJson gives none when a key of the map is not text.
        std::optional<Json> map = p.toJson();
        if (!map)
            throw BodyFormatError("a proxy map has a key that is not text");
        return viaCore(*map);
    }

    // The name goes into the link's fragment, so it is URI-component encoded.
    const QString name = encoded(value(p, "name"));
    const QString address = text(p, "server");
    if (address.isEmpty())
        return std::nullopt;
    const QString host = hostPart(address);
    // An absent port is written as "null" and the link then does not read.
    const QString port = value(p, "port") ? text(p, "port") : QStringLiteral("null");
    const QString at = host + QLatin1Char(':') + port;
    const QChar hash = QLatin1Char('#');

    QString link;
    if (type == QLatin1String("vless")) {
        LinkQuery q = _stream(p);
        q.append({QStringLiteral("flow"), textOrNone(value(p, "flow"))});
        q.append({QStringLiteral("encryption"), textOrNone(value(p, "encryption"))});
        link = QStringLiteral("vless://") + text(p, "uuid") + QLatin1Char('@') + at + QLatin1Char('?') + queryText(q) +
               hash + name;
    } else if (type == QLatin1String("trojan")) {
        link = QStringLiteral("trojan://") + encoded(value(p, "password")) + QLatin1Char('@') + at + QLatin1Char('?') +
               queryText(_stream(p, true)) + hash + name;
    } else if (type == QLatin1String("vmess")) {
        // vmess receives the raw "server" value; the other branches use the host part.
        link = _vmessLink(p, address, port);
    } else if (type == QLatin1String("ss")) {
        // The cipher and password are encoded together as one component, "cipher:password".
        link = QStringLiteral("ss://") + uriComponent(text(p, "cipher") + QLatin1Char(':') + text(p, "password")) +
               QLatin1Char('@') + at + hash + name;
    } else if (type == QLatin1String("hysteria2") || type == QLatin1String("hy2")) {
        const YamlValue *password = value(p, "password");
        // The password is read from "password" when present, otherwise from "auth".
        link = QStringLiteral("hysteria2://") + encoded(password ? password : value(p, "auth")) + QLatin1Char('@') +
               at + QLatin1Char('?') + _hysteria2Query(p) + hash + name;
    } else if (type == QLatin1String("wireguard") || type == QLatin1String("wg")) {
        link = _wireguardLink(p, address, port, name);
    } else if (type == QLatin1String("socks5") || type == QLatin1String("socks")) {
        link = QStringLiteral("socks://");
        // Credentials are written only when "username" is set; a missing password then gives empty
        // text.
        if (value(p, "username"))
            link += uriComponent(text(p, "username") + QLatin1Char(':') + text(p, "password")) + QLatin1Char('@');
        link += at + hash + name;
    } else if (type == QLatin1String("http")) {
        const YamlValue *tls = value(p, "tls");
        const bool secure = tls && tls->isTrue();
        link = secure ? QStringLiteral("https://") : QStringLiteral("http://");
        if (value(p, "username"))
            link += encoded(value(p, "username")) + QLatin1Char(':') + encoded(value(p, "password")) + QLatin1Char('@');
        link += at;
        // The sni parameter is written only for an https link.
        if (secure && value(p, "sni"))
            link += QStringLiteral("?sni=") + encoded(value(p, "sni"));
        link += hash + name;
    } else {
        return std::nullopt;
    }
    return parseLink(link);
}

} // namespace

// A NotScalar from any reader drops just this proxy. A BodyFormatError is not caught and reaches
// the caller.
std::optional<Server> proxy(const YamlValue &p)
{
    try {
        return _proxy(p);
    } catch (const NotScalar &) {
        return std::nullopt;
    }
}

} // namespace kiv::Mihomo
