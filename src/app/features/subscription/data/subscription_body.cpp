/*
 * Detects what kind of subscription body it has and reads it. A mihomo or Clash document is tried
 * first, then JSON (one Xray configuration, a list of them, or a sing-box configuration), then
 * base64 text, and last, lines of share links. serverFromSource does the reverse for storage: it
 * reads one saved source text back into a Server and turns any exception into none.
 * parseSubscriptionBody lets BodyFormatError propagate.
 */
#include "features/subscription/data/subscription_body.h"

#include "core/encoding/encoding.h"
#include "features/subscription/data/mihomo_core.h"
#include "features/subscription/data/mihomo_document.h"
#include "features/subscription/data/share_links.h"
#include "features/subscription/data/singbox_outbound.h"
#include "features/subscription/data/xray_config_server.h"

#include <QRegularExpression>

namespace kiv {

namespace {

// Only the first character is checked, so callers trim the text before calling.
bool _startsJson(const QString &text)
{
    return text.startsWith(QLatin1Char('[')) || text.startsWith(QLatin1Char('{'));
}

// Balancers written from proxy groups are read the way they were built, on
// every path, so a server keeps its id however it is read again.
std::optional<Server> _fromConfig(const Json &config, const QString &source)
{
    // A config is read as a balancer only when it has the shape isGroupBalancerConfig recognises.
    return isGroupBalancerConfig(config) ? balancerFromConfig(config, source) : serverFromXrayConfig(config, source);
}

// A sing-box body is recognised by a non-empty "outbounds" array whose first element is an object
// with "type"; the Xray reader looks at "protocol" instead.
bool _isSingBox(const Json &object)
{
    const auto it = object.find("outbounds");
    return it != object.end() && it->is_array() && !it->empty() && it->front().is_object() &&
           it->front().contains("type");
}

// Servers of a JSON body; none when the text is not JSON.
std::optional<QList<Server>> _fromJson(const QString &text)
{
    const Json json = parseJson(toStd(text));
    // A discarded value marks text that did not parse as JSON, and the caller then tries the other
    // readings.
    if (json.is_discarded())
        return std::nullopt;
    QList<Server> servers;
    if (json.is_array()) {
        for (const Json &element : json) {
            if (!element.is_object())
                continue;
            // Each array element keeps its own compact dump as source text, so serverFromSource
            // can later rebuild that server from the element alone.
            const QString source =
                QString::fromStdString(element.dump(-1, ' ', false, Json::error_handler_t::replace));
            if (std::optional<Server> s = _fromConfig(element, source))
                servers.append(std::move(*s));
        }
        return servers;
    }
    if (!json.is_object())
        return std::nullopt;
    if (_isSingBox(json)) {
        for (const Json &outbound : json["outbounds"]) {
            if (!outbound.is_object())
                continue;
            if (std::optional<Server> s = serverFromSingBox(outbound))
                servers.append(std::move(*s));
        }
        return servers;
    }
    // A single configuration keeps the whole body text as its source.
    if (std::optional<Server> s = _fromConfig(json, text))
        servers.append(std::move(*s));
    return servers;
}

QList<Server> _fromLines(const QString &text)
{
    QList<Server> servers;
    // Splitting on any run of CR and LF handles CRLF endings, and SkipEmptyParts drops blank
    // lines.
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    for (const QString &line : text.split(breaks, Qt::SkipEmptyParts)) {
        if (std::optional<Server> s = parseLink(line))
            servers.append(std::move(*s));
    }
    return servers;
}

} // namespace

QList<Server> parseSubscriptionBody(const QString &body)
{
    QString text = body;
    // Only the first byte-order mark is removed, wherever it appears.
    const qsizetype bom = text.indexOf(QChar(0xFEFF));
    if (bom >= 0)
        text.remove(bom, 1);
    text = text.trimmed();
    if (text.isEmpty())
        return {};

    if (std::optional<Mihomo::Document> doc = Mihomo::parse(text))
        return doc->servers();

    if (_startsJson(text)) {
        if (std::optional<QList<Server>> servers = _fromJson(text))
            return *servers;
    }

    // Text without "://" cannot be a link list, so it is tried as base64, and a failed decode
    // gives no servers. Decoded JSON is not tried again as links; other decoded text goes on to
    // the line reader.
    if (!text.contains(QLatin1String("://"))) {
        std::optional<QString> decoded = encoding::tryDecodeBase64Loose(text);
        if (!decoded)
            return {};
        const QString trimmed = decoded->trimmed();
        if (_startsJson(trimmed))
            return _fromJson(trimmed).value_or(QList<Server>());
        text = *decoded;
    }
    return _fromLines(text);
}

std::optional<Server> serverFromSource(const QString &sourceText)
{
    try {
        // A saved mihomo-core object starts with exactly this prefix.
        if (sourceText.startsWith(QLatin1String("{\"mihomo\""))) {
            if (std::optional<Server> s = Mihomo::fromSaved(sourceText))
                return s;
            // Else an Xray configuration whose first key happens to be "mihomo".
        }
        if (sourceText.startsWith(QLatin1Char('{'))) {
            const Json json = parseJson(toStd(sourceText));
            if (!json.is_object())
                return std::nullopt;
            return _fromConfig(json, sourceText);
        }
        return parseLink(sourceText);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace kiv
