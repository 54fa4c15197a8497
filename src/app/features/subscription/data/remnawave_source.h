#pragma once
// Downloads subscriptions from their providers, built for bad networks: one
// retry, a second attempt over DNS-over-HTTPS addresses when the first is
// slow or fails, the provider's fallback address, and the JSON variant of
// panels that serve one. Also fetches other text files (getText).
#include "core/async.h"
#include "core/clock.h"
#include "core/net/http_client.h"
#include "features/subscription/domain/device_headers.h"
#include "features/subscription/domain/subscription.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace kiv {

class RemnawaveSource
{
public:
    struct Options
    {
        // The shared client; HttpClient::shared() when none.
        std::shared_ptr<net::HttpClient> client;
        // systemClock() when none.
        std::shared_ptr<Clock> clock;
        // JSON DNS-over-HTTPS resolvers, tried in order; the public ones by default.
        QList<QUrl> dohResolvers = defaultDohResolvers();
        // One deadline for a whole fetch, all tries and routes together.
        qint64 fetchDeadlineMs = 5 * 60 * 1000;
    };

    RemnawaveSource();
    explicit RemnawaveSource(Options options);

    // The subscription filled from its provider's answer. The given value is
    // not changed; the caller replaces its entry with the result. Fails with
    // SubscriptionException.
    QCoro::Task<Subscription> fetch(Subscription subscription, DeviceHeaders headers);

    // A text file: the body of a 200 answer; fails with SubscriptionException
    // "Файл недоступен" or with the transport error.
    QCoro::Task<QString> getText(QUrl url);

    // IPv4 addresses of the host from the first resolver that gives any.
    QCoro::Task<QStringList> resolveDoh(QString host);

    static QString normalizeUrl(const QString &text);
    static QList<QUrl> defaultDohResolvers();

    // The request headers of a subscription download, in their order.
    static net::HttpHeaders requestHeaders(const DeviceHeaders &headers);

    struct Context
    {
        std::shared_ptr<net::HttpClient> client;
        std::shared_ptr<Clock> clock;
        QList<QUrl> dohResolvers;
        qint64 fetchDeadlineMs = 0;
        // Cancels every request of one fetch when its deadline passes.
        std::shared_ptr<net::HttpCancel> cancel;
    };
    using Ctx = std::shared_ptr<const Context>;

private:
    static QCoro::Task<Subscription> fetchIn(Ctx ctx, Subscription subscription, DeviceHeaders device);
    static QCoro::Task<Subscription> fetchWithin(Ctx ctx, Subscription subscription, DeviceHeaders device);
    static QCoro::Task<> runFetch(Ctx ctx, SharedCompletion<Subscription> result, Subscription subscription,
                                  DeviceHeaders device);
    static QCoro::Task<QString> getTextIn(Ctx ctx, QUrl url);
    static QCoro::Task<QStringList> resolveDohIn(Ctx ctx, QString host);
    static QCoro::Task<net::HttpResponse> _get(Ctx ctx, QUrl url, net::HttpHeaders headers);
    static QCoro::Task<net::HttpResponse> _hedged(Ctx ctx, QUrl url, net::HttpHeaders headers);
    static QCoro::Task<std::optional<net::HttpResponse>> _retryViaDoh(Ctx ctx, QUrl url, net::HttpHeaders headers);
    static QCoro::Task<std::optional<net::HttpResponse>> _fallback(Ctx ctx, Subscription subscription,
                                                                   net::HttpHeaders headers);
    static QCoro::Task<std::optional<net::HttpResponse>> _getJson(Ctx ctx, QString url, net::HttpHeaders headers);
    struct Early;
    static QCoro::Task<net::HttpResponse> _preferJson(Ctx ctx, Subscription subscription, net::HttpResponse response,
                                                      net::HttpHeaders headers, std::shared_ptr<Early> early);
    static QCoro::Task<> runEarly(Ctx ctx, std::shared_ptr<Early> early, QString url, net::HttpHeaders headers);
    struct Hedge;
    static QCoro::Task<> hedgeFirst(Ctx ctx, std::shared_ptr<Hedge> hedge, QUrl url, net::HttpHeaders headers);
    static QCoro::Task<> hedgeSecond(Ctx ctx, std::shared_ptr<Hedge> hedge, QUrl url, net::HttpHeaders headers);

    Ctx m_ctx;
};

// The decisions of the download, shared with the tests.
namespace remnawave {
// The error was a failed name lookup.
bool _isDnsError(const net::TransportError &error);
// The user's text for a transport failure.
QString _explain(const net::TransportError &error);
// A provider "host-header" value fit to send as Host: host[:port], no control characters.
bool isSafeHostHeader(const QString &value);
} // namespace remnawave

} // namespace kiv
