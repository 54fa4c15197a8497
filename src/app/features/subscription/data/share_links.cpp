#include "features/subscription/data/share_links.h"

#include "core/encoding/encoding.h"
#include "features/subscription/data/share_link_parts.h"

#include <QRegularExpression>

namespace kiv {

using namespace links;

namespace {

QString decodeLooseOrFail(QStringView text)
{
    auto out = encoding::tryDecodeBase64Loose(text);
    if (!out)
        fail();
    return std::move(*out);
}

Server readVless(const QString &link)
{
    const Url u = Url::parse(link);
    Json user = Json::object();
    user["id"] = toStd(u.userPart);
    user["encryption"] = toStd(u.query.value(u"encryption", QStringLiteral("none")));
    if (const auto flow = u.query.nonEmpty(u"flow"))
        user["flow"] = toStd(*flow);
    Json server = Json::object();
    server["address"] = toStd(u.host);
    server["port"] = u.port;
    server["users"] = single(std::move(user));
    Json settings = Json::object();
    settings["vnext"] = single(std::move(server));
    return make(link, u.fragment, QStringLiteral("vless"), u.host, u.port, std::move(settings),
                stream(u.query, u.host));
}

QString fieldText(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it == obj.end() ? QString() : encoding::jsonTextForm(*it);
}

Server readVmess(const QString &link)
{
    QStringView body = QStringView(link).sliced(8);
    if (const qsizetype hash = body.indexOf(u'#'); hash >= 0)
        body = body.first(hash);
    const Json j = readJson(decodeLooseOrFail(body));
    if (!j.is_object())
        fail();

    const QString address = fieldText(j, "add");
    bool ok = false;
    const int port = fieldText(j, "port").trimmed().toInt(&ok);
    if (!ok)
        fail();

    const QString net = fieldText(j, "net");
    const QString path = fieldText(j, "path");
    const QString type = fieldText(j, "type");
    Query q;
    q.set(QStringLiteral("type"), net.isEmpty() ? QStringLiteral("tcp") : net);
    q.set(QStringLiteral("security"),
          fieldText(j, "tls") == QLatin1String("tls") ? QStringLiteral("tls") : QStringLiteral("none"));
    q.set(QStringLiteral("host"), fieldText(j, "host"));
    q.set(QStringLiteral("path"), path.isEmpty() ? QStringLiteral("/") : path);
    q.set(QStringLiteral("sni"), fieldText(j, "sni"));
    q.set(QStringLiteral("fp"), fieldText(j, "fp"));
    q.set(QStringLiteral("alpn"), fieldText(j, "alpn"));
    q.set(QStringLiteral("headerType"), type);
    if (q.value(u"type") == QLatin1String("grpc"))
        q.set(QStringLiteral("serviceName"), path);
    if (type.isEmpty() || type == QLatin1String("none"))
        q.remove(u"headerType");

    bool aidOk = false;
    int alterId = fieldText(j, "aid").trimmed().toInt(&aidOk);
    if (!aidOk)
        alterId = 0;
    const QString scy = fieldText(j, "scy");

    Json user = Json::object();
    user["id"] = toStd(fieldText(j, "id"));
    user["alterId"] = alterId;
    user["security"] = toStd(scy.isEmpty() ? QStringLiteral("auto") : scy);
    Json server = Json::object();
    server["address"] = toStd(address);
    server["port"] = port;
    server["users"] = single(std::move(user));
    Json settings = Json::object();
    settings["vnext"] = single(std::move(server));
    return make(link, fieldText(j, "ps"), QStringLiteral("vmess"), address, port, std::move(settings),
                stream(q, address));
}

Server readTrojan(const QString &link)
{
    const Url u = Url::parse(link);
    Json server = Json::object();
    server["address"] = toStd(u.host);
    server["port"] = u.port;
    server["password"] = toStd(u.userPart);
    Json settings = Json::object();
    settings["servers"] = single(std::move(server));
    return make(link, u.fragment, QStringLiteral("trojan"), u.host, u.port, std::move(settings),
                stream(u.query, u.host, QStringLiteral("tls")));
}

Json plainTcp()
{
    Json s = Json::object();
    s["network"] = "tcp";
    s["security"] = "none";
    return s;
}

Server readShadowsocks(const QString &link)
{
    QStringView text = QStringView(link).sliced(5);
    QString remark;
    if (const qsizetype hash = text.indexOf(u'#'); hash >= 0) {
        remark = encoding::percentDecode(text.sliced(hash + 1));
        text = text.first(hash);
    }
    // Plugin and other parameters are not used.
    if (const qsizetype q = text.indexOf(u'?'); q >= 0)
        text = text.first(q);
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0)
        text = text.first(slash);

    QString core = text.toString();
    if (!core.contains(u'@'))
        core = decodeLooseOrFail(core);
    const qsizetype at = core.lastIndexOf(u'@');
    if (at < 0)
        fail();
    QString userInfo = encoding::percentDecode(QStringView(core).first(at));
    const QStringView address = QStringView(core).sliced(at + 1);
    if (!userInfo.contains(u':'))
        userInfo = decodeLooseOrFail(userInfo);
    const qsizetype colon = userInfo.indexOf(u':');
    if (colon < 0)
        fail();

    QString host;
    QString portSpec;
    int port = 0;
    splitHostPort(address, host, portSpec, port);

    Json server = Json::object();
    server["address"] = toStd(host);
    server["port"] = port;
    server["method"] = toStd(userInfo.first(colon));
    server["password"] = toStd(userInfo.sliced(colon + 1));
    Json settings = Json::object();
    settings["servers"] = single(std::move(server));
    return make(link, remark, QStringLiteral("shadowsocks"), host, port, std::move(settings), plainTcp());
}

Server readSocks(const QString &link)
{
    const Url u = Url::parse(link);
    QString user = u.userPart;
    if (!user.isEmpty() && !user.contains(u':'))
        user = decodeLooseOrFail(user);
    Json server = Json::object();
    server["address"] = toStd(u.host);
    server["port"] = u.port;
    const qsizetype colon = user.indexOf(u':');
    if (colon >= 1) {
        Json entry = Json::object();
        entry["user"] = toStd(user.first(colon));
        entry["pass"] = toStd(user.sliced(colon + 1));
        server["users"] = single(std::move(entry));
    }
    Json settings = Json::object();
    settings["servers"] = single(std::move(server));
    return make(link, u.fragment, QStringLiteral("socks"), u.host, u.port, std::move(settings), plainTcp());
}

Server readHttp(const QString &link)
{
    const Url u = Url::parse(link);
    const bool tls = link.startsWith(QLatin1String("https"), Qt::CaseInsensitive);
    Json settings = Json::object();
    settings["address"] = toStd(u.host);
    settings["port"] = u.port;
    if (!u.userPart.isEmpty()) {
        const qsizetype colon = u.userPart.indexOf(u':');
        settings["user"] = toStd(colon >= 0 ? u.userPart.first(colon) : u.userPart);
        if (colon >= 0)
            settings["pass"] = toStd(u.userPart.sliced(colon + 1));
    }
    Json s = Json::object();
    s["network"] = "tcp";
    s["security"] = tls ? "tls" : "none";
    if (tls) {
        Json t = Json::object();
        t["serverName"] = toStd(u.query.value(u"sni", u.host));
        t["fingerprint"] = "chrome";
        s["tlsSettings"] = std::move(t);
    }
    return make(link, u.fragment, QStringLiteral("http"), u.host, u.port, std::move(settings), std::move(s));
}

// The scheme before "://": letters and digits only, at least one.
QString schemeOf(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            break;
        ++i;
    }
    if (i == 0 || i + 3 > n || text[i] != u':' || text[i + 1] != u'/' || text[i + 2] != u'/')
        return {};
    return text.first(i).toLower();
}

std::optional<Server> dispatch(const QString &link)
{
    const QString scheme = schemeOf(link);
    if (scheme.isEmpty())
        return std::nullopt;
    if (scheme == QLatin1String("vless"))
        return readVless(link);
    if (scheme == QLatin1String("vmess"))
        return readVmess(link);
    if (scheme == QLatin1String("trojan"))
        return readTrojan(link);
    if (scheme == QLatin1String("ss"))
        return readShadowsocks(link);
    if (scheme == QLatin1String("hysteria2") || scheme == QLatin1String("hy2"))
        return hysteria2(link);
    if (scheme == QLatin1String("wireguard") || scheme == QLatin1String("wg"))
        return wireguard(link);
    if (scheme == QLatin1String("socks") || scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        return readSocks(link);
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (!isProxyLink(link))
            return std::nullopt;
        return readHttp(link);
    }
    if (scheme == QLatin1String("tuic"))
        return tuic(link);
    if (scheme == QLatin1String("anytls"))
        return anytls(link);
    if (scheme == QLatin1String("hysteria") || scheme == QLatin1String("hy"))
        return hysteria1(link);
    return std::nullopt;
}

bool matches(const QRegularExpression &re, const QString &text)
{
    // A match that runs into the engine's limits counts as no match.
    return re.match(text).hasMatch();
}

} // namespace

std::optional<Server> parseLink(const QString &text)
{
    try {
        return dispatch(text.trimmed());
    } catch (...) {
        return std::nullopt;
    }
}

bool isProxyLink(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^https?://([^@/\\s]+@)?(\\[[0-9a-fA-F:]+\\]|[^/:\\s?#]+):\\d{1,5}/?(\\?[^#\\s]*)?(#.*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return matches(re, text.trimmed());
}

bool looksLikeShareLink(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^(vless|vmess|trojan|ss|hysteria2|hy2|hysteria|hy|tuic|anytls|wireguard|wg|socks|socks5|"
                       "socks5h)://"),
        QRegularExpression::CaseInsensitiveOption);
    const QString t = text.trimmed();
    return matches(re, t) || isProxyLink(t);
}

bool isImportable(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (looksLikeShareLink(t))
        return true;
    static const QRegularExpression own(QStringLiteral("^(kiv|happ|incy)://"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression web(QStringLiteral("^https?://\\S+$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression domain(QStringLiteral("^[a-z0-9-]+(\\.[a-z0-9-]+)+(/\\S*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return matches(own, t) || matches(web, t) || matches(domain, t);
}

} // namespace kiv
