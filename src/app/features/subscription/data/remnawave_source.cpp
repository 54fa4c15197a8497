/*
 * Downloads a subscription over several routes and fills the subscription from the answer. Each
 * fetch gets a copy of the context with its own cancel token and a fetch-wide deadline. fetchIn
 * races a direct request, which may retry once, against a delayed DNS-over-HTTPS route through a
 * shared Hedge. It then falls back to DoH addresses and to the provider's fallback URL or pinned
 * address. When the plain answer holds stub servers, _preferJson swaps in the panel's /json
 * variant, which may already have been requested early in parallel. getText and resolveDoh reuse
 * the same direct-then-DoH pattern.
 */
#include "features/subscription/data/remnawave_source.h"

#include "core/async.h"
#include "core/encoding/encoding.h"
#include "core/i18n/l.h"
#include "core/json.h"
#include "core/net/ip_literal.h"
#include "core/worker.h"
#include "features/subscription/data/subscription_body.h"
#include "features/subscription/data/subscription_exception.h"
#include "features/subscription/data/subscription_response.h"

#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>

namespace kiv {

using net::HttpHeaders;
using net::HttpRequest;
using net::HttpResponse;
using net::TransportError;
using net::TransportErrorKind;

namespace {

// Timings are in milliseconds. retryDelayMs separates the two tries of _get. hedgeDelayMs is how
// long the direct request runs alone before the DoH route joins. The pinned connect limits apply
// when dialling a resolved address in downloads and in getText. The doh limits bound each resolver
// query.
constexpr int retryDelayMs = 1000;
constexpr int hedgeDelayMs = 2500;
constexpr int pinnedConnectMs = 6000;
constexpr int textPinnedConnectMs = 8000;
constexpr int receiveMs = 20000;
constexpr int dohConnectMs = 5000;
constexpr int dohHeadersMs = 6000;
constexpr qint64 dohMaxBody = 64 * 1024;
// Each DoH route dials at most the first two resolved addresses.
constexpr int dohAddressesTried = 2;

// These errno values mean the peer dropped a connection that was already open.
bool droppedErrno(int osErrno)
{
    return osErrno == ECONNRESET || osErrno == ECONNABORTED || osErrno == EPIPE;
}

// Receive time-outs and dropped, reset or refused connections are worth a
// second try. A connect time-out, a failed lookup, a rejected certificate, a
// malformed address or redirect, a body over the cap and a cancellation will
// not be better in 1 s.
bool isRetryable(const TransportError &e)
{
    switch (e.kind()) {
    case TransportErrorKind::ReceiveTimeout:
    case TransportErrorKind::Refused:
        return true;
    case TransportErrorKind::Tls:
        // A handshake the server broke off, not one it refused.
        return e.curlCode() == CURLE_SSL_CONNECT_ERROR &&
               (droppedErrno(e.osErrno()) || e.message().contains(QLatin1String("SSL_ERROR_SYSCALL")));
    // Other errors are retried only for curl codes that mean a failed connect or a connection that
    // broke during the transfer.
    case TransportErrorKind::Other:
        switch (e.curlCode()) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

// True for a strictly valid URL that has a host and no query. Only such URLs are given a "/json"
// variant.
bool urlWithoutQuery(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && !url.hasQuery();
}

// Builds a request dialled to ip, with the URL itself kept unchanged and the shared receive limit
// applied.
HttpRequest pinnedRequest(const QUrl &url, const QString &ip, int connectMs, HttpHeaders headers)
{
    HttpRequest r;
    r.url = url;
    r.pinnedIp = ip;
    r.connectTimeoutMs = connectMs;
    r.receiveTimeoutMs = receiveMs;
    r.headers = std::move(headers);
    return r;
}

} // namespace

namespace remnawave {

bool _isDnsError(const TransportError &error)
{
    return error.kind() == TransportErrorKind::NameResolution;
}

// The checks run in a fixed order: failed lookup, then any timeout, then TLS, then a generic
// message. The first match picks the text.
QString _explain(const TransportError &error)
{
    if (_isDnsError(error))
        return L::tr("Не удалось найти сервер подписки. Проверьте интернет. Если включён другой VPN или «Частный DNS», "
                     "отключите их и повторите");
    if (error.isTimeout())
        return L::tr("Сервер подписки не отвечает. Попробуйте другую сеть: Wi-Fi или мобильный интернет");
    if (error.kind() == TransportErrorKind::Tls)
        return L::tr("Не удалось установить защищённое соединение с сервером подписки. Попробуйте другую сеть");
    return L::tr("Нет связи с сервером подписки. Проверьте интернет и повторите");
}

// Accepts host[:port] made of letters, digits, dots and dashes, starting and ending with a letter
// or digit, or a bracketed IPv6 form. For example, "cdn.host:443" passes, "cdn.host:99999" fails
// the port range and "a b" fails on the space. The 260-character cap bounds the match.
bool isSafeHostHeader(const QString &value)
{
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.\\-]*[A-Za-z0-9])?(?::(\\d{1,5}))?$"));
    static const QRegularExpression ipv6(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\](?::(\\d{1,5}))?$"));
    if (value.size() > 260)
        return false;
    QRegularExpressionMatch m = name.match(value);
    if (!m.hasMatch())
        m = ipv6.match(value);
    if (!m.hasMatch())
        return false;
    return m.captured(1).isEmpty() || m.captured(1).toInt() <= 65535;
}

} // namespace remnawave

// Holds the result of the early /json request. runEarly completes it once, with the response or
// with none.
struct RemnawaveSource::Early
{
    SharedCompletion<std::optional<HttpResponse>> result;
};

// Shared by the two download routes of _hedged. slot takes the first response that arrives.
// pending counts routes still running: 1 for the direct route, raised when the DoH route starts.
// settled completes once, on the first fill or when every running route has failed. firstError
// keeps the earliest failure for the caller.
struct RemnawaveSource::Hedge
{
    std::optional<HttpResponse> slot;
    int pending = 1;
    std::exception_ptr firstError;
    SharedCompletion<Done> settled;

    void fill(HttpResponse response)
    {
        // Later responses are dropped, so the first route to answer decides the result.
        if (slot || settled.finished())
            return;
        slot = std::move(response);
        settled.complete(Done{});
    }
    void failure(std::exception_ptr error)
    {
        if (!firstError)
            firstError = std::move(error);
        --pending;
        // The hedge settles only when no route is left. If the direct route fails before the DoH
        // route starts, pending reaches 0 and the hedge settles without it.
        if (pending == 0 && !slot && !settled.finished())
            settled.complete(Done{});
    }
};

RemnawaveSource::RemnawaveSource() : RemnawaveSource(Options{}) {}

// A missing client or clock falls back to the shared client or the system clock.
RemnawaveSource::RemnawaveSource(Options options)
{
    auto ctx = std::make_shared<Context>();
    ctx->client = options.client ? options.client : net::HttpClient::shared();
    ctx->clock = options.clock ? options.clock : systemClock();
    ctx->dohResolvers = std::move(options.dohResolvers);
    ctx->fetchDeadlineMs = options.fetchDeadlineMs;
    m_ctx = std::move(ctx);
}

QList<QUrl> RemnawaveSource::defaultDohResolvers()
{
    return {QUrl(QStringLiteral("https://1.1.1.1/dns-query")), QUrl(QStringLiteral("https://8.8.8.8/resolve")),
            QUrl(QStringLiteral("https://8.8.4.4/resolve"))};
}

QString RemnawaveSource::normalizeUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return trimmed;
    return QStringLiteral("https://") + trimmed;
}

HttpHeaders RemnawaveSource::requestHeaders(const DeviceHeaders &device)
{
    HttpHeaders headers;
    headers.push_back({"User-Agent", device.userAgent.toUtf8()});
    headers.push_back({"Accept", "*/*"});
    // Device headers are added only when present, after User-Agent and Accept.
    auto add = [&](const char *name, const std::optional<QString> &value) {
        if (value)
            headers.push_back({name, value->toUtf8()});
    };
    add("x-hwid", device.hwid);
    add("x-device-os", device.os);
    add("x-ver-os", device.osVersion);
    add("x-device-model", device.model);
    return headers;
}

QCoro::Task<Subscription> RemnawaveSource::fetch(Subscription subscription, DeviceHeaders headers)
{
    return fetchWithin(m_ctx, std::move(subscription), std::move(headers));
}

QCoro::Task<Subscription> RemnawaveSource::fetchWithin(Ctx shared, Subscription subscription, DeviceHeaders device)
{
    // A server that trickles bytes stays under every silence limit; the
    // deadline ends the fetch (and its requests) without a retry.
    auto ctx = std::make_shared<Context>(*shared);
    // The copied context gets its own cancel token, so this fetch's deadline cancels only this
    // fetch's requests.
    ctx->cancel = std::make_shared<net::HttpCancel>();
    SharedCompletion<Subscription> result;
    // The timer fails the result first and then cancels. runFetch checks finished(), so errors
    // from the cancelled requests cannot replace the deadline error.
    const auto timer = ctx->clock->startTimer(ctx->fetchDeadlineMs, [result, cancel = ctx->cancel]() mutable {
        if (result.finished())
            return;
        result.fail(std::make_exception_ptr(SubscriptionException(remnawave::_explain(
            TransportError(TransportErrorKind::ReceiveTimeout, QStringLiteral("fetch deadline passed"))))));
        cancel->cancel();
    });
    // The fetch runs detached so that the deadline can end the wait even while a request is still
    // pending.
    fireAndForget(runFetch(ctx, result, std::move(subscription), std::move(device)), "subscription fetch");
    co_return co_await result.wait();
}

QCoro::Task<> RemnawaveSource::runFetch(Ctx ctx, SharedCompletion<Subscription> result, Subscription subscription,
                                        DeviceHeaders device)
{
    try {
        Subscription done = co_await fetchIn(ctx, std::move(subscription), std::move(device));
        // Either the deadline or the fetch finishes result first; whichever comes second is
        // ignored.
        if (!result.finished())
            result.complete(std::move(done));
    } catch (...) {
        if (!result.finished())
            result.fail(std::current_exception());
    }
}

QCoro::Task<QString> RemnawaveSource::getText(QUrl url)
{
    return getTextIn(m_ctx, std::move(url));
}

QCoro::Task<QStringList> RemnawaveSource::resolveDoh(QString host)
{
    return resolveDohIn(m_ctx, std::move(host));
}

QCoro::Task<Subscription> RemnawaveSource::fetchIn(Ctx ctx, Subscription subscription, DeviceHeaders device)
{
    const HttpHeaders headers = requestHeaders(device);
    const QUrl url(subscription.url);

    std::shared_ptr<Early> early;
    // The early /json request starts only when the stored servers already had configs and the URL
    // has no query. It then overlaps the main download.
    const bool lastUsedJson = std::any_of(subscription.servers.cbegin(), subscription.servers.cend(),
                                          [](const Server &s) { return s.hasConfig(); });
    if (urlWithoutQuery(subscription.url) && lastUsedJson) {
        early = std::make_shared<Early>();
        fireAndForget(runEarly(ctx, early, subscription.url, headers), "early JSON request");
    }

    std::optional<HttpResponse> response;
    std::optional<TransportError> transportError;
    try {
        // Only transport errors are kept, for the user's message; any other exception propagates.
        response = co_await _hedged(ctx, url, headers);
    } catch (const TransportError &e) {
        transportError = e;
    }
    if (response) {
        HttpResponse preferred = co_await _preferJson(ctx, subscription, std::move(*response), headers, early);
        co_return co_await SubscriptionResponse::_apply(std::move(subscription), std::move(preferred), ctx->client,
                                                        ctx->clock);
    }

    // Once the race has failed, DoH addresses are tried and then the provider's fallback. The
    // message shown comes from the race's error. The early request is not reused on this path.
    response = co_await _retryViaDoh(ctx, url, headers);
    if (!response)
        response = co_await _fallback(ctx, subscription, headers);
    if (!response)
        throw SubscriptionException(remnawave::_explain(*transportError));
    HttpResponse preferred = co_await _preferJson(ctx, subscription, std::move(*response), headers, nullptr);
    co_return co_await SubscriptionResponse::_apply(std::move(subscription), std::move(preferred), ctx->client,
                                                    ctx->clock);
}

QCoro::Task<HttpResponse> RemnawaveSource::_get(Ctx ctx, QUrl url, HttpHeaders headers)
{
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.cancel = ctx->cancel;
    // _get makes at most two tries. A 5xx answer or a retryable transport error on the first try
    // waits retryDelayMs and tries again. The second try's answer is returned whatever its status,
    // and its transport error is rethrown. Answers below 500 return at once.
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        bool retry = false;
        try {
            HttpResponse response = co_await ctx->client->send(request);
            if (response.status < 500 || attempt > 0)
                co_return response;
            retry = true;
        } catch (const TransportError &e) {
            failure = std::current_exception();
            retry = attempt == 0 && isRetryable(e);
        }
        if (!retry)
            std::rethrow_exception(failure);
        co_await ctx->clock->sleep(retryDelayMs);
    }
}

QCoro::Task<> RemnawaveSource::hedgeFirst(Ctx ctx, std::shared_ptr<Hedge> hedge, QUrl url, HttpHeaders headers)
{
    try {
        HttpResponse response = co_await _get(ctx, url, headers);
        hedge->fill(std::move(response));
    } catch (...) {
        hedge->failure(std::current_exception());
    }
}

QCoro::Task<> RemnawaveSource::hedgeSecond(Ctx ctx, std::shared_ptr<Hedge> hedge, QUrl url, HttpHeaders headers)
{
    co_await ctx->clock->sleep(hedgeDelayMs);
    // During the delay the direct route has already answered or failed outright, so no DoH attempt
    // is made.
    if (hedge->slot || hedge->settled.finished())
        co_return;
    // pending is raised before awaiting, so a direct failure in the meantime does not settle the
    // hedge without this route.
    ++hedge->pending;
    std::optional<HttpResponse> response;
    try {
        response = co_await _retryViaDoh(ctx, url, headers);
    } catch (...) {
        hedge->failure(std::current_exception());
        co_return;
    }
    // Only a 200 answer wins the race. Any other answer, or none, is reported as a failure, which
    // settles the hedge only if the direct route has also failed.
    if (response && response->status == 200) {
        hedge->fill(std::move(*response));
        // fill drops the response if the hedge has already settled. The failure reported below is
        // then ignored, because settled is already finished.
        if (hedge->slot)
            co_return;
    }
    hedge->failure(std::make_exception_ptr(
        TransportError(TransportErrorKind::NameResolution, QStringLiteral("no address answered"))));
}

QCoro::Task<HttpResponse> RemnawaveSource::_hedged(Ctx ctx, QUrl url, HttpHeaders headers)
{
    auto hedge = std::make_shared<Hedge>();
    fireAndForget(hedgeFirst(ctx, hedge, url, headers), "subscription download");
    // An IP-literal host has nothing to resolve, so only the direct route runs.
    if (!net::isIpLiteral(url.host()))
        fireAndForget(hedgeSecond(ctx, hedge, url, headers), "subscription download over DNS-over-HTTPS");
    co_await hedge->settled.wait();
    if (hedge->slot)
        co_return std::move(*hedge->slot);
    // settled completes without a slot only after a failure, so firstError is set here.
    std::rethrow_exception(hedge->firstError);
}

QCoro::Task<std::optional<HttpResponse>> RemnawaveSource::_retryViaDoh(Ctx ctx, QUrl url, HttpHeaders headers)
{
    const QString host = url.host();
    // There is nothing to resolve for an empty or IP-literal host, so the caller moves on to its
    // next route.
    if (host.isEmpty() || net::isIpLiteral(host))
        co_return std::nullopt;
    const QStringList addresses = co_await resolveDohIn(ctx, host);
    // The first address that gives any answer, even an error status, ends the loop. Only a
    // transport error moves on to the next address.
    for (qsizetype i = 0; i < addresses.size() && i < dohAddressesTried; ++i) {
        try {
            HttpRequest request = pinnedRequest(url, addresses[i], pinnedConnectMs, headers);
            request.cancel = ctx->cancel;
            HttpResponse response = co_await ctx->client->send(std::move(request));
            co_return response;
        } catch (const TransportError &) {
            // the next address
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<HttpResponse>> RemnawaveSource::_fallback(Ctx ctx, Subscription subscription,
                                                                    HttpHeaders headers)
{
    const ProviderParams &params = subscription.params;
    // From the provider parameters, an https fallback-url is tried first. After that, the
    // subscription URL is dialled at resolve-address.
    if (auto fallbackUrl = params.text(QStringLiteral("fallback-url"));
        fallbackUrl && fallbackUrl->startsWith(QLatin1String("https://"))) {
        HttpRequest request;
        request.url = QUrl(*fallbackUrl);
        request.headers = headers;
        request.cancel = ctx->cancel;
        try {
            HttpResponse response = co_await ctx->client->send(request);
            co_return response;
        } catch (const TransportError &) {
            // the provider's address next
        }
    }
    const auto address = params.text(QStringLiteral("resolve-address"));
    const std::optional<net::IpLiteral> ip = address ? net::IpLiteral::parse(*address) : std::nullopt;
    if (!ip)
        co_return std::nullopt;
    HttpHeaders withHost = headers;
    // A Host header is added only when the provider's value passes isSafeHostHeader. Otherwise no
    // Host header is added here.
    if (auto hostHeader = params.text(QStringLiteral("host-header"));
        hostHeader && remnawave::isSafeHostHeader(*hostHeader))
        withHost.push_back({"Host", hostHeader->toLatin1()});
    // This route uses the client's own connect limit instead of pinnedConnectMs.
    HttpRequest pinned =
        pinnedRequest(QUrl(subscription.url), ip->toString(), ctx->client->settings().connectTimeoutMs, withHost);
    pinned.cancel = ctx->cancel;
    try {
        HttpResponse response = co_await ctx->client->send(std::move(pinned));
        co_return response;
    } catch (const TransportError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<HttpResponse>> RemnawaveSource::_getJson(Ctx ctx, QString url, HttpHeaders headers)
{
    // Trailing slashes are removed first, so ".../sub/abc//" becomes ".../sub/abc/json".
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    HttpRequest request;
    request.url = QUrl(url + QStringLiteral("/json"));
    request.headers = std::move(headers);
    request.cancel = ctx->cancel;
    try {
        HttpResponse response = co_await ctx->client->send(request);
        co_return response;
    } catch (const TransportError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<> RemnawaveSource::runEarly(Ctx ctx, std::shared_ptr<Early> early, QString url, HttpHeaders headers)
{
    std::optional<HttpResponse> response = co_await _getJson(ctx, url, headers);
    early->result.complete(std::move(response));
}

QCoro::Task<HttpResponse> RemnawaveSource::_preferJson(Ctx ctx, Subscription subscription, HttpResponse response,
                                                       HttpHeaders headers, std::shared_ptr<Early> early)
{
    // Only a 200 answer to a URL without a query is considered; anything else passes through
    // unchanged.
    if (response.status != 200 || !urlWithoutQuery(subscription.url))
        co_return response;
    // The body is parsed on a worker. The JSON variant is wanted only if some server in the plain
    // list is a stub.
    auto checking = onWorker([body = response.text()] {
        const QList<Server> plain = parseSubscriptionBody(body);
        return std::any_of(plain.cbegin(), plain.cend(), [](const Server &s) { return s.isStub(); });
    });
    if (!co_await std::move(checking))
        co_return response;

    std::optional<HttpResponse> json;
    // The result of the early request is awaited instead of sending the request again.
    if (early)
        json = co_await early->result.wait();
    else
        json = co_await _getJson(ctx, subscription.url, headers);
    if (!json || json->status != 200)
        co_return response;
    // The JSON answer replaces the plain one only if it parses to a non-empty list in which every
    // server has a config. A parse exception counts as unusable.
    auto reading = onWorker([body = json->text()] {
        try {
            const QList<Server> full = parseSubscriptionBody(body);
            return !full.isEmpty() &&
                   std::all_of(full.cbegin(), full.cend(), [](const Server &s) { return s.hasConfig(); });
        } catch (const std::exception &) {
            return false;
        }
    });
    if (!co_await std::move(reading))
        co_return response;
    // Status and body come from the JSON answer, while headers and URL come from the plain answer.
    HttpResponse merged;
    merged.status = 200;
    merged.headers = response.headers;
    merged.body = json->body;
    merged.url = response.url;
    co_return merged;
}

QCoro::Task<QStringList> RemnawaveSource::resolveDohIn(Ctx ctx, QString host)
{
    // Resolvers are queried in order for A records. A transport error, a non-UTF-8 body,
    // unexpected JSON or no usable address moves on to the next resolver. If no resolver gives an
    // address, the result is an empty list.
    const QByteArray name = QUrl::toPercentEncoding(host);
    for (const QUrl &resolver : ctx->dohResolvers) {
        HttpRequest request;
        request.url = QUrl::fromEncoded(resolver.toEncoded() + "?name=" + name + "&type=A");
        request.headers = {{"accept", "application/dns-json"}};
        request.connectTimeoutMs = dohConnectMs;
        request.headersTimeoutMs = dohHeadersMs;
        request.maxBodyBytes = dohMaxBody;
        request.cancel = ctx->cancel;
        std::optional<HttpResponse> response;
        try {
            response = co_await ctx->client->send(request);
        } catch (const TransportError &) {
            continue;
        }
        const auto text = encoding::decodeUtf8Strict(response->body);
        if (!text)
            continue;
        const Json doc = parseJson(text->toStdString());
        if (!doc.is_object() || !doc.contains("Answer") || !doc["Answer"].is_array())
            continue;
        QStringList addresses;
        for (const Json &answer : doc["Answer"]) {
            if (!answer.is_object() || !answer.contains("type") || !answer.contains("data"))
                continue;
            qint64 type = 0;
            // Type 1 is an A record; CNAME and other entries are skipped.
            if (!jsonInt64(answer["type"], type) || type != 1)
                continue;
            // Only real addresses are dialled, whatever else the answer holds.
            const QString data = encoding::jsonTextForm(answer["data"]).trimmed();
            if (const auto ip = net::IpLiteral::parse(data); ip && ip->isIPv4())
                addresses << ip->toString();
        }
        if (!addresses.isEmpty())
            co_return addresses;
    }
    co_return QStringList{};
}

QCoro::Task<QString> RemnawaveSource::getTextIn(Ctx ctx, QUrl url)
{
    try {
        // Only a 200 with a non-empty body counts. Any other answer falls through to DoH.
        HttpResponse response = co_await ctx->client->get(url);
        if (response.status == 200 && !response.body.isEmpty())
            co_return response.text();
    } catch (const TransportError &) {
        // over DNS-over-HTTPS next
    }
    const QStringList addresses = co_await resolveDohIn(ctx, url.host());
    for (qsizetype i = 0; i < addresses.size() && i < dohAddressesTried; ++i) {
        // A transport error on a pinned address is not caught here, so it ends getText with that
        // error.
        HttpResponse response = co_await ctx->client->send(pinnedRequest(url, addresses[i], textPinnedConnectMs, {}));
        if (response.status == 200 && !response.body.isEmpty())
            co_return response.text();
    }
    throw SubscriptionException(L::tr("Файл недоступен"));
}

} // namespace kiv
