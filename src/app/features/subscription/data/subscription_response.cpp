/*
 * Turns a downloaded subscription response into the next Subscription value. _apply checks the
 * status and parses the body on a worker thread. It expands mihomo proxy providers through
 * _mihomoServers and turns placeholder servers into notices. It then fills the metadata from
 * response headers, falling back to provider parameters found in the body. Headers take precedence
 * over body values throughout, and _applyAutorouting may replace the routing header after a second
 * download. The parsed mihomo document is shared with worker lambdas through a shared_ptr.
 */
#include "features/subscription/data/subscription_response.h"

#include "core/encoding/encoding.h"
#include "core/i18n/l.h"
#include "core/worker.h"
#include "features/subscription/data/mihomo_document.h"
#include "features/subscription/data/subscription_body.h"
#include "features/subscription/data/subscription_exception.h"
#include "features/subscription/domain/strip_emoji.h"

#include <QRegularExpression>

namespace kiv::SubscriptionResponse {

namespace {

// Caps provider downloads for each document; URLs after the tenth are ignored.
constexpr int maxProviderDownloads = 10;

// Reads base 10 after trimming, so " 12 " gives 12, while "12h" or an absent value gives none.
std::optional<qint64> decimal(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 n = text->trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

// Host names of the form the provider may move a subscription to.
bool isValidHostName(const QString &host)
{
    // Enforces the DNS limits of 253 characters in all and 63 per label, with no empty labels and
    // no leading or trailing hyphen. For example, "a..b" fails on its empty label.
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
    }
    return true;
}

std::optional<QString> movedUrl(const QString &url, const ProviderParams &params)
{
    // An https new-url wins outright; a new-url with any other scheme falls through to new-domain.
    if (auto newUrl = params.text(QStringLiteral("new-url")); newUrl && newUrl->startsWith(QLatin1String("https://")))
        return *newUrl;
    const auto domain = params.text(QStringLiteral("new-domain"));
    // Only lowercase letters, digits, dots and hyphens are allowed, so the domain cannot carry a
    // port, path or userinfo. The host comparison after setHost also rejects anything QUrl would
    // normalise differently.
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.\\-]+$"));
    if (!domain || !allowed.match(*domain).hasMatch() || !isValidHostName(*domain))
        return std::nullopt;
    QUrl moved(url);
    if (!moved.isValid() || moved.host().isEmpty())
        return std::nullopt;
    moved.setHost(*domain);
    if (!moved.isValid() || moved.host() != *domain)
        return std::nullopt;
    return moved.toString(QUrl::FullyEncoded);
}

// What a body reads as; made on a worker thread.
struct ParsedBody
{
    // Set only when the body reads as a mihomo document; otherwise servers holds what
    // parseSubscriptionBody found.
    std::shared_ptr<const Mihomo::Document> document;
    QList<Server> servers;
    ProviderParams::Map params;
};

// A provider that reads as a mihomo document contributes proxy maps to merge into the main
// document; any other non-empty body contributes finished servers.
struct ProviderBody
{
    QList<YamlValue> proxies;
    QList<Server> servers;
};

} // namespace

std::optional<QString> headerText(const net::HttpResponse &response, const QString &name)
{
    // The header name is looked up in its Latin-1 form.
    const auto value = response.header(name.toLatin1());
    if (!value)
        return std::nullopt;
    return QString::fromLatin1(*value);
}

namespace {

// Headers sent as raw UTF-8 arrive as one Latin-1 character per byte; a text
// that is not such bytes stays as it is.
QString repairRawUtf8(const QString &text)
{
    // A character above 0xFF shows the text was not one byte per character, so it is returned
    // unchanged.
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return text;
    }
    // The strict decode leaves text unchanged when its bytes are not valid UTF-8, so genuine
    // Latin-1 text survives.
    if (auto repaired = encoding::decodeUtf8Strict(text.toLatin1()))
        return *repaired;
    return text;
}

} // namespace

std::optional<QString> _decodeHeader(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // The 7 characters of "base64:" are skipped. A strict decode failure gives none instead of the
    // raw text.
    if (text->startsWith(QLatin1String("base64:")))
        return encoding::decodeBase64Utf8Strict(QStringView(*text).mid(7));
    return repairRawUtf8(*text);
}

QCoro::Task<QList<Server>> _mihomoServers(std::shared_ptr<const Mihomo::Document> document,
                                          std::shared_ptr<net::HttpClient> client)
{
    const QStringList urls = document->providerUrls();
    QList<YamlValue> extraProxies;
    QList<Server> extraServers;
    // Providers are fetched one after another, and a request that throws skips that provider.
    for (qsizetype i = 0; i < urls.size() && i < maxProviderDownloads; ++i) {
        std::optional<net::HttpResponse> response;
        try {
            response = co_await client->get(QUrl(urls[i]));
        } catch (const std::exception &) {
            continue;
        }
        try {
            // A non-200 reply is read as an empty body, which adds nothing.
            const QString body = response->status == 200 ? response->text() : QString();
            auto read = onWorker([body] {
                ProviderBody out;
                if (auto provider = Mihomo::parse(body))
                    out.proxies = provider->proxyMaps();
                else if (!body.trimmed().isEmpty())
                    out.servers = parseSubscriptionBody(body);
                return out;
            });
            ProviderBody provider = co_await std::move(read);
            extraProxies.append(std::move(provider.proxies));
            extraServers.append(std::move(provider.servers));
        } catch (const std::exception &) {
            // A provider that cannot be read adds nothing.
        }
    }
    // The document builds its servers with the provider proxy maps merged in. Servers from
    // non-mihomo providers are appended after them.
    auto reading = onWorker([document, extraProxies] { return document->servers(extraProxies); });
    QList<Server> servers = co_await std::move(reading);
    servers.append(extraServers);
    co_return servers;
}

QCoro::Task<std::optional<QString>> _applyAutorouting(std::optional<QString> value,
                                                      std::shared_ptr<net::HttpClient> client)
{
    // Only https values are downloaded; anything else gives none without a request.
    if (!value || !value->startsWith(QLatin1String("https://")))
        co_return std::nullopt;
    std::optional<net::HttpResponse> response;
    try {
        response = co_await client->get(QUrl(*value));
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    const QString body = response->text().trimmed();
    if (body.isEmpty())
        co_return std::nullopt;
    QString payload;
    // A JSON profile is sent as URL-safe base64 of its UTF-8 bytes. Any other body is taken as a
    // link, and only the part after its last slash is kept, so ".../onadd/abc" gives "abc".
    if (body.startsWith(QLatin1Char('{')))
        payload = QString::fromLatin1(body.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
    else
        payload = body.mid(body.lastIndexOf(QLatin1Char('/')) + 1);
    const QString candidate = QStringLiteral("autorouting://routing/onadd/") + payload;
    // The candidate is kept only when SubRouting::parseHeader reads it.
    if (!SubRouting::parseHeader(candidate))
        co_return std::nullopt;
    co_return candidate;
}

QCoro::Task<Subscription> _apply(Subscription subscription, net::HttpResponse response,
                                 std::shared_ptr<net::HttpClient> client, std::shared_ptr<Clock> clock)
{
    const int status = response.status;
    // 404 and 502 get their own messages; any other status outside 200 to 299 reports its code.
    if (status == 404)
        throw SubscriptionException(L::tr("Подписка не найдена. Проверьте ссылку или получите новую у вашего сервиса"));
    if (status == 502)
        throw SubscriptionException(
            L::tr("Сервер подписки не отвечает (код 502). Если ошибка повторяется, проверьте ссылку у вашего сервиса"));
    if (status < 200 || status > 299)
        throw SubscriptionException(L::trf("Сервер подписки временно недоступен (код {0}). Повторите позже", {status}));

    const QString body = response.text();
    // The body is captured by value for the worker. Body parameters are read whatever the format,
    // so they are available later as fallbacks.
    auto reading = onWorker([body] {
        ParsedBody out;
        out.params = ProviderParams::fromBody(body);
        if (auto parsed = Mihomo::parse(body))
            out.document = std::make_shared<const Mihomo::Document>(std::move(*parsed));
        else
            out.servers = parseSubscriptionBody(body);
        return out;
    });
    ParsedBody parsed = co_await std::move(reading);
    std::shared_ptr<const Mihomo::Document> document = std::move(parsed.document);
    QList<Server> all;
    if (document)
        all = co_await _mihomoServers(document, client);
    else
        all = std::move(parsed.servers);

    QList<Server> servers;
    QStringList notices;
    // Placeholder servers turn into notices made from their trimmed names, empty ones dropped;
    // stubs are dropped entirely.
    for (const Server &s : all) {
        if (s.isPlaceholder()) {
            const QString notice = s.rawName().trimmed();
            if (!notice.isEmpty())
                notices << notice;
        } else if (!s.isStub()) {
            servers << s;
        }
    }

    auto header = [&](const char *name) { return headerText(response, QString::fromLatin1(name)); };
    // The device limit counts as reached when max-devices-reached is "true", or when hwid-limit is
    // "true" and no usable server is left. The message is added only when the provider sent no
    // notice of its own.
    const bool limitReached = header("x-hwid-max-devices-reached") == QStringLiteral("true") ||
                              (header("x-hwid-limit") == QStringLiteral("true") && servers.isEmpty());
    if (limitReached && notices.isEmpty())
        notices << L::tr("Достигнут лимит устройств. Удалите лишнее устройство у своего сервиса");

    // With neither servers nor notices the update fails: a non-empty body means an unsupported
    // format, and an empty one means no servers.
    if (servers.isEmpty() && notices.isEmpty()) {
        if (!body.trimmed().isEmpty())
            throw SubscriptionException(L::tr("Формат подписки не поддерживается"));
        throw SubscriptionException(L::tr("Подписка не содержит доступных серверов"));
    }

    // Everything below goes to a copy; the caller takes it only when all succeeded.
    Subscription next = subscription;
    next.servers = servers;
    next.notices = notices;
    next.updatedAt = QDateTime::fromMSecsSinceEpoch(clock->nowMs());
    next.userInfo = UserInfo::parse(header("subscription-userinfo"));
    next.announce = _decodeHeader(header("announce"));
    next.supportUrl = header("support-url");
    next.webUrl = header("profile-web-page-url");
    next.updateHours = decimal(header("profile-update-interval"));
    // The routing header comes from the response header, else from the mihomo document, else it is
    // cleared.
    if (auto routing = header("routing"))
        next.routingHeader = routing;
    else if (document)
        next.routingHeader = document->routingHeader();
    else
        next.routingHeader = std::nullopt;
    // The document is not used after this point, so it is released on a worker thread.
    releaseOnWorker(std::move(document));

    const ProviderParams bodyParams(std::move(parsed.params));
    ProviderParams params = bodyParams;
    // For each recognised key, a header value replaces the body's value.
    for (const QString &key : ProviderParams::recognisedKeys()) {
        // "base64:" values stay as sent: reading the parameter decodes them.
        if (auto value = headerText(response, key))
            params.set(key, repairRawUtf8(*value));
    }
    next.params = params;

    // Autorouting runs on the merged parameters, so its value may come from a header or from the
    // body. A readable result replaces the routing header chosen above.
    if (auto routing = co_await _applyAutorouting(params.raw(QStringLiteral("autorouting")), client))
        next.routingHeader = routing;

    // Body parameters fill only the fields the headers left empty.
    if (!next.announce)
        next.announce = _decodeHeader(bodyParams.raw(QStringLiteral("announce")));
    if (!next.supportUrl)
        next.supportUrl = bodyParams.raw(QStringLiteral("support-url"));
    if (!next.webUrl)
        next.webUrl = bodyParams.raw(QStringLiteral("profile-web-page-url"));
    if (!next.updateHours)
        next.updateHours = decimal(bodyParams.raw(QStringLiteral("profile-update-interval")));

    // The title comes from the header, else the body, and is decoded. Its first non-empty line
    // becomes the title with emoji stripped, and the remaining lines become the announce when none
    // is set. So "Name\nA\nB" with no announce gives title "Name" and announce "A\nB".
    std::optional<QString> title = header("profile-title");
    if (!title)
        title = bodyParams.raw(QStringLiteral("profile-title"));
    title = _decodeHeader(title);
    if (title && !title->isEmpty()) {
        QStringList lines;
        for (const QString &line : title->split(QRegularExpression(QStringLiteral("\\r\\n|\\r|\\n")))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                lines << trimmed;
        }
        if (!lines.isEmpty()) {
            next.title = stripEmoji(lines.first());
            if (lines.size() >= 2 && (!next.announce || next.announce->trimmed().isEmpty()))
                next.announce = lines.mid(1).join(QLatin1Char('\n'));
        }
    }

    // Overrides are applied only after every header and body field has been filled.
    next.applyOverrides();

    // The move is read from the merged parameters, so a header can redirect the URL just as the
    // body can.
    if (auto moved = movedUrl(next.url, params))
        next.url = *moved;

    co_return next;
}

} // namespace kiv::SubscriptionResponse
