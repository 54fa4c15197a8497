/*
 * Turns a proxy share link into a Server. parseLink trims the text, dispatch picks a reader by the
 * lower-cased scheme, and each reader splits the link (Url::parse or its own slicing) and writes
 * the outbound as packed JSON through PackWriter. It then hands that outbound to make with the
 * remark, host, port, network and security. A reader rejects an unreadable link by throwing
 * LinkError through fail(), and parseLink turns any exception into no server. The writer calls
 * must nest in order: beginOutbound opens two objects, beginEntry an array and an object, and
 * endSettings or endPlainTcp close a given count before writing streamSettings and closing the
 * outbound.
 */
#include "features/subscription/data/share_links.h"

#include "core/encoding/encoding.h"
#include "features/subscription/data/share_link_parts.h"

#include <QRegularExpression>
#include <QVarLengthArray>

#include <string_view>

namespace kiv {

using namespace links;

namespace {

// Lenient base64 as encoding::tryDecodeBase64Loose reads it (white space and
// "=" left out, either alphabet) into `out`, which has room for
// text.size() * 3 / 4 + 1 bytes; the number of bytes, or the link fails.
qsizetype decodeLoose(QStringView text, char *out)
{
    // Each letter adds 6 bits to acc, and a byte is emitted once 8 or more are pending. Example
    // "TWFu": T=19 and W=22 give 12 bits, emitting 0x4D and keeping 4; F=5 makes 10, emitting
    // 0x61; u=46 makes 8, emitting 0x6E. Bits shifted past the top of the unsigned acc are
    // dropped, and the 0xFF mask keeps only the pending byte.
    char *const start = out;
    quint32 acc = 0;
    int bits = 0;
    qsizetype letters = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        int v;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A';
        else if (c >= u'a' && c <= u'z')
            v = c - u'a' + 26;
        else if (c >= u'0' && c <= u'9')
            v = c - u'0' + 52;
        else if (c == u'+' || c == u'-')
            v = 62;
        else if (c == u'/' || c == u'_')
            v = 63;
        else if (c == u'=' || ch.isSpace())
            continue;
        else
            fail();
        ++letters;
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = char((acc >> bits) & 0xFF);
        }
    }
    // A lone trailing letter holds 6 bits, too few for a byte, so 5 or 9 letters fail. Two or
    // three trailing letters yield one or two bytes, and their leftover bits are dropped.
    if (letters % 4 == 1)
        fail();
    return out - start;
}

// The decoded text, bad UTF-8 replaced.
QString decodeLooseOrFail(QStringView text)
{
    // Every 4 letters give at most 3 bytes, so size * 3 / 4 + 1 always has room. The array is then
    // cut to the real count.
    QByteArray bytes(text.size() * 3 / 4 + 1, Qt::Uninitialized);
    bytes.truncate(decodeLoose(text, bytes.data()));
    return QString::fromUtf8(bytes);
}

// Opens the outbound and its settings.
void beginOutbound(PackWriter &w, std::string_view protocol)
{
    // Leaves two levels open, the outbound object and its settings object.
    w.beginObject();
    w.key("protocol");
    w.string(protocol);
    w.key("settings");
    w.beginObject();
}

// Opens the one entry of a server list ("vnext", "servers") in the settings.
void beginEntry(PackWriter &w, std::string_view list)
{
    // Adds two more open levels, the list array and its single entry object.
    w.key(list);
    w.beginArray();
    w.beginObject();
}

void addressMembers(PackWriter &w, QStringView host, int port)
{
    w.key("address");
    w.string(host);
    w.key("port");
    w.integer(port);
}

// Closes the settings (and the entry in them) and writes the stream block.
Stream endSettings(PackWriter &w, int open, const Query &query, const QString &host,
                   QLatin1String defaultSecurity = QLatin1String("none"))
{
    // `open` must match the levels opened after the outbound, so that streamSettings is written as
    // a key of the outbound. Too few or too many ends would put it in the wrong object.
    for (int i = 0; i < open; ++i)
        w.end();
    w.key("streamSettings");
    Stream s = stream(w, query, host, defaultSecurity);
    w.end();
    return s;
}

// The user part is written as the user's id. Encryption falls back to "none", and flow is written
// only when it is present and not empty.
Server readVless(const QString &link)
{
    const Url u = Url::parse(link);
    PackWriter w;
    beginOutbound(w, "vless");
    beginEntry(w, "vnext");
    addressMembers(w, u.host, u.port);
    w.key("users");
    w.beginArray();
    w.beginObject();
    w.key("id");
    u.userPart.write(w);
    w.key("encryption");
    u.query.write(w, u"encryption", "none");
    if (const Part *flow = u.query.nonEmpty(u"flow")) {
        w.key("flow");
        flow->write(w);
    }
    // Five levels: the user object, the users array, the entry object, the vnext array and the
    // settings object.
    Stream s = endSettings(w, 5, u.query, u.host);
    return make(link, u.fragment, QStringLiteral("vless"), u.host, u.port, w, std::move(s.network),
                std::move(s.security));
}

// The UTF-8 text of a vmess body: lenient base64, bad UTF-8 replaced as
// QString::fromUtf8 does.
std::string vmessText(QStringView body)
{
    // All-ASCII bytes are returned unchanged. Any byte of 0x80 or more sends the body through
    // QString once, so bad UTF-8 becomes replacement characters and VmessBody can treat its bytes
    // as valid UTF-8.
    std::string bytes(std::size_t(body.size()) * 3 / 4 + 1, '\0');
    bytes.resize(std::size_t(decodeLoose(body, bytes.data())));
    for (const char b : bytes)
        if (uchar(b) >= 0x80)
            return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
    return bytes;
}

// The fields of a vmess body. A flat object of plain texts, whole numbers,
// flags and nulls (what providers send) is read in place; anything else goes
// through the JSON reader.
class VmessBody
{
public:
    // The flat reader is tried first. Only when it gives up does the JSON reader parse the text,
    // which fails the link on bad JSON, and a value that is not an object fails it too.
    explicit VmessBody(std::string text) : m_text(std::move(text))
    {
        if (!readFlat()) {
            m_json = readJson(m_text);
            if (!m_json.is_object())
                fail();
        }
    }

    // The text form of a field (encoding::jsonTextForm); null when absent.
    QString field(std::string_view key) const
    {
        if (!m_flat) {
            const auto it = m_json.find(key);
            return it == m_json.end() ? QString() : encoding::jsonTextForm(*it);
        }
        const Field *found = nullptr;
        // The scan runs over every field without stopping at the first match.
        for (const Field &f : m_fields)
            if (f.key == key)
                found = &f; // a repeated key holds its last value
        if (!found)
            return QString();
        switch (found->kind) {
        case Kind::Text:
        case Kind::Number:
            return QString::fromUtf8(found->value.data(), qsizetype(found->value.size()));
        case Kind::True:
            return QStringLiteral("true");
        case Kind::False:
            return QStringLiteral("false");
        // A null field reads back as a null QString, the same as an absent key.
        case Kind::Null:
            break;
        }
        return QString();
    }

private:
    enum class Kind { Text, Number, True, False, Null };
    struct Field
    {
        std::string_view key;
        std::string_view value;
        Kind kind;
    };

    // Skips only the four JSON white-space bytes.
    void blank(std::size_t &i) const
    {
        while (i < m_text.size() && (m_text[i] == ' ' || m_text[i] == '\t' || m_text[i] == '\n' || m_text[i] == '\r'))
            ++i;
    }
    // A string without escapes or control characters; its bytes are UTF-8
    // already (the body was decoded through QString).
    bool text(std::size_t &i, std::string_view &out) const
    {
        // Returns false on any escape or control byte. readFlat then gives up and the whole body
        // goes to the JSON reader, so escaped strings never need decoding here.
        if (i >= m_text.size() || m_text[i] != '"')
            return false;
        const std::size_t start = ++i;
        for (; i < m_text.size(); ++i) {
            const auto c = uchar(m_text[i]);
            if (c == '"') {
                out = std::string_view(m_text).substr(start, i - start);
                ++i;
                return true;
            }
            if (c < 0x20 || c == '\\')
                return false;
        }
        return false;
    }
    bool word(std::size_t &i, std::string_view w) const
    {
        // substr clamps at the end of the text, so a cut-off "tru" compares unequal instead of
        // reading past the end.
        if (std::string_view(m_text).substr(i, w.size()) != w)
            return false;
        i += w.size();
        return true;
    }
    bool value(std::size_t &i, Field &f) const
    {
        if (i >= m_text.size())
            return false;
        const char c = m_text[i];
        if (c == '"') {
            f.kind = Kind::Text;
            return text(i, f.value);
        }
        if (c >= '0' && c <= '9') {
            // Digits only, written as the JSON writer would write them back.
            const std::size_t start = i;
            while (i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9')
                ++i;
            // Rejects a leading zero such as "01" and more than 18 digits. Eighteen digits stay
            // below 10^18, which fits a 64-bit integer.
            if ((i - start > 1 && c == '0') || i - start > 18)
                return false;
            // A fraction or exponent is not a whole number, so such a body takes the JSON path.
            if (i < m_text.size() && (m_text[i] == '.' || m_text[i] == 'e' || m_text[i] == 'E'))
                return false;
            f.kind = Kind::Number;
            f.value = std::string_view(m_text).substr(start, i - start);
            return true;
        }
        // Any other first byte, such as '-', '[' or '{', is tried as "null" and fails, which sends
        // the body to the JSON reader.
        f.kind = c == 't' ? Kind::True : c == 'f' ? Kind::False : Kind::Null;
        return word(i, c == 't' ? "true" : c == 'f' ? "false" : "null");
    }
    bool readFlat()
    {
        // Accepts "{}" or "{" key ":" value pairs joined by "," "}", with white space between. A
        // trailing comma fails because a key must follow it. On failure m_fields may hold some
        // pairs, but field() ignores them because m_flat stays false.
        std::size_t i = 0;
        blank(i);
        if (i >= m_text.size() || m_text[i] != '{')
            return false;
        ++i;
        blank(i);
        if (i < m_text.size() && m_text[i] == '}') {
            ++i;
        } else {
            while (true) {
                Field f{};
                if (!text(i, f.key))
                    return false;
                blank(i);
                if (i >= m_text.size() || m_text[i] != ':')
                    return false;
                ++i;
                blank(i);
                if (!value(i, f))
                    return false;
                m_fields.append(f);
                blank(i);
                if (i < m_text.size() && m_text[i] == ',') {
                    ++i;
                    blank(i);
                    continue;
                }
                if (i < m_text.size() && m_text[i] == '}') {
                    ++i;
                    break;
                }
                return false;
            }
        }
        blank(i);
        // The body counts as flat only when nothing but white space follows the closing brace.
        m_flat = i == m_text.size();
        return m_flat;
    }

    std::string m_text;
    bool m_flat = false;
    QVarLengthArray<Field, 20> m_fields;
    Json m_json;
};

Server readVmess(const QString &link)
{
    QStringView body = QStringView(link).sliced(8);
    // The fragment is dropped. The remark comes from the "ps" field instead.
    if (const qsizetype hash = body.indexOf(u'#'); hash >= 0)
        body = body.first(hash);
    const VmessBody j(vmessText(body));
    const auto fieldText = [&j](const char *key) { return j.field(key); };

    const QString address = fieldText("add");
    bool ok = false;
    // The port must read as a whole number after trimming, so " 443 " gives 443 while "443a" or an
    // absent port fails the link.
    const int port = fieldText("port").trimmed().toInt(&ok);
    if (!ok)
        fail();

    const QString net = fieldText("net");
    const QString path = fieldText("path");
    const QString type = fieldText("type");
    const QString host = fieldText("host");
    const QString sni = fieldText("sni");
    const QString fp = fieldText("fp");
    const QString alpn = fieldText("alpn");
    // The query holds views of these texts.
    Query q;
    // Defaults: network "tcp" when net is empty, and path "/" when path is empty.
    q.set(u"type", net.isEmpty() ? QStringView(u"tcp") : QStringView(net));
    q.set(u"security", fieldText("tls") == QLatin1String("tls") ? QStringView(u"tls") : QStringView(u"none"));
    q.set(u"host", host);
    q.set(u"path", path.isEmpty() ? QStringView(u"/") : QStringView(path));
    q.set(u"sni", sni);
    q.set(u"fp", fp);
    q.set(u"alpn", alpn);
    q.set(u"headerType", type);
    // For grpc the path field doubles as the service name.
    if (q.is(u"type", QLatin1String("grpc")))
        q.set(u"serviceName", path);
    // An empty or "none" type writes no header type.
    if (type.isEmpty() || type == QLatin1String("none"))
        q.remove(u"headerType");

    bool aidOk = false;
    // A missing or unreadable aid becomes alterId 0 instead of failing the link.
    int alterId = fieldText("aid").trimmed().toInt(&aidOk);
    if (!aidOk)
        alterId = 0;
    const QString scy = fieldText("scy");

    PackWriter w;
    beginOutbound(w, "vmess");
    beginEntry(w, "vnext");
    addressMembers(w, address, port);
    w.key("users");
    w.beginArray();
    w.beginObject();
    w.key("id");
    w.string(fieldText("id"));
    w.key("alterId");
    w.integer(alterId);
    w.key("security");
    if (scy.isEmpty())
        w.string("auto");
    else
        w.string(scy);
    // Same five levels as in readVless.
    Stream s = endSettings(w, 5, q, address);
    return make(link, fieldText("ps"), QStringLiteral("vmess"), address, port, w, std::move(s.network),
                std::move(s.security));
}

Server readTrojan(const QString &link)
{
    const Url u = Url::parse(link);
    PackWriter w;
    beginOutbound(w, "trojan");
    beginEntry(w, "servers");
    addressMembers(w, u.host, u.port);
    w.key("password");
    u.userPart.write(w);
    // Three levels: the entry object, the servers array and the settings object. Security defaults
    // to tls, so a link without a security parameter gets tls.
    Stream s = endSettings(w, 3, u.query, u.host, QLatin1String("tls"));
    return make(link, u.fragment, QStringLiteral("trojan"), u.host, u.port, w, std::move(s.network),
                std::move(s.security));
}

// Closes the settings (and the entry in them) with a plain tcp block.
void endPlainTcp(PackWriter &w, int open)
{
    // Closes `open` levels as endSettings does. It writes a fixed tcp/none block, and the last end
    // closes the outbound.
    for (int i = 0; i < open; ++i)
        w.end();
    w.key("streamSettings");
    w.beginObject();
    w.key("network");
    w.string("tcp");
    w.key("security");
    w.string("none");
    w.end();
    w.end();
}

Server readShadowsocks(const QString &link)
{
    QStringView text = QStringView(link).sliced(5);
    QString remark;
    if (const qsizetype hash = text.indexOf(u'#'); hash >= 0) {
        remark = percentDecoded(text.sliced(hash + 1));
        text = text.first(hash);
    }
    // Plugin and other parameters are not used.
    if (const qsizetype q = text.indexOf(u'?'); q >= 0)
        text = text.first(q);
    // The query is cut first, so in "host:8388/?plugin=x" the "/" is found and removed here.
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0)
        text = text.first(slash);

    QString decodedCore;
    QStringView core = text;
    // Without an "@" the whole core is taken as base64 of "method:password@host:port" and decoded
    // first.
    if (!core.contains(u'@')) {
        decodedCore = decodeLooseOrFail(core);
        core = decodedCore;
    }
    // The last "@" splits, so a decoded password containing "@" stays whole.
    const qsizetype at = core.lastIndexOf(u'@');
    if (at < 0)
        fail();
    QString userStore;
    // The user part is percent-decoded before it is split.
    QStringView userInfo = Part(core.first(at), true).view(userStore);
    const QStringView address = core.sliced(at + 1);
    // The usual user part is base64 of ASCII "method:password": its bytes
    // are written as they are, with no text made of them.
    QVarLengthArray<char, 128> plain;
    std::string_view plainUser;
    // With no ":" the user part is base64. If it decodes to ASCII "aes-256-gcm:secret", the bytes
    // are used directly, giving method "aes-256-gcm" and password "secret". Other bytes are read
    // as UTF-8 text.
    if (!userInfo.contains(u':')) {
        plain.resize(userInfo.size() * 3 / 4 + 1);
        plain.resize(decodeLoose(userInfo, plain.data()));
        bool ascii = true;
        for (const char b : plain)
            ascii = ascii && uchar(b) < 0x80;
        if (ascii) {
            plainUser = std::string_view(plain.data(), std::size_t(plain.size()));
        } else {
            userStore = QString::fromUtf8(plain.data(), plain.size());
            userInfo = userStore;
        }
    }
    // A non-null data() marks the byte path, which holds even for zero decoded bytes. find's npos
    // converts to -1, so a user part without ":" fails on either path.
    const qsizetype colon = plainUser.data() ? qsizetype(plainUser.find(':')) : userInfo.indexOf(u':');
    if (colon < 0)
        fail();

    QString host;
    QStringView portSpec;
    int port = 0;
    splitHostPort(address, host, portSpec, port);

    PackWriter w;
    beginOutbound(w, "shadowsocks");
    beginEntry(w, "servers");
    addressMembers(w, host, port);
    w.key("method");
    if (plainUser.data())
        w.string(plainUser.substr(0, std::size_t(colon)));
    else
        w.string(userInfo.first(colon));
    w.key("password");
    if (plainUser.data())
        w.string(plainUser.substr(std::size_t(colon) + 1));
    else
        w.string(userInfo.sliced(colon + 1));
    // Three levels, as in readTrojan.
    endPlainTcp(w, 3);
    return make(link, remark, QStringLiteral("shadowsocks"), host, port, w, QStringLiteral("tcp"),
                QStringLiteral("none"));
}

Server readSocks(const QString &link)
{
    const Url u = Url::parse(link);
    QString store;
    QStringView user = u.userPart.view(store);
    // A user part without ":" is taken as base64 of "user:pass".
    if (!user.isEmpty() && !user.contains(u':')) {
        store = decodeLooseOrFail(user);
        user = store;
    }
    PackWriter w;
    beginOutbound(w, "socks");
    beginEntry(w, "servers");
    addressMembers(w, u.host, u.port);
    const qsizetype colon = user.indexOf(u':');
    // A colon at position 0 (empty user name) or no colon at all writes no users array.
    if (colon >= 1) {
        w.key("users");
        w.beginArray();
        w.beginObject();
        w.key("user");
        w.string(user.first(colon));
        w.key("pass");
        w.string(user.sliced(colon + 1));
        w.end();
        w.end();
    }
    endPlainTcp(w, 3);
    return make(link, u.fragment, QStringLiteral("socks"), u.host, u.port, w, QStringLiteral("tcp"),
                QStringLiteral("none"));
}

// tls is on only for the https scheme.
Server readHttp(const QString &link)
{
    const Url u = Url::parse(link);
    const bool tls = link.startsWith(QLatin1String("https"), Qt::CaseInsensitive);
    PackWriter w;
    beginOutbound(w, "http");
    // http settings have no server list, so address and port sit in the settings object and a
    // single end closes it.
    addressMembers(w, u.host, u.port);
    QString store;
    const QStringView user = u.userPart.view(store);
    if (!user.isEmpty()) {
        const qsizetype colon = user.indexOf(u':');
        w.key("user");
        w.string(colon >= 0 ? user.first(colon) : user);
        if (colon >= 0) {
            w.key("pass");
            w.string(user.sliced(colon + 1));
        }
    }
    w.end();
    w.key("streamSettings");
    w.beginObject();
    w.key("network");
    w.string("tcp");
    w.key("security");
    w.string(tls ? "tls" : "none");
    if (tls) {
        w.key("tlsSettings");
        w.beginObject();
        w.key("serverName");
        // The server name falls back to the host, and the fingerprint is always "chrome".
        if (const Part *sni = u.query.find(u"sni"))
            sni->write(w);
        else
            w.string(u.host);
        w.key("fingerprint");
        w.string("chrome");
        w.end();
    }
    // Closes the stream block, then the outbound.
    w.end();
    w.end();
    return make(link, u.fragment, QStringLiteral("http"), u.host, u.port, w, QStringLiteral("tcp"),
                tls ? QStringLiteral("tls") : QStringLiteral("none"));
}

// The scheme before "://" in lower case: letters and digits only, at least
// one; empty when there is none or it is longer than any scheme read here.
std::string_view schemeOf(const QString &text, char (&buffer)[12])
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const char16_t c = text[i].unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            ;
        else if (c >= u'A' && c <= u'Z')
            ;
        else
            break;
        if (i < qsizetype(sizeof buffer))
            buffer[i] = char(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
        ++i;
    }
    // The i + 3 > n test runs first, so the ":" and "//" reads stay inside the text.
    if (i == 0 || i > qsizetype(sizeof buffer) || i + 3 > n || text[i] != u':' || text[i + 1] != u'/' ||
        text[i + 2] != u'/')
        return {};
    return std::string_view(buffer, std::size_t(i));
}

std::optional<Server> dispatch(const QString &link)
{
    // scheme views these bytes, so buffer must live while scheme is compared.
    char buffer[12];
    const std::string_view scheme = schemeOf(link, buffer);
    if (scheme.empty())
        return std::nullopt;
    if (scheme == "vless")
        return readVless(link);
    if (scheme == "vmess")
        return readVmess(link);
    if (scheme == "trojan")
        return readTrojan(link);
    if (scheme == "ss")
        return readShadowsocks(link);
    if (scheme == "hysteria2" || scheme == "hy2")
        return hysteria2(link);
    if (scheme == "wireguard" || scheme == "wg")
        return wireguard(link);
    if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h")
        return readSocks(link);
    if (scheme == "http" || scheme == "https") {
        // An http(s) link is read only if it passes isProxyLink's full pattern, so a plain web
        // address is not taken as a proxy.
        if (!isProxyLink(link))
            return std::nullopt;
        return readHttp(link);
    }
    if (scheme == "tuic")
        return tuic(link);
    if (scheme == "anytls")
        return anytls(link);
    if (scheme == "hysteria" || scheme == "hy")
        return hysteria1(link);
    return std::nullopt;
}

bool matches(const QRegularExpression &re, const QString &text)
{
    // A match that runs into the engine's limits counts as no match.
    return re.match(text).hasMatch();
}

} // namespace

// Readers throw LinkError for a bad link. The catch-all turns it, and any other exception from
// them, into no server.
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
    // The scheme list matches dispatch's except http(s), which must pass isProxyLink.
    static const QRegularExpression re(
        QStringLiteral("^(vless|vmess|trojan|ss|hysteria2|hy2|hysteria|hy|tuic|anytls|wireguard|wg|socks|socks5|"
                       "socks5h)://"),
        QRegularExpression::CaseInsensitiveOption);
    const QString t = text.trimmed();
    return matches(re, t) || isProxyLink(t);
}

// Wider than looksLikeShareLink: text that is empty after trimming is refused, and anything else
// counts when it is a share link or matches one of the three patterns below.
bool isImportable(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (looksLikeShareLink(t))
        return true;
    // Links with the three listed schemes.
    static const QRegularExpression own(QStringLiteral("^(kiv|happ|incy)://"),
                                        QRegularExpression::CaseInsensitiveOption);
    // Any http(s) address without white space, with or without a port.
    static const QRegularExpression web(QStringLiteral("^https?://\\S+$"), QRegularExpression::CaseInsensitiveOption);
    // A bare domain with at least one dot, such as "example.com/list", optionally followed by a
    // path.
    static const QRegularExpression domain(QStringLiteral("^[a-z0-9-]+(\\.[a-z0-9-]+)+(/\\S*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return matches(own, t) || matches(web, t) || matches(domain, t);
}

} // namespace kiv
