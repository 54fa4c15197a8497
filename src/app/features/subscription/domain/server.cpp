#include "features/subscription/domain/server.h"

#include "core/encoding/encoding.h"
#include "features/subscription/domain/strip_emoji.h"

#include <QSet>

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

Server::Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
               QString security, Json outbound, std::optional<Json> config, std::optional<QString> customId)
    : m_sourceText(std::move(sourceText)), m_rawName(std::move(rawName)), m_protocol(std::move(protocol)),
      m_host(std::move(host)), m_port(port), m_network(std::move(network)), m_security(std::move(security)),
      m_outbound(std::move(outbound)), m_config(std::move(config)), m_customId(std::move(customId))
{
}

Server Server::edited(QString rawName, QString host, int port, QString network, QString security, Json outbound,
                      std::optional<Json> config, std::optional<QString> customId) const
{
    return Server(m_sourceText, std::move(rawName), m_protocol, std::move(host), port, std::move(network),
                  std::move(security), std::move(outbound), std::move(config), std::move(customId));
}

QString Server::id() const
{
    if (m_customId)
        return *m_customId;
    QString out;
    out.reserve(m_protocol.size() + m_host.size() + m_network.size() + m_rawName.size() + 10);
    out += m_protocol;
    out += u'|';
    out += m_host;
    out += u'|';
    out += QString::number(m_port);
    out += u'|';
    out += m_network;
    out += u'|';
    out += m_rawName;
    return out;
}

QString Server::name() const
{
    QString n = stripEmoji(firstPartOfName(m_rawName));
    if (hasUsagePart(m_rawName)) {
        const qsizetype dash = n.lastIndexOf(u'-');
        if (dash >= 0)
            n = n.first(dash).trimmed();
    }
    if (n.isEmpty())
        return m_host;
    return n;
}

QString Server::description() const
{
    const qsizetype d = m_rawName.indexOf(kDescriptionMarker);
    if (d >= 0) {
        QStringView rest = QStringView(m_rawName).sliced(d + kDescriptionMarker.size());
        const qsizetype again = rest.indexOf(kDescriptionMarker);
        if (again >= 0)
            rest = rest.first(again);
        if (auto text = encoding::decodeBase64Utf8Strict(rest))
            return *text;
        return encoding::percentDecode(rest);
    }
    const auto parts = QStringView(m_rawName).split(u'|');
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
    QStringList labels{protocolLabel(m_protocol)};
    const QString transport = transportLabel(m_network);
    if (!transport.isEmpty())
        labels.append(transport);
    if (m_security == QLatin1String("reality"))
        labels.append(QStringLiteral("Reality"));
    else if (m_security == QLatin1String("tls") && m_protocol != QLatin1String("hysteria"))
        labels.append(QStringLiteral("TLS"));
    return labels.join(QStringLiteral(" · "));
}

std::optional<QString> Server::countryCode() const
{
    // Two adjacent regional indicators spell a flag.
    char32_t previous = 0;
    const qsizetype n = m_rawName.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = m_rawName[i].unicode();
        if (m_rawName[i].isHighSurrogate() && i + 1 < n && m_rawName[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(m_rawName[i], m_rawName[i + 1]);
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
    const QString lower = m_rawName.toLower();
    for (const auto &entry : table)
        for (const char16_t *word : entry.words)
            if (lower.contains(QStringView(word)))
                return QString::fromUtf16(entry.code);
    return std::nullopt;
}

bool Server::udpOnly() const
{
    static const QSet<QString> udp = {QStringLiteral("hysteria"), QStringLiteral("wireguard"),
                                      QStringLiteral("tuic"), QStringLiteral("hysteria1"),
                                      QStringLiteral("amneziawg")};
    return udp.contains(m_protocol);
}

bool Server::viaMihomo() const
{
    if (!m_outbound.is_object())
        return false;
    const auto it = m_outbound.find("mihomo");
    return it != m_outbound.end() && it->is_object();
}

std::optional<Json> Server::mihomoProxy() const
{
    if (!viaMihomo())
        return std::nullopt;
    return m_outbound.at("mihomo");
}

bool Server::isPlaceholder() const
{
    return m_host == QLatin1String("0.0.0.0") || m_host == QLatin1String("127.0.0.1") || m_port <= 1;
}

bool Server::isStub() const
{
    return !m_config && !isPlaceholder() && !m_host.isEmpty() && !m_host.contains(u'.') && !m_host.contains(u':') &&
           m_host != QLatin1String("localhost");
}

QStringList Server::balancerOutbounds() const
{
    if (!m_config || !m_config->is_object())
        return {};
    const auto routing = m_config->find("routing");
    if (routing == m_config->end() || !routing->is_object())
        return {};
    const auto balancers = routing->find("balancers");
    if (balancers == routing->end() || !balancers->is_array())
        return {};

    QStringList tags;
    const auto outbounds = m_config->find("outbounds");
    if (outbounds != m_config->end() && outbounds->is_array()) {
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
