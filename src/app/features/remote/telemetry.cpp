/*
 * Collects usage counters and acknowledged push ids in the preference store and posts them as a
 * JSON report to the service's /api/ping. remember stores consent, providers and a device
 * snapshot. countSession adds to the connection and second counters, and ack queues push ids. send
 * lets one report run at a time through a shared completion. _send builds the body from the
 * snapshot and counters, posts it, and on a 2xx reply subtracts only what it sent, so anything
 * counted meanwhile survives.
 */
#include "features/remote/telemetry.h"

#include "core/async.h"
#include "core/crypto/digest.h"
#include "core/encoding/encoding.h"
#include "core/json.h"
#include "core/net/http_client.h"
#include "core/service_settings.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QtNumeric>

#include <optional>

namespace kiv {

Q_LOGGING_CATEGORY(lcTelemetry, "kiv.telemetry")

namespace {

// In milliseconds, compared with clock->nowMs(); with no acks pending, a report comes at most once
// per interval.
constexpr qint64 kInterval = 21'600'000; // 6 hours

// Completion of the report under way, shared by send calls so that later callers can wait on it.
std::optional<SharedCompletion<Done>> &inflight()
{
    static std::optional<SharedCompletion<Done>> s;
    return s;
}

// Clamps instead of wrapping: max + 1 stays max.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r = 0;
    if (qAddOverflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

// What a successful report carried comes off the counter; never below zero.
qint64 lessBy(qint64 current, qint64 sent)
{
    qint64 r = 0;
    if (qSubOverflow(current, sent, &r))
        return current > sent ? std::numeric_limits<qint64>::max() : 0;
    return qMax<qint64>(0, r);
}

Json textList(const QStringList &list)
{
    Json a = Json::array();
    for (const auto &s : list)
        a.push_back(s.toStdString());
    return a;
}

} // namespace

QString Telemetry::deviceId(const QString &hwid)
{
    if (hwid.isEmpty())
        return {};
    // The first 32 hex characters of a SHA-256 over a fixed prefix plus the hwid; an empty hwid
    // gives empty text.
    return crypto::sha256Hex(QStringLiteral("zel-pomra:") + hwid).left(32);
}

void Telemetry::remember(const QMap<QString, QString> &device, bool allowed, const QStringList &providerIds)
{
    auto prefs = PreferenceStore::shared();
    prefs->setFlag(prefkeys::tmOn, allowed);
    prefs->setList(prefkeys::tmProviders, providerIds);
    Json snapshot = Json::object();
    for (auto it = device.begin(); it != device.end(); ++it)
        snapshot[it.key().toStdString()] = it.value().toStdString();
    // Set after the device keys, so it overrides any "platform" entry in `device`.
    snapshot["platform"] = "windows";
    // error_handler_t::replace swaps invalid UTF-8 for replacement characters instead of throwing.
    prefs->setText(prefkeys::tmDevice,
                   QString::fromStdString(snapshot.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void Telemetry::countSession(qint64 seconds)
{
    countSession(seconds, QDateTime::currentSecsSinceEpoch());
}

void Telemetry::countSession(qint64 seconds, qint64 nowSec)
{
    auto prefs = PreferenceStore::shared();
    // The same key is read by Push::deliver for the activeDays check.
    prefs->setInteger(prefkeys::lastActive, nowSec);
    // A stored negative counts as 0 before the saturating +1.
    prefs->setInteger(prefkeys::tmConnects, saturatingAdd(qMax<qint64>(0, prefs->integer(prefkeys::tmConnects).value_or(0)), 1));
    // Negative durations add nothing.
    prefs->setInteger(prefkeys::tmSeconds,
                      saturatingAdd(qMax<qint64>(0, prefs->integer(prefkeys::tmSeconds).value_or(0)),
                                    qMax<qint64>(0, seconds)));
}

void Telemetry::ack(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    auto prefs = PreferenceStore::shared();
    QStringList all = prefs->list(prefkeys::tmAcks).value_or(QStringList());
    for (const QString &id : ids)
        if (!all.contains(id))
            all << id;
    // New ids are appended in order; removeDuplicates also clears repeats already in the stored
    // list.
    all.removeDuplicates();
    prefs->setList(prefkeys::tmAcks, all);
}

QCoro::Task<> Telemetry::send()
{
    const QString url = ServiceSettings::urlOn(ServiceSettings::current().serviceSite, QStringLiteral("/api/ping"));
    // Without a configured service site there is nothing to send.
    if (url.isEmpty())
        co_return;
    co_await send(url, systemClock());
}

QCoro::Task<> Telemetry::send(QString url, std::shared_ptr<Clock> clock)
{
    // One report at a time: a second one could carry the same counters again.
    if (inflight() && !inflight()->finished()) {
        auto running = *inflight();
        co_await running.wait();
        co_return;
    }
    SharedCompletion<Done> mine;
    // Published before the first co_await, so a call arriving during the request waits.
    inflight() = mine;
    try {
        co_await _send(std::move(url), std::move(clock));
    } catch (...) {
        // Failures are only logged; the counters stay untouched for the next attempt.
        qCDebug(lcTelemetry, "statistics report not sent");
    }
    // Completed even after a failure, so waiters are released.
    mine.complete(Done{});
}

QCoro::Task<> Telemetry::_send(QString url, std::shared_ptr<Clock> clock)
{
    auto prefs = PreferenceStore::shared();
    const auto device = prefs->text(prefkeys::tmDevice);
    // Needs a stored snapshot and an explicit true consent flag; a missing flag means no report.
    if (!device || prefs->flag(prefkeys::tmOn) != true)
        co_return;
    const qint64 now = clock->nowMs();
    const QStringList acks = prefs->list(prefkeys::tmAcks).value_or(QStringList());
    // Pending acks bypass the interval. A missing tmLast reads as 0, so the first report is not
    // held back.
    if (acks.isEmpty()) {
        qint64 since = 0;
        // An overflowing difference counts as "long enough ago".
        if (qSubOverflow(now, prefs->integer(prefkeys::tmLast).value_or(0), &since))
            since = std::numeric_limits<qint64>::max();
        if (since < kInterval)
            co_return;
    }
    // An unparsable snapshot can throw here; send catches it.
    const Json snap = parseJson(device->toStdString());
    if (!snap.is_object())
        co_return;
    const auto hw = snap.find("hwid");
    const QString hwid = hw == snap.end() ? QString() : encoding::jsonTextForm(*hw);
    if (hwid.isEmpty())
        co_return;
    // The counter values sent are kept so that only they are subtracted after success; negatives
    // go out as 0.
    const qint64 n = qMax<qint64>(0, prefs->integer(prefkeys::tmConnects).value_or(0));
    const qint64 t = qMax<qint64>(0, prefs->integer(prefkeys::tmSeconds).value_or(0));

    // Snapshot keys that are missing go out as JSON null.
    auto value = [&snap](const char *key) -> Json {
        const auto it = snap.find(key);
        return it == snap.end() ? Json(nullptr) : *it;
    };
    Json body = Json::object();
    body["id"] = deviceId(hwid).toStdString();
    body["v"] = value("version");
    body["p"] = value("platform");
    body["os"] = value("osVersion");
    body["m"] = value("model");
    body["src"] = value("installer");
    body["loc"] = value("locale");
    body["c"] = n;
    body["s"] = t;
    body["prov"] = textList(prefs->list(prefkeys::tmProviders).value_or(QStringList()));
    body["acks"] = textList(acks);

    net::HttpClientSettings settings;
    settings.connectTimeoutMs = 10000;
    settings.receiveTimeoutMs = 10000;
    net::HttpClient client(settings);
    net::HttpRequest request;
    request.url = QUrl(url);
    request.method = QByteArrayLiteral("POST");
    request.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    request.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    const net::HttpResponse reply = co_await client.send(std::move(request));
    // Any non-2xx status leaves the counters and acks for the next report.
    if (reply.status < 200 || reply.status > 299)
        co_return;

    // Whatever was counted or shown while the report was under way stays.
    prefs->setInteger(prefkeys::tmLast, now);
    // Sent 5 while 2 more were counted during the request: 7 - 5 leaves 2.
    prefs->setInteger(prefkeys::tmConnects, lessBy(prefs->integer(prefkeys::tmConnects).value_or(0), n));
    prefs->setInteger(prefkeys::tmSeconds, lessBy(prefs->integer(prefkeys::tmSeconds).value_or(0), t));
    QStringList left = prefs->list(prefkeys::tmAcks).value_or(QStringList());
    // Only the ids that were sent are removed; acks added meanwhile stay queued.
    for (const QString &id : acks)
        left.removeAll(id);
    prefs->setList(prefkeys::tmAcks, left);
}

} // namespace kiv
