/*
 * Resolves an install-limited link to the https URL it stands for. The id after the prefix is
 * checked, sent with the percent-encoded device id to "<service>/api/link/<id>", and the reply's
 * sealed envelope is opened with an HMAC key made from the envelope label and that id. The
 * two-argument open reads the service and label from the current service settings and passes them
 * to the four-argument open, which does the work. A bad id, a missing service or label, an
 * envelope that will not open or a URL that is not https give none. No connection, or a reply
 * naming an error, throws SubscriptionException.
 */
#include "features/subscription/data/limited_link.h"

#include "core/crypto/digest.h"
#include "core/encoding/encoding.h"
#include "core/i18n/l.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/service_settings.h"
#include "features/remote/sealed_envelope.h"
#include "features/subscription/data/subscription_exception.h"

#include <QRegularExpression>
#include <QUrl>

namespace kiv {

namespace {

const QString kLimitedPrefix = QStringLiteral("kiv://lim1/");

} // namespace

bool LimitedLink::isLimited(const QString &text)
{
    return text.trimmed().toLower().startsWith(kLimitedPrefix);
}

QByteArray LimitedLink::envelopeKey(const QByteArray &label, const QString &id)
{
    // The key depends on the id, so an envelope made for one link does not open with another
    // link's key.
    return crypto::hmacSha256(label, id.toUtf8());
}

QCoro::Task<std::optional<QString>> LimitedLink::open(QString text, QString deviceId)
{
    const ServiceSettings &s = ServiceSettings::current();
    co_return co_await open(std::move(text), std::move(deviceId), s.linkService, s.envelopeLabel.toLatin1());
}

QCoro::Task<std::optional<QString>> LimitedLink::open(QString text, QString deviceId, QString service,
                                                      QByteArray label)
{
    const std::optional<QString> id = _id(text);
    // Returns before any network traffic when the id, service or label is unusable.
    if (!id || service.isEmpty() || label.isEmpty())
        co_return std::nullopt;

    net::HttpClientSettings settings;
    settings.connectTimeoutMs = 10000;
    settings.receiveTimeoutMs = 10000;
    // A new client is made for each call, with 10 s to connect and 10 s to receive.
    net::HttpClient client(settings);
    // The id needs no encoding because _id allows only letters, digits, "_" and "-". The device id
    // is percent-encoded.
    const QUrl url(service + QStringLiteral("/api/link/") + *id + QStringLiteral("?d=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(deviceId)),
                   QUrl::StrictMode);
    net::HttpResponse reply;
    // Only transport failures are caught and turned into the user message. The HTTP status is
    // never examined: the body alone decides, in _fromReply.
    try {
        reply = co_await client.get(url);
    } catch (const net::TransportError &) {
        throw SubscriptionException(L::tr("Нет связи с сервером ссылки. Проверьте интернет и повторите"));
    }

    co_return _fromReply(reply.body, envelopeKey(label, *id));
}

std::optional<QString> LimitedLink::_id(const QString &text)
{
    const QString id = text.trimmed().mid(kLimitedPrefix.size());
    static const QRegularExpression idForm(QStringLiteral("^[0-9A-Za-z_-]{8,40}$"));
    if (!idForm.match(id).hasMatch())
        return std::nullopt;
    return id;
}

std::optional<QString> LimitedLink::_fromReply(const QByteArray &reply, const QByteArray &key)
{
    // An empty reply is the empty object; one that is not a JSON object opens to nothing.
    Json body = reply.trimmed().isEmpty() ? Json::object() : parseJson(reply.toStdString());
    if (!body.is_object())
        return std::nullopt;
    const auto error = body.find("error");
    // A null "error" counts as no error. The string "limit" throws the install-limit message, and
    // any other non-null value throws the invalid-link message.
    if (error != body.end() && !error->is_null()) {
        if (error->is_string() && error->get<std::string>() == "limit")
            throw SubscriptionException(
                L::tr("Лимит установок по этой ссылке исчерпан. Обратитесь в поддержку своего сервиса"));
        throw SubscriptionException(L::tr("Ссылка недействительна"));
    }
    const auto plain = openSealed(key, body);
    if (!plain)
        return std::nullopt;
    const auto u = plain->find("url");
    if (u == plain->end() || !u->is_string())
        return std::nullopt;
    const QString result = QString::fromStdString(u->get<std::string>());
    if (!result.startsWith(QLatin1String("https://")))
        return std::nullopt;
    return result;
}

} // namespace kiv
