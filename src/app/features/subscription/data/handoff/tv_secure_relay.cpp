// The network side of the hand-off: the relay mailbox and the direct
// delivery to a receiver on the local network.
#include "features/subscription/data/handoff/tv_secure.h"

#include "core/async.h"
#include "core/net/http_client.h"
#include "features/subscription/data/handoff/tv_format_error.h"
#include "features/subscription/data/handoff/tv_status_error.h"

#include <QUrlQuery>

namespace kiv {

namespace {

// Made on first use and kept: the relay's client (8 s to connect, 8 s to
// receive) and the local network's (6 s, 10 s).
net::HttpClient &relayClient()
{
    // The lambda runs only on the first call, and later calls get the same client, so all relay
    // requests share one client with these timeouts; function-local static initialisation is
    // thread-safe in C++11.
    static net::HttpClient *c = [] {
        net::HttpClientSettings s;
        s.connectTimeoutMs = 8000;
        s.receiveTimeoutMs = 8000;
        return new net::HttpClient(s);
    }();
    return *c;
}

net::HttpClient &lanClient()
{
    // Same once-only set-up as the relay client, with a shorter connect and a longer receive
    // timeout for the receiver's local endpoint.
    static net::HttpClient *c = [] {
        net::HttpClientSettings s;
        s.connectTimeoutMs = 6000;
        s.receiveTimeoutMs = 10000;
        return new net::HttpClient(s);
    }();
    return *c;
}

QString mailbox()
{
    // A missing relay is reported as a transport failure of kind Other, so callers handle it like
    // an unreachable network.
    const QString url = TvSecure::relayUrl();
    if (url.isEmpty())
        throw net::TransportError(net::TransportErrorKind::Other, QStringLiteral("no relay is configured"));
    return url;
}

// The answer's body as JSON; a body that is not JSON is a discarded value.
Json answer(const net::HttpResponse &r)
{
    // The status is checked before the body is read, so a non-2xx answer throws TvStatusError with
    // its number and is never parsed; publish relies on this to pick out 409.
    if (r.status < 200 || r.status > 299)
        throw TvStatusError(r.status);
    return parseJson(r.body.toStdString());
}

QCoro::Task<Json> getJson(net::HttpClient *client, QUrl url)
{
    net::HttpRequest req;
    req.url = std::move(url);
    req.headers.push_back({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    const net::HttpResponse r = co_await client->send(std::move(req));
    co_return answer(r);
}

QCoro::Task<Json> postJson(net::HttpClient *client, QUrl url, Json body)
{
    net::HttpRequest req;
    req.url = std::move(url);
    req.method = QByteArrayLiteral("POST");
    req.headers.push_back({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    req.headers.push_back({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // The body is the compact JSON text of `body`, sent with a JSON content type.
    req.body = QByteArray::fromStdString(body.dump());
    const net::HttpResponse r = co_await client->send(std::move(req));
    co_return answer(r);
}

Json mailboxOp(const char *op, const QString &h, const QString &k)
{
    // Builds {"op", "h", "k"}, the request body that take and close send.
    Json body = Json::object();
    body["op"] = op;
    body["h"] = h.toStdString();
    body["k"] = k.toStdString();
    return body;
}

// The receiver's share for `mode` from a look-up answer; "expired" when the
// answer has none.
QString shareOf(const Json &answer, const QString &mode)
{
    // For mode "q" and the answer {"q": "<base64>"}, this returns that Base64 text. A missing key,
    // a non-string value or a non-object answer all throw "expired".
    if (answer.is_object()) {
        const auto it = answer.find(mode.toStdString());
        if (it != answer.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
    }
    throw TvFormatError(QStringLiteral("expired"));
}

QCoro::Task<> closeQuietly(QUrl url, Json body)
{
    // Every exception is swallowed here, status and transport failures included, because nothing
    // awaits this task.
    try {
        co_await postJson(&relayClient(), std::move(url), std::move(body));
    } catch (...) {
        // Closing is a courtesy to the relay; it drops old mailboxes anyway.
    }
}

} // namespace

QCoro::Task<std::optional<QString>> TvSecure::publish(TvOffer offer)
{
    // The relay address is resolved first, so a missing relay throws before a mailbox key is
    // drawn.
    const QUrl url(mailbox());
    // A fresh mailbox key is drawn for each offer. It is returned to the caller, which needs it
    // for take and close.
    const QString k = longSecret();
    Json body = Json::object();
    body["op"] = "open";
    body["h"] = offer.h().toStdString();
    body["k"] = k.toStdString();
    body["q"] = QString::fromLatin1(offer.q().share().toBase64()).toStdString();
    body["m"] = QString::fromLatin1(offer.m().share().toBase64()).toStdString();
    try {
        co_await postJson(&relayClient(), url, std::move(body));
    } catch (const TvStatusError &e) {
        // 409: the id is taken; the caller draws a new offer.
        if (e.status() == 409)
            co_return std::nullopt;
        throw;
    }
    co_return k;
}

// Returns the object under "reply" when the relay's answer holds one. Any other answer, including
// a reply that is not an object, gives none.
QCoro::Task<std::optional<Json>> TvSecure::take(QString h, QString k)
{
    const QUrl url(mailbox());
    const Json a = co_await postJson(&relayClient(), url, mailboxOp("take", h, k));
    if (a.is_object()) {
        const auto it = a.find("reply");
        if (it != a.end() && it->is_object())
            co_return *it;
    }
    co_return std::nullopt;
}

void TvSecure::close(QString h, QString k)
{
    // Unlike mailbox(), this returns quietly when no relay is set, since close is not a coroutine
    // and has no caller to throw to.
    const QString url = relayUrl();
    if (url.isEmpty())
        return;
    fireAndForget(closeQuietly(QUrl(url), mailboxOp("close", h, k)), "hand-off close");
}

QCoro::Task<> TvSecure::send(QString h, QString mode, QString password, Json payload)
{
    // Looks up the receiver's shares with GET <relay>?h=<h>, then posts the reply to the same
    // address.
    QUrl lookUp(mailbox());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("h"), h);
    lookUp.setQuery(query);
    const Json a = co_await getJson(&relayClient(), lookUp);
    const QString share = shareOf(a, mode);
    Json body = Json::object();
    body["op"] = "reply";
    const Json answerObject = reply(h, mode, password, payload, share);
    // Every top-level field of the reply is copied next to "op", so the relay gets one flat
    // object.
    for (const auto &[key, value] : answerObject.items())
        body[key] = value;
    co_await postJson(&relayClient(), QUrl(mailbox()), std::move(body));
}

QCoro::Task<> TvSecure::sendLan(QString lan, QString h, QString secret, Json payload)
{
    // Only a local address in the form validLan accepts is contacted; anything else throws "code"
    // before any request.
    if (!validLan(lan))
        throw TvFormatError(QStringLiteral("code"));
    // Both the share look-up (GET) and the reply (POST) use this same "<lan>/v2" address.
    const QUrl url(lan + QStringLiteral("/v2"));
    const Json a = co_await getJson(&lanClient(), url);
    const QString share = shareOf(a, QStringLiteral("q"));
    // Mode is always "q" and the link's secret is the password. The reply is posted as is, with no
    // "op" field, unlike the relay route.
    co_await postJson(&lanClient(), url, reply(h, QStringLiteral("q"), secret, payload, share));
}

} // namespace kiv
