/*
 * Provides the building blocks for turning proxy share links into server entries. Url::parse
 * splits a link into user part, host and port, a Query of key/value Parts and a decoded fragment.
 * Keys and Parts are views into the link text, so that text must outlive them, and they
 * percent-decode only when read. stream reads the transport and security keys of a Query, writes
 * the matching outbound stream block through a PackWriter and returns the normalised network and
 * security names. make then builds the Server from the link fields and the packed outbound.
 * Malformed input ends parsing through fail().
 */
#include "features/subscription/data/share_link_parts.h"

#include "core/encoding/encoding.h"

#include <string_view>

namespace kiv::links {

namespace {

// Nesting of a JSON text, counted outside strings; stops early past `limit`.
bool nestingWithin(const std::string &text, int limit)
{
    int depth = 0;
    // Inside a string, a backslash skips the escaped character, so an escaped quote does not end
    // the string. Brackets inside strings are not counted.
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
            // With a limit of 128, the 129th unclosed [ or { returns false.
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Below this many items a Query searches its list linearly; at 16 items it builds the hash index.
constexpr qsizetype kIndexFrom = 16;

// Keys differ mostly in length or first letter; they are short.
bool same(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const char16_t *x = a.utf16();
    const char16_t *y = b.utf16();
    for (qsizetype i = 0; i < a.size(); ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

} // namespace

std::string utf8(QStringView text)
{
    // ASCII fast path: each UTF-16 unit becomes one byte. The first unit of 0x80 or above hands
    // the whole text to Qt's UTF-8 encoder.
    std::string out(std::size_t(text.size()), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            return text.toUtf8().toStdString();
        out[std::size_t(i)] = char(c);
    }
    return out;
}

// Text with any non-ASCII character is rebuilt from its UTF-8 bytes, so the QString kept matches
// the bytes that were written. ASCII text is returned as it is.
QString throughUtf8(const QString &text, const std::string &utf8)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return fromStd(utf8);
    return text;
}

// Same rule as above, but the UTF-8 form is computed here.
QString throughUtf8(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return QString::fromUtf8(text.toUtf8());
    return text;
}

QString percentDecoded(QStringView text)
{
    const qsizetype n = text.size();
    // Text without any % is returned unchanged.
    if (indexIn(text, u'%') < 0)
        return text.toString();
    // Text that decodes to ASCII is written straight out, into a text of its
    // exact size (servers keep it as it is): one pass checks and measures,
    // one writes.
    qsizetype length = 0;
    bool ascii = true;
    for (qsizetype i = 0; i < n; ++i, ++length) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            const int hi = i + 2 < n ? encoding::hexDigitValue(text[i + 1].unicode()) : -1;
            const int lo = hi >= 0 ? encoding::hexDigitValue(text[i + 2].unicode()) : -1;
            // An escape stays on this path only with two hex digits and hi < 8, which means a byte
            // below 0x80. "%41" stays, while "%C3" or a bad escape such as "%4G" leaves it.
            if (lo < 0 || hi >= 8) {
                ascii = false;
                break;
            }
            i += 2;
        } else if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // Example: "a%20b" measures 3 characters and writes "a b" into a three-character string.
        QString out(length, Qt::Uninitialized);
        char16_t *o = reinterpret_cast<char16_t *>(out.data());
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (c == u'%') {
                *o++ = char16_t(encoding::hexDigitValue(text[i + 1].unicode()) * 16 +
                                encoding::hexDigitValue(text[i + 2].unicode()));
                i += 2;
            } else {
                *o++ = c;
            }
        }
        return out;
    }
    // Raw non-ASCII characters take the long way; %XX bytes are strict UTF-8.
    QVarLengthArray<char, 256> bytes;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // A truncated or non-hex escape leaves the whole text undecoded.
            if (i + 2 >= n)
                return text.toString();
            const int hi = encoding::hexDigitValue(text[i + 1].unicode());
            const int lo = encoding::hexDigitValue(text[i + 2].unicode());
            if (hi < 0 || lo < 0)
                return text.toString();
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else if (c < 0x80) {
            bytes.append(char(c));
        } else {
            // Raw non-ASCII characters mixed with escapes are handed to encoding::percentDecode.
            return encoding::percentDecode(text);
        }
    }
    auto decoded = encoding::decodeUtf8Strict(QByteArrayView(bytes.constData(), bytes.size()));
    // Bytes that are not valid UTF-8 also leave the text undecoded.
    if (!decoded)
        return text.toString();
    return std::move(*decoded);
}

QString Part::text() const
{
    return m_encoded ? percentDecoded(m_text) : m_text.toString();
}

// When decoding is needed, the result lives in store. The returned view is valid only while store
// is alive and unchanged.
QStringView Part::view(QString &store) const
{
    if (!m_encoded)
        return m_text;
    store = percentDecoded(m_text);
    return store;
}

// Uses the same ASCII rule as percentDecoded. An escape of a byte of 0x80 or above, a bad escape
// or a raw non-ASCII character falls back to text(), whose failure cases keep the raw text.
std::string Part::utf8() const
{
    if (!m_encoded)
        return links::utf8(m_text);
    // ASCII that decodes to ASCII is its own UTF-8; anything else takes the
    // full decoding with its checks.
    std::string out;
    out.reserve(std::size_t(m_text.size()));
    for (qsizetype i = 0; i < m_text.size(); ++i) {
        const char16_t c = m_text[i].unicode();
        if (c == u'%') {
            const int hi = i + 2 < m_text.size() ? encoding::hexDigitValue(m_text[i + 1].unicode()) : -1;
            const int lo = hi >= 0 ? encoding::hexDigitValue(m_text[i + 2].unicode()) : -1;
            if (lo < 0 || hi >= 8)
                return toStd(text());
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else if (c < 0x80) {
            out.push_back(char(c));
        } else {
            return toStd(text());
        }
    }
    return out;
}

// Plain parts are written as their raw view, and encoded parts as their decoded UTF-8.
void Part::write(PackWriter &w) const
{
    if (!m_encoded)
        w.string(m_text);
    else
        w.string(utf8());
}

bool Part::isEmpty() const
{
    // Decoding keeps every character but a leading byte-order mark, so only
    // a lone "%EF%BB%BF" can decode to nothing.
    if (m_encoded)
        return m_text.size() == 9 && text().isEmpty();
    return m_text.isEmpty();
}

// Encoded parts are compared after decoding, so "%31" equals "1".
bool Part::operator==(QLatin1String other) const
{
    return m_encoded ? text() == other : m_text == other;
}

namespace {

// ASCII `name` (lower case) equals `text` but for case.
bool sameLetters(QStringView text, std::u16string_view name)
{
    // Only the text side is case-folded, A–Z to a–z; name must already be lower case.
    if (std::size_t(text.size()) != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = text[qsizetype(i)].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != name[i])
            return false;
    }
    return true;
}

} // namespace

QString Part::lower() const
{
    // The usual names as shared constants rather than fresh copies.
    static constexpr std::u16string_view names[] = {u"tcp", u"ws",  u"grpc", u"xhttp", u"httpupgrade",
                                                    u"kcp", u"raw", u"tls",  u"none",  u"reality"};
    // Plain text that matches a known name in any case, such as "TLS", returns a view of the
    // static lower-case name without allocating. Other text, and any encoded text, is decoded and
    // then lowered.
    if (!m_encoded) {
        for (const std::u16string_view name : names)
            if (sameLetters(m_text, name))
                return QString::fromRawData(reinterpret_cast<const QChar *>(name.data()), qsizetype(name.size()));
    }
    return text().toLower();
}

void Query::parse(QStringView text)
{
    // One pass: the end of each piece, its first "=" and whether its value holds a "%".
    const char16_t *d = text.utf16();
    const qsizetype n = text.size();
    qsizetype from = 0;
    qsizetype eq = -1;
    bool percent = false;
    // The loop runs one step past the end with a virtual "&", so the last piece is flushed.
    for (qsizetype i = 0; i <= n; ++i) {
        const char16_t c = i < n ? d[i] : u'&';
        // Letters and digits are none of "&", "=" and "%": one test passes them.
        if (c > u'=')
            continue;
        if (c == u'&') {
            // A piece is kept only when a non-empty key comes before its first "=". In
            // "a=1&=x&b&c=%41", the pieces "=x" and "b" are dropped, and percent is set only for c
            // because its % follows the "=". A repeated key replaces the earlier value.
            if (eq >= from + 1)
                add(text.sliced(from, eq - from), Part::decodable(text.sliced(eq + 1, i - eq - 1), percent));
            from = i + 1;
            eq = -1;
            percent = false;
        } else if (c == u'=') {
            if (eq < 0)
                eq = i;
        } else if (c == u'%') {
            // A % in the key does not mark the value.
            percent = percent || eq >= 0;
        }
    }
}

void Query::set(QStringView key, QStringView value)
{
    // Values set here are never percent-decoded.
    add(key, Part(value, false));
}

std::uint64_t Query::markOf(QStringView key)
{
    // Each key sets one bit of 64, chosen from its first character and length: "sni" gives (115 +
    // 7·3) & 63 = 8. Different keys can share a bit, so a set bit only means "maybe present". An
    // empty key sets every bit.
    return key.isEmpty() ? ~std::uint64_t(0) : std::uint64_t(1) << ((key[0].unicode() + 7 * key.size()) & 63);
}

void Query::add(QStringView key, Part value)
{
    // Marks only accumulate. remove leaves them set, which only costs find a search.
    m_marks |= markOf(key);
    if (!m_index.isEmpty()) {
        const auto it = m_index.constFind(key);
        if (it != m_index.constEnd()) {
            // A duplicate key keeps its first position and takes the new value.
            m_items[*it].second = value;
            return;
        }
        m_index.insert(key, m_items.size());
        m_items.append({key, value});
        return;
    }
    for (auto &[k, v] : m_items) {
        if (same(k, key)) {
            v = value;
            return;
        }
    }
    m_items.append({key, value});
    // The index is built once the list reaches kIndexFrom items, and add keeps it up to date from
    // then on.
    if (m_items.size() >= kIndexFrom)
        reindex();
}

void Query::reindex()
{
    m_index.clear();
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_index.insert(m_items[i].first, i);
}

const Part *Query::find(QStringView key) const
{
    // Most keys asked for are absent: the mark of each key present tells at once.
    if (!(m_marks & markOf(key)))
        return nullptr;
    if (!m_index.isEmpty()) {
        const auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? nullptr : &m_items[*it].second;
    }
    for (const auto &[k, v] : m_items)
        if (same(k, key))
            return &v;
    return nullptr;
}

std::string Query::utf8(QStringView key, const char *fallback) const
{
    const Part *v = find(key);
    return v ? v->utf8() : std::string(fallback);
}

void Query::write(PackWriter &w, QStringView key, std::string_view fallback) const
{
    if (const Part *v = find(key))
        v->write(w);
    else
        w.string(fallback);
}

bool Query::is(QStringView key, QLatin1String other) const
{
    const Part *v = find(key);
    return v && *v == other;
}

const Part *Query::nonEmpty(QStringView key) const
{
    const Part *v = find(key);
    return v && !v->isEmpty() ? v : nullptr;
}

void Query::remove(QStringView key)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // Removing an item shifts the positions after it, so the index is rebuilt.
        if (m_items[i].first == key) {
            m_items.remove(i);
            if (!m_index.isEmpty())
                reindex();
            return;
        }
    }
}

int wholeNumber(QStringView text, bool &ok)
{
    // Plain digits are read here; signs, other digits and overflow the library's way.
    if (text.size() >= 1 && text.size() <= 9) {
        // Up to nine digits always fit an int (at most 999,999,999), so no overflow check is
        // needed. "443" is read here, while "+443" or "4a" go to toInt.
        int value = 0;
        for (const QChar c : text) {
            if (c < u'0' || c > u'9')
                return text.toInt(&ok, 10);
            value = value * 10 + (c.unicode() - u'0');
        }
        ok = true;
        return value;
    }
    return text.toInt(&ok, 10);
}

void splitHostPort(QStringView text, QString &host, QStringView &portSpec, int &port)
{
    // Bracketed form: "[::1]:443" gives host "::1" and port spec "443". "[::1]" with nothing after
    // the bracket fails.
    if (text.startsWith(u'[')) {
        const qsizetype close = indexIn(text, u']');
        if (close < 0 || close + 1 >= text.size())
            fail();
        host = text.sliced(1, close - 1).toString();
        // The one character after "]" is the port separator, whatever it is.
        portSpec = text.sliced(close + 2);
    } else {
        // Without brackets the last colon splits, so "h:443" gives host "h".
        const qsizetype colon = lastIndexIn(text, u':');
        if (colon < 0)
            fail();
        host = text.first(colon).toString();
        portSpec = text.sliced(colon + 1);
    }
    // The port is the first number of a list or range. "1000-2000,3000" yields 1000, while
    // portSpec keeps the whole text.
    QStringView first(portSpec);
    if (const qsizetype comma = indexIn(first, u','); comma >= 0)
        first = first.first(comma);
    if (const qsizetype dash = indexIn(first, u'-'); dash >= 0)
        first = first.first(dash);
    bool ok = false;
    port = wholeNumber(first.trimmed(), ok);
    if (!ok)
        fail();
}

Url Url::parse(QStringView link)
{
    qsizetype sep = -1;
    // The scheme ends at the first ":" that is followed by "//". A link without one fails.
    for (qsizetype i = indexIn(link, u':'); i >= 0; i = indexIn(link, u':', i + 1)) {
        if (i + 2 < link.size() && link[i + 1] == u'/' && link[i + 2] == u'/') {
            sep = i;
            break;
        }
    }
    if (sep < 0)
        fail();
    QStringView text = link.sliced(sep + 3);
    Url url;

    // The whole link is searched once or twice: the library's vector search pays off here.
    if (const qsizetype hash = text.indexOf(u'#'); hash >= 0) {
        url.fragment = percentDecoded(text.sliced(hash + 1));
        text = text.first(hash);
    }
    if (const qsizetype q = text.indexOf(u'?'); q >= 0) {
        url.query.parse(text.sliced(q + 1));
        text = text.first(q);
    }
    if (const qsizetype at = lastIndexIn(text, u'@'); at >= 0) {
        // The user part is kept encoded and is decoded only when read.
        url.userPart = Part(text.first(at), true);
        text = text.sliced(at + 1);
    }
    if (const qsizetype slash = indexIn(text, u'/'); slash >= 0)
        text = text.first(slash);
    splitHostPort(text, url.host, url.portSpec, url.port);
    return url;
}

bool on(const Part *value)
{
    // Only "1" and "true" count as on. The comparison is made after decoding and is
    // case-sensitive.
    return value && (*value == QLatin1String("1") || *value == QLatin1String("true"));
}

Json readJson(const std::string &utf8)
{
    // Deep nesting would exhaust the stack wherever the outbound is written out later.
    if (!nestingWithin(utf8, 128))
        fail();
    Json j = parseJson(utf8);
    // Malformed JSON also fails the link.
    if (j.is_discarded())
        fail();
    return j;
}

void commaList(PackWriter &w, QStringView text)
{
    w.beginArray();
    eachPiece(text, [&w](QStringView piece) { w.string(piece); });
    w.end();
}

namespace {

// The decoded value as a view, held in `store` when it had to be decoded.
QStringView viewOf(const Part *part, QString &store)
{
    return part ? part->view(store) : QStringView();
}

// The first entry of a comma list that is not blank, trimmed; empty when none is.
QStringView firstEntry(QStringView list)
{
    // " , ,a,b" yields "a"; a list of only blank entries yields an empty view.
    qsizetype from = 0;
    while (true) {
        const qsizetype comma = indexIn(list, u',', from);
        const QStringView entry = list.sliced(from, (comma < 0 ? list.size() : comma) - from).trimmed();
        if (!entry.isEmpty() || comma < 0)
            return entry;
        from = comma + 1;
    }
}

} // namespace

Stream stream(PackWriter &w, const Query &query, const QString &host, QLatin1String defaultSecurity)
{
    Stream out;
    const Part *type = query.find(u"type");
    // A missing type means tcp. raw is another name for tcp, and h2 and http are written as xhttp.
    out.network = type ? type->lower() : QStringLiteral("tcp");
    if (out.network == QLatin1String("raw"))
        out.network = QStringLiteral("tcp");
    else if (out.network == QLatin1String("h2") || out.network == QLatin1String("http"))
        out.network = QStringLiteral("xhttp");
    const Part *securityPart = query.find(u"security");
    // An explicit security key wins, lower-cased; otherwise the caller's default is used.
    if (securityPart)
        out.security = securityPart->lower();
    else if (defaultSecurity == QLatin1String("tls"))
        out.security = QStringLiteral("tls");
    else if (defaultSecurity == QLatin1String("none"))
        out.security = QStringLiteral("none");
    else
        out.security = QString(defaultSecurity);

    w.beginObject();
    // The server takes both names back from the block.
    {
        std::string networkText = utf8(out.network);
        std::string securityText = utf8(out.security);
        out.network = throughUtf8(out.network, networkText);
        out.security = throughUtf8(out.security, securityText);
        w.key("network");
        w.string(networkText);
        w.key("security");
        w.string(securityText);
    }
    const QString &network = out.network;
    const QString &security = out.security;
    // hostStore and pathStore hold decoded values, so h, oneHost and p stay valid until the end of
    // the function.
    QString hostStore;
    const QStringView h = viewOf(query.find(u"host"), hostStore);
    // A host list serves the tcp header's Host list; where one name is needed
    // (ws, httpupgrade and xhttp hosts, the TLS server name) the first counts.
    const QStringView oneHost = firstEntry(h);
    const Part *pathPart = query.find(u"path");
    QString pathStore;
    // A missing path defaults to "/". A path that is present but empty stays empty.
    const QStringView p = pathPart ? viewOf(pathPart, pathStore) : QStringView(u"/");

    if (network == QLatin1String("tcp")) {
        // tcp gets a settings block only with an http header type. Its path and Host values are
        // split into arrays by commaList.
        if (query.is(u"headerType", QLatin1String("http"))) {
            w.key("tcpSettings");
            w.beginObject();
            w.key("header");
            w.beginObject();
            w.key("type");
            w.string("http");
            w.key("request");
            w.beginObject();
            w.key("path");
            commaList(w, p);
            if (!h.isEmpty()) {
                w.key("headers");
                w.beginObject();
                w.key("Host");
                commaList(w, h);
                w.end();
            }
            w.end();
            w.end();
            w.end();
        }
    } else if (network == QLatin1String("ws") || network == QLatin1String("httpupgrade")) {
        w.key(network == QLatin1String("ws") ? "wsSettings" : "httpupgradeSettings");
        w.beginObject();
        w.key("path");
        w.string(p);
        if (!oneHost.isEmpty()) {
            w.key("host");
            w.string(oneHost);
        }
        w.end();
    } else if (network == QLatin1String("grpc")) {
        w.key("grpcSettings");
        w.beginObject();
        w.key("serviceName");
        // serviceName is written even when absent, using Query::write's fallback.
        query.write(w, u"serviceName");
        if (const Part *a = query.nonEmpty(u"authority")) {
            w.key("authority");
            a->write(w);
        }
        if (query.is(u"mode", QLatin1String("multi"))) {
            w.key("multiMode");
            w.boolean(true);
        }
        w.end();
    } else if (network == QLatin1String("xhttp")) {
        w.key("xhttpSettings");
        w.beginObject();
        w.key("path");
        w.string(p);
        if (!oneHost.isEmpty()) {
            w.key("host");
            w.string(oneHost);
        }
        w.key("mode");
        // mode defaults to "auto".
        query.write(w, u"mode", "auto");
        if (const Part *x = query.nonEmpty(u"x_padding_bytes")) {
            w.key("xPaddingBytes");
            x->write(w);
        }
        if (const Part *e = query.nonEmpty(u"extra")) {
            w.key("extra");
            // extra is parsed as JSON under the nesting limit and embedded as a value.
            w.value(readJson(e->utf8()));
        }
        w.end();
    } else if (network == QLatin1String("kcp")) {
        w.key("kcpSettings");
        w.beginObject();
        if (const Part *t = query.find(u"headerType")) {
            w.key("header");
            w.beginObject();
            w.key("type");
            t->write(w);
            w.end();
        }
        if (const Part *seed = query.find(u"seed")) {
            w.key("seed");
            seed->write(w);
        }
        w.end();
    }

    // peer is accepted as another name for sni.
    const Part *sni = query.find(u"sni");
    if (!sni)
        sni = query.find(u"peer");
    const auto member = [&w, &query](const char *name, QStringView key) {
        if (const Part *v = query.nonEmpty(key)) {
            w.key(name);
            v->write(w);
        }
    };

    if (security == QLatin1String("tls")) {
        w.key("tlsSettings");
        w.beginObject();
        w.key("serverName");
        // The TLS server name is a non-empty sni or peer, else the first host entry, else the
        // link's host.
        if (sni && !sni->isEmpty())
            sni->write(w);
        else
            w.string(!oneHost.isEmpty() ? oneHost : QStringView(host));
        member("fingerprint", u"fp");
        if (const Part *v = query.nonEmpty(u"alpn")) {
            QString store;
            w.key("alpn");
            commaList(w, viewOf(v, store));
        }
        member("pinnedPeerCertSha256", u"pcs");
        member("verifyPeerCertByName", u"vcn");
        member("cipherSuites", u"cs");
        member("echConfigList", u"ech");
        w.end();
    } else if (security == QLatin1String("reality")) {
        w.key("realitySettings");
        w.beginObject();
        w.key("serverName");
        // Reality writes sni even when it is empty, and an empty string when it is absent. Its
        // fingerprint defaults to "chrome".
        if (sni)
            sni->write(w);
        else
            w.string(std::string_view());
        w.key("fingerprint");
        if (const Part *fp = query.nonEmpty(u"fp"))
            fp->write(w);
        else
            w.string("chrome");
        w.key("publicKey");
        query.write(w, u"pbk");
        w.key("shortId");
        query.write(w, u"sid");
        member("spiderX", u"spx");
        member("mldsa65Verify", u"pqv");
        w.end();
    }

    // fm is embedded as finalmask JSON under the same nesting limit.
    if (const Part *fm = query.nonEmpty(u"fm")) {
        w.key("finalmask");
        w.value(readJson(fm->utf8()));
    }
    w.end();
    return out;
}

Server make(const QString &link, const QString &remark, const QString &protocol, const QString &host, int port,
            const PackWriter &outbound, QString network, QString security)
{
    // The cores refuse such a port. Ports of 1 or less stay: they mark the
    // provider's message rows.
    if (port > 65535)
        fail();
    // An empty remark shows the host in its place.
    return Server(link, remark.isEmpty() ? host : remark, protocol, host, port, std::move(network), std::move(security),
                  PackedJson{outbound.take()});
}

} // namespace kiv::links
