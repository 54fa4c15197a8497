// Readers of the QUIC and tunnel schemes: hysteria2 and wireguard become
// Xray outbounds, hysteria, tuic and anytls become mihomo-core servers.
#include "core/encoding/encoding.h"
#include "features/subscription/data/mihomo_core.h"
#include "features/subscription/data/share_link_parts.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kiv::links {

namespace {

// The first run of ASCII digits as a number; none without digits or when it
// does not fit.
std::optional<qint64> firstNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && !(text[i] >= u'0' && text[i] <= u'9'))
        ++i;
    qsizetype j = i;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9')
        ++j;
    if (j == i)
        return std::nullopt;
    if (j - i <= 18) {
        qint64 v = 0;
        for (qsizetype k = i; k < j; ++k)
            v = v * 10 + (text[k].unicode() - u'0');
        return v;
    }
    bool ok = false;
    const qint64 v = text.sliced(i, j - i).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Speed in Mbit/s from the first key present, as bytes per second.
std::optional<qint64> brutalRate(const Query &q, QStringView key, QStringView fallbackKey)
{
    const Part *v = q.find(key);
    if (!v)
        v = q.find(fallbackKey);
    if (!v)
        return std::nullopt;
    QString store;
    const auto mbps = firstNumber(v->view(store));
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

const Part *firstOf(const Query &q, std::initializer_list<QStringView> keys)
{
    for (const QStringView k : keys)
        if (const Part *v = q.find(k))
            return v;
    return nullptr;
}

const Part *firstNonEmpty(const Query &q, std::initializer_list<QStringView> keys)
{
    for (const QStringView k : keys)
        if (const Part *v = q.nonEmpty(k))
            return v;
    return nullptr;
}

// Writes the compact JSON text of a value as Json::dump does, for texts of
// printable ASCII without quotes and backslashes, whole numbers, flags and
// lists and maps of these; false for anything else or when it does not fit.
struct PlainJson
{
    char *p;
    char *const end;

    bool text(const std::string &s)
    {
        if (end - p < std::ptrdiff_t(s.size()) + 2)
            return false;
        *p++ = '"';
        for (const char c : s) {
            if (uchar(c) < 0x20 || uchar(c) > 0x7e || c == '"' || c == '\\')
                return false;
            *p++ = c;
        }
        *p++ = '"';
        return true;
    }
    bool put(char c)
    {
        if (p == end)
            return false;
        *p++ = c;
        return true;
    }
    template <typename Number> bool number(Number n)
    {
        const auto [next, error] = std::to_chars(p, end, n);
        if (error != std::errc())
            return false;
        p = next;
        return true;
    }
    bool value(const Json &v)
    {
        switch (v.type()) {
        case Json::value_t::string:
            return text(v.get_ref<const std::string &>());
        case Json::value_t::number_unsigned:
            return number(v.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return number(v.get<std::int64_t>());
        case Json::value_t::boolean:
            if (end - p < 5)
                return false;
            p = std::copy_n(v.get<bool>() ? "true" : "false", v.get<bool>() ? 4 : 5, p);
            return true;
        case Json::value_t::array: {
            if (!put('['))
                return false;
            bool first = true;
            for (const Json &item : v) {
                if ((!first && !put(',')) || !value(item))
                    return false;
                first = false;
            }
            return put(']');
        }
        case Json::value_t::object: {
            if (!put('{'))
                return false;
            bool first = true;
            for (const auto &[key, item] : v.get_ref<const Json::object_t &>()) {
                if ((!first && !put(',')) || !text(key) || !put(':') || !value(item))
                    return false;
                first = false;
            }
            return put('}');
        }
        default:
            return false;
        }
    }
};

// The source text of a mihomo-core server, {"mihomo": map}, as Mihomo::viaCore
// writes it; none when the map's text is not UTF-8 (the copy would differ).
std::optional<QString> mihomoSource(const Json &map)
{
    static constexpr char prefix[] = "{\"mihomo\":";
    char buffer[1024];
    PlainJson out{std::copy_n(prefix, sizeof prefix - 1, buffer), buffer + sizeof buffer};
    if (out.value(map) && out.put('}'))
        return QString::fromLatin1(buffer, out.p - buffer);
    try {
        return fromStd(prefix + map.dump() + "}");
    } catch (const Json::type_error &) {
        return std::nullopt;
    }
}

// The server Mihomo::viaCore makes of a map this reader built ("name", "type",
// "server" and "port" first, values that are texts, whole numbers, flags and
// lists of texts), without its copy through the JSON text: that copy reads a
// port of 0 or more back as an unsigned number, so the map holds it so already.
Server mihomoServer(Json map, const QString &protocol, const QString &name, const QString &host, int port, bool udp)
{
    if (host.isEmpty())
        fail();
    if (port > 65535)
        fail();
    std::optional<QString> source = mihomoSource(map);
    if (!source) {
        // Text that is not UTF-8 is replaced in the copy: take the whole road.
        auto s = Mihomo::viaCore(map);
        if (!s)
            fail();
        return std::move(*s);
    }
    QString rawName = throughUtf8(name, map["name"].get_ref<const std::string &>());
    QString server = throughUtf8(host, map["server"].get_ref<const std::string &>());
    Json outbound = object(2);
    put(outbound, "protocol", utf8(protocol));
    put(outbound, "mihomo", std::move(map));
    return Server(std::move(*source), std::move(rawName), protocol, std::move(server), port,
                  udp ? QStringLiteral("udp") : QStringLiteral("tcp"), QStringLiteral("tls"), std::move(outbound));
}

// The start of a mihomo map: type, name, server and port.
Json mihomoMap(std::size_t members, const char *type, const Url &u)
{
    Json m = object(members);
    put(m, "name", utf8(u.fragment.isEmpty() ? u.host : u.fragment));
    put(m, "type", type);
    put(m, "server", utf8(u.host));
    put(m, "port", u.port >= 0 ? Json(std::uint64_t(u.port)) : Json(u.port));
    return m;
}

const QString &nameOf(const Url &u)
{
    return u.fragment.isEmpty() ? u.host : u.fragment;
}

} // namespace

Server hysteria2(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;

    Json mask = object(2);
    if (const Part *fm = q.nonEmpty(u"fm")) {
        mask = readJson(fm->utf8());
        if (!mask.is_object())
            fail();
    }
    if (q.is(u"obfs", QLatin1String("salamander")) && !hasNonNull(mask, "udp")) {
        Json entry = object(2);
        put(entry, "type", "salamander");
        Json settings = object(1);
        put(settings, "password", q.utf8(u"obfs-password"));
        put(entry, "settings", std::move(settings));
        mask["udp"] = single(std::move(entry));
    }

    QString hopStore;
    const Part *mport = q.find(u"mport");
    QStringView hop = mport ? mport->view(hopStore) : QStringView();
    if (hop.isEmpty() && (u.portSpec.contains(u',') || u.portSpec.contains(u'-')))
        hop = u.portSpec;
    if (!hop.isEmpty()) {
        Json udp = Json(Json::value_t::array);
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
            Json settings = object(3);
            put(settings, "mode", "intervalRemote");
            put(settings, "interval", q.utf8(u"hop-interval", "30"));
            put(settings, "remotePorts", utf8(hop));
            Json entry = object(2);
            put(entry, "type", "udphop");
            put(entry, "settings", std::move(settings));
            udp.push_back(std::move(entry));
        }
        mask["udp"] = std::move(udp);
    }

    const auto up = brutalRate(q, u"up", u"upmbps");
    const auto down = brutalRate(q, u"down", u"downmbps");
    if (up && *up > 0 && !hasNonNull(mask, "quicParams")) {
        Json quic = object(3);
        put(quic, "congestion", "brutal");
        put(quic, "brutalUp", std::to_string(*up));
        if (down && *down > 0)
            put(quic, "brutalDown", std::to_string(*down));
        mask["quicParams"] = std::move(quic);
    }

    Json tls = object(4);
    const Part *sni = q.find(u"sni");
    put(tls, "serverName", sni ? sni->utf8() : utf8(u.host));
    if (const Part *alpn = q.nonEmpty(u"alpn")) {
        QString store;
        put(tls, "alpn", commaList(alpn->view(store)));
    } else {
        put(tls, "alpn", single("h3"));
    }
    if (const Part *pin = firstNonEmpty(q, {u"pinSHA256", u"pcs"}))
        put(tls, "pinnedPeerCertSha256", pin->utf8());
    if (const Part *vcn = q.nonEmpty(u"vcn"))
        put(tls, "verifyPeerCertByName", vcn->utf8());

    Stream block{object(5), QStringLiteral("hysteria"), QStringLiteral("tls")};
    put(block.block, "network", "hysteria");
    put(block.block, "security", "tls");
    put(block.block, "tlsSettings", std::move(tls));
    Json hy = object(2);
    put(hy, "version", 2);
    put(hy, "auth", u.userPart.utf8());
    put(block.block, "hysteriaSettings", std::move(hy));
    if (!mask.empty())
        put(block.block, "finalmask", std::move(mask));

    Json settings = object(3);
    put(settings, "version", 2);
    put(settings, "address", utf8(u.host));
    put(settings, "port", u.port);
    return make(link, u.fragment, QStringLiteral("hysteria"), u.host, u.port, std::move(settings), std::move(block));
}

Server wireguard(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;

    std::optional<Json> reserved;
    QString reservedStore;
    const Part *reservedPart = q.find(u"reserved");
    const QStringView r = reservedPart ? reservedPart->view(reservedStore).trimmed() : QStringView();
    if (!r.isEmpty()) {
        bool digitsOnly = true;
        for (const QChar c : r)
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        Json list = Json(Json::value_t::array);
        if (r.contains(u',') || digitsOnly) {
            eachPiece(r, [&list](QStringView piece) {
                bool ok = false;
                const int v = wholeNumber(piece.trimmed(), ok);
                list.push_back(ok ? v : 0);
            });
        } else {
            QString letters = r.toString();
            letters.replace(u'-', u'+').replace(u'_', u'/');
            const auto bytes = encoding::decodeBase64Strict(letters);
            if (!bytes)
                fail();
            for (const char b : *bytes)
                list.push_back(int(quint8(b)));
        }
        reserved = std::move(list);
    }

    const Part *addressPart = firstOf(q, {u"address", u"ip"});
    QString addressStore;
    const QStringView addressText = addressPart ? addressPart->view(addressStore) : QStringView(u"172.16.0.2/32");
    Json addresses = Json(Json::value_t::array);
    eachPiece(addressText, [&addresses](QStringView piece) {
        const QStringView a = piece.trimmed();
        if (a.isEmpty())
            return;
        if (indexIn(a, u'/') >= 0)
            addresses.push_back(utf8(a));
        else
            addresses.push_back(utf8(a) + (indexIn(a, u':') >= 0 ? "/128" : "/32"));
    });

    std::string secret = u.userPart.utf8();
    if (secret.empty()) {
        const Part *k = firstOf(q, {u"privatekey", u"secretKey"});
        secret = k ? k->utf8() : std::string();
    }

    Json peer = object(5);
    const std::string hostText = utf8(u.host);
    const std::string portText = std::to_string(u.port);
    put(peer, "endpoint", u.host.contains(u':') ? "[" + hostText + "]:" + portText : hostText + ":" + portText);
    const Part *pub = firstOf(q, {u"publickey", u"publicKey"});
    put(peer, "publicKey", pub ? pub->utf8() : std::string());
    if (const Part *psk = q.nonEmpty(u"presharedkey"))
        put(peer, "preSharedKey", psk->utf8());
    const Part *allowed = firstOf(q, {u"allowedips", u"allowedIPs"});
    if (allowed && !allowed->isEmpty()) {
        QString store;
        Json list = Json(Json::value_t::array);
        eachPiece(allowed->view(store), [&list](QStringView piece) { list.push_back(utf8(piece.trimmed())); });
        put(peer, "allowedIPs", std::move(list));
    }
    if (const Part *ka = firstOf(q, {u"keepalive", u"keepAlive"})) {
        QString store;
        bool ok = false;
        const int v = wholeNumber(ka->view(store).trimmed(), ok);
        if (ok && v > 0)
            put(peer, "keepAlive", v);
    }

    Json settings = object(6);
    put(settings, "secretKey", std::move(secret));
    put(settings, "address", std::move(addresses));
    put(settings, "noKernelTun", true);
    put(settings, "peers", single(std::move(peer)));
    if (const Part *mtu = q.find(u"mtu")) {
        QString store;
        bool ok = false;
        const int v = wholeNumber(mtu->view(store).trimmed(), ok);
        put(settings, "mtu", ok ? Json(v) : Json(nullptr));
    }
    if (reserved)
        put(settings, "reserved", std::move(*reserved));

    return make(link, u.fragment, QStringLiteral("wireguard"), u.host, u.port, std::move(settings), std::nullopt);
}

Server hysteria1(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    Json m = mihomoMap(13, "hysteria", u);
    if (u.portSpec.contains(u',') || u.portSpec.contains(u'-'))
        put(m, "ports", utf8(u.portSpec));
    const Part *auth = q.find(u"auth");
    put(m, "auth-str", auth ? auth->utf8() : u.userPart.utf8());
    put(m, "protocol", q.utf8(u"protocol", "udp"));
    if (const Part *sni = firstOf(q, {u"peer", u"sni"}))
        put(m, "sni", sni->utf8());
    const Part *up = firstOf(q, {u"upmbps", u"up"});
    const Part *down = firstOf(q, {u"downmbps", u"down"});
    put(m, "up", (up ? up->utf8() : std::string("50")) + " Mbps");
    put(m, "down", (down ? down->utf8() : std::string("100")) + " Mbps");
    if (const Part *obfs = firstOf(q, {u"obfsParam", u"obfs"}))
        put(m, "obfs", obfs->utf8());
    if (const Part *alpn = q.find(u"alpn")) {
        QString store;
        put(m, "alpn", commaList(alpn->view(store)));
    }
    if (on(q.find(u"insecure")))
        put(m, "skip-cert-verify", true);
    return mihomoServer(std::move(m), QStringLiteral("hysteria1"), nameOf(u), u.host, u.port, true);
}

Server tuic(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    QString userStore;
    const QStringView user = u.userPart.view(userStore);
    QStringView uuid = user;
    std::string password;
    if (const qsizetype colon = user.indexOf(u':'); colon >= 0) {
        uuid = user.first(colon);
        password = utf8(user.sliced(colon + 1));
    } else {
        password = q.utf8(u"password");
    }
    Json m = mihomoMap(13, "tuic", u);
    put(m, "uuid", utf8(uuid));
    put(m, "password", std::move(password));
    if (const Part *sni = q.find(u"sni"))
        put(m, "sni", sni->utf8());
    const Part *alpn = q.find(u"alpn");
    QString alpnStore;
    put(m, "alpn", commaList(alpn ? alpn->view(alpnStore) : QStringView(u"h3")));
    put(m, "congestion-controller", q.utf8(u"congestion_control", "bbr"));
    put(m, "udp-relay-mode", q.utf8(u"udp_relay_mode", "native"));
    if (on(firstOf(q, {u"allow_insecure", u"insecure"})))
        put(m, "skip-cert-verify", true);
    if (on(q.find(u"disable_sni")))
        put(m, "disable-sni", true);
    put(m, "reduce-rtt", on(q.find(u"reduce_rtt")));
    return mihomoServer(std::move(m), QStringLiteral("tuic"), nameOf(u), u.host, u.port, true);
}

Server anytls(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    Json m = mihomoMap(10, "anytls", u);
    put(m, "password", u.userPart.utf8());
    if (const Part *sni = q.find(u"sni"))
        put(m, "sni", sni->utf8());
    put(m, "client-fingerprint", q.utf8(u"fp", "chrome"));
    if (const Part *alpn = q.find(u"alpn")) {
        QString store;
        put(m, "alpn", commaList(alpn->view(store)));
    }
    if (on(firstOf(q, {u"insecure", u"allowInsecure"})))
        put(m, "skip-cert-verify", true);
    put(m, "udp", true);
    return mihomoServer(std::move(m), QStringLiteral("anytls"), nameOf(u), u.host, u.port, false);
}

} // namespace kiv::links
