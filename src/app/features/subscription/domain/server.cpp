/*
 * A value type for one proxy server. The link text, name, endpoint and packed JSON live behind the
 * shared pointer d. makeData builds each Data: it derives the id, trims spare capacity from texts,
 * and stores protocol, network and security as indices into one shared word table, keeping a word
 * outside the table in a separately allocated Rare block. The outbound and any full configuration
 * are stored as packed bytes and unpacked only when a caller asks. The display texts (name,
 * description, details and country code) are derived from the raw name on each call. edited builds
 * new data that reuses this server's source bytes.
 */
#include "features/subscription/domain/server.h"

#include "core/encoding/encoding.h"
#include "core/json_pack.h"
#include "features/subscription/domain/strip_emoji.h"

#include <QSet>

#include <algorithm>
#include <charconv>

namespace kiv {

namespace {

const QString kDescriptionMarker = QStringLiteral("?serverDescription=");

// The name part ends at the description marker, then at the first "|". For example "Berlin|5
// GB?serverDescription=..." gives "Berlin".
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
    // Part 0 is the name itself, so only the parts after the first "|" are tested.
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
    // An unknown protocol is shown as it is, while an unknown transport gives an empty label that
    // details leaves out.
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
    // Blanks around the part are ignored. The first code point is read whole, joining a surrogate
    // pair, and compared with a fixed set.
    const QStringView t = part.trimmed();
    if (t.isEmpty())
        return false;
    char32_t cp = t[0].unicode();
    if (t[0].isHighSurrogate() && t.size() > 1 && t[1].isLowSurrogate())
        cp = QChar::surrogateToUcs4(t[0], t[1]);
    return cp == 0x1F4CA || cp == 0x23F3 || cp == 0x2705 || cp == 0x1F6AB || cp == 0x26D4 || cp == 0x231B;
}

namespace {

// Builds "protocol|host|port|network|rawName". For example vless, "a.b", 443, ws and "DE" give
// "vless|a.b|443|ws|DE". The extra 4 in the size is the four separators.
QString makeId(const QString &protocol, const QString &host, int port, const QString &network, const QString &rawName)
{
    // The digits as QString::number writes them, without a string of their own.
    char digits[12];
    // Twelve bytes hold any int, since the longest is a sign and ten digits.
    const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    const QLatin1StringView number(digits, end - digits);
    QString out(protocol.size() + host.size() + number.size() + network.size() + rawName.size() + 4, Qt::Uninitialized);
    QChar *o = out.data();
    const auto put = [&o](const QString &part) {
        std::copy_n(part.constData(), part.size(), o);
        o += part.size();
    };
    put(protocol);
    *o++ = u'|';
    put(host);
    *o++ = u'|';
    for (const char digit : number)
        *o++ = QLatin1Char(digit);
    *o++ = u'|';
    put(network);
    *o++ = u'|';
    put(rawName);
    return out;
}

std::vector<std::uint8_t> pack(const Json &value)
{
    // A discarded value, such as a failed parse, is stored as an empty object.
    return value.is_discarded() ? packJson(Json::object()) : packJson(value);
}

PackedJson packOutbound(const Json &outbound)
{
    // Whether the outbound has a "mihomo" object is decided once at packing time, so viaMihomo
    // never has to unpack.
    return PackedJson{pack(outbound),
                      outbound.is_object() && outbound.contains("mihomo") && outbound["mihomo"].is_object()};
}

Json unpack(const std::vector<std::uint8_t> &bytes)
{
    // Written by pack() above; unreadable bytes would be a fault of ours.
    return unpackJson(bytes);
}

struct WordRange
{
    std::uint8_t first;
    std::uint8_t end;
};
// Half-open index ranges into sharedWords: protocols 1 to 17, networks 18 to 28 and security 29 to
// 31. Index 0 is the empty text.
constexpr WordRange kProtocols{1, 18};
constexpr WordRange kNetworks{18, 29};
constexpr WordRange kSecurity{29, 32};

// Protocol, network and security come from a few words: a known word is kept
// as its place in this table, which takes no room of its own in each of
// thousands of servers. Literals, so two threads may copy them.
const QString *sharedWords()
{
    // "http" appears twice, at 8 as a protocol and at 26 as a network. The range passed to
    // wordIndex decides which one is found.
    static const QString words[] = {
        QString(),
        // Protocols.
        QStringLiteral("vless"),
        QStringLiteral("vmess"),
        QStringLiteral("trojan"),
        QStringLiteral("shadowsocks"),
        QStringLiteral("hysteria"),
        QStringLiteral("wireguard"),
        QStringLiteral("socks"),
        QStringLiteral("http"),
        QStringLiteral("tuic"),
        QStringLiteral("anytls"),
        QStringLiteral("hysteria1"),
        QStringLiteral("ssh"),
        QStringLiteral("snell"),
        QStringLiteral("mieru"),
        QStringLiteral("ssr"),
        QStringLiteral("shadowtls"),
        QStringLiteral("amneziawg"),
        // Networks.
        QStringLiteral("tcp"),
        QStringLiteral("ws"),
        QStringLiteral("grpc"),
        QStringLiteral("udp"),
        QStringLiteral("xhttp"),
        QStringLiteral("httpupgrade"),
        QStringLiteral("kcp"),
        QStringLiteral("h2"),
        QStringLiteral("http"),
        QStringLiteral("quic"),
        QStringLiteral("raw"),
        // Security.
        QStringLiteral("none"),
        QStringLiteral("tls"),
        QStringLiteral("reality"),
    };
    // Ties the table length to the end of the last range, 32, so a word added without moving the
    // ranges fails to compile.
    static_assert(std::size(words) == kSecurity.end);
    return words;
}

// Lies outside the table and marks a word kept in Rare instead.
constexpr std::uint8_t kOwnWord = 0xFF;

// The word's place in its part of the shared table; kOwnWord when it is not there.
std::uint8_t wordIndex(const QString &word, WordRange range)
{
    // A null and an empty text read the same.
    if (word.isEmpty())
        return 0;
    const QString *words = sharedWords();
    const QChar first = word.front();
    // The size and first character are compared before the full text. Matching is case-sensitive:
    // "ws" in kNetworks gives 19, while "WS" gives kOwnWord.
    for (std::uint8_t i = range.first; i < range.end; ++i) {
        const QString &w = words[i];
        if (w.size() == word.size() && w.front() == first && w == word)
            return i;
    }
    return kOwnWord;
}

// Text conversions leave room for the worst case, and thousands of servers
// keep theirs for the whole run. Shared text stays shared.
template <typename Text> Text exact(Text text)
{
    // Only an unshared text is squeezed, because squeezing a shared one would copy it and undo the
    // sharing.
    if (text.isDetached() && text.capacity() > text.size())
        text.squeeze();
    return text;
}

// The UTF-8 form of a text, as toUtf8 gives it, at its exact size: links
// are ASCII, and toUtf8 leaves room for three bytes a character.
QByteArray exactUtf8(const QString &text)
{
    const auto *d = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    char16_t all = 0;
    for (qsizetype i = 0; i < n; ++i)
        all |= d[i];
    // The OR of all code units stays below 0x80 only when every unit is ASCII, and then each unit
    // is its own UTF-8 byte. Empty text takes the toUtf8 path.
    if (n == 0 || all >= 0x80)
        return text.toUtf8();
    QByteArray out(n, Qt::Uninitialized);
    char *o = out.data();
    for (qsizetype i = 0; i < n; ++i)
        o[i] = char(d[i]);
    return out;
}

} // namespace

Server::Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
               QString security, Json outbound, std::optional<Json> config, std::optional<QString> customId)
    : Server(std::move(sourceText), std::move(rawName), std::move(protocol), std::move(host), port, std::move(network),
             std::move(security), packOutbound(outbound), std::move(config), std::move(customId))
{
}

Server::Server(QString sourceText, QString rawName, QString protocol, QString host, int port, QString network,
               QString security, PackedJson outbound, std::optional<Json> config, std::optional<QString> customId)
    : d(makeData(exactUtf8(sourceText), std::move(rawName), std::move(protocol), std::move(host), port,
                 std::move(network), std::move(security), std::move(outbound), std::move(config), std::move(customId)))
{
}

Server::DataPtr Server::makeData(QByteArray source, QString rawName, QString protocol, QString host, int port,
                                 QString network, QString security, PackedJson outbound, std::optional<Json> config,
                                 std::optional<QString> customId)
{
    auto *data = new Data;
    DataPtr out(data);
    // A custom id replaces the derived one. The derived id uses the raw name, not the cleaned
    // display name.
    data->id = exact(customId ? *customId : makeId(protocol, host, port, network, rawName));
    data->source = exact(std::move(source));
    data->rawName = exact(std::move(rawName));
    data->host = exact(std::move(host));
    data->port = port;
    data->protocol = wordIndex(protocol, kProtocols);
    data->network = wordIndex(network, kNetworks);
    data->security = wordIndex(security, kSecurity);
    // Rare is allocated only for a custom id or a word outside the table. Otherwise it stays null,
    // which customId and word handle.
    if (customId || data->protocol == kOwnWord || data->network == kOwnWord || data->security == kOwnWord) {
        auto rare = std::make_unique<Rare>();
        rare->customId = std::move(customId);
        if (data->protocol == kOwnWord)
            rare->protocol = exact(std::move(protocol));
        if (data->network == kOwnWord)
            rare->network = exact(std::move(network));
        if (data->security == kOwnWord)
            rare->security = exact(std::move(security));
        data->rare = std::move(rare);
    }
    data->viaMihomo = outbound.mihomoMember;
    data->outbound = std::move(outbound.bytes);
    // Without a configuration the bytes stay empty, and config() reads empty bytes as none.
    if (config)
        data->config = pack(*config);
    return out;
}

const Server::DataPtr &Server::emptyData()
{
    // One shared instance, built on the first call.
    static const DataPtr empty =
        makeData({}, {}, {}, {}, 0, {}, {}, packOutbound(Json::object()), std::nullopt, std::nullopt);
    return empty;
}

const QString &Server::word(std::uint8_t index, QString Rare::*own) const
{
    // Rare exists whenever an index is kOwnWord, because makeData creates it in exactly that case.
    if (index == kOwnWord)
        return (*d->rare).*own;
    return sharedWords()[index];
}

const std::optional<QString> &Server::customId() const
{
    // A static none lets the function return a reference even when there is no Rare block.
    static const std::optional<QString> none;
    return d->rare ? d->rare->customId : none;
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
    // The edit keeps the source bytes, shared with this server.
    Server out;
    // The protocol is kept from this server. The id is derived again from the new fields unless
    // customId is given.
    out.d = makeData(d->source, std::move(rawName), protocol(), std::move(host), port, std::move(network),
                     std::move(security), packOutbound(outbound), std::move(config), std::move(customId));
    return out;
}

QString Server::name() const
{
    QString n = stripEmoji(firstPartOfName(d->rawName));
    // When a usage part exists, text after the last "-" is dropped. For example "Berlin - 10
    // GB|X", where X is a usage part, gives "Berlin". An empty result falls back to the host.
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
    // With the marker present, the text after it, up to any second marker, is tried as strict
    // base64 first and is percent-decoded otherwise.
    if (at >= 0) {
        QStringView rest = QStringView(d->rawName).sliced(at + kDescriptionMarker.size());
        const qsizetype again = rest.indexOf(kDescriptionMarker);
        if (again >= 0)
            rest = rest.first(again);
        if (auto text = encoding::decodeBase64Utf8Strict(rest))
            return *text;
        return encoding::percentDecode(rest);
    }
    // Without the marker, the "|" parts after the name that are not usage parts are joined with
    // spaces. For example "Berlin|fast|X" gives "fast".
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
    // For example vless over ws with reality gives "VLESS · WebSocket · Reality". TLS is never
    // labelled for hysteria.
    QStringList labels{protocolLabel(protocol())};
    const QString transport = transportLabel(network());
    if (!transport.isEmpty())
        labels.append(transport);
    if (security() == QLatin1String("reality"))
        labels.append(QStringLiteral("Reality"));
    else if (security() == QLatin1String("tls") && protocol() != QLatin1String("hysteria"))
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
            // Subtracting 0x1F1A5 maps the regional indicators onto the letters A to Z: 0x1F1E6 -
            // 0x1F1A5 = 0x41, which is "A".
            code.append(QChar(char16_t(previous - 0x1F1A5)));
            code.append(QChar(char16_t(cp - 0x1F1A5)));
            return code;
        }
        // Any other character resets the pair, so only adjacent indicators count.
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
    // The fallback is a case-insensitive substring search of the whole raw name. Table order
    // breaks ties, and the first word found decides.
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
    // Compares the protocol text, including words kept in Rare.
    return udp.contains(protocol());
}

bool Server::viaMihomo() const
{
    return d->viaMihomo;
}

std::optional<Json> Server::mihomoProxy() const
{
    if (!d->viaMihomo)
        return std::nullopt;
    // at cannot miss here, because viaMihomo is set only when the packed outbound has a "mihomo"
    // object.
    return outbound().at("mihomo");
}

bool Server::isPlaceholder() const
{
    // Unroutable addresses or a port of 0, 1 or below mark a placeholder.
    return d->host == QLatin1String("0.0.0.0") || d->host == QLatin1String("127.0.0.1") || d->port <= 1;
}

bool Server::isStub() const
{
    // A bare name with no dot or colon, such as "de1", that is not localhost and has no
    // configuration.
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
    // Every non-empty tag is collected first, in document order.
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
        // Each selector entry is a tag prefix, and matching tags are added in first-seen order
        // without repeats. For example ["proxy-"] over "proxy-1", "direct" and "proxy-2" gives
        // proxy-1 and proxy-2. An empty prefix matches every tag.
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
    // Exposes the label table outside this file, with the same fallback to the raw name.
    return protocolLabel(protocol);
}

} // namespace kiv
