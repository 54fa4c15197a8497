// Readers of the QUIC and tunnel schemes: hysteria2 and wireguard become
// Xray outbounds, hysteria, tuic and anytls become mihomo-core servers.
#include "core/encoding/encoding.h"
#include "features/subscription/data/mihomo_core.h"
#include "features/subscription/data/share_link_parts.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace kiv::links {

namespace {

// The first run of ASCII digits as a number; none without digits or when it
// does not fit.
std::optional<qint64> firstNumber(QStringView text)
{
    // Skips to the first ASCII digit and measures the run after it, so "  50 mbps" gives 50 and
    // "fast" gives none; any digits after that first run are ignored.
    qsizetype i = 0;
    while (i < text.size() && !(text[i] >= u'0' && text[i] <= u'9'))
        ++i;
    qsizetype j = i;
    while (j < text.size() && text[j] >= u'0' && text[j] <= u'9')
        ++j;
    if (j == i)
        return std::nullopt;
    // Eighteen digits always fit in qint64, whose largest value has nineteen, so short runs are
    // summed without checks; longer runs go through toLongLong, which reports overflow through ok.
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
    // The first key wins once it is present. A first key without digits gives none and does not
    // fall back to the second.
    const Part *v = q.find(key);
    if (!v)
        v = q.find(fallbackKey);
    if (!v)
        return std::nullopt;
    QString store;
    const auto mbps = firstNumber(v->view(store));
    qint64 bytes = 0;
    // One Mbit/s is 125000 bytes/s, so "100" gives 12500000. A count above about 7.3e13 would
    // overflow and gives none rather than a wrapped value.
    if (!mbps || __builtin_mul_overflow(*mbps, qint64(125000), &bytes))
        return std::nullopt;
    return bytes;
}

// A list of one value, moved in (a braced list would copy it).
Json single(Json value)
{
    Json a = Json(Json::value_t::array);
    a.push_back(std::move(value));
    return a;
}

// A value written by `write`, as a tree.
template <typename F> Json built(F write)
{
    // Lets the entry writers below, which write packed values, also add entries to a mask that was
    // read as a Json tree from the link.
    PackWriter w;
    write(w);
    return unpackJson(w.take());
}

// The finalmask entries a hysteria2 link's own parameters ask for.
void salamanderEntry(PackWriter &w, const Query &q)
{
    // Writes {"type":"salamander","settings":{"password":…}}, taking the password from the link's
    // obfs-password.
    w.beginObject();
    w.key("type");
    w.string("salamander");
    w.key("settings");
    w.beginObject();
    w.key("password");
    q.write(w, u"obfs-password");
    w.end();
    w.end();
}

// Writes a udphop entry that sends to `hop` as its remote ports, passing "30" with the
// hop-interval key as the default interval.
void hopEntry(PackWriter &w, const Query &q, QStringView hop)
{
    w.beginObject();
    w.key("type");
    w.string("udphop");
    w.key("settings");
    w.beginObject();
    w.key("mode");
    w.string("intervalRemote");
    w.key("interval");
    q.write(w, u"hop-interval", "30");
    w.key("remotePorts");
    w.string(hop);
    w.end();
    w.end();
}

// Both rates are written as decimal text, for example "12500000". brutalDown is left out when the
// down rate is missing or not above zero.
void brutalParams(PackWriter &w, qint64 up, std::optional<qint64> down)
{
    w.beginObject();
    w.key("congestion");
    w.string("brutal");
    w.key("brutalUp");
    w.string(std::to_string(up));
    if (down && *down > 0) {
        w.key("brutalDown");
        w.string(std::to_string(*down));
    }
    w.end();
}

// A key that holds null counts as absent, so the link's own entries fill a "udp" or "quicParams"
// that the mask set to null.
bool hasNonNull(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

// Returns the first of the keys that is present, even with an empty value; the order of `keys`
// sets the precedence.
const Part *firstOf(const Query &q, std::initializer_list<QStringView> keys)
{
    for (const QStringView k : keys)
        if (const Part *v = q.find(k))
            return v;
    return nullptr;
}

// Like firstOf, but passes over keys whose values are empty, so an empty pinSHA256 lets pcs
// through.
const Part *firstNonEmpty(const Query &q, std::initializer_list<QStringView> keys)
{
    for (const QStringView k : keys)
        if (const Part *v = q.nonEmpty(k))
            return v;
    return nullptr;
}

// Writes the compact JSON text of a packed value as Json::dump does, for
// texts of printable ASCII without quotes and backslashes, whole numbers,
// flags and lists and maps of these; false for anything else. The text takes
// at most six characters per packed byte (a flag and its separator).
class PlainJson
{
public:
    // `out` must have at least room(packed) bytes free; nothing here checks writes against the end
    // of the buffer.
    PlainJson(const std::uint8_t *p, const std::uint8_t *end, char *out) : m_p(p), m_end(end), m_o(out) {}

    // Six characters per packed byte plus 32 spare; a 300-byte map reserves 1832.
    static std::size_t room(std::size_t packed) { return 6 * packed + 32; }

    // Reads one packed head and writes its value. A head it cannot read, or a kind it does not
    // handle such as null, gives false, and the caller then takes the Json::dump road.
    bool value()
    {
        PackedHead head;
        if (!readPackedHead(m_p, m_end, head))
            return false;
        switch (head.kind) {
        case PackedHead::False:
            m_o = std::copy_n("false", 5, m_o);
            return true;
        case PackedHead::True:
            m_o = std::copy_n("true", 4, m_o);
            return true;
        case PackedHead::Unsigned:
            return number(head.n);
        case PackedHead::Signed:
            return number(std::int64_t(head.n));
        case PackedHead::Text:
            return text(head.n);
        case PackedHead::Array:
            return list(head.n);
        case PackedHead::Map:
            return map(head.n);
        default:
            return false;
        }
    }

    // The caller needs this to be true as well, so that trailing bytes after the value are not
    // silently dropped.
    bool atEnd() const { return m_p == m_end; }
    char *out() const { return m_o; }

private:
    template <typename Number> bool number(Number v)
    {
        // Room for 20 digits and a sign: a number takes at least one packed byte per 2.5 digits.
        m_o = std::to_chars(m_o, m_o + 21, v).ptr;
        return true;
    }
    // No byte of `x` is a control character, above "~", a quote or a backslash.
    static bool plainWord(std::uint64_t x)
    {
        // Each byte is tested at once. ones repeats 0x01 in every byte, and hasZero is true when
        // some byte of v is zero. below catches a byte under 0x20, above catches 0x7f or any byte
        // with its top bit set, and xor with a repeated quote or backslash turns a matching byte
        // into zero. "abcdefgh" passes all four tests.
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        const auto hasZero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
        const bool below = ((x - ones * 0x20) & ~x & highs) != 0;
        const bool above = (((x + ones * (127 - 0x7e)) | x) & highs) != 0;
        return !below && !above && !hasZero(x ^ (ones * '"')) && !hasZero(x ^ (ones * '\\'));
    }
    // The n text bytes must all be inside the packed range. They are copied eight at a time after
    // plainWord approves them, then the rest one at a time.
    bool text(std::uint64_t n)
    {
        if (std::uint64_t(m_end - m_p) < n)
            return false;
        // Locals: stores through a char pointer could otherwise change the members.
        const std::uint8_t *p = m_p;
        char *o = m_o;
        *o++ = '"';
        const std::uint8_t *const end = p + n;
        for (; end - p >= 8; p += 8, o += 8) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            if (!plainWord(x))
                return false;
            std::memcpy(o, &x, 8);
        }
        for (; p != end; ++p) {
            const unsigned c = *p;
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
                return false;
            *o++ = char(c);
        }
        *o++ = '"';
        // Members move only on success. On false the read position stays where it was, and the
        // caller drops the half-written buffer.
        m_p = p;
        m_o = o;
        return true;
    }
    // A member name: the maps written here take theirs from the code, so they
    // are short and plain already.
    bool key()
    {
        // Accepts only the short text head (0xa0 to 0xbf), whose low five bits give a length of 0
        // to 31; 0xa4 is followed by four bytes such as "name". The bytes are copied without the
        // plainness test.
        if (m_p == m_end || (*m_p & 0xe0) != 0xa0)
            return false;
        const std::size_t n = *m_p++ & 0x1f;
        if (std::size_t(m_end - m_p) < n)
            return false;
        *m_o++ = '"';
        std::memcpy(m_o, m_p, n);
        m_o += n;
        m_p += n;
        *m_o++ = '"';
        return true;
    }
    // Writes elements separated by commas without spaces, the compact form that dump also
    // produces.
    bool list(std::uint64_t n)
    {
        *m_o++ = '[';
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i > 0)
                *m_o++ = ',';
            if (!value())
                return false;
        }
        *m_o++ = ']';
        return true;
    }
    // Each member is a name read through key() and a value read through value(), joined by ":".
    bool map(std::uint64_t n)
    {
        *m_o++ = '{';
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i > 0)
                *m_o++ = ',';
            if (!key())
                return false;
            *m_o++ = ':';
            if (!value())
                return false;
        }
        *m_o++ = '}';
        return true;
    }

    // m_p walks the packed bytes up to m_end, and m_o walks the output buffer.
    const std::uint8_t *m_p;
    const std::uint8_t *const m_end;
    char *m_o;
};

// Opens the outbound of a mihomo-core server and its map with type, name,
// server and port; the map starts at the returned offset.
std::size_t beginMihomo(PackWriter &w, std::string_view protocol, std::string_view type, const Url &u)
{
    // Writes {"protocol":…,"mihomo":{"name","type","server","port",…}}. The returned offset lies
    // before the inner map's head, so mihomoServer can slice out the inner map alone. The name is
    // the fragment, or the host when the fragment is empty.
    w.beginObject();
    w.key("protocol");
    w.string(protocol);
    w.key("mihomo");
    const std::size_t start = w.size();
    w.beginObject();
    w.key("name");
    w.string(u.fragment.isEmpty() ? u.host : u.fragment);
    w.key("type");
    w.string(type);
    w.key("server");
    w.string(u.host);
    w.key("port");
    w.integer(u.port);
    return start;
}

// The server Mihomo::viaCore makes of a map this reader wrote ("name", "type",
// "server" and "port" first, values that are texts, whole numbers, flags and
// lists of texts), without its copy through the JSON text: that copy reads a
// port of 0 or more back as an unsigned number, as the packed form holds it.
// The map, from `mapStart`, is still open in `w`.
Server mihomoServer(PackWriter &w, std::size_t mapStart, const QString &protocol, const Url &u, bool udp)
{
    // The first end closes the inner map, and its size is taken as mapEnd; the second end closes
    // the outer object.
    w.end();
    const std::size_t mapEnd = w.size();
    w.end();
    // A link without a host, or with a port above 65535, is rejected through fail().
    if (u.host.isEmpty())
        fail();
    if (u.port > 65535)
        fail();
    // The buffer is read only after both maps are closed, so its bytes are final.
    const std::uint8_t *const bytes = w.data();
    QString source;
    {
        static constexpr char prefix[] = "{\"mihomo\":";
        // The buffer holds the 11-byte prefix, counting its terminator, plus room for the map. A
        // 300-byte map needs 1843 chars, which still fits the 2048 kept on the stack.
        QVarLengthArray<char, 2048> text(qsizetype(sizeof prefix + PlainJson::room(mapEnd - mapStart)));
        // Copies the prefix without its terminator, and PlainJson writes the map right after it.
        PlainJson plain(bytes + mapStart, bytes + mapEnd, std::copy_n(prefix, sizeof prefix - 1, text.data()));
        // This road is taken only when the whole map converts and no bytes are left over. Every
        // output byte is then printable ASCII, so fromLatin1 reads it exactly.
        if (plain.value() && plain.atEnd()) {
            char *end = plain.out();
            *end++ = '}';
            source = QString::fromLatin1(text.constData(), end - text.constData());
        } else {
            // Maps with floats, nulls, quotes or other special text are unpacked and dumped
            // instead. dump throws type_error on text that is not UTF-8.
            const Json map = unpackJson(std::vector<std::uint8_t>(bytes + mapStart, bytes + mapEnd));
            try {
                source = fromStd(prefix + map.dump() + "}");
            } catch (const Json::type_error &) {
                // Text that is not UTF-8 is replaced in the copy: take the whole road.
                auto s = Mihomo::viaCore(map);
                if (!s)
                    fail();
                return std::move(*s);
            }
        }
    }
    // The same name choice as beginMihomo, kept as the Server's display name.
    const QString &name = u.fragment.isEmpty() ? u.host : u.fragment;
    // `udp` picks the network, security is always "tls", and the packed outbound is taken out of
    // `w`, which leaves it empty.
    return Server(std::move(source), throughUtf8(name), protocol, throughUtf8(u.host), u.port,
                  udp ? QStringLiteral("udp") : QStringLiteral("tcp"), QStringLiteral("tls"),
                  PackedJson{w.take(), true});
}

} // namespace

Server hysteria2(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;

    // Port hopping comes from mport, or else from a port part that is a list or range such as
    // "443,20000-30000".
    QString hopStore;
    const Part *mport = q.find(u"mport");
    QStringView hop = mport ? mport->view(hopStore) : QStringView();
    if (hop.isEmpty() && (indexIn(u.portSpec, u',') >= 0 || indexIn(u.portSpec, u'-') >= 0))
        hop = u.portSpec;
    // Salamander is used only when obfs equals "salamander"; any other obfs value adds no entry.
    const bool salamander = q.is(u"obfs", QLatin1String("salamander"));
    const auto up = brutalRate(q, u"up", u"upmbps");
    const auto down = brutalRate(q, u"down", u"downmbps");
    // Brutal congestion needs a positive up rate. The down rate is optional and is dropped when
    // not positive.
    const bool brutal = up && *up > 0;

    // A mask given in the link takes the link's own entries where it has none.
    std::optional<Json> mask;
    // fm must parse as a JSON object, or the link fails. Entries it already has are kept, and the
    // link adds only what the mask lacks.
    if (const Part *fm = q.nonEmpty(u"fm")) {
        mask = readJson(fm->utf8());
        if (!mask->is_object())
            fail();
        // When the mask has no usable "udp", it becomes a list holding only the salamander entry.
        if (salamander && !hasNonNull(*mask, "udp"))
            (*mask)["udp"] = single(built([&q](PackWriter &e) { salamanderEntry(e, q); }));
        // Any existing "udp" must be a list. A hop entry is appended unless some entry already has
        // type "udphop". So {"udp":[salamander]} with mport "20000-30000" ends with both entries.
        if (!hop.isEmpty()) {
            Json udp = Json(Json::value_t::array);
            if (const auto it = mask->find("udp"); it != mask->end() && !it->is_null()) {
                if (!it->is_array())
                    fail();
                udp = *it;
            }
            bool hasHop = false;
            for (const auto &e : udp)
                if (e.is_object() && e.contains("type") && e["type"] == "udphop")
                    hasHop = true;
            if (!hasHop)
                udp.push_back(built([&q, hop](PackWriter &e) { hopEntry(e, q, hop); }));
            (*mask)["udp"] = std::move(udp);
        }
        // quicParams from the link is added only when the mask has none of its own.
        if (brutal && !hasNonNull(*mask, "quicParams"))
            (*mask)["quicParams"] = built([&](PackWriter &e) { brutalParams(e, *up, down); });
    }

    PackWriter w;
    w.beginObject();
    w.key("protocol");
    w.string("hysteria");
    w.key("settings");
    w.beginObject();
    w.key("version");
    w.integer(2);
    w.key("address");
    w.string(u.host);
    w.key("port");
    w.integer(u.port);
    w.end();
    w.key("streamSettings");
    w.beginObject();
    w.key("network");
    w.string("hysteria");
    w.key("security");
    w.string("tls");
    w.key("tlsSettings");
    w.beginObject();
    w.key("serverName");
    // A present sni is written even when empty; only a missing sni falls back to the host.
    if (const Part *sni = q.find(u"sni"))
        sni->write(w);
    else
        w.string(u.host);
    w.key("alpn");
    // Without a non-empty alpn, the list is ["h3"].
    if (const Part *alpn = q.nonEmpty(u"alpn")) {
        QString store;
        commaList(w, alpn->view(store));
    } else {
        w.beginArray();
        w.string("h3");
        w.end();
    }
    // pinSHA256 is preferred; pcs is used when that one is missing or empty.
    if (const Part *pin = firstNonEmpty(q, {u"pinSHA256", u"pcs"})) {
        w.key("pinnedPeerCertSha256");
        pin->write(w);
    }
    if (const Part *vcn = q.nonEmpty(u"vcn")) {
        w.key("verifyPeerCertByName");
        vcn->write(w);
    }
    w.end();
    w.key("hysteriaSettings");
    w.beginObject();
    w.key("version");
    w.integer(2);
    w.key("auth");
    u.userPart.write(w);
    w.end();
    // An fm of {} to which the link added nothing writes no finalmask at all.
    if (mask) {
        if (!mask->empty()) {
            w.key("finalmask");
            w.value(*mask);
        }
    } else if (salamander || !hop.isEmpty() || brutal) {
        w.key("finalmask");
        w.beginObject();
        if (salamander || !hop.isEmpty()) {
            w.key("udp");
            w.beginArray();
            if (salamander)
                salamanderEntry(w, q);
            if (!hop.isEmpty())
                hopEntry(w, q, hop);
            w.end();
        }
        if (brutal) {
            w.key("quicParams");
            brutalParams(w, *up, down);
        }
        w.end();
    }
    w.end();
    w.end();
    // Network and security are both fixed for every hysteria2 link.
    return make(link, u.fragment, QStringLiteral("hysteria"), u.host, u.port, w, QStringLiteral("hysteria"),
                QStringLiteral("tls"));
}

Server wireguard(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;

    // Read first: a reserved value that does not decode fails the link.
    QVarLengthArray<int, 8> reserved;
    bool hasReserved = false;
    QString reservedStore;
    const Part *reservedPart = q.find(u"reserved");
    const QStringView r = reservedPart ? reservedPart->view(reservedStore).trimmed() : QStringView();
    if (!r.isEmpty()) {
        hasReserved = true;
        bool digitsOnly = true;
        for (const QChar c : r)
            digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
        if (r.contains(u',') || digitsOnly) {
            eachPiece(r, [&reserved](QStringView piece) {
                bool ok = false;
                const int v = wholeNumber(piece.trimmed(), ok);
                reserved.append(ok ? v : 0);
            });
        } else {
            QString letters = r.toString();
            // Turns the URL-safe alphabet into the standard one before the strict decode.
            letters.replace(u'-', u'+').replace(u'_', u'/');
            const auto bytes = encoding::decodeBase64Strict(letters);
            if (!bytes)
                fail();
            for (const char b : *bytes)
                reserved.append(int(quint8(b)));
        }
    }

    PackWriter w;
    w.beginObject();
    w.key("protocol");
    w.string("wireguard");
    w.key("settings");
    w.beginObject();

    // The key is taken from the user part first, then privatekey or secretKey, else an empty
    // string, so secretKey is always written.
    w.key("secretKey");
    if (!u.userPart.isEmpty())
        u.userPart.write(w);
    else if (const Part *k = firstOf(q, {u"privatekey", u"secretKey"}))
        k->write(w);
    else
        w.string(std::string_view());

    const Part *addressPart = firstOf(q, {u"address", u"ip"});
    QString addressStore;
    const QStringView addressText = addressPart ? addressPart->view(addressStore) : QStringView(u"172.16.0.2/32");
    w.key("address");
    w.beginArray();
    eachPiece(addressText, [&w](QStringView piece) {
        const QStringView a = piece.trimmed();
        if (a.isEmpty())
            return;
        if (indexIn(a, u'/') >= 0)
            w.string(a);
        else
            w.string(utf8(a) + (indexIn(a, u':') >= 0 ? "/128" : "/32"));
    });
    w.end();
    w.key("noKernelTun");
    w.boolean(true);

    w.key("peers");
    w.beginArray();
    w.beginObject();
    // A host with a colon is bracketed, so host "2001:db8::1" and port 51820 give
    // "[2001:db8::1]:51820".
    const std::string hostText = utf8(u.host);
    const std::string portText = std::to_string(u.port);
    w.key("endpoint");
    w.string(u.host.contains(u':') ? "[" + hostText + "]:" + portText : hostText + ":" + portText);
    w.key("publicKey");
    if (const Part *pub = firstOf(q, {u"publickey", u"publicKey"}))
        pub->write(w);
    else
        w.string(std::string_view());
    if (const Part *psk = q.nonEmpty(u"presharedkey")) {
        w.key("preSharedKey");
        psk->write(w);
    }
    // An empty allowedips leaves allowedIPs out entirely rather than writing an empty list.
    const Part *allowed = firstOf(q, {u"allowedips", u"allowedIPs"});
    if (allowed && !allowed->isEmpty()) {
        QString store;
        w.key("allowedIPs");
        w.beginArray();
        eachPiece(allowed->view(store), [&w](QStringView piece) { w.string(piece.trimmed()); });
        w.end();
    }
    // keepAlive is written only for a whole number above zero; "0" or text leaves it out.
    if (const Part *ka = firstOf(q, {u"keepalive", u"keepAlive"})) {
        QString store;
        bool ok = false;
        const int v = wholeNumber(ka->view(store).trimmed(), ok);
        if (ok && v > 0) {
            w.key("keepAlive");
            w.integer(v);
        }
    }
    w.end();
    w.end();

    // An mtu that is present but not a whole number is written as null rather than left out.
    if (const Part *mtu = q.find(u"mtu")) {
        QString store;
        bool ok = false;
        const int v = wholeNumber(mtu->view(store).trimmed(), ok);
        w.key("mtu");
        if (ok)
            w.integer(v);
        else
            w.null();
    }
    // reserved goes into settings after mtu, and only when the link gave a non-blank value.
    if (hasReserved) {
        w.key("reserved");
        w.beginArray();
        for (const int v : reserved)
            w.integer(v);
        w.end();
    }
    w.end();
    w.end();
    return make(link, u.fragment, QStringLiteral("wireguard"), u.host, u.port, w, QStringLiteral("udp"),
                QStringLiteral("none"));
}

// The link becomes a mihomo-core hysteria map that mihomoServer turns into a UDP server.
Server hysteria1(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    PackWriter w;
    const std::size_t map = beginMihomo(w, "hysteria1", "hysteria", u);
    // A port part with a list or range is also passed on unchanged as "ports".
    if (u.portSpec.contains(u',') || u.portSpec.contains(u'-')) {
        w.key("ports");
        w.string(u.portSpec);
    }
    // auth wins over the user part.
    w.key("auth-str");
    if (const Part *auth = q.find(u"auth"))
        auth->write(w);
    else
        u.userPart.write(w);
    w.key("protocol");
    q.write(w, u"protocol", "udp");
    if (const Part *sni = firstOf(q, {u"peer", u"sni"})) {
        w.key("sni");
        sni->write(w);
    }
    // Rates are passed as text with " Mbps" appended, without checking them: "20" gives "20 Mbps",
    // and the defaults are 50 up and 100 down.
    const Part *up = firstOf(q, {u"upmbps", u"up"});
    const Part *down = firstOf(q, {u"downmbps", u"down"});
    w.key("up");
    w.string((up ? up->utf8() : std::string("50")) + " Mbps");
    w.key("down");
    w.string((down ? down->utf8() : std::string("100")) + " Mbps");
    if (const Part *obfs = firstOf(q, {u"obfsParam", u"obfs"})) {
        w.key("obfs");
        obfs->write(w);
    }
    if (const Part *alpn = q.find(u"alpn")) {
        QString store;
        w.key("alpn");
        commaList(w, alpn->view(store));
    }
    if (on(q.find(u"insecure"))) {
        w.key("skip-cert-verify");
        w.boolean(true);
    }
    return mihomoServer(w, map, QStringLiteral("hysteria1"), u, true);
}

// The user part splits at its first colon into uuid and password, so "id:pa:ss" gives password
// "pa:ss". Without a colon, the password comes from the query.
Server tuic(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    QString userStore;
    const QStringView user = u.userPart.view(userStore);
    PackWriter w;
    const std::size_t map = beginMihomo(w, "tuic", "tuic", u);
    w.key("uuid");
    if (const qsizetype colon = user.indexOf(u':'); colon >= 0) {
        w.string(user.first(colon));
        w.key("password");
        w.string(user.sliced(colon + 1));
    } else {
        w.string(user);
        w.key("password");
        q.write(w, u"password");
    }
    if (const Part *sni = q.find(u"sni")) {
        w.key("sni");
        sni->write(w);
    }
    const Part *alpn = q.find(u"alpn");
    QString alpnStore;
    w.key("alpn");
    // Without alpn, the list is built from "h3".
    commaList(w, alpn ? alpn->view(alpnStore) : QStringView(u"h3"));
    w.key("congestion-controller");
    // Default values are bbr for congestion and native for the UDP relay mode.
    q.write(w, u"congestion_control", "bbr");
    w.key("udp-relay-mode");
    q.write(w, u"udp_relay_mode", "native");
    if (on(firstOf(q, {u"allow_insecure", u"insecure"}))) {
        w.key("skip-cert-verify");
        w.boolean(true);
    }
    if (on(q.find(u"disable_sni"))) {
        w.key("disable-sni");
        w.boolean(true);
    }
    // reduce-rtt is always written, and it is false unless the link turns it on.
    w.key("reduce-rtt");
    w.boolean(on(q.find(u"reduce_rtt")));
    return mihomoServer(w, map, QStringLiteral("tuic"), u, true);
}

// The user part is the password, and the fingerprint defaults to chrome.
Server anytls(const QString &link)
{
    const Url u = Url::parse(link);
    const Query &q = u.query;
    PackWriter w;
    const std::size_t map = beginMihomo(w, "anytls", "anytls", u);
    w.key("password");
    u.userPart.write(w);
    if (const Part *sni = q.find(u"sni")) {
        w.key("sni");
        sni->write(w);
    }
    w.key("client-fingerprint");
    q.write(w, u"fp", "chrome");
    if (const Part *alpn = q.find(u"alpn")) {
        QString store;
        w.key("alpn");
        commaList(w, alpn->view(store));
    }
    if (on(firstOf(q, {u"insecure", u"allowInsecure"}))) {
        w.key("skip-cert-verify");
        w.boolean(true);
    }
    // The map enables UDP, yet the Server is recorded with network "tcp", because false is passed
    // to mihomoServer.
    w.key("udp");
    w.boolean(true);
    return mihomoServer(w, map, QStringLiteral("anytls"), u, false);
}

} // namespace kiv::links
