/*
 * Resolves a server's host name through a provider's DNS-over-HTTPS resolver when the provider
 * enables it. queryDoh puts the encoded query in the URL's dns parameter and parses the A records
 * of the reply. resolveServerAddress returns a single answer as it is; with several, it races TCP
 * connections to up to eight and takes the first that connects, falling back to the first answer.
 * hostOf and portOf read the first endpoint of an outbound's settings.
 */
#include "features/vpn/server_resolver.h"

#include "core/async.h"
#include "core/net/http_client.h"
#include "core/net/ip_literal.h"
#include "core/net/network_module.h"
#include "features/vpn/dns_message.h"

#include <QUrl>

namespace kiv {

namespace {

constexpr int kMaxCandidates = 8;
// 65535 bytes, the largest DNS message; bounds the response body.
constexpr qint64 kMaxDnsMessage = 65535;

// The first entry of "vnext", else of "servers"; when vnext is a non-empty array its first entry
// decides, even if it is not an object, and servers is not looked at.
const Json *endpoint(const Json &outbound)
{
    if (!outbound.is_object())
        return nullptr;
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object())
        return nullptr;
    for (const char *key : {"vnext", "servers"}) {
        const auto list = settings->find(key);
        if (list != settings->end() && list->is_array() && !list->empty()) {
            const Json &first = (*list)[0];
            return first.is_object() ? &first : nullptr;
        }
    }
    return nullptr;
}

using Race = SharedCompletion<QString>;

QCoro::Task<bool> tcpConnects(QString address, quint16 port, int timeoutMs)
{
    // Only addresses are dialled: a name here is not looked up.
    net::NetworkModule *module = net::networkModule();
    if (!module || !net::isIpLiteral(address))
        co_return false;
    const qint64 ms = co_await module->tcpConnect(std::move(address), port, timeoutMs);
    co_return ms >= 0;
}

// A success decides at once; a failure only after the grace time, so a
// slower address that connects still wins over an early refusal.
QCoro::Task<> testAddress(std::shared_ptr<Race> race, QString address, quint16 port, ResolverOptions options)
{
    const bool connected = co_await tcpConnects(address, port, options.probeTimeoutMs);
    if (!connected)
        co_await options.clock->sleep(options.failureGraceMs);
    // The first call to complete decides; when every address fails, the first failure after the
    // grace time completes with an empty text.
    if (!race->finished())
        race->complete(connected ? address : QString());
}

} // namespace

std::optional<QString> hostOf(const Json &outbound)
{
    const Json *e = endpoint(outbound);
    if (!e)
        return std::nullopt;
    const auto it = e->find("address");
    if (it == e->end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> portOf(const Json &outbound)
{
    const Json *e = endpoint(outbound);
    if (!e)
        return std::nullopt;
    const auto it = e->find("port");
    qint64 port = 0;
    if (it == e->end() || !jsonInt64(*it, port))
        return std::nullopt;
    return port;
}

QCoro::Task<QStringList> queryDoh(QString url, QString host, std::optional<QString> dialAddress,
                                  ResolverOptions options)
{
    const std::optional<QByteArray> query = buildDnsQuery(host);
    if (!query)
        co_return QStringList();

    // The resolver's own parameters stay as written; "dns" takes the query.
    QUrl requestUrl(url);
    // The GET form carries the query base64url-encoded without "=" padding.
    const QString encoded =
        QString::fromLatin1(query->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QStringList pieces;
    bool replaced = false;
    if (requestUrl.hasQuery()) {
        // Every dns or dns=... piece is replaced, the first by the new query and the rest dropped:
        // "ct=x&dns=old&dns=y" becomes "ct=x&dns=<query>". With no dns piece, one is appended.
        for (const QString &piece : requestUrl.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
            if (piece == QLatin1String("dns") || piece.startsWith(QLatin1String("dns="))) {
                if (!replaced)
                    pieces << QStringLiteral("dns=") + encoded;
                replaced = true;
            } else {
                pieces << piece;
            }
        }
    }
    if (!replaced)
        pieces << QStringLiteral("dns=") + encoded;
    requestUrl.setQuery(pieces.join(QLatin1Char('&')), QUrl::StrictMode);

    net::HttpClientSettings clientSettings;
    clientSettings.connectTimeoutMs = options.connectTimeoutMs;
    clientSettings.maxBodyBytes = kMaxDnsMessage;
    clientSettings.caFile = options.caFile;
    net::HttpClient client(clientSettings);

    net::HttpRequest request;
    request.url = requestUrl;
    request.headers.push_back({QByteArrayLiteral("accept"), QByteArrayLiteral("application/dns-message")});
    request.headersTimeoutMs = options.responseTimeoutMs;
    request.totalTimeoutMs = options.connectTimeoutMs + options.responseTimeoutMs;
    // The dial address is passed on only when it is an IP literal; other text is ignored.
    if (dialAddress && net::isIpLiteral(*dialAddress))
        request.pinnedIp = *dialAddress;
    const net::HttpResponse response = co_await client.send(std::move(request));
    // Any status other than 200 gives an empty list, so the caller returns none.
    if (response.status != 200)
        co_return QStringList();
    co_return parseDnsAnswer(response.body);
}

QCoro::Task<std::optional<QString>> resolveServerAddress(Server server, ProviderParams provider,
                                                         ResolverOptions options)
{
    try {
        // The flag must be exactly true. Servers given as a whole configuration are not resolved,
        // and neither are hosts that are already addresses.
        if (provider.flag(QStringLiteral("server-address-resolve-enable")) != true || server.hasConfig())
            co_return std::nullopt;
        const auto url = provider.text(QStringLiteral("server-address-resolve-dns-domain"));
        const auto host = hostOf(server.outbound());
        if (!url || !host || host->isEmpty() || net::isIpLiteral(*host))
            co_return std::nullopt;

        const QStringList addresses =
            co_await queryDoh(*url, *host, provider.text(QStringLiteral("server-address-resolve-dns-ip")), options);
        if (addresses.isEmpty())
            co_return std::nullopt;
        if (addresses.size() == 1)
            co_return addresses.first();

        // Without a readable port, 443 is tried; a port outside 1 to 65535 skips the race and
        // returns the first answer.
        const qint64 port = portOf(server.outbound()).value_or(443);
        if (port < 1 || port > 65535)
            co_return addresses.first();
        auto race = std::make_shared<Race>();
        // Only the first eight answers are tested; each test runs on its own and shares the race.
        for (const QString &address : addresses.mid(0, kMaxCandidates)) {
            fireAndForget(testAddress(race, address, static_cast<quint16>(port), options), "server address test");
        }
        const QString winner = co_await race->wait();
        co_return winner.isEmpty() ? addresses.first() : winner;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace kiv
