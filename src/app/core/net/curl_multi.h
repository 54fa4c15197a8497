#pragma once
// Internal to the HTTP client: one libcurl multi handle whose sockets and
// timer are watched by the Qt event loop, and one transfer on it.
#include "core/net/curl_library.h"
#include "core/net/http_client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSaveFile>
#include <QTimer>

#include <curl/curl.h>

#include <map>
#include <memory>
#include <set>

class QSocketNotifier;

namespace kiv::net {

class CurlTransfer;

// Loads libcurl and reads the CA bundle a request will verify with on
// workers, so that the first request does not hold the loop for it.
QCoro::Task<void> prepareTransport(bool tls, QString caFile);

class CurlMulti : public QObject
{
    Q_OBJECT
public:
    CurlMulti();
    ~CurlMulti() override;

    bool add(CurlTransfer *transfer);
    void remove(CurlTransfer *transfer);
    // Every running transfer fails as cancelled.
    void abortAll();

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    static int socketCallback(CURL *easy, curl_socket_t fd, int what, void *self, void *socketp);
    static int timerCallback(CURLM *multi, long timeoutMs, void *self);
    void watch(curl_socket_t fd, int what);
    void unwatch(curl_socket_t fd);
    void action(curl_socket_t fd, int events);
    void collectDone();
    bool ensureMulti();

    const CurlLibrary *m_curl = nullptr;
    CURLM *m_multi = nullptr;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;
    std::set<CurlTransfer *> m_active;
};

class CurlTransfer : public QObject
{
    Q_OBJECT
public:
    CurlTransfer(std::shared_ptr<CurlMulti> multi, HttpRequest request, const HttpClientSettings &defaults);
    ~CurlTransfer() override;

    void start();
    CURL *easy() const { return m_easy; }
    bool isDone() const { return m_done; }
    // The response, or throws the transport error.
    HttpResponse result();

    // Called by the multi once curl is done with the handle.
    void curlDone(CURLcode code);
    // Ends the transfer now with this error.
    void fail(TransportErrorKind kind, const QString &message);

Q_SIGNALS:
    void finished();

private:
    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    static size_t writeCallback(char *data, size_t size, size_t count, void *self);
    static int progressCallback(void *self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t);
    static int prereqCallback(void *self, char *, char *, int, int);
    bool configure(QString *problem);
    void headerLine(QByteArray line);
    bool body(const char *data, size_t len);
    void resetBody();
    void finish();
    void armReceiveTimer();

    std::shared_ptr<CurlMulti> m_multi;
    HttpRequest m_request;
    int m_connectTimeoutMs;
    int m_receiveTimeoutMs;
    int m_maxRedirects;
    qint64 m_maxBody;
    QString m_caFile;

    const CurlLibrary *m_curl = nullptr;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    curl_slist *m_resolveList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    bool m_active = false;
    bool m_done = false;
    bool m_finishQueued = false;
    bool m_connected = false;
    bool m_tooLarge = false;
    bool m_fileFailed = false;
    bool m_bodyStarted = false;

    int m_hopStatus = 0;
    HttpHeaders m_hopHeaders;
    QByteArray m_body;
    qint64 m_received = 0;
    qint64 m_lastProgress = -1;
    std::unique_ptr<QSaveFile> m_file;

    QTimer m_receiveTimer;
    QTimer m_headersTimer;

    std::optional<TransportError> m_error;
    HttpResponse m_response;
};

} // namespace kiv::net
