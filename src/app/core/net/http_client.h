#pragma once
// The one HTTP client: libcurl's multi interface driven by the Qt event loop.
// Every request is a coroutine; an HTTP status of any value is a response,
// only transport failures throw (TransportError).
//
// Fixed for every request: http and https only (also on redirects), TLS
// verification on, proxy variables of the environment ignored, HTTP/1.1.
#include "core/net/http_cancel.h"
#include "core/net/transport_error.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kiv::net {

struct HttpHeader
{
    QByteArray name;
    QByteArray value;
};
using HttpHeaders = std::vector<HttpHeader>;

// Defaults of a client; each request may override them.
struct HttpClientSettings
{
    int connectTimeoutMs = 8000;  // TCP and TLS handshake
    int receiveTimeoutMs = 20000; // longest silence once the request went out; 0: none
    int maxRedirects = 5;
    qint64 maxBodyBytes = 32 * 1024 * 1024;
    // PEM file of the CAs to trust instead of the system's (verification stays on).
    QString caFile;
};

struct HttpRequest
{
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    HttpHeaders headers; // sent in this order
    QByteArray body;

    // -1 takes the client's value.
    int connectTimeoutMs = -1;
    int receiveTimeoutMs = -1;
    int maxRedirects = -1;
    qint64 maxBodyBytes = -1;
    // 0 for none: the status and headers must have arrived within this time.
    int headersTimeoutMs = 0;
    // 0 for none: the whole exchange must be done within this time.
    int totalTimeoutMs = 0;

    // Dial this IP address for the URL's host and port; the URL's host name
    // stays the Host header, the TLS server name and the name the certificate
    // is checked against. Such a request gets connections of its own, so the
    // pin never reaches another request.
    QString pinnedIp;

    // A 2xx body is streamed into this file (written atomically, only when
    // the whole body arrived); other bodies stay in memory under the cap.
    QString saveToFile;

    // Empty: the client's.
    QString caFile;

    // Called as body bytes arrive (received, total or -1). Must not block.
    std::function<void(qint64 received, qint64 total)> onProgress;

    std::shared_ptr<HttpCancel> cancel;
};

struct HttpResponse
{
    int status = 0;
    // Headers of the final response only (not of redirects or 1xx).
    HttpHeaders headers;
    QByteArray body; // empty when the body went to a file
    QUrl url;        // after redirects
    int redirects = 0;

    // First header of that name, compared without regard to letter case.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The body as UTF-8, bad bytes replaced.
    QString text() const;
};

class CurlMulti;

class HttpClient
{
public:
    explicit HttpClient(HttpClientSettings settings = {});
    // Requests still running fail with TransportErrorKind::Cancelled.
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const HttpClientSettings &settings() const { return m_settings; }

    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});

    // The process-wide client with default settings, made on first use and
    // released when the application object goes away.
    static std::shared_ptr<HttpClient> shared();

private:
    HttpClientSettings m_settings;
    std::shared_ptr<CurlMulti> m_multi;
    std::vector<std::weak_ptr<CurlMulti>> m_pinned;
};

} // namespace kiv::net
