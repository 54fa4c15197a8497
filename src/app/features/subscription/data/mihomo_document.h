#pragma once
// Clash and mihomo documents: proxies, proxy groups, proxy providers and
// rules of a YAML (or JSON) configuration, turned into servers.
#include "core/yaml/yaml_value.h"
#include "features/subscription/domain/server.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kiv::Mihomo {

class Document
{
public:
    explicit Document(YamlValue root) : m_doc(std::move(root)) {}

    // The root map as loaded.
    const YamlValue &doc() const { return m_doc; }

    // The balancers of the proxy groups, then the servers of the proxies
    // (the document's own, then `extraProxies`). Throws BodyFormatError for
    // a value of the wrong kind where a map or list is required.
    QList<Server> servers(const QList<YamlValue> &extraProxies = {}) const;

    // The entries of "proxies" that are maps: the extra proxies a provider's
    // document adds to another one. Throws BodyFormatError when "proxies" is
    // not a list.
    QList<YamlValue> proxyMaps() const;

    // URLs of the HTTP proxy providers, in document order. Throws
    // BodyFormatError when "proxy-providers" is not a map.
    QStringList providerUrls() const;

    // The rules as a routing link, none without any rule that gives one.
    // Throws BodyFormatError when "rules" is not a list.
    std::optional<QString> routingHeader() const;

private:
    YamlValue m_doc;
};

// A Clash or mihomo document, or none when the text is not one or does not
// load. Never throws.
std::optional<Document> parse(const QString &text);

// One Clash proxy map: its server, or none for an unsupported type, an empty
// server address or a link that does not read. Throws BodyFormatError for an
// option block of the wrong kind or a mihomo-core map with a key that is not text.
std::optional<Server> proxy(const YamlValue &proxyMap);

// The probe address of balancers whose group names none.
QString defaultProbeUrl();

} // namespace kiv::Mihomo
