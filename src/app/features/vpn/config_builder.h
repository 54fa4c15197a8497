#pragma once
// Builds the core configurations for one server: the Xray document, the
// probe document of the real-delay check and the mihomo configuration for
// servers only mihomo can dial. Made fresh by its caller for each use; it only
// reads its fields.
#include "core/json.h"
#include "core/vpn/tun_target.h"
#include "features/settings/app_settings.h"
#include "features/subscription/domain/provider_params.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kiv {

class Server;
struct SubRouting;

// A server whose outbound or configuration cannot be shaped into a document
// (for example "settings" that is not an object where mux is applied).
class ConfigBuildError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ConfigBuilder
{
    AppSettings settings;
    std::optional<ProviderParams> provider;
    // IPv4 address dialled instead of the server's host name.
    std::optional<QString> serverAddress;
    TunTarget target = TunTarget::windows;

    // The compact JSON text of the Xray document. Raises ConfigBuildError.
    QString build(const Server &server, const std::optional<SubRouting> &routing) const;
    // The document the real-delay probe completes with its own inbound and rule.
    QString buildForPing(const Server &server) const;
    // The mihomo configuration for a server carrying a Clash proxy map; none otherwise.
    std::optional<QString> mihomoConfig(const Server &server) const;

    static Json noisesOf(const ProviderParams &provider);

    // The local listener the Xray core reaches the mihomo core through.
    qint64 _mihomoLocalPort() const;
    // One user and password per program run, shared by both configurations.
    struct MihomoAuth
    {
        QString user;
        QString pass;
    };
    static const MihomoAuth &_mihomoAuth();

    // Document assembly.
    Json _fromLink(const Server &server, const std::optional<SubRouting> &routing) const;
    Json _fromRaw(Json config) const;
    Json _inbounds() const;
    Json _sniffing() const;
    Json _proxyAuth(const QString &kind, Json base) const;
    Json _tunSettings() const;

    // Routing.
    static void _addRules(Json &rules, const QStringList &entries, const char *tag);
    static bool _isIp(const QString &text);
    void _applyDesktopApps(Json &doc) const;
    void _applyExcludes(Json &doc) const;
    static void _mihomoDirect(Json &doc);
    static void _dropUnknownGeo(Json &doc);
    static bool _geoOk(const QString &entry);

    // The outbound tagged "proxy" and its tuning.
    Json _proxyOutbound(const Server &server) const;
    void _applyMask(Json &stream) const;
    void _applyMux(Json &outbound, Json &stream) const;
    static void _xmux(Json &stream, qint64 count);
    void _applyProvider(Json &outbound, Json &stream) const;
    void _applyAddress(Json &outbound, Json &stream) const;
    void _applyNoises(Json &doc) const;
    void _applyNoLimit(Json &doc, const Server &server) const;

private:
    std::optional<QString> providerText(const char *key) const;
    bool providerOn(const char *key) const;
};

} // namespace kiv
