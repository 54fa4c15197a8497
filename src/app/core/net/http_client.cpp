/*
 * Public HTTP client over CurlMulti. send() puts each request on the shared multi, or on a new one
 * when it pins an address, awaits prepareTransport, starts the transfer and waits for its finished
 * signal, then returns the response or throws the error. The destructor cancels transfers still
 * running on the shared multi and on pinned multis that are still alive.
 */
#include "core/net/http_client.h"

#include "core/net/curl_multi.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>

namespace kiv::net {

// Returns the first header whose name matches, ignoring case, or nullopt when none does.
std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    for (const HttpHeader &h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    }
    return std::nullopt;
}

QString HttpResponse::text() const
{
    return QString::fromUtf8(body);
}

HttpClient::HttpClient(HttpClientSettings settings)
    : m_settings(std::move(settings)), m_multi(std::make_shared<CurlMulti>())
{
}

HttpClient::~HttpClient()
{
    m_multi->abortAll();
    for (const auto &weak : m_pinned) {
        if (auto multi = weak.lock())
            multi->abortAll();
    }
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers)
{
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    std::shared_ptr<CurlMulti> multi = m_multi;
    if (!request.pinnedIp.isEmpty()) {
        // A pin lives in curl's host cache and connection pool: give it its own.
        multi = std::make_shared<CurlMulti>();
        // Expired entries are pruned, so the list holds only pinned multis some transfer still
        // owns.
        std::erase_if(m_pinned, [](const std::weak_ptr<CurlMulti> &w) { return w.expired(); });
        m_pinned.push_back(multi);
    }
    const QString caFile = !request.caFile.isEmpty() ? request.caFile : m_settings.caFile;
    const bool tls = request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    auto transfer = std::make_shared<CurlTransfer>(multi, std::move(request), m_settings);
    // `this` may be gone from here on; only the transfer and the multi are used.
    auto preparing = prepareTransport(tls, caFile);
    co_await preparing;
    transfer->start();
    // The loop ends at once when the transfer already finished during start.
    while (!transfer->isDone())
        co_await qCoro(transfer.get(), &CurlTransfer::finished);
    co_return transfer->result();
}

namespace {
std::shared_ptr<HttpClient> &sharedSlot()
{
    static std::shared_ptr<HttpClient> client;
    return client;
}
void releaseShared()
{
    sharedSlot().reset();
}
} // namespace

std::shared_ptr<HttpClient> HttpClient::shared()
{
    auto &slot = sharedSlot();
    if (!slot) {
        // Made on first use and released by the post routine when QCoreApplication shuts down.
        slot = std::make_shared<HttpClient>();
        qAddPostRoutine(&releaseShared);
    }
    return slot;
}

} // namespace kiv::net
