// The outbound tagged "proxy" and its transport tuning: fragmentation, mux,
// xhttp connection reuse, the pre-resolved address, noises and buffer policy.
#include "features/vpn/config_builder.h"

#include "features/subscription/domain/server.h"
#include "features/vpn/config_json.h"

#include <QRegularExpression>

#include <algorithm>

namespace kiv {

using namespace config_json;

namespace {

bool isTlsLike(const Json &stream)
{
    const QString security = textOf(stream, "security");
    return security == QLatin1String("tls") || security == QLatin1String("reality");
}

// Returns a one-element array holding a fragment mask. The strings are passed through unchecked.
Json fragment(const QString &packets, const QString &length, const QString &delay)
{
    Json settings = newObject();
    settings["packets"] = str(packets);
    settings["length"] = str(length);
    settings["delay"] = str(delay);
    Json f = newObject();
    f["type"] = "fragment";
    f["settings"] = std::move(settings);
    return Json::array({std::move(f)});
}

// Writes `value` under finalmask's "tcp"; a finalmask of another kind is left alone.
void setMaskTcp(Json &stream, Json value)
{
    if (!stream.contains("finalmask"))
        stream["finalmask"] = Json::object();
    if (stream["finalmask"].is_object())
        stream["finalmask"]["tcp"] = std::move(value);
}

// The "flow" of the first user of the first "vnext" entry; empty when any step is missing.
QString flowOf(const Json &settings)
{
    const Json *vnext = member(settings, "vnext");
    if (!vnext || !vnext->is_array() || vnext->empty())
        return QString();
    const Json *users = member((*vnext)[0], "users");
    if (!users || !users->is_array() || users->empty())
        return QString();
    return textOf((*users)[0], "flow");
}

// Throws ConfigBuildError when "settings" is missing or is not an object, which aborts the build.
const Json &requireSettings(const Json &outbound)
{
    const Json *s = member(outbound, "settings");
    if (!s || !s->is_object())
        throw ConfigBuildError("outbound settings is not an object");
    return *s;
}

// Text that does not parse gives none, so callers fall back to their default. For example, "8"
// gives 8 and "abc" gives none.
std::optional<qint64> wholeNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 v = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

Json mux(qint64 concurrency, qint64 xudp)
{
    Json m = newObject();
    m["enabled"] = true;
    m["concurrency"] = concurrency;
    m["xudpConcurrency"] = xudp;
    m["xudpProxyUDP443"] = "reject";
    return m;
}

Json noise(const char *type, const QString &packet, const QString &delay)
{
    Json n = newObject();
    n["type"] = type;
    n["packet"] = str(packet);
    n["delay"] = str(delay);
    n["applyTo"] = "ip";
    return n;
}

} // namespace

Json ConfigBuilder::_proxyOutbound(const Server &server) const
{
    // A mihomo-dialled server becomes a SOCKS outbound to the local mihomo listener, with the
    // shared credentials. None of the stream tuning below is applied to it.
    if (server.viaMihomo()) {
        const MihomoAuth &auth = _mihomoAuth();
        Json user = newObject();
        user["user"] = str(auth.user);
        user["pass"] = str(auth.pass);
        Json endpoint = newObject();
        endpoint["address"] = "127.0.0.1";
        endpoint["port"] = _mihomoLocalPort();
        endpoint["users"] = Json::array({std::move(user)});
        Json out = newObject();
        out["tag"] = "proxy";
        out["protocol"] = "socks";
        out["settings"] = {{"servers", Json::array({std::move(endpoint)})}};
        return out;
    }
    Json out = server.outbound();
    // A server outbound that is not an object is replaced by an empty one, so the tag can still be
    // set.
    if (!out.is_object())
        out = Json::object();
    // Room for the tag and mux here, for the mask and socket options in the stream.
    makeRoom(out, 2);
    out["tag"] = "proxy";
    // Taken out, edited on its own and put back in its place, so the outbound
    // can grow meanwhile.
    Json stream = hasObject(out, "streamSettings") ? std::move(out["streamSettings"]) : Json();
    makeRoom(stream, 2);
    // The order matters: the mask from the settings comes first, so the provider's fragmentation
    // at _applyProvider can overwrite it. The address goes last, after the TLS fields exist.
    _applyMask(stream);
    _applyMux(out, stream);
    _applyProvider(out, stream);
    _applyAddress(out, stream);
    if (!stream.is_null())
        out["streamSettings"] = std::move(stream);
    return out;
}

void ConfigBuilder::_applyMask(Json &stream) const
{
    // Fragmentation needs the setting on, a stream object, and TLS or REALITY security.
    if (!settings.fragment || !stream.is_object() || !isTlsLike(stream))
        return;
    const QString network = textOf(stream, "network");
    if (network == QLatin1String("hysteria") || network == QLatin1String("kcp"))
        return;
    // A finalmask that is not an object, or one that already has "tcp", is left alone.
    if (const Json *mask = member(stream, "finalmask"); mask && (!mask->is_object() || mask->contains("tcp")))
        return;
    setMaskTcp(stream, fragment(QStringLiteral("tlshello"), settings.fragmentLength, settings.fragmentDelay));
}

void ConfigBuilder::_applyMux(Json &outbound, Json &stream) const
{
    if (!settings.mux)
        return;
    static const QStringList excluded = {QStringLiteral("hysteria"), QStringLiteral("wireguard"),
                                         QStringLiteral("socks"), QStringLiteral("http"),
                                         QStringLiteral("shadowsocks")};
    // Outbounds with these protocols never get mux.
    if (excluded.contains(textOf(outbound, "protocol")))
        return;
    // An xhttp transport gets xmux inside its stream instead of an outbound mux.
    if (textIs(stream, "network", "xhttp")) {
        _xmux(stream, settings.muxConcurrency);
        return;
    }
    // Mux is added only when the first user's flow is empty, so a user with any flow gets none.
    if (flowOf(requireSettings(outbound)).isEmpty())
        outbound["mux"] = mux(settings.muxConcurrency, 16);
}

// Does nothing without an xhttpSettings object, or when "extra" already holds an xmux. A
// non-object "extra" is replaced.
void ConfigBuilder::_xmux(Json &stream, qint64 count)
{
    if (!hasObject(stream, "xhttpSettings"))
        return;
    Json &xhttp = stream["xhttpSettings"];
    Json extra = hasObject(xhttp, "extra") ? xhttp["extra"] : Json::object();
    makeRoom(xhttp, 1);
    makeRoom(extra, 1);
    if (extra.contains("xmux"))
        return;
    // The count is clamped to 1..128 and maxConcurrency spans from half of it, rounded up, to the
    // count itself. For example, 8 gives "4-8", 7 gives "4-7", 0 gives "1-1" and 500 gives
    // "64-128".
    count = std::clamp<qint64>(count, 1, 128);
    Json x = newObject();
    x["maxConcurrency"] = toStd(QStringLiteral("%1-%2").arg((count + 1) / 2).arg(count));
    x["cMaxReuseTimes"] = "64-128";
    x["hMaxRequestTimes"] = "600-900";
    x["hMaxReusableSecs"] = "1800-3000";
    extra["xmux"] = std::move(x);
    xhttp["extra"] = std::move(extra);
}

void ConfigBuilder::_applyProvider(Json &outbound, Json &stream) const
{
    if (!provider)
        return;
    // The provider's fragmentation replaces any "tcp" mask, including one set by _applyMask.
    // Missing values fall back to "tlshello" and to the settings' length and delay.
    if (providerOn("fragmentation-enable") && stream.is_object() && isTlsLike(stream)) {
        setMaskTcp(stream, fragment(providerText("fragmentation-packets").value_or(QStringLiteral("tlshello")),
                                    providerText("fragmentation-length").value_or(settings.fragmentLength),
                                    providerText("fragmentation-interval").value_or(settings.fragmentDelay)));
    }
    if (!providerOn("mux-enable"))
        return;
    // The outbound's settings must be an object here even for xhttp, because this check runs
    // before the transport test.
    const QString flow = flowOf(requireSettings(outbound));
    const auto connections = wholeNumber(providerText("mux-tcp-connections"));
    if (textIs(stream, "network", "xhttp")) {
        _xmux(stream, connections.value_or(settings.muxConcurrency));
        return;
    }
    // As with the settings' mux, a non-empty flow means no outbound mux.
    if (!flow.isEmpty())
        return;
    outbound["mux"] = mux(connections.value_or(settings.muxConcurrency),
                          wholeNumber(providerText("mux-xudp-connections")).value_or(16));
}

// Writes the pre-resolved address into the first "vnext" entry, or into the first "servers" entry
// when "vnext" is missing or empty. The original host becomes the TLS serverName when tlsSettings
// lacks one, so TLS still names the host.
void ConfigBuilder::_applyAddress(Json &outbound, Json &stream) const
{
    if (!serverAddress || !hasObject(outbound, "settings"))
        return;
    Json &s = outbound["settings"];
    const char *listKey = hasArray(s, "vnext") && !s["vnext"].empty() ? "vnext" : "servers";
    if (!hasArray(s, listKey) || s[listKey].empty() || !s[listKey][0].is_object())
        return;
    Json &first = s[listKey][0];
    const Json host = first.contains("address") ? first["address"] : Json();
    first["address"] = str(*serverAddress);
    if (hasObject(stream, "tlsSettings") && !stream["tlsSettings"].contains("serverName")
        && !host.is_null())
        stream["tlsSettings"]["serverName"] = host;
}

Json ConfigBuilder::noisesOf(const ProviderParams &p)
{
    static const QRegularExpression randShape(QStringLiteral("^\\d+(-\\d+)?$"));
    static const QRegularExpression hexShape(QStringLiteral("^([0-9a-fA-F]{2})+$"));
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    // The delay defaults to "10-20". The type is taken from "noises-packet-type", then from
    // "noises-type", and is lower-cased.
    const QString delay = p.text(QStringLiteral("noises-delay")).value_or(QStringLiteral("10-20"));
    const QString type = p.text(QStringLiteral("noises-packet-type"))
                             .value_or(p.text(QStringLiteral("noises-type")).value_or(QString()))
                             .toLower();
    const QString packet = p.text(QStringLiteral("noises-packet")).value_or(QString());
    std::optional<QString> randLength = p.text(QStringLiteral("noises-rand"));
    // With no "noises-rand", a "rand" type takes its length from the packet text.
    if (!randLength && type == QLatin1String("rand"))
        randLength = packet;

    Json list = Json::array();
    // A rand length must be a number or a range such as "10-30"; any other shape adds no rand
    // noise.
    if (randLength && randShape.match(*randLength).hasMatch())
        list.push_back(noise("rand", *randLength, delay));
    // The rand type yields at most the one rand noise; other types read the packet as a
    // comma-separated list.
    if (packet.isEmpty() || type == QLatin1String("rand"))
        return list;
    for (const QString &raw : packet.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        if (type == QLatin1String("hex")) {
            if (hexShape.match(piece).hasMatch())
                list.push_back(noise("hex", piece, delay));
        } else if (type == QLatin1String("base64")) {
            list.push_back(noise("base64", piece, delay));
        } else if (type == QLatin1String("str")) {
            list.push_back(noise("str", piece, delay));
        } else if (type.isEmpty() || type == QLatin1String("array")) {
            if (!digits.match(piece).hasMatch())
                continue;
            bool ok = false;
            const uint value = piece.toUInt(&ok);
            if (ok && value <= 255)
                list.push_back(noise("hex", QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')), delay));
        }
    }
    return list;
}

// Adds a freedom outbound tagged "noise" and points the proxy's sockopt.dialerProxy at it. The
// proxy then dials through the noise outbound.
void ConfigBuilder::_applyNoises(Json &doc) const
{
    if (!provider || !providerOn("noises-enable"))
        return;
    Json noises = noisesOf(*provider);
    if (noises.empty() || !hasArray(doc, "outbounds"))
        return;
    Json &outbounds = doc["outbounds"];
    const auto proxy = std::find_if(outbounds.begin(), outbounds.end(), [](const Json &o) {
        return textIs(o, "tag", "proxy");
    });
    if (proxy == outbounds.end())
        return;
    // A missing or non-object streamSettings or sockopt is replaced with an empty object before
    // the check.
    if (!hasObject(*proxy, "streamSettings"))
        (*proxy)["streamSettings"] = Json::object();
    Json &stream = (*proxy)["streamSettings"];
    if (!hasObject(stream, "sockopt"))
        stream["sockopt"] = Json::object();
    Json &sockopt = stream["sockopt"];
    // An existing dialerProxy is kept, and then no noise outbound is added.
    if (sockopt.contains("dialerProxy"))
        return;
    sockopt["dialerProxy"] = "noise";

    Json out = newObject();
    out["tag"] = "noise";
    out["protocol"] = "freedom";
    out["settings"] = object("noises", std::move(noises));
    out["streamSettings"] = object("sockopt", object("domainStrategy", "AsIs"));
    outbounds.push_back(std::move(out));
}

// Applies when "no-limit-enabled" is on, or when "no-limit-xhttp-enabled" is on and the server's
// own outbound uses xhttp. The server is checked, not the document, so raw configurations count
// too.
void ConfigBuilder::_applyNoLimit(Json &doc, const Server &server) const
{
    if (!provider)
        return;
    // The outbound is unpacked only when its transport decides.
    const auto ownXhttp = [&server] {
        const Json outbound = server.outbound();
        const Json *ownStream = member(outbound, "streamSettings");
        return ownStream && textIs(*ownStream, "network", "xhttp");
    };
    if (!providerOn("no-limit-enabled") && !(providerOn("no-limit-xhttp-enabled") && ownXhttp()))
        return;
    // Only levels."0".bufferSize is set. Every other policy key already in the document is copied
    // through.
    Json policy = hasObject(doc, "policy") ? doc["policy"] : Json::object();
    Json levels = hasObject(policy, "levels") ? policy["levels"] : Json::object();
    Json level0 = hasObject(levels, "0") ? levels["0"] : Json::object();
    level0["bufferSize"] = 4096;
    levels["0"] = std::move(level0);
    policy["levels"] = std::move(levels);
    doc["policy"] = std::move(policy);
}

} // namespace kiv
