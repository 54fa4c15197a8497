/*
 * Turns one sing-box outbound object into a Server. For vless, trojan, shadowsocks, hysteria2 and
 * vmess it rebuilds the share link that protocol would have and hands it to parseLink. For tuic,
 * anytls, hysteria and ssh it builds a Clash-style proxy map and hands it to Mihomo::viaCore.
 * Lenient helpers read fields and fall back to empty values, while _block and _textField throw
 * BodyFormatError when a value has the wrong kind. A common LinkQuery of transport and TLS values
 * is built once and reused by the vless, trojan and vmess branches. Any other type gives none.
 */
#include "features/subscription/data/singbox_outbound.h"

#include "core/encoding/encoding.h"
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/link_query.h"
#include "features/subscription/data/mihomo_core.h"
#include "features/subscription/data/share_links.h"

#include <QStringList>

namespace kiv {

namespace {

// Gives null when the holder is not an object, when the key is absent, or when its value is JSON
// null, so every caller treats an explicit null exactly like a missing key.
const Json *_value(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent or null gives empty text; anything else goes through encoding::jsonTextForm, so numbers
// and booleans also come back as text.
QString _text(const Json &object, const char *key)
{
    const Json *v = _value(object, key);
    return v ? encoding::jsonTextForm(*v) : QString();
}

// An object under `key`, or an empty one when absent; any other kind is an error.
const Json &_block(const Json &object, const char *key)
{
    // The static empty object lets absent blocks be returned by reference and chained, so a
    // missing "tls" also yields an empty "reality" and "utls" without further checks.
    static const Json empty = Json::object();
    const Json *v = _value(object, key);
    if (!v)
        return empty;
    if (!v->is_object())
        throw BodyFormatError(std::string("\"") + key + "\" is not an object");
    return *v;
}

// A text field; absent gives none, any other kind is an error.
std::optional<QString> _textField(const Json &object, const char *key)
{
    // Unlike _text, a number or boolean here throws instead of being turned into text.
    const Json *v = _value(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw BodyFormatError(std::string("\"") + key + "\" is not text");
    return QString::fromStdString(v->get<std::string>());
}

// True only for a real JSON boolean true; the string "true" or the number 1 both count as false.
bool _isTrue(const Json &object, const char *key)
{
    const Json *v = _value(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

// An array's items are each turned into text and joined with commas, so ["h2","http/1.1"] gives
// "h2,http/1.1". A scalar gives its own text form, and absent or null gives none.
std::optional<QString> _joined(const Json *v)
{
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        return encoding::jsonTextForm(*v);
    QStringList parts;
    for (const Json &item : *v)
        parts << encoding::jsonTextForm(item);
    return parts.join(QLatin1Char(','));
}

// Present text becomes a JSON string and none becomes JSON null; the vmess object below relies on
// this for its optional fields.
Json _jsonOrNull(const std::optional<QString> &v)
{
    return v ? Json(toStd(*v)) : Json(nullptr);
}

// Only a present, non-null value is copied, so a missing field leaves its key out of the map
// rather than writing null.
void _put(Json &map, const char *key, const Json *v)
{
    if (v)
        map[key] = *v;
}

} // namespace

// A non-object input gives none without throwing, but nested values of the wrong kind still throw
// from the strict helpers below.
std::optional<Server> serverFromSingBox(const Json &o)
{
    if (!o.is_object())
        return std::nullopt;
    // The tag becomes the link fragment, so it is percent-encoded through uriComponent.
    const QString name = uriComponent(_text(o, "tag"));
    const QString host = hostPart(_text(o, "server"));
    const Json *portValue = _value(o, "server_port");
    // A missing port is written into the link as the literal text "null", which leaves parseLink
    // to accept or reject the link.
    const QString port = portValue ? encoding::jsonTextForm(*portValue) : QStringLiteral("null");
    // Each block may be absent, and _block then returns an empty object; "reality" and "utls" are
    // looked up inside "tls".
    const Json &tls = _block(o, "tls");
    const Json &reality = _block(tls, "reality");
    const Json &utls = _block(tls, "utls");
    const Json &transport = _block(o, "transport");

    // The host comes from transport.headers.Host when headers is an object that holds Host, and
    // otherwise from transport.host. Arrays are comma-joined, so Host ["a.com","b.com"] gives
    // "a.com,b.com".
    std::optional<QString> hostHeader;
    const Json *headers = _value(transport, "headers");
    if (headers && headers->is_object() && _value(*headers, "Host"))
        hostHeader = _joined(_value(*headers, "Host"));
    else
        hostHeader = _joined(_value(transport, "host"));

    LinkQuery q;
    // A transport without a type counts as "tcp".
    q.append({QStringLiteral("type"), _value(transport, "type") ? _text(transport, "type") : QStringLiteral("tcp")});
    // Reality wins over plain TLS: with both tls.enabled and tls.reality.enabled true, the result
    // is "reality". With neither enabled it is "none".
    q.append({QStringLiteral("security"), _isTrue(reality, "enabled") ? QStringLiteral("reality")
                                          : _isTrue(tls, "enabled")   ? QStringLiteral("tls")
                                                                      : QStringLiteral("none")});
    // These fields throw BodyFormatError when they are present but are not strings.
    q.append({QStringLiteral("sni"), _textField(tls, "server_name")});
    q.append({QStringLiteral("fp"), _textField(utls, "fingerprint")});
    q.append({QStringLiteral("pbk"), _textField(reality, "public_key")});
    q.append({QStringLiteral("sid"), _textField(reality, "short_id")});
    q.append({QStringLiteral("alpn"), _joined(_value(tls, "alpn"))});
    q.append({QStringLiteral("path"), _textField(transport, "path")});
    q.append({QStringLiteral("host"), hostHeader});
    q.append({QStringLiteral("serviceName"), _textField(transport, "service_name")});

    const QString type = _text(o, "type");
    const QString at = host + QLatin1Char(':') + port;
    const QString tail = QLatin1Char('#') + name;

    // Only vless carries flow, which is appended to a copy of the common query and is none when
    // absent. The uuid goes into the userinfo without percent-encoding.
    if (type == QLatin1String("vless")) {
        LinkQuery withFlow = q;
        withFlow.append({QStringLiteral("flow"), _value(o, "flow") ? std::optional(_text(o, "flow")) : std::nullopt});
        return parseLink(QStringLiteral("vless://") + _text(o, "uuid") + QLatin1Char('@') + at + QLatin1Char('?') +
                         queryText(withFlow) + tail);
    }
    // The trojan password is percent-encoded because it sits in the userinfo before the "@".
    if (type == QLatin1String("trojan"))
        return parseLink(QStringLiteral("trojan://") + uriComponent(_text(o, "password")) + QLatin1Char('@') + at +
                         QLatin1Char('?') + queryText(q) + tail);
    // The shadowsocks method and password are joined with ":" and encoded as one userinfo
    // component, with no query. For example, method "m" and password "p" encode "m:p".
    if (type == QLatin1String("shadowsocks"))
        return parseLink(QStringLiteral("ss://") +
                         uriComponent(_text(o, "method") + QLatin1Char(':') + _text(o, "password")) +
                         QLatin1Char('@') + at + tail);
    // hysteria2 gets its own query holding only sni and the obfs settings; a present "obfs" that
    // is not an object throws.
    if (type == QLatin1String("hysteria2")) {
        const Json &obfs = _block(o, "obfs");
        LinkQuery hq;
        hq.append({QStringLiteral("sni"), _textField(tls, "server_name")});
        hq.append({QStringLiteral("obfs"), _value(obfs, "type") ? std::optional(_text(obfs, "type")) : std::nullopt});
        hq.append({QStringLiteral("obfs-password"),
                   _value(obfs, "password") ? std::optional(_text(obfs, "password")) : std::nullopt});
        return parseLink(QStringLiteral("hysteria2://") + uriComponent(_text(o, "password")) + QLatin1Char('@') + at +
                         QLatin1Char('?') + queryText(hq) + tail);
    }
    // vmess rebuilds the JSON object a vmess link carries and base64-encodes its compact dump.
    // Missing top-level fields become null, alter_id defaults to 0, and security defaults to
    // "auto".
    if (type == QLatin1String("vmess")) {
        auto found = [&](const char *key) { return _value(o, key) ? *_value(o, key) : Json(nullptr); };
        Json j = Json::object();
        j["ps"] = found("tag");
        j["add"] = found("server");
        j["port"] = found("server_port");
        j["id"] = found("uuid");
        j["aid"] = _value(o, "alter_id") ? found("alter_id") : Json(0);
        j["scy"] = _value(o, "security") ? found("security") : Json("auto");
        // net, sni, host, path and fp are read back from the common query, so they match what the
        // other link types would carry.
        j["net"] = _jsonOrNull(queryValue(q, QStringLiteral("type")));
        // Only plain TLS gives "tls"; both reality and "none" give an empty text.
        j["tls"] = queryValue(q, QStringLiteral("security")) == QStringLiteral("tls") ? "tls" : "";
        j["sni"] = _jsonOrNull(queryValue(q, QStringLiteral("sni")));
        j["host"] = _jsonOrNull(queryValue(q, QStringLiteral("host")));
        j["path"] = _jsonOrNull(queryValue(q, QStringLiteral("path")));
        j["fp"] = _jsonOrNull(queryValue(q, QStringLiteral("fp")));
        // The replace error handler keeps invalid UTF-8 in the input strings from making dump
        // throw.
        const QByteArray body = QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
        return parseLink(QStringLiteral("vmess://") + QString::fromLatin1(body.toBase64()));
    }

    // The remaining types become Clash-style maps; the name is copied from the tag only when the
    // tag is present.
    Json m = Json::object();
    _put(m, "name", _value(o, "tag"));
    if (type == QLatin1String("tuic")) {
        m["type"] = "tuic";
        _put(m, "server", _value(o, "server"));
        _put(m, "port", _value(o, "server_port"));
        _put(m, "uuid", _value(o, "uuid"));
        // tuic defaults are an empty password, alpn ["h3"], congestion controller "bbr" and relay
        // mode "native".
        m["password"] = _value(o, "password") ? *_value(o, "password") : Json("");
        _put(m, "sni", _value(tls, "server_name"));
        m["alpn"] = _value(tls, "alpn") ? *_value(tls, "alpn") : Json::array({"h3"});
        m["congestion-controller"] = _value(o, "congestion_control") ? *_value(o, "congestion_control") : Json("bbr");
        m["udp-relay-mode"] = _value(o, "udp_relay_mode") ? *_value(o, "udp_relay_mode") : Json("native");
        // skip-cert-verify is written only when tls.insecure is the boolean true, and is otherwise
        // left out.
        if (_isTrue(tls, "insecure"))
            m["skip-cert-verify"] = true;
    } else if (type == QLatin1String("anytls")) {
        m["type"] = "anytls";
        _put(m, "server", _value(o, "server"));
        _put(m, "port", _value(o, "server_port"));
        _put(m, "password", _value(o, "password"));
        _put(m, "sni", _value(tls, "server_name"));
        // The client fingerprint falls back to "chrome", and udp is always switched on for anytls.
        m["client-fingerprint"] = _value(utls, "fingerprint") ? *_value(utls, "fingerprint") : Json("chrome");
        if (_isTrue(tls, "insecure"))
            m["skip-cert-verify"] = true;
        m["udp"] = true;
    } else if (type == QLatin1String("hysteria")) {
        m["type"] = "hysteria";
        _put(m, "server", _value(o, "server"));
        _put(m, "port", _value(o, "server_port"));
        m["auth-str"] = _value(o, "auth_str") ? *_value(o, "auth_str") : Json("");
        // Speeds become text with " Mbps" added, so up_mbps 20 gives "20 Mbps". Absent values give
        // "50 Mbps" up and "100 Mbps" down.
        const QString up = _value(o, "up_mbps") ? _text(o, "up_mbps") : QStringLiteral("50");
        const QString down = _value(o, "down_mbps") ? _text(o, "down_mbps") : QStringLiteral("100");
        m["up"] = toStd(up + QStringLiteral(" Mbps"));
        m["down"] = toStd(down + QStringLiteral(" Mbps"));
        // obfs is copied as it stands, whatever its kind.
        _put(m, "obfs", _value(o, "obfs"));
        _put(m, "sni", _value(tls, "server_name"));
        _put(m, "alpn", _value(tls, "alpn"));
        if (_isTrue(tls, "insecure"))
            m["skip-cert-verify"] = true;
    } else if (type == QLatin1String("ssh")) {
        m["type"] = "ssh";
        _put(m, "server", _value(o, "server"));
        // ssh defaults to port 22 and user "root"; the password, private key and host key are
        // copied only when present.
        m["port"] = _value(o, "server_port") ? *_value(o, "server_port") : Json(22);
        m["username"] = _value(o, "user") ? *_value(o, "user") : Json("root");
        _put(m, "password", _value(o, "password"));
        _put(m, "private-key", _value(o, "private_key"));
        _put(m, "host-key", _value(o, "host_key"));
    } else {
        // Every other type, including outbounds without a server, gives none.
        return std::nullopt;
    }
    return Mihomo::viaCore(m);
}

} // namespace kiv
