// Readers of the QUIC and tunnel schemes: hysteria2 and wireguard become
// Xray outbounds, hysteria, tuic and anytls become mihomo-core servers.
#include "core/encoding/encoding.h"
#include "features/subscription/data/mihomo_core.h"
#include "features/subscription/data/share_link_parts.h"

#include <limits>

namespace kiv::links {

namespace {

// The first run of ASCII digits as a number; none without digits or when it
// does not fit.
std::optional<qint64> firstNumber(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && !(text[i] >= u'0' && text[i] <= u'9'))
        ++i;
    qsizetype j = i;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9')
        ++j;
    if (j == i)
        return std::nullopt;
    bool ok = false;
    const qint64 v = QStringView(text).sliced(i, j - i).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Speed in Mbit/s from the first key present, as bytes per second.
std::optional<qint64> brutalRate(const Query &q, QStringView key, QStringView fallbackKey)
{
    const QString *v = q.find(key);
    if (!v)
        v = q.find(fallbackKey);
    if (!v)
        return std::nullopt;
    const auto mbps = firstNumber(*v);
    qint64 bytes = 0;
    if (!mbps || __builtin_mul_overflow(*mbps, qint64(125000), &bytes))
        return std::nullopt;
    return bytes;
}

bool hasNonNull(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

const QString *firstOf(const Query &q, std::initializer_list<QStringView> keys)
{
    for (const QStringView k : keys)
        if (const QString *v = q.find(k))
            return v;
    return nullptr;
}

QString firstNonEmpty(const Query &q, std::initializer_list<QStringView> keys)
{
    for (const QStringView k : keys)
        if (const auto v = q.nonEmpty(k))
            return *v;
    return {};
}

Server mihomoServer(const Json &map)
{
    auto s = Mihomo::viaCore(map);
    if (!s)
        fail();
    return std::move(*s);
}

QString nameOf(const Url &u)
{
    return u.fragment.isEmpty() ? u.host : u.fragment;
}

} // namespace

Server hysteria2(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;

    Json mask = Json::object();
    if (const auto fm = q.nonEmpty(u"fm")) {
        mask = readJson(*fm);
        if (!mask.is_object())
            fail();
    }
    if (q.value(u"obfs") == QLatin1String("salamander") && !hasNonNull(mask, "udp")) {
        Json entry = Json::object();
        entry["type"] = "salamander";
        entry["settings"] = Json{{"password", toStd(q.value(u"obfs-password"))}};
        mask["udp"] = single(std::move(entry));
    }

    QString hop = q.value(u"mport");
    if (hop.isEmpty() && (u.portSpec.contains(u',') || u.portSpec.contains(u'-')))
        hop = u.portSpec;
    if (!hop.isEmpty()) {
        Json udp = Json::array();
        if (const auto it = mask.find("udp"); it != mask.end() && !it->is_null()) {
            if (!it->is_array())
                fail();
            udp = *it;
        }
        bool hasHop = false;
        for (const auto &e : udp)
            if (e.is_object() && e.contains("type") && e["type"] == "udphop")
                hasHop = true;
        if (!hasHop) {
            Json settings = Json::object();
            settings["mode"] = "intervalRemote";
            settings["interval"] = toStd(q.value(u"hop-interval", QStringLiteral("30")));
            settings["remotePorts"] = toStd(hop);
            Json entry = Json::object();
            entry["type"] = "udphop";
            entry["settings"] = std::move(settings);
            udp.push_back(std::move(entry));
        }
        mask["udp"] = std::move(udp);
    }

    const auto up = brutalRate(q, u"up", u"upmbps");
    const auto down = brutalRate(q, u"down", u"downmbps");
    if (up && *up > 0 && !hasNonNull(mask, "quicParams")) {
        Json quic = Json::object();
        quic["congestion"] = "brutal";
        quic["brutalUp"] = std::to_string(*up);
        if (down && *down > 0)
            quic["brutalDown"] = std::to_string(*down);
        mask["quicParams"] = std::move(quic);
    }

    Json tls = Json::object();
    tls["serverName"] = toStd(q.value(u"sni", u.host));
    if (const auto alpn = q.nonEmpty(u"alpn"))
        tls["alpn"] = toJsonList(splitComma(*alpn));
    else
        tls["alpn"] = Json::array({"h3"});
    if (const QString pin = firstNonEmpty(q, {u"pinSHA256", u"pcs"}); !pin.isEmpty())
        tls["pinnedPeerCertSha256"] = toStd(pin);
    if (const auto vcn = q.nonEmpty(u"vcn"))
        tls["verifyPeerCertByName"] = toStd(*vcn);

    Json block = Json::object();
    block["network"] = "hysteria";
    block["security"] = "tls";
    block["tlsSettings"] = std::move(tls);
    Json hy = Json::object();
    hy["version"] = 2;
    hy["auth"] = toStd(u.userPart);
    block["hysteriaSettings"] = std::move(hy);
    if (!mask.empty())
        block["finalmask"] = std::move(mask);

    Json settings = Json::object();
    settings["version"] = 2;
    settings["address"] = toStd(u.host);
    settings["port"] = u.port;
    return make(link, u.fragment, QStringLiteral("hysteria"), u.host, u.port, std::move(settings), std::move(block));
}

Server wireguard(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;

    std::optional<Json> reserved;
    const QString r = q.value(u"reserved").trimmed();
    if (!r.isEmpty()) {
        bool digitsOnly = true;
        for (const QChar c : r)
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        Json list = Json::array();
        if (r.contains(u',') || digitsOnly) {
            for (const QString &piece : r.split(u',')) {
                bool ok = false;
                const int v = piece.trimmed().toInt(&ok);
                list.push_back(ok ? v : 0);
            }
        } else {
            QString letters = r;
            letters.replace(u'-', u'+').replace(u'_', u'/');
            const auto bytes = encoding::decodeBase64Strict(letters);
            if (!bytes)
                fail();
            for (const char b : *bytes)
                list.push_back(int(quint8(b)));
        }
        reserved = std::move(list);
    }

    const QString *addressText = firstOf(q, {u"address", u"ip"});
    Json addresses = Json::array();
    for (const QString &piece : (addressText ? *addressText : QStringLiteral("172.16.0.2/32")).split(u',')) {
        QString a = piece.trimmed();
        if (a.isEmpty())
            continue;
        if (!a.contains(u'/'))
            a += a.contains(u':') ? QStringLiteral("/128") : QStringLiteral("/32");
        addresses.push_back(toStd(a));
    }

    QString secret = u.userPart;
    if (secret.isEmpty()) {
        const QString *k = firstOf(q, {u"privatekey", u"secretKey"});
        secret = k ? *k : QString();
    }

    Json peer = Json::object();
    const QString hostPart = u.host.contains(u':') ? QStringLiteral("[") + u.host + QStringLiteral("]") : u.host;
    peer["endpoint"] = toStd(hostPart + u':' + QString::number(u.port));
    const QString *pub = firstOf(q, {u"publickey", u"publicKey"});
    peer["publicKey"] = toStd(pub ? *pub : QString());
    if (const auto psk = q.nonEmpty(u"presharedkey"))
        peer["preSharedKey"] = toStd(*psk);
    const QString *allowed = firstOf(q, {u"allowedips", u"allowedIPs"});
    if (allowed && !allowed->isEmpty()) {
        Json list = Json::array();
        for (const QString &piece : allowed->split(u','))
            list.push_back(toStd(piece.trimmed()));
        peer["allowedIPs"] = std::move(list);
    }
    if (const QString *ka = firstOf(q, {u"keepalive", u"keepAlive"})) {
        bool ok = false;
        const int v = ka->trimmed().toInt(&ok);
        if (ok && v > 0)
            peer["keepAlive"] = v;
    }

    Json settings = Json::object();
    settings["secretKey"] = toStd(secret);
    settings["address"] = std::move(addresses);
    settings["noKernelTun"] = true;
    settings["peers"] = single(std::move(peer));
    if (const QString *mtu = q.find(u"mtu")) {
        bool ok = false;
        const int v = mtu->trimmed().toInt(&ok);
        settings["mtu"] = ok ? Json(v) : Json(nullptr);
    }
    if (reserved)
        settings["reserved"] = std::move(*reserved);

    Server s = make(link, u.fragment, QStringLiteral("wireguard"), u.host, u.port, std::move(settings),
                    std::nullopt);
    return s;
}

Server hysteria1(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    Json m = Json::object();
    m["name"] = toStd(nameOf(u));
    m["type"] = "hysteria";
    m["server"] = toStd(u.host);
    m["port"] = u.port;
    if (u.portSpec.contains(u',') || u.portSpec.contains(u'-'))
        m["ports"] = toStd(u.portSpec);
    m["auth-str"] = toStd(q.value(u"auth", u.userPart));
    m["protocol"] = toStd(q.value(u"protocol", QStringLiteral("udp")));
    if (const QString *sni = firstOf(q, {u"peer", u"sni"}))
        m["sni"] = toStd(*sni);
    const QString *up = firstOf(q, {u"upmbps", u"up"});
    const QString *down = firstOf(q, {u"downmbps", u"down"});
    m["up"] = toStd((up ? *up : QStringLiteral("50")) + QStringLiteral(" Mbps"));
    m["down"] = toStd((down ? *down : QStringLiteral("100")) + QStringLiteral(" Mbps"));
    if (const QString *obfs = firstOf(q, {u"obfsParam", u"obfs"}))
        m["obfs"] = toStd(*obfs);
    if (const QString *alpn = q.find(u"alpn"))
        m["alpn"] = toJsonList(splitComma(*alpn));
    if (on(q.find(u"insecure")))
        m["skip-cert-verify"] = true;
    return mihomoServer(m);
}

Server tuic(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    QString uuid = u.userPart;
    QString password;
    if (const qsizetype colon = u.userPart.indexOf(u':'); colon >= 0) {
        uuid = u.userPart.first(colon);
        password = u.userPart.sliced(colon + 1);
    } else {
        password = q.value(u"password");
    }
    Json m = Json::object();
    m["name"] = toStd(nameOf(u));
    m["type"] = "tuic";
    m["server"] = toStd(u.host);
    m["port"] = u.port;
    m["uuid"] = toStd(uuid);
    m["password"] = toStd(password);
    if (const QString *sni = q.find(u"sni"))
        m["sni"] = toStd(*sni);
    m["alpn"] = toJsonList(splitComma(q.value(u"alpn", QStringLiteral("h3"))));
    m["congestion-controller"] = toStd(q.value(u"congestion_control", QStringLiteral("bbr")));
    m["udp-relay-mode"] = toStd(q.value(u"udp_relay_mode", QStringLiteral("native")));
    if (on(firstOf(q, {u"allow_insecure", u"insecure"})))
        m["skip-cert-verify"] = true;
    if (on(q.find(u"disable_sni")))
        m["disable-sni"] = true;
    m["reduce-rtt"] = on(q.find(u"reduce_rtt"));
    return mihomoServer(m);
}

Server anytls(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    Json m = Json::object();
    m["name"] = toStd(nameOf(u));
    m["type"] = "anytls";
    m["server"] = toStd(u.host);
    m["port"] = u.port;
    m["password"] = toStd(u.userPart);
    if (const QString *sni = q.find(u"sni"))
        m["sni"] = toStd(*sni);
    m["client-fingerprint"] = toStd(q.value(u"fp", QStringLiteral("chrome")));
    if (const QString *alpn = q.find(u"alpn"))
        m["alpn"] = toJsonList(splitComma(*alpn));
    if (on(firstOf(q, {u"insecure", u"allowInsecure"})))
        m["skip-cert-verify"] = true;
    m["udp"] = true;
    return mihomoServer(m);
}

} // namespace kiv::links
