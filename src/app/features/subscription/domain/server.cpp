#include "features/subscription/domain/server.h"

#include "core/encoding/encoding.h"
#include "core/json_pack.h"
#include "features/subscription/domain/strip_emoji.h"

#include <QSet>

#include <charconv>

namespace kiv {

namespace {

const QString kDescriptionMarker = QStringLiteral("?serverDescription=");

QString firstPartOfName(const QString &raw)
{
    QStringView v(raw);
    const qsizetype d = v.indexOf(kDescriptionMarker);
    if (d >= 0)
        v = v.first(d);
    const qsizetype bar = v.indexOf(u'|');
    if (bar >= 0)
        v = v.first(bar);
    return v.toString();
}

bool hasUsagePart(const QString &raw)
{
    const auto parts = QStringView(raw).split(u'|');
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (isUsagePart(parts[i]))
            return true;
    return false;
}

QString protocolLabel(const QString &p)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("vless"), QStringLiteral("VLESS")},
        {QStringLiteral("vmess"), QStringLiteral("VMess")},
        {QStringLiteral("trojan"), QStringLiteral("Trojan")},
        {QStringLiteral("shadowsocks"), QStringLiteral("Shadowsocks")},
        {QStringLiteral("hysteria"), QStringLiteral("Hysteria2")},
        {QStringLiteral("wireguard"), QStringLiteral("WireGuard")},
        {QStringLiteral("socks"), QStringLiteral("SOCKS")},
        {QStringLiteral("http"), QStringLiteral("HTTP")},
        {QStringLiteral("tuic"), QStringLiteral("TUIC")},
        {QStringLiteral("anytls"), QStringLiteral("AnyTLS")},
        {QStringLiteral("hysteria1"), QStringLiteral("Hysteria")},
        {QStringLiteral("ssh"), QStringLiteral("SSH")},
        {QStringLiteral("snell"), QStringLiteral("Snell")},
        {QStringLiteral("mieru"), QStringLiteral("Mieru")},
        {QStringLiteral("ssr"), QStringLiteral("ShadowsocksR")},
        {QStringLiteral("shadowtls"), QStringLiteral("ShadowTLS")},
        {QStringLiteral("amneziawg"), QStringLiteral("AmneziaWG")},
    };
    return labels.value(p, p);
}

QString transportLabel(const QString &n)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("tcp"), QStringLiteral("TCP")},
        {QStringLiteral("ws"), QStringLiteral("WebSocket")},
        {QStringLiteral("xhttp"), QStringLiteral("XHTTP")},
        {QStringLiteral("grpc"), QStringLiteral("gRPC")},
        {QStringLiteral("httpupgrade"), QStringLiteral("HTTPUpgrade")},
        {QStringLiteral("kcp"), QStringLiteral("mKCP")},
    };
    return labels.value(n);
}

struct CountryWords
{
    const char16_t *code;
    std::initializer_list<const char16_t *> words;
};

} // namespace

bool isUsagePart(QStringView part)
{
    const QStringView t = part.trimmed();
    if (t.isEmpty())
        return false;
    char32_t cp = t[0].unicode();
    if (t[0].isHighSurrogate() && t.size() > 1 && t[1].isLowSurrogate())
        cp = QChar::surrogateToUcs4(t[0], t[1]);
    return cp == 0x1F4CA || cp == 0x23F3 || cp == 0x2705 || cp == 0x1F6AB || cp == 0x26D4 || cp == 0x231B;
}

namespace {

QString makeId(const QString &protocol, const QString &host, int port, const QString &network, const QString &rawName)
{
    QString out;
    out.reserve(protocol.size() + host.size() + network.size() + rawName.size() + 10);
    out += protocol;
    out += u'|';
    out += host;
    out += u'|';
    // The digits as QString::number writes them, without a string of their own.
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    out += QLatin1StringView(digits, end - digits);
    out += u'|';
    out += network;
    out += u'|';
    out += rawName;
    return out;
}

std::vector<std::uint8_t> pack(const Json &value)
{
    return value.is_discarded() ? packJson(Json::object()) : packJson(value);
}

Json unpack(const std::vector<std::uint8_t> &bytes)
{
    // Written by pack() above; unreadable bytes would be a fault of ours.
    return unpackJson(bytes);
}

// Protocol, network and security come from a few words: a known word is kept
// as a literal, which takes no room of its own in each of thousands of servers.
QString sharedWord(QString word)
{
    static const QString words[] = {
        QStringLiteral("vless"),       QStringLiteral("vmess"),    QStringLiteral("trojan"),
        QStringLiteral("shadowsocks"), QStringLiteral("hysteria"), QStringLiteral("wireguard"),
        QStringLiteral("socks"),       QStringLiteral("http"),     QStringLiteral("tuic"),
        QStringLiteral("tcp"),         QStringLiteral("udp"),      QStringLiteral("ws"),
        QStringLiteral("grpc"),        QStringLiteral("xhttp"),    QStringLiteral("httpupgrade"),
        QStringLiteral("kcp"),         QStringLiteral("h2"),       QStringLiteral("quic"),
        QStringLiteral("none"),        QStringLiteral("tls"),      QStringLiteral("reality"),
    };
    // Most words differ in length or first letter.
    if (word.isEmpty())
        return word;
    const char16_t first = word.at(0).unicode();
    for (const QString &w : words)
        if (w.size() == word.size() && w.at(0).unicode() == first && w == word)
            return w;
    return word;
}

} // namespace

Server::Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
               QString security, Json outbound, std::optional<Json> config, std::optional<QString> customId)
    : Server(std::move(sourceText), std::move(rawName), std::move(protocol), std::move(host), port, std::move(network),
             std::move(security),
             PackedJson{pack(outbound),
                        outbound.is_object() && outbound.contains("mihomo") && outbound["mihomo"].is_object()},
             std::move(config), std::move(customId))
{
}

Server::Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
               QString security, PackedJson outbound, std::optional<Json> config, std::optional<QString> customId)
{
    auto data = std::make_shared<Data>();
    data->id = customId ? *customId : makeId(protocol, host, port, network, rawName);
    data->source = sourceText.toUtf8();
    data->rawName = std::move(rawName);
    data->protocol = sharedWord(std::move(protocol));
    data->host = std::move(host);
    data->port = port;
    data->network = sharedWord(std::move(network));
    data->security = sharedWord(std::move(security));
    data->viaMihomo = outbound.mihomoMember;
    data->outbound = std::move(outbound.bytes);
    if (config)
        data->config = pack(*config);
    data->customId = std::move(customId);
    d = std::move(data);
}

const std::shared_ptr<const Server::Data> &Server::emptyData()
{
    static const std::shared_ptr<const Data> empty = [] {
        auto data = std::make_shared<Data>();
        data->id = makeId({}, {}, 0, {}, {});
        data->outbound = pack(Json::object());
        return std::shared_ptr<const Data>(std::move(data));
    }();
    return empty;
}

Json Server::outbound() const
{
    return unpack(d->outbound);
}

std::optional<Json> Server::config() const
{
    if (d->config.empty())
        return std::nullopt;
    return unpack(d->config);
}

Server Server::edited(QString rawName, QString host, int port, QString network, QString security, Json outbound,
                      std::optional<Json> config, std::optional<QString> customId) const
{
    return Server(sourceText(), std::move(rawName), d->protocol, std::move(host), port, std::move(network),
                  std::move(security), std::move(outbound), std::move(config), std::move(customId));
}

QString Server::name() const
{
    QString n = stripEmoji(firstPartOfName(d->rawName));
    if (hasUsagePart(d->rawName)) {
        const qsizetype dash = n.lastIndexOf(u'-');
        if (dash >= 0)
            n = n.first(dash).trimmed();
    }
    if (n.isEmpty())
        return d->host;
    return n;
}

QString Server::description() const
{
    const qsizetype at = d->rawName.indexOf(kDescriptionMarker);
    if (at >= 0) {
        QStringView rest = QStringView(d->rawName).sliced(at + kDescriptionMarker.size());
        const qsizetype again = rest.indexOf(kDescriptionMarker);
        if (again >= 0)
            rest = rest.first(again);
        if (auto text = encoding::decodeBase64Utf8Strict(rest))
            return *text;
        return encoding::percentDecode(rest);
    }
    const auto parts = QStringView(d->rawName).split(u'|');
    QStringList kept;
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (!isUsagePart(parts[i]))
            kept.append(parts[i].toString());
    if (kept.isEmpty())
        return {};
    return stripEmoji(kept.join(u' '));
}

QString Server::details() const
{
    QStringList labels{protocolLabel(d->protocol)};
    const QString transport = transportLabel(d->network);
    if (!transport.isEmpty())
        labels.append(transport);
    if (d->security == QLatin1String("reality"))
        labels.append(QStringLiteral("Reality"));
    else if (d->security == QLatin1String("tls") && d->protocol != QLatin1String("hysteria"))
        labels.append(QStringLiteral("TLS"));
    return labels.join(QStringLiteral(" · "));
}

std::optional<QString> Server::countryCode() const
{
    // Two adjacent regional indicators spell a flag.
    char32_t previous = 0;
    const qsizetype n = d->rawName.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = d->rawName[i].unicode();
        if (d->rawName[i].isHighSurrogate() && i + 1 < n && d->rawName[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(d->rawName[i], d->rawName[i + 1]);
            ++i;
        }
        const bool indicator = cp >= 0x1F1E6 && cp <= 0x1F1FF;
        if (indicator && previous != 0) {
            QString code;
            code.append(QChar(char16_t(previous - 0x1F1A5)));
            code.append(QChar(char16_t(cp - 0x1F1A5)));
            return code;
        }
        previous = indicator ? cp : 0;
    }

    static const CountryWords table[] = {
        {u"NL", {u"нидерланд", u"амстердам", u"netherlands", u"amsterdam"}},
        {u"GB", {u"лондон", u"британ", u"london", u"united kingdom"}},
        {u"PL", {u"польш", u"варшав", u"poland", u"warsaw"}},
        {u"DE", {u"герман", u"франкфурт", u"germany", u"frankfurt"}},
        {u"FI", {u"финлянд", u"хельсинки", u"finland", u"helsinki"}},
        {u"FR", {u"франц", u"париж", u"france", u"paris"}},
        {u"US", {u"сша", u"нью-йорк", u"united states", u"new york"}},
        {u"TR", {u"турц", u"стамбул", u"turkey"}},
        {u"KZ", {u"казахстан", u"kazakhstan"}},
        {u"RU", {u"росси", u"москв", u"russia", u"moscow"}},
    };
    const QString lower = d->rawName.toLower();
    for (const auto &entry : table)
        for (const char16_t *word : entry.words)
            if (lower.contains(QStringView(word)))
                return QString::fromUtf16(entry.code);
    return std::nullopt;
}

bool Server::udpOnly() const
{
    static const QSet<QString> udp = {QStringLiteral("hysteria"), QStringLiteral("wireguard"), QStringLiteral("tuic"),
                                      QStringLiteral("hysteria1"), QStringLiteral("amneziawg")};
    return udp.contains(d->protocol);
}

bool Server::viaMihomo() const
{
    return d->viaMihomo;
}

std::optional<Json> Server::mihomoProxy() const
{
    if (!d->viaMihomo)
        return std::nullopt;
    return outbound().at("mihomo");
}

bool Server::isPlaceholder() const
{
    return d->host == QLatin1String("0.0.0.0") || d->host == QLatin1String("127.0.0.1") || d->port <= 1;
}

bool Server::isStub() const
{
    return !hasConfig() && !isPlaceholder() && !d->host.isEmpty() && !d->host.contains(u'.') &&
           !d->host.contains(u':') && d->host != QLatin1String("localhost");
}

QStringList Server::balancerOutbounds() const
{
    if (!hasConfig())
        return {};
    const Json doc = unpack(d->config);
    if (!doc.is_object())
        return {};
    const auto routing = doc.find("routing");
    if (routing == doc.end() || !routing->is_object())
        return {};
    const auto balancers = routing->find("balancers");
    if (balancers == routing->end() || !balancers->is_array())
        return {};

    QStringList tags;
    const auto outbounds = doc.find("outbounds");
    if (outbounds != doc.end() && outbounds->is_array()) {
        for (const auto &o : *outbounds) {
            if (!o.is_object())
                continue;
            const auto tag = o.find("tag");
            const QString t = tag == o.end() ? QString() : encoding::jsonTextForm(*tag);
            if (!t.isEmpty())
                tags.append(t);
        }
    }

    QStringList out;
    QSet<QString> seen;
    for (const auto &b : *balancers) {
        if (!b.is_object())
            continue;
        const auto selector = b.find("selector");
        if (selector == b.end() || !selector->is_array())
            continue;
        for (const auto &entry : *selector) {
            const QString prefix = encoding::jsonTextForm(entry);
            for (const QString &t : tags) {
                if (t.startsWith(prefix) && !seen.contains(t)) {
                    seen.insert(t);
                    out.append(t);
                }
            }
        }
    }
    return out;
}

QString protocolDisplayName(const QString &protocol)
{
    return protocolLabel(protocol);
}

} // namespace kiv
