/*
 * Drives libcurl transfers from the Qt event loop. CurlMulti owns one multi handle and turns
 * curl's socket and timer requests into QSocketNotifiers and a single-shot QTimer; each wakeup
 * calls multiSocketAction and then hands finished easy handles back to their CurlTransfer. A
 * CurlTransfer copies its request into an easy handle in configure(), which start() runs before it
 * joins the multi. While curl runs, the transfer receives header, body, progress and pre-request
 * callbacks, and it ends through curlDone() or fail(), both of which lead to a queued finished
 * signal. CA bundles are parsed into OpenSSL stores kept in a GUI-thread table keyed by path:
 * prepareTransport fills that table on a worker ahead of start(), and configure() reads a bundle
 * inline when the table has no current store for it.
 */
#include "core/net/curl_multi.h"

#include "core/crypto/openssl_library.h"
#include "core/net/ip_literal.h"
#include "core/worker.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <map>

namespace kiv::net {

namespace {

// Separates a refused connection from other connect failures by the OS error curl recorded, so
// curlDone can report Refused; Windows uses the Winsock code, other systems use errno's.
bool isRefused(long osErrno)
{
#ifdef Q_OS_WIN
    return osErrno == 10061; // WSAECONNREFUSED
#else
    return osErrno == ECONNREFUSED;
#endif
}

// These are the curl codes that curlDone reports as a TLS error; any other code falls through to
// its later checks.
bool isTlsCode(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- CurlMulti -------------------------------------------------------------

CurlMulti::CurlMulti()
{
    // Single-shot, because curl's timer callback sets a fresh deadline each time; on expiry,
    // CURL_SOCKET_TIMEOUT lets curl run its own timeouts and retries.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { action(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    // Each active transfer's fail removes its easy handle from the multi, so no handle is still
    // attached when the multi is cleaned up below.
    abortAll();
    if (m_multi)
        m_curl->multiCleanup(m_multi);
    for (auto &[fd, w] : m_watches) {
        delete w.read;
        delete w.write;
    }
}

// The handle is made with the first transfer, so that a client nobody uses
// loads no libcurl.
bool CurlMulti::ensureMulti()
{
    // When libcurl or the multi cannot be made, this returns false and add fails; the next add
    // tries again.
    if (m_multi)
        return true;
    m_curl = curlLibrary();
    if (!m_curl)
        return false;
    m_multi = m_curl->multiInit();
    if (!m_multi)
        return false;
    // Curl reports socket interest and timer deadlines to these static callbacks, passing this
    // object back as their data.
    m_curl->multiSetopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socketCallback);
    m_curl->multiSetopt(m_multi, CURLMOPT_SOCKETDATA, this);
    m_curl->multiSetopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::timerCallback);
    m_curl->multiSetopt(m_multi, CURLMOPT_TIMERDATA, this);
    return true;
}

// Fails when the transfer has no easy handle or the multi cannot be made; only transfers in
// m_active are recognised when curl later reports them done.
bool CurlMulti::add(CurlTransfer *transfer)
{
    CURL *easy = transfer->easy();
    if (!easy || !ensureMulti() || m_curl->multiAddHandle(m_multi, easy) != CURLM_OK)
        return false;
    m_active.insert(transfer);
    return true;
}

// A transfer already removed, by collectDone or fail, is ignored here, so the destructor and fail
// may both call this.
void CurlMulti::remove(CurlTransfer *transfer)
{
    if (!m_active.erase(transfer))
        return;
    m_curl->multiRemoveHandle(m_multi, transfer->easy());
}

void CurlMulti::abortAll()
{
    // Iterates over a copy, because each fail removes its transfer from m_active.
    const auto active = m_active;
    for (CurlTransfer *t : active)
        t->fail(TransportErrorKind::Cancelled, QStringLiteral("the client was closed"));
}

// CURL_POLL_REMOVE drops the notifiers for the socket; every other value reconfigures them for the
// directions curl wants.
int CurlMulti::socketCallback(CURL *, curl_socket_t fd, int what, void *self, void *)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (what == CURL_POLL_REMOVE)
        multi->unwatch(fd);
    else
        multi->watch(fd, what);
    return 0;
}

int CurlMulti::timerCallback(CURLM *, long timeoutMs, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    // A negative timeout means curl wants no timer. Zero starts the timer so the action runs on
    // the next loop pass. Longer values are capped at a day so they fit QTimer's int: for example,
    // 30 days is 2,592,000,000 ms, which is above the int maximum.
    if (timeoutMs < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void CurlMulti::watch(curl_socket_t fd, int what)
{
    // operator[] makes an empty Watch for a new socket. Notifiers are created once per direction
    // and then only enabled or disabled; for example, CURL_POLL_OUT after CURL_POLL_IN keeps the
    // read notifier but disables it.
    Watch &w = m_watches[fd];
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, fd] { action(fd, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        connect(w.write, &QSocketNotifier::activated, this, [this, fd] { action(fd, CURL_CSELECT_OUT); });
    }
    if (w.read)
        w.read->setEnabled(wantRead);
    if (w.write)
        w.write->setEnabled(wantWrite);
}

void CurlMulti::unwatch(curl_socket_t fd)
{
    // Sockets curl never asked to watch are ignored.
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    // May run inside the notifier's own signal: disable now, delete later.
    for (QSocketNotifier *n : {it->second.read, it->second.write}) {
        if (!n)
            continue;
        n->setEnabled(false);
        // Disconnecting stops a pending activation from reaching action() for a socket curl has
        // let go of, whose number may already belong to a new socket.
        n->disconnect(this);
        n->deleteLater();
    }
    m_watches.erase(it);
}

void CurlMulti::action(curl_socket_t fd, int events)
{
    // Without a multi there is nothing for curl to act on.
    if (!m_multi)
        return;
    // The running count is not needed, because finished transfers are found through collectDone's
    // message queue.
    int running = 0;
    m_curl->multiSocketAction(m_multi, fd, events, &running);
    collectDone();
}

void CurlMulti::collectDone()
{
    int left = 0;
    // Drains every message the action queued; only CURLMSG_DONE means a transfer ended.
    while (CURLMsg *msg = m_curl->multiInfoRead(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL *easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        void *priv = nullptr;
        // CURLINFO_PRIVATE returns the transfer pointer that configure stored on the handle.
        m_curl->easyGetinfo(easy, CURLINFO_PRIVATE, &priv);
        auto *transfer = static_cast<CurlTransfer *>(priv);
        // A handle whose transfer is no longer active is only detached from the multi; no transfer
        // is told.
        if (!transfer || !m_active.count(transfer)) {
            m_curl->multiRemoveHandle(m_multi, easy);
            continue;
        }
        // The transfer is detached first, so curlDone runs with the handle already out of the
        // multi.
        remove(transfer);
        transfer->curlDone(code);
    }
}

// ---- CurlTransfer ----------------------------------------------------------

namespace {

// Move-only owner of one X509_STORE, together with the modification time and size of the file it
// was read from. A move swaps, so the old store passes to the moved-from object and is freed when
// that object dies. A default entry has no store, so isCurrent rejects it.
struct CaEntry
{
    QDateTime modified;
    qint64 size = -1;
    X509_STORE *store = nullptr;
    CaEntry() = default;
    CaEntry(QDateTime m, qint64 s, X509_STORE *st) : modified(std::move(m)), size(s), store(st) {}
    CaEntry(const CaEntry &) = delete;
    CaEntry(CaEntry &&other) noexcept { *this = std::move(other); }
    CaEntry &operator=(CaEntry &&other) noexcept
    {
        std::swap(modified, other.modified);
        std::swap(size, other.size);
        std::swap(store, other.store);
        return *this;
    }
    ~CaEntry()
    {
        if (store)
            crypto::openSsl()->X509_STORE_free(store);
    }
};

// Used on the GUI thread only, as curl is.
std::map<QByteArray, CaEntry> &caStores()
{
    static std::map<QByteArray, CaEntry> stores;
    return stores;
}

// Touches nothing shared: may run on a worker.
CaEntry readCaFile(const QByteArray &path)
{
    // Returns an entry without a store when the path is not a file, OpenSSL is not loaded, or
    // loading fails; callers then leave the bundle to curl.
    const QFileInfo info(QString::fromLocal8Bit(path));
    if (!info.isFile())
        return {};
    // Without OpenSSL of our own, curl reads the bundle itself.
    const crypto::OpenSslLibrary *ossl = crypto::openSsl();
    if (!ossl)
        return {};
    X509_STORE *store = ossl->X509_STORE_new();
    // Clearing the thread's OpenSSL error queue keeps this failed load from showing up in a later,
    // unrelated OpenSSL call.
    if (!store || ossl->X509_STORE_load_file(store, path.constData()) != 1) {
        ossl->X509_STORE_free(store);
        ossl->ERR_clear_error();
        return {};
    }
    return CaEntry(info.lastModified(), info.size(), store);
}

bool isCurrent(const CaEntry &entry, const QFileInfo &info)
{
    // A store is reused only while both the modification time and the size still match the file;
    // for example, an entry read at 200000 bytes is stale once the file reports 201000.
    return entry.store && entry.modified == info.lastModified() && entry.size == info.size();
}

// Reading a CA bundle costs tens of milliseconds with OpenSSL 3: each bundle
// is read once, and again when the file changes.
X509_STORE *sharedCaStore(const QByteArray &path)
{
    const QFileInfo info(QString::fromLocal8Bit(path));
    if (!info.isFile())
        return nullptr;
    // operator[] inserts an empty entry for a new path; isCurrent rejects it, so the first call
    // reads the file. A failed read leaves an entry without a store, so the result is null and the
    // next call tries again.
    CaEntry &entry = caStores()[path];
    if (!isCurrent(entry, info)) {
        // Contexts made from the old store keep their own reference.
        entry = readCaFile(path);
    }
    return entry.store;
}

// The bundle a transfer without a CA file of its own verifies with.
QByteArray caPathFor(const CurlLibrary &curl, const QString &caFile)
{
    // An explicit CA file wins. Otherwise a throwaway easy handle reports curl's built-in bundle
    // path, and the result is empty when curl has none.
    QByteArray ca = caFile.toLocal8Bit();
    if (ca.isEmpty()) {
        if (CURL *probe = curl.easyInit()) {
            const char *builtIn = nullptr;
            if (curl.easyGetinfo(probe, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn)
                ca = builtIn;
            curl.easyCleanup(probe);
        }
    }
    return ca;
}

// Curl calls this with each new SSL_CTX. Installing the shared store there replaces the store curl
// would otherwise build from a bundle file.
CURLcode useSharedStore(CURL *, void *sslContext, void *store)
{
    // Set only with a store the loaded table made.
    crypto::openSsl()->SSL_CTX_set1_cert_store(static_cast<SSL_CTX *>(sslContext), static_cast<X509_STORE *>(store));
    return CURLE_OK;
}

} // namespace

CurlTransfer::CurlTransfer(std::shared_ptr<CurlMulti> multi, HttpRequest request, const HttpClientSettings &defaults)
    : m_multi(std::move(multi)), m_request(std::move(request))
{
    // A negative per-request value means the client default applies; zero is kept as given.
    m_connectTimeoutMs = m_request.connectTimeoutMs >= 0 ? m_request.connectTimeoutMs : defaults.connectTimeoutMs;
    m_receiveTimeoutMs = m_request.receiveTimeoutMs >= 0 ? m_request.receiveTimeoutMs : defaults.receiveTimeoutMs;
    m_maxRedirects = m_request.maxRedirects >= 0 ? m_request.maxRedirects : defaults.maxRedirects;
    m_maxBody = m_request.maxBodyBytes >= 0 ? m_request.maxBodyBytes : defaults.maxBodyBytes;
    m_caFile = !m_request.caFile.isEmpty() ? m_request.caFile : defaults.caFile;

    m_receiveTimer.setSingleShot(true);
    m_headersTimer.setSingleShot(true);
    // Both timers end the transfer through fail. The headers timer covers the wait for the final
    // response headers; the receive timer restarts on every piece of data.
    connect(&m_receiveTimer, &QTimer::timeout, this,
            [this] { fail(TransportErrorKind::ReceiveTimeout, QStringLiteral("no data from the server in time")); });
    connect(&m_headersTimer, &QTimer::timeout, this, [this] {
        fail(TransportErrorKind::ReceiveTimeout, QStringLiteral("no response from the server in time"));
    });
}

CurlTransfer::~CurlTransfer()
{
    // The handle must leave the multi before easyCleanup frees it, and a partly written file is
    // discarded.
    if (m_active)
        m_multi->remove(this);
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
    // m_curl stays null when configure never loaded libcurl; in that case there is no handle or
    // list to free.
    if (m_curl) {
        if (m_easy)
            m_curl->easyCleanup(m_easy);
        m_curl->slistFreeAll(m_headerList);
        m_curl->slistFreeAll(m_resolveList);
    }
}

bool CurlTransfer::configure(QString *problem)
{
    const QUrl &url = m_request.url;
    const QString scheme = url.scheme().toLower();
    // Only http and https URLs with a host are accepted, matching the protocol limits set below.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *problem = QStringLiteral("unsupported URL");
        return false;
    }
    m_curl = curlLibrary(problem);
    if (!m_curl)
        return false;
    m_easy = m_curl->easyInit();
    if (!m_easy) {
        *problem = QStringLiteral("out of resources");
        return false;
    }
    CURL *e = m_easy;
    const QByteArray urlText = url.toEncoded();
    m_curl->easySetopt(e, CURLOPT_URL, urlText.constData());
    // CURLOPT_PRIVATE lets collectDone map the handle back to this transfer. The error buffer
    // holds curl's detailed message, which curlDone reads.
    m_curl->easySetopt(e, CURLOPT_PRIVATE, this);
    m_curl->easySetopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    m_curl->easySetopt(e, CURLOPT_NOSIGNAL, 1L);
    m_curl->easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    m_curl->easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty proxy string turns proxy use off, including proxies named in environment variables.
    m_curl->easySetopt(e, CURLOPT_PROXY, "");
    m_curl->easySetopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    m_curl->easySetopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef Q_OS_WIN
    // On Windows with no CA file, the system certificate store verifies peers; other platforms
    // always verify against a bundle.
    const bool nativeCa = m_caFile.isEmpty();
#else
    const bool nativeCa = false;
#endif
    if (nativeCa) {
        m_curl->easySetopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
    } else {
        const QByteArray ca = caPathFor(*m_curl, m_caFile);
        if (X509_STORE *store = ca.isEmpty() ? nullptr : sharedCaStore(ca)) {
            // curl would read the bundle again for every connection.
            m_curl->easySetopt(e, CURLOPT_CAINFO, nullptr);
            m_curl->easySetopt(e, CURLOPT_CAPATH, nullptr);
            m_curl->easySetopt(e, CURLOPT_SSL_CTX_FUNCTION, &useSharedStore);
            m_curl->easySetopt(e, CURLOPT_SSL_CTX_DATA, store);
        } else if (!m_caFile.isEmpty()) {
            m_curl->easySetopt(e, CURLOPT_CAINFO, ca.constData());
            m_curl->easySetopt(e, CURLOPT_CAPATH, nullptr);
        }
    }
    m_curl->easySetopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // The empty string makes curl offer every encoding it supports and decode the body before
    // writeCallback sees it.
    m_curl->easySetopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Zero redirects turns following off. For example, a limit of 5 follows up to five hops; a
    // sixth ends with curl's too-many-redirects code, which curlDone reports as Other.
    m_curl->easySetopt(e, CURLOPT_FOLLOWLOCATION, m_maxRedirects > 0 ? 1L : 0L);
    m_curl->easySetopt(e, CURLOPT_MAXREDIRS, long(m_maxRedirects));
    // Clamped to at least 1 ms, because 0 would select curl's default connect timeout.
    m_curl->easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, m_connectTimeoutMs)));
    if (m_request.totalTimeoutMs > 0)
        m_curl->easySetopt(e, CURLOPT_TIMEOUT_MS, long(m_request.totalTimeoutMs));
    // A limit of zero or less means no limit. Curl rejects an oversized declared length early, and
    // body() enforces the limit when the length is not known.
    if (m_maxBody > 0)
        m_curl->easySetopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBody));

    m_curl->easySetopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::headerCallback);
    m_curl->easySetopt(e, CURLOPT_HEADERDATA, this);
    m_curl->easySetopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::writeCallback);
    m_curl->easySetopt(e, CURLOPT_WRITEDATA, this);
    // The progress callback runs only with NOPROGRESS off; it also polls the cancel token.
    m_curl->easySetopt(e, CURLOPT_NOPROGRESS, 0L);
    m_curl->easySetopt(e, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::progressCallback);
    m_curl->easySetopt(e, CURLOPT_XFERINFODATA, this);
    // The pre-request callback runs once the connection is up, just before the request goes out,
    // which marks the transfer as connected.
    m_curl->easySetopt(e, CURLOPT_PREREQFUNCTION, &CurlTransfer::prereqCallback);
    m_curl->easySetopt(e, CURLOPT_PREREQDATA, this);

    const QByteArray method = m_request.method.toUpper();
    // HEAD asks for no body, POST sends the body, and GET keeps curl's defaults; any other method
    // goes through CUSTOMREQUEST with a body only if one is given. The size is set before
    // COPYPOSTFIELDS so that zero bytes in the body are kept.
    if (method == "HEAD") {
        m_curl->easySetopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        m_curl->easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
        m_curl->easySetopt(e, CURLOPT_COPYPOSTFIELDS, m_request.body.constData());
    } else if (method != "GET") {
        m_curl->easySetopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        if (!m_request.body.isEmpty()) {
            m_curl->easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
            m_curl->easySetopt(e, CURLOPT_COPYPOSTFIELDS, m_request.body.constData());
        }
    }

    for (const HttpHeader &h : m_request.headers) {
        // A header value must not smuggle further header lines.
        if (h.name.isEmpty() || h.name.contains(':') || h.name.contains('\r') || h.name.contains('\n') ||
            h.value.contains('\r') || h.value.contains('\n') || h.value.contains('\0')) {
            *problem = QStringLiteral("invalid request header");
            return false;
        }
        // Curl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
        // header.
        const QByteArray line = h.value.isEmpty() ? h.name + ';' : h.name + ": " + h.value;
        m_headerList = m_curl->slistAppend(m_headerList, line.constData());
    }
    // An empty Expect header stops curl from sending Expect: 100-continue and waiting for the
    // interim reply before it sends the body.
    if (!m_request.body.isEmpty())
        m_headerList = m_curl->slistAppend(m_headerList, "Expect:");
    if (m_headerList)
        m_curl->easySetopt(e, CURLOPT_HTTPHEADER, m_headerList);

    if (!m_request.pinnedIp.isEmpty()) {
        const std::optional<IpLiteral> ip = IpLiteral::parse(m_request.pinnedIp);
        if (!ip) {
            *problem = QStringLiteral("invalid pinned address");
            return false;
        }
        const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
        const QString ipText = ip->isIPv6() ? QLatin1Char('[') + ip->toString() + QLatin1Char(']') : ip->toString();
        const QByteArray entry =
            url.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(port) + ':' + ipText.toLatin1();
        m_resolveList = m_curl->slistAppend(m_resolveList, entry.constData());
        m_curl->easySetopt(e, CURLOPT_RESOLVE, m_resolveList);
        // Pinned requests run on a multi handle of their own; keep no connection either.
        m_curl->easySetopt(e, CURLOPT_FRESH_CONNECT, 1L);
        m_curl->easySetopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    return true;
}

void CurlTransfer::start()
{
    // A token that is already cancelled ends the transfer before curl is touched. A later cancel
    // reaches fail through a queued call, on a later loop pass.
    if (m_request.cancel) {
        if (m_request.cancel->isCancelled()) {
            m_error.emplace(TransportErrorKind::Cancelled, QStringLiteral("cancelled"));
            finish();
            return;
        }
        connect(
            m_request.cancel.get(), &HttpCancel::cancelled, this,
            [this] { fail(TransportErrorKind::Cancelled, QStringLiteral("cancelled")); }, Qt::QueuedConnection);
    }
    QString problem;
    // These early errors call finish directly, because fail ignores a transfer that is not yet
    // active.
    if (!configure(&problem)) {
        m_error.emplace(TransportErrorKind::Other, problem);
        finish();
        return;
    }
    if (!m_multi->add(this)) {
        m_error.emplace(TransportErrorKind::Other, QStringLiteral("could not start the request"));
        finish();
        return;
    }
    // m_active is set only once the handle is in the multi, so fail and the destructor act only on
    // attached handles.
    m_active = true;
    if (m_request.headersTimeoutMs > 0)
        m_headersTimer.start(m_request.headersTimeoutMs);
}

void CurlTransfer::fail(TransportErrorKind kind, const QString &message)
{
    // Does nothing once the transfer has ended or before it starts; for example, a cancel signal
    // that arrives after curlDone changes nothing.
    if (!m_active)
        return;
    m_multi->remove(this);
    m_active = false;
    m_receiveTimer.stop();
    m_headersTimer.stop();
    m_error.emplace(kind, message);
    finish();
}

void CurlTransfer::curlDone(CURLcode code)
{
    // collectDone has already removed the handle from the multi, so this only clears the flag.
    m_active = false;
    m_receiveTimer.stop();
    m_headersTimer.stop();
    // A file error counts as a write failure even when curl itself reported success.
    if (code == CURLE_OK && m_fileFailed)
        code = CURLE_WRITE_ERROR;
    if (code == CURLE_OK) {
        long status = 0;
        m_curl->easyGetinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        long redirects = 0;
        m_curl->easyGetinfo(m_easy, CURLINFO_REDIRECT_COUNT, &redirects);
        char *effective = nullptr;
        m_curl->easyGetinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
        // commit moves the finished temporary file into place; if that fails, the whole response
        // is replaced by an error.
        if (m_file && !m_file->commit()) {
            m_file.reset();
            m_error.emplace(TransportErrorKind::Other, QStringLiteral("could not write the downloaded file"));
            finish();
            return;
        }
        m_file.reset();
        m_response.status = int(status);
        // Only the last hop's headers and body are kept, because headerLine resets both at each
        // new status line.
        m_response.headers = std::move(m_hopHeaders);
        m_response.body = std::move(m_body);
        m_response.url = effective ? QUrl::fromEncoded(QByteArray(effective)) : m_request.url;
        m_response.redirects = int(redirects);
        finish();
        return;
    }

    long osErrno = 0;
    m_curl->easyGetinfo(m_easy, CURLINFO_OS_ERRNO, &osErrno);
    // Curl's detailed error buffer is preferred; the generic text for the code fills in when the
    // buffer is empty.
    QString message = QString::fromUtf8(m_errorBuffer);
    if (message.isEmpty())
        message = QString::fromUtf8(m_curl->easyStrerror(code));
    TransportErrorKind kind = TransportErrorKind::Other;
    // The order of checks decides the kind. A body over the limit makes writeCallback abort, but
    // m_tooLarge turns that into BodyTooLarge. A callback abort counts as Cancelled only when the
    // token really is cancelled. A timeout before prereqCallback is ConnectTimeout; after it,
    // ReceiveTimeout.
    if (m_tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        kind = TransportErrorKind::BodyTooLarge;
    else if (code == CURLE_ABORTED_BY_CALLBACK && m_request.cancel && m_request.cancel->isCancelled())
        kind = TransportErrorKind::Cancelled;
    else if (code == CURLE_COULDNT_RESOLVE_HOST)
        kind = TransportErrorKind::NameResolution;
    else if (code == CURLE_OPERATION_TIMEDOUT)
        kind = m_connected ? TransportErrorKind::ReceiveTimeout : TransportErrorKind::ConnectTimeout;
    else if (code == CURLE_COULDNT_CONNECT && isRefused(osErrno))
        kind = TransportErrorKind::Refused;
    else if (isTlsCode(code))
        kind = TransportErrorKind::Tls;
    else if (m_fileFailed)
        message = QStringLiteral("could not write the downloaded file");
    // Any partial download is discarded.
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
    m_error.emplace(kind, message, int(code), int(osErrno));
    finish();
}

void CurlTransfer::finish()
{
    // At most one finished signal is queued per transfer, however many paths end it.
    if (m_finishQueued)
        return;
    m_finishQueued = true;
    // Never resume the awaiting coroutine from inside curl's own call chain.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_done = true;
            Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

// Meant for use once isDone is true. The response is moved out, so a second call returns an empty
// response, while an error throws again.
HttpResponse CurlTransfer::result()
{
    if (m_error)
        throw *m_error;
    return std::move(m_response);
}

void CurlTransfer::armReceiveTimer()
{
    // Runs only while active, so a late callback cannot restart the timer after fail. Each call
    // restarts the countdown: with 30000 ms, the transfer fails if 30 s pass between any two
    // pieces of data.
    if (m_receiveTimeoutMs > 0 && m_active)
        m_receiveTimer.start(m_receiveTimeoutMs);
}

int CurlTransfer::prereqCallback(void *self, char *, char *, int, int)
{
    auto *t = static_cast<CurlTransfer *>(self);
    // Marks the connection as made, which lets curlDone tell connect timeouts from receive
    // timeouts.
    t->m_connected = true;
    t->armReceiveTimer();
    return CURL_PREREQFUNC_OK;
}

size_t CurlTransfer::headerCallback(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<CurlTransfer *>(self);
    // Returning the full length tells curl the header line was consumed.
    const size_t len = size * count;
    t->armReceiveTimer();
    t->headerLine(QByteArray(data, qsizetype(len)));
    return len;
}

void CurlTransfer::headerLine(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // For example, "HTTP/1.1 301 Moved Permanently" splits at spaces and gives a status of 301 for
    // this hop.
    if (line.startsWith("HTTP/")) {
        // A new response: redirects and interim responses before it do not count.
        m_hopHeaders.clear();
        resetBody();
        const QList<QByteArray> parts = line.split(' ');
        m_hopStatus = parts.size() > 1 ? parts.at(1).toInt() : 0;
        return;
    }
    // A blank line ends a header block. Only a final response (200 or above) stops the headers
    // timer, so a 100 Continue does not.
    if (line.isEmpty()) {
        if (m_hopStatus >= 200)
            m_headersTimer.stop();
        return;
    }
    // Folded continuation lines are joined to the previous header's value with a single space.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_hopHeaders.empty()) {
        m_hopHeaders.back().value += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    // Lines without a colon, or that start with one, are dropped.
    if (colon <= 0)
        return;
    m_hopHeaders.push_back({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

// Discards the bytes and any open file from an earlier hop, so a redirect's body never mixes into
// the final one.
void CurlTransfer::resetBody()
{
    m_body.clear();
    m_received = 0;
    m_bodyStarted = false;
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
}

size_t CurlTransfer::writeCallback(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<CurlTransfer *>(self);
    const size_t len = size * count;
    t->armReceiveTimer();
    // Returning 0 makes curl abort the transfer; the flags set in body() tell curlDone why.
    return t->body(data, len) ? len : 0;
}

bool CurlTransfer::body(const char *data, size_t len)
{
    // The first chunk of a hop decides where the body goes: to the file only for a 2xx response
    // with saveToFile set, and to memory otherwise, so an error page never reaches the file.
    if (!m_bodyStarted) {
        m_bodyStarted = true;
        if (!m_request.saveToFile.isEmpty() && m_hopStatus >= 200 && m_hopStatus < 300) {
            m_file = std::make_unique<QSaveFile>(m_request.saveToFile);
            if (!m_file->open(QIODevice::WriteOnly)) {
                m_file.reset();
                m_fileFailed = true;
                return false;
            }
        }
    }
    // For example, with a 1000-byte limit and 900 bytes received, a 200-byte chunk gives 1100 and
    // fails before it is stored.
    if (m_maxBody > 0 && m_received + qint64(len) > m_maxBody) {
        m_tooLarge = true;
        return false;
    }
    m_received += qint64(len);
    if (m_file) {
        if (m_file->write(data, qint64(len)) != qint64(len)) {
            m_fileFailed = true;
            return false;
        }
    } else {
        m_body.append(data, qsizetype(len));
    }
    return true;
}

int CurlTransfer::progressCallback(void *self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t)
{
    auto *t = static_cast<CurlTransfer *>(self);
    // A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, which curlDone reports as Cancelled.
    if (t->m_request.cancel && t->m_request.cancel->isCancelled())
        return 1;
    // Progress is reported only after the body has started and only when the byte count has
    // changed; the total is -1 when the size is unknown.
    if (t->m_request.onProgress && qint64(dlNow) != t->m_lastProgress && t->m_bodyStarted) {
        t->m_lastProgress = qint64(dlNow);
        t->m_request.onProgress(qint64(dlNow), dlTotal > 0 ? qint64(dlTotal) : -1);
    }
    return 0;
}

QCoro::Task<void> prepareTransport(bool tls, QString caFile)
{
    // libcurl and the libraries it brings load in tens of milliseconds.
    static const CurlLibrary *loaded = nullptr;
    // The static pointer remembers a successful load, so later calls skip the worker; after a
    // failed load, each call tries again.
    if (!loaded) {
        // Loading on a worker means the later GUI-thread call finds libcurl already loaded.
        auto loading = onWorker([] { return curlLibrary(); });
        loaded = co_await loading;
        if (!loaded)
            co_return; // the transfer reports why
    }
#ifdef Q_OS_WIN
    if (caFile.isEmpty())
        co_return; // the system's own certificates
#endif
    if (!tls)
        co_return;
    static QByteArray builtIn;
    // Curl's built-in bundle path is asked for once per process; an empty answer is asked for
    // again next time.
    if (caFile.isEmpty() && builtIn.isEmpty()) {
        const CurlLibrary *curl = loaded;
        auto asking = onWorker([curl] { return caPathFor(*curl, QString()); });
        builtIn = co_await asking;
    }
    const QByteArray path = caFile.isEmpty() ? builtIn : caFile.toLocal8Bit();
    if (path.isEmpty())
        co_return;
    // Nothing is read when the table already holds a current store for this file.
    if (auto it = caStores().find(path);
        it != caStores().end() && isCurrent(it->second, QFileInfo(QString::fromLocal8Bit(path))))
        co_return;
    // The bundle is parsed entirely on the worker; only the table update happens back on this
    // thread.
    auto reading = onWorker([path] { return std::make_shared<CaEntry>(readCaFile(path)); });
    std::shared_ptr<CaEntry> read = co_await reading;
    if (!read->store)
        co_return; // the transfer reads it again and reports what is wrong
    // Another request may have read it meanwhile; the newer file wins.
    CaEntry &entry = caStores()[path];
    // For example, if configure read the same file inline during the wait, that entry is current
    // and not older, so it is kept; the worker's entry replaces a stale or older one.
    if (!isCurrent(entry, QFileInfo(QString::fromLocal8Bit(path))) || entry.modified < read->modified)
        entry = std::move(*read);
}

} // namespace kiv::net
