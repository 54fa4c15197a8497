/*
 * Gives the server editor a private working copy of one outbound JSON object and the helpers that
 * read and write its nested parts. Each reading view goes through readObject: a missing object is
 * created empty on the spot, and a value of another type counts as absent. The writing views go
 * through writeObject, which replaces any non-object with an empty one. The peer and user views
 * take the first entry of "settings"."vnext" (else "servers") and of its "users". Alongside are
 * display helpers: text shortened for a row, secrets and credential masking for the JSON preview,
 * and port parsing, plus the option tables the editor offers.
 */
#include "features/servers/server_edit.h"

#include "core/encoding/encoding.h"
#include "core/i18n/l.h"

#include <QSet>

namespace kiv {

namespace {

// Reading: missing -> created empty; another type -> none, left alone.
const Json *readObject(Json &parent, const char *key)
{
    // A parent that is not an object is never changed while reading.
    if (!parent.is_object())
        return nullptr;
    auto it = parent.find(key);
    if (it == parent.end()) {
        // Reading creates the missing key, so just viewing a line can add empty objects to the
        // outbound.
        parent[key] = Json::object();
        return &parent[key];
    }
    return it->is_object() ? &*it : nullptr;
}

Json &writeObject(Json &parent, const char *key)
{
    // Writing wins over the existing value: any non-object parent or child is replaced by an empty
    // object.
    if (!parent.is_object())
        parent = Json::object();
    Json &v = parent[key];
    if (!v.is_object())
        v = Json::object();
    return v;
}

// The credentials the link readers write: those of the Xray outbound form,
// and those of the mihomo proxy map kept under "mihomo".
const QSet<QString> &xraySecrets()
{
    static const QSet<QString> keys = {QStringLiteral("id"), QStringLiteral("password"), QStringLiteral("privateKey"),
                                       QStringLiteral("secretKey"), QStringLiteral("preSharedKey"),
                                       // hysteria2's "hysteriaSettings", socks and http users, the mKCP seed
                                       QStringLiteral("auth"), QStringLiteral("pass"), QStringLiteral("seed")};
    return keys;
}

const QSet<QString> &mihomoSecrets()
{
    static const QSet<QString> keys = {QStringLiteral("uuid"),          QStringLiteral("password"),
                                       QStringLiteral("private-key"),   QStringLiteral("pre-shared-key"),
                                       QStringLiteral("auth"),          QStringLiteral("auth-str"),
                                       QStringLiteral("obfs-password"), QStringLiteral("token")};
    return keys;
}

bool isSecretAt(const Json &object, const QString &key, bool inMihomo)
{
    if (!inMihomo)
        return xraySecrets().contains(key);
    if (mihomoSecrets().contains(key))
        return true;
    // hysteria (version 1) names its obfuscation password "obfs".
    const auto type = object.find("type");
    // Only a proxy map whose "type" is the string "hysteria" has "obfs" masked; for other types it
    // is left as is.
    return key == QLatin1String("obfs") && type != object.end() && type->is_string() &&
           type->get_ref<const std::string &>() == "hysteria";
}

void maskIn(Json &value, bool inMihomo)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            // Everything under a "mihomo" key is checked against the mihomo names, and so is
            // everything deeper down. The key itself is still checked against the names of the
            // current level.
            const bool mihomo = inMihomo || key == QLatin1String("mihomo");
            // A secret name holding an object or a list is walked into rather than masked.
            if (isSecretAt(value, key, inMihomo) && !it->is_object() && !it->is_array()) {
                // Null and empty strings stay as they are, so the preview still shows an unset
                // credential as unset.
                const bool set = !it->is_null() && !(it->is_string() && it->get_ref<const std::string &>().empty());
                if (set)
                    *it = kSecretMask.toStdString();
                continue;
            }
            maskIn(*it, mihomo);
        }
    } else if (value.is_array()) {
        for (Json &v : value)
            maskIn(v, inMihomo);
    }
}

} // namespace

QString shownText(const QString &text, const std::optional<QString> &hint)
{
    // A hint, when one is given, takes the place of the fixed "Не задано" text.
    if (text.isEmpty())
        return hint ? *hint : L::tr("Не задано");
    const QList<uint> chars = text.toUcs4();
    // The count is in code points, not UTF-16 units.
    if (chars.size() <= 26)
        return text;
    qsizetype units = 0;
    // Counts UTF-16 units for the first 25 code points so that a surrogate pair is never split. If
    // the first is an emoji, units is 26 and left(26) keeps the emoji and 24 more characters.
    for (int i = 0; i < 25; ++i)
        units += chars[i] > 0xFFFF ? 2 : 1;
    return text.left(units) + QStringLiteral("…");
}

QString shownSecret(const QString &text)
{
    return text.isEmpty() ? L::tr("Не задано") : kSecretMask;
}

Json maskedOutbound(const Json &outbound)
{
    Json copy = outbound;
    maskIn(copy, false);
    return copy;
}

QString jsonText(const Json &value)
{
    // Indent of 2 and ensure_ascii off keep non-ASCII text readable. Invalid UTF-8 is replaced
    // rather than thrown on.
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::optional<int> portAnswer(const QString &text)
{
    const QString t = text.trimmed();
    // Only ASCII digits pass, so "+80", "-1" and "8 0" are refused. An empty answer fails at
    // toLongLong below.
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // A digit string too long for a qlonglong sets ok to false and is refused.
    const qlonglong v = t.toLongLong(&ok);
    // A port of 1 or less reads as a provider message row, and one above 65535 cannot be dialled.
    if (!ok || v < 2 || v > 65535)
        return std::nullopt;
    return int(v);
}

ServerEdit::ServerEdit(const Server &server) : name(server.rawName())
{
    // Through text, so that nothing is shared with the live server.
    outbound = parseJson(server.outbound().dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!outbound.is_object())
        outbound = Json::object();
}

const Json *ServerEdit::stream()
{
    return readObject(outbound, "streamSettings");
}

QString ServerEdit::network()
{
    const Json *s = stream();
    const QString n = textAt(s, "network");
    // A stream without "network" reads as "tcp".
    return n.isEmpty() ? QStringLiteral("tcp") : n;
}

QString ServerEdit::netKey()
{
    const QString n = network();
    // "h2" keeps its settings under "httpSettings"; every other network uses "<network>Settings",
    // for example "ws" gives "wsSettings".
    return n == QLatin1String("h2") ? QStringLiteral("httpSettings") : n + QStringLiteral("Settings");
}

const Json *ServerEdit::net()
{
    const std::string key = netKey().toStdString();
    // Called for its side effect: it creates a missing "streamSettings", so the find below can
    // succeed.
    stream();
    auto it = outbound.find("streamSettings");
    if (it == outbound.end() || !it->is_object())
        return nullptr;
    return readObject(*it, key.c_str());
}

QString ServerEdit::security()
{
    const QString s = textAt(stream(), "security");
    return s.isEmpty() ? QStringLiteral("none") : s;
}

const Json *ServerEdit::tls()
{
    // security() runs first and creates "streamSettings" when it is missing. The key is
    // "<security>Settings", for example "realitySettings".
    const std::string key = (security() + QStringLiteral("Settings")).toStdString();
    auto it = outbound.find("streamSettings");
    if (it == outbound.end() || !it->is_object())
        return nullptr;
    return readObject(*it, key.c_str());
}

std::optional<const char *> ServerEdit::peerList()
{
    // Creates a missing "settings". A "settings" of another type yields no peer list.
    if (!readObject(outbound, "settings"))
        return std::nullopt;
    const Json &settings = outbound["settings"];
    // "vnext" is tried before "servers". A list counts only when it is non-empty and its first
    // entry is an object.
    for (const char *key : {"vnext", "servers"}) {
        const auto it = settings.find(key);
        if (it != settings.end() && it->is_array() && !it->empty() && it->front().is_object())
            return key;
    }
    return std::nullopt;
}

const Json *ServerEdit::peer()
{
    // Shares the writing path: neither view creates a peer, and both may create an empty
    // "settings".
    return peerW();
}

Json *ServerEdit::peerW()
{
    const auto list = peerList();
    if (!list)
        return nullptr;
    return &outbound["settings"][*list].front();
}

const Json *ServerEdit::user()
{
    return userW();
}

Json *ServerEdit::userW()
{
    Json *p = peerW();
    if (!p)
        return nullptr;
    const auto it = p->find("users");
    // Only the first user is edited, and only when "users" is a non-empty list whose first entry
    // is an object.
    if (it == p->end() || !it->is_array() || it->empty() || !it->front().is_object())
        return nullptr;
    return &it->front();
}

Json &ServerEdit::streamW()
{
    return writeObject(outbound, "streamSettings");
}

Json &ServerEdit::netW()
{
    const std::string key = netKey().toStdString();
    return writeObject(streamW(), key.c_str());
}

Json &ServerEdit::tlsW()
{
    const std::string key = (security() + QStringLiteral("Settings")).toStdString();
    return writeObject(streamW(), key.c_str());
}

QString ServerEdit::textAt(const Json *object, const char *key)
{
    if (!object || !object->is_object())
        return {};
    const auto it = object->find(key);
    // A missing key and a JSON null both read as empty. Numbers and other values are turned into
    // text by encoding::jsonTextForm.
    if (it == object->end() || it->is_null())
        return {};
    return encoding::jsonTextForm(*it);
}

bool ServerEdit::has(const Json *object, const char *key)
{
    return object && object->is_object() && object->contains(key);
}

QString ServerEdit::alpn()
{
    const Json *t = tls();
    if (!t)
        return {};
    const auto it = t->find("alpn");
    if (it == t->end() || !it->is_array())
        return {};
    QStringList parts;
    // Every entry is shown through its text form, including entries that are not strings.
    for (const Json &v : *it)
        parts << encoding::jsonTextForm(v);
    return parts.join(QLatin1Char(','));
}

void ServerEdit::setAlpn(const QString &answer)
{
    // tlsW comes first, so even an empty answer creates the "<security>Settings" object.
    Json &t = tlsW();
    if (answer.trimmed().isEmpty()) {
        t.erase("alpn");
        return;
    }
    Json list = Json::array();
    // "h2, http/1.1" is stored as ["h2", "http/1.1"].
    for (const QString &part : answer.split(QLatin1Char(',')))
        list.push_back(part.trimmed().toStdString());
    t["alpn"] = std::move(list);
}

void ServerEdit::setPort(const QString &answer)
{
    const auto port = portAnswer(answer);
    Json *p = peerW();
    // An invalid port, or an outbound with no peer, leaves the JSON untouched. A valid one is
    // stored as a number, not as text.
    if (port && p)
        (*p)["port"] = *port;
}

const OptionTable &ServerEdit::flows()
{
    // Static tables are built once, so their L::tr labels are translated at the first call only.
    // headerTypes and xhttpModes build theirs anew on each call.
    static const OptionTable table = {
        {QString(), L::tr("Нет")},
        {QStringLiteral("xtls-rprx-vision"), QStringLiteral("XTLS-RPRX-Vision")},
        {QStringLiteral("xtls-rprx-vision-udp443"), QStringLiteral("XTLS-RPRX-Vision-UDP443")},
    };
    return table;
}

const OptionTable &ServerEdit::networks()
{
    static const OptionTable table = {
        {QStringLiteral("tcp"), QStringLiteral("TCP")},
        {QStringLiteral("kcp"), QStringLiteral("mKCP")},
        {QStringLiteral("ws"), QStringLiteral("WebSocket")},
        {QStringLiteral("h2"), QStringLiteral("HTTP/2")},
        {QStringLiteral("quic"), QStringLiteral("QUIC")},
        {QStringLiteral("grpc"), QStringLiteral("gRPC")},
        {QStringLiteral("httpupgrade"), QStringLiteral("HTTPUpgrade")},
        {QStringLiteral("xhttp"), QStringLiteral("XHTTP")},
    };
    return table;
}

const OptionTable &ServerEdit::securities()
{
    static const OptionTable table = {
        {QStringLiteral("none"), L::tr("Нет")},
        {QStringLiteral("tls"), QStringLiteral("TLS")},
        {QStringLiteral("reality"), QStringLiteral("Reality")},
    };
    return table;
}

const OptionTable &ServerEdit::prints()
{
    static const OptionTable table = {
        {QStringLiteral("chrome"), QStringLiteral("Chrome")},
        {QStringLiteral("firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("safari"), QStringLiteral("Safari")},
        {QStringLiteral("ios"), QStringLiteral("iOS")},
        {QStringLiteral("android"), QStringLiteral("Android")},
        {QStringLiteral("edge"), QStringLiteral("Edge")},
        {QStringLiteral("360"), QStringLiteral("360")},
        {QStringLiteral("qq"), QStringLiteral("QQ")},
        {QStringLiteral("random"), L::tr("Случайный")},
        {QStringLiteral("randomized"), L::tr("Случайный (новый)")},
    };
    return table;
}

OptionTable ServerEdit::headerTypes()
{
    return {{QStringLiteral("none"), QStringLiteral("None")}, {QStringLiteral("http"), QStringLiteral("HTTP")}};
}

OptionTable ServerEdit::xhttpModes()
{
    return {{QStringLiteral("auto"), L::tr("Авто")},
            {QStringLiteral("packet-up"), QStringLiteral("packet-up")},
            {QStringLiteral("stream-up"), QStringLiteral("stream-up")},
            {QStringLiteral("stream-one"), QStringLiteral("stream-one")}};
}

} // namespace kiv
