#include "features/subscription/data/share_link_parts.h"

#include "core/encoding/encoding.h"

namespace kiv::links {

namespace {

// Nesting of a JSON text, counted outside strings; stops early past `limit`.
bool nestingWithin(const std::string &text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

namespace {
constexpr std::size_t kIndexFrom = 16;
}

void Query::set(QString key, QString value)
{
    if (!m_index.isEmpty()) {
        const auto it = m_index.constFind(key);
        if (it != m_index.constEnd()) {
            m_items[*it].second = std::move(value);
            return;
        }
        m_index.insert(key, m_items.size());
        m_items.emplace_back(std::move(key), std::move(value));
        return;
    }
    for (auto &[k, v] : m_items) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    m_items.emplace_back(std::move(key), std::move(value));
    if (m_items.size() >= kIndexFrom)
        for (std::size_t i = 0; i < m_items.size(); ++i)
            m_index.insert(m_items[i].first, i);
}

const QString *Query::find(QStringView key) const
{
    if (!m_index.isEmpty()) {
        const auto it = m_index.constFind(key.toString());
        return it == m_index.constEnd() ? nullptr : &m_items[*it].second;
    }
    for (const auto &[k, v] : m_items)
        if (k == key)
            return &v;
    return nullptr;
}

QString Query::value(QStringView key, const QString &fallback) const
{
    const QString *v = find(key);
    return v ? *v : fallback;
}

std::optional<QString> Query::nonEmpty(QStringView key) const
{
    const QString *v = find(key);
    if (!v || v->isEmpty())
        return std::nullopt;
    return *v;
}

void Query::remove(QStringView key)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->first == key) {
            m_items.erase(it);
            if (!m_index.isEmpty()) {
                m_index.clear();
                for (std::size_t i = 0; i < m_items.size(); ++i)
                    m_index.insert(m_items[i].first, i);
            }
            return;
        }
    }
}

void splitHostPort(QStringView text, QString &host, QString &portSpec, int &port)
{
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0 || close + 1 >= text.size())
            fail();
        host = text.sliced(1, close - 1).toString();
        // The one character after "]" is the port separator, whatever it is.
        portSpec = text.sliced(close + 2).toString();
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0)
            fail();
        host = text.first(colon).toString();
        portSpec = text.sliced(colon + 1).toString();
    }
    QStringView first(portSpec);
    if (const qsizetype comma = first.indexOf(u','); comma >= 0)
        first = first.first(comma);
    if (const qsizetype dash = first.indexOf(u'-'); dash >= 0)
        first = first.first(dash);
    bool ok = false;
    port = first.trimmed().toInt(&ok, 10);
    if (!ok)
        fail();
}

Url Url::parse(QStringView link)
{
    const qsizetype sep = link.indexOf(QLatin1String("://"));
    if (sep < 0)
        fail();
    QStringView text = link.sliced(sep + 3);
    Url url;

    if (const qsizetype hash = text.indexOf(u'#'); hash >= 0) {
        url.fragment = encoding::percentDecode(text.sliced(hash + 1));
        text = text.first(hash);
    }
    if (const qsizetype q = text.indexOf(u'?'); q >= 0) {
        for (const QStringView piece : text.sliced(q + 1).split(u'&')) {
            const qsizetype eq = piece.indexOf(u'=');
            if (eq < 1)
                continue;
            url.query.set(piece.first(eq).toString(), encoding::percentDecode(piece.sliced(eq + 1)));
        }
        text = text.first(q);
    }
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0) {
        url.userPart = encoding::percentDecode(text.first(at));
        text = text.sliced(at + 1);
    }
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0)
        text = text.first(slash);
    splitHostPort(text, url.host, url.portSpec, url.port);
    return url;
}

bool on(const QString *value)
{
    return value && (*value == QLatin1String("1") || *value == QLatin1String("true"));
}

Json readJson(const QString &text)
{
    const std::string utf8 = toStd(text);
    // Deep nesting would exhaust the stack wherever the outbound is written out later.
    if (!nestingWithin(utf8, 128))
        fail();
    Json j = parseJson(utf8);
    if (j.is_discarded())
        fail();
    return j;
}

QStringList splitComma(const QString &text)
{
    return text.split(u',');
}

Json toJsonList(const QStringList &list)
{
    Json a = Json::array();
    for (const QString &s : list)
        a.push_back(toStd(s));
    return a;
}

Json stream(const Query &query, const QString &host, const QString &defaultSecurity)
{
    QString network = query.value(u"type", QStringLiteral("tcp")).toLower();
    if (network == QLatin1String("raw"))
        network = QStringLiteral("tcp");
    else if (network == QLatin1String("h2") || network == QLatin1String("http"))
        network = QStringLiteral("xhttp");
    const QString security = query.has(u"security") ? query.value(u"security").toLower() : defaultSecurity;

    Json block = Json::object();
    block["network"] = toStd(network);
    block["security"] = toStd(security);
    const QString h = query.value(u"host");
    // A host list serves the tcp header's Host list; where one name is needed
    // (ws, httpupgrade and xhttp hosts, the TLS server name) the first counts.
    QString oneHost;
    for (const QString &entry : splitComma(h)) {
        oneHost = entry.trimmed();
        if (!oneHost.isEmpty())
            break;
    }
    const QString p = query.value(u"path", QStringLiteral("/"));

    if (network == QLatin1String("tcp")) {
        if (query.value(u"headerType") == QLatin1String("http")) {
            Json request = Json::object();
            request["path"] = toJsonList(splitComma(p));
            if (!h.isEmpty())
                request["headers"] = Json{{"Host", toJsonList(splitComma(h))}};
            Json header = Json::object();
            header["type"] = "http";
            header["request"] = std::move(request);
            block["tcpSettings"] = Json{{"header", std::move(header)}};
        }
    } else if (network == QLatin1String("ws") || network == QLatin1String("httpupgrade")) {
        Json s = Json::object();
        s["path"] = toStd(p);
        if (!oneHost.isEmpty())
            s["host"] = toStd(oneHost);
        block[network == QLatin1String("ws") ? "wsSettings" : "httpupgradeSettings"] = std::move(s);
    } else if (network == QLatin1String("grpc")) {
        Json s = Json::object();
        s["serviceName"] = toStd(query.value(u"serviceName"));
        if (const auto a = query.nonEmpty(u"authority"))
            s["authority"] = toStd(*a);
        if (query.value(u"mode") == QLatin1String("multi"))
            s["multiMode"] = true;
        block["grpcSettings"] = std::move(s);
    } else if (network == QLatin1String("xhttp")) {
        Json s = Json::object();
        s["path"] = toStd(p);
        if (!oneHost.isEmpty())
            s["host"] = toStd(oneHost);
        s["mode"] = toStd(query.value(u"mode", QStringLiteral("auto")));
        if (const auto x = query.nonEmpty(u"x_padding_bytes"))
            s["xPaddingBytes"] = toStd(*x);
        if (const auto e = query.nonEmpty(u"extra"))
            s["extra"] = readJson(*e);
        block["xhttpSettings"] = std::move(s);
    } else if (network == QLatin1String("kcp")) {
        Json s = Json::object();
        if (const QString *t = query.find(u"headerType"))
            s["header"] = Json{{"type", toStd(*t)}};
        if (const QString *seed = query.find(u"seed"))
            s["seed"] = toStd(*seed);
        block["kcpSettings"] = std::move(s);
    }

    QString sni;
    if (const QString *s = query.find(u"sni"))
        sni = *s;
    else if (const QString *peer = query.find(u"peer"))
        sni = *peer;

    if (security == QLatin1String("tls")) {
        Json t = Json::object();
        t["serverName"] = toStd(!sni.isEmpty() ? sni : !oneHost.isEmpty() ? oneHost : host);
        if (const auto v = query.nonEmpty(u"fp"))
            t["fingerprint"] = toStd(*v);
        if (const auto v = query.nonEmpty(u"alpn"))
            t["alpn"] = toJsonList(splitComma(*v));
        if (const auto v = query.nonEmpty(u"pcs"))
            t["pinnedPeerCertSha256"] = toStd(*v);
        if (const auto v = query.nonEmpty(u"vcn"))
            t["verifyPeerCertByName"] = toStd(*v);
        if (const auto v = query.nonEmpty(u"cs"))
            t["cipherSuites"] = toStd(*v);
        if (const auto v = query.nonEmpty(u"ech"))
            t["echConfigList"] = toStd(*v);
        block["tlsSettings"] = std::move(t);
    } else if (security == QLatin1String("reality")) {
        Json r = Json::object();
        r["serverName"] = toStd(sni);
        r["fingerprint"] = toStd(query.nonEmpty(u"fp").value_or(QStringLiteral("chrome")));
        r["publicKey"] = toStd(query.value(u"pbk"));
        r["shortId"] = toStd(query.value(u"sid"));
        if (const auto v = query.nonEmpty(u"spx"))
            r["spiderX"] = toStd(*v);
        if (const auto v = query.nonEmpty(u"pqv"))
            r["mldsa65Verify"] = toStd(*v);
        block["realitySettings"] = std::move(r);
    }

    if (const auto fm = query.nonEmpty(u"fm"))
        block["finalmask"] = readJson(*fm);
    return block;
}

Server make(const QString &link, const QString &remark, const QString &protocol, const QString &host, int port,
            Json settings, std::optional<Json> streamBlock)
{
    // The cores refuse such a port. Ports of 1 or less stay: they mark the
    // provider's message rows.
    if (port > 65535)
        fail();
    QString network = QStringLiteral("udp");
    QString security = QStringLiteral("none");
    Json outbound = Json::object();
    outbound["protocol"] = toStd(protocol);
    outbound["settings"] = std::move(settings);
    if (streamBlock) {
        if (const auto n = streamBlock->find("network"); n != streamBlock->end())
            network = encoding::jsonTextForm(*n);
        if (const auto s = streamBlock->find("security"); s != streamBlock->end())
            security = encoding::jsonTextForm(*s);
        outbound["streamSettings"] = std::move(*streamBlock);
    }
    return Server(link, remark.isEmpty() ? host : remark, protocol, host, port, network, security,
                  std::move(outbound));
}

} // namespace kiv::links
