/*
 * Times one GET through an HTTP proxy on 127.0.0.1. It returns the milliseconds until the whole
 * body was read, or -1 on a time-out, a transport failure, no status or a 5xx status. Caching is
 * off in both directions, so every call reaches the network.
 */
#include "network/proxied_fetch.h"

#include <QCoro/QCoroNetworkReply>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <memory>

namespace kiv::network {

QCoro::Task<qint64> timedFetchThroughProxy(QString url, quint16 proxyPort, int connectTimeoutMs, int totalTimeoutMs)
{
    QNetworkAccessManager manager;
    // Only this proxy: neither the environment's nor the system's applies.
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    QNetworkRequest request{QUrl(url)};
    // The transfer timeout backs up the coroutine's own wait, using the larger of the two limits.
    request.setTransferTimeout(std::max(connectTimeoutMs, totalTimeoutMs));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The reply is owned here and, being declared after the manager, is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    const bool finished = co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(totalTimeoutMs));
    if (!finished) {
        reply->abort();
        co_return -1;
    }
    reply->readAll();
    const qint64 elapsed = stopwatch.elapsed();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Transport and proxy failures are below 200; higher codes stand for an
    // HTTP status, which did arrive.
    if (reply->error() != QNetworkReply::NoError && reply->error() < 200)
        co_return -1;
    // Example: a 404 still counts as reachable and returns the time, while a 502 from the proxy
    // returns -1.
    if (status <= 0 || status >= 500)
        co_return -1;
    co_return elapsed;
}

} // namespace kiv::network
