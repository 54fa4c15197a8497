/*
 * Runs one background pass over what the foreground stored: it refreshes the subscriptions whose
 * update interval has passed, then fetches the remote configuration and acts on it. Both steps
 * read their inputs from the preference store (device headers, device snapshot, provider list) and
 * share the options' clock and HTTP client through a source built per step. Subscriptions are
 * handled before the remote tick, and an exception escaping the first step skips the second. Every
 * outcome, including a thrown one, reports success to the scheduler.
 */
#include "background/background_refresh.h"

#include "core/json.h"
#include "core/service_settings.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "features/remote/compare_versions.h"
#include "features/remote/push.h"
#include "features/remote/remote_config_store.h"
#include "features/remote/telemetry.h"
#include "features/subscription/data/remnawave_source.h"
#include "storage/storage.h"

#include <QUrl>

namespace kiv::background {

namespace {

// The update interval, in hours, for a subscription that sets none.
constexpr qint64 kDefaultHours = 12;

// The options' client and clock always go in; the resolver list replaces the source's own only
// when the options carry one.
RemnawaveSource sourceFor(const BackgroundOptions &options)
{
    RemnawaveSource::Options o{options.httpClient, options.clock};
    if (options.dohResolvers)
        o.dohResolvers = *options.dohResolvers;
    return RemnawaveSource(o);
}

// A member that is missing or is not a string gives none, so a number or null under the key counts
// as absent.
std::optional<QString> textMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The stored device headers; none without a user agent (a null one included).
std::optional<DeviceHeaders> storedHeaders()
{
    auto prefs = PreferenceStore::shared();
    const auto text = prefs ? prefs->text(prefkeys::deviceHeaders) : std::nullopt;
    if (!text)
        return std::nullopt;
    // Text that does not parse to an object gives no headers.
    const Json j = parseJson(text->toStdString());
    if (!j.is_object())
        return std::nullopt;
    const auto ua = textMember(j, "ua");
    if (!ua)
        return std::nullopt;
    DeviceHeaders h;
    h.userAgent = *ua;
    h.hwid = textMember(j, "hwid");
    h.os = textMember(j, "os");
    h.osVersion = textMember(j, "ver");
    h.model = textMember(j, "model");
    return h;
}

} // namespace

// The options are captured by value, so each call of the returned routine starts an independent
// run with the same settings.
BackgroundTask backgroundDispatcher(BackgroundOptions options)
{
    return [options]() { return runBackgroundTask(options); };
}

QCoro::Task<bool> runBackgroundTask(BackgroundOptions options)
{
    try {
        // The services a run needs, made here when the window never ran.
        if (!PreferenceStore::shared())
            co_return true;
        (void)ServiceSettings::current();
        // A throw here lands in the catch below and the remote tick does not run on this pass.
        co_await updateStaleSubscriptions(options);
        co_await _remoteTick(options);
    } catch (...) {
        // The scheduler hears success whatever happened.
    }
    co_return true;
}

QCoro::Task<> updateStaleSubscriptions(BackgroundOptions options)
{
    const auto headers = storedHeaders();
    if (!headers)
        co_return;
    Storage storage;
    QList<Subscription> subs = co_await storage.loadSubscriptions();
    RemnawaveSource source = sourceFor(options);
    const qint64 now = options.clock->nowMs();
    bool any = false;
    for (int i = 0; i < subs.size(); ++i) {
        const Subscription sub = subs[i];
        // The manual bucket is recognised by flag or by its reserved id and is never downloaded.
        if (sub.manual || sub.id == Subscription::manualId)
            continue;
        // Example: no interval set gives 12 hours, or 720 minutes; last update 300 minutes ago is
        // skipped, 720 or more is fetched. Integer division drops partial minutes. A subscription
        // never updated is always fetched.
        const qint64 hours = sub.updateHours.value_or(kDefaultHours);
        if (sub.updatedAt) {
            const qint64 minutes = (now - sub.updatedAt->toMSecsSinceEpoch()) / 60'000;
            if (minutes < hours * 60)
                continue;
        }
        try {
            // The fetched record replaces the entry at the same index, so the list keeps its
            // order.
            subs[i] = co_await source.fetch(sub, *headers);
            any = true;
        } catch (...) {
            // One provider failing does not stop the others.
        }
    }
    // Nothing is written when every fetch failed or none was due.
    if (any)
        co_await storage.saveSubscriptions(subs);
}

QCoro::Task<> _remoteTick(BackgroundOptions options)
{
    auto prefs = PreferenceStore::shared();
    const auto deviceText = prefs ? prefs->text(prefkeys::tmDevice) : std::nullopt;
    if (!deviceText)
        co_return;
    const Json snapshot = parseJson(deviceText->toStdString());
    if (!snapshot.is_object())
        co_return;
    // Missing members become empty strings rather than ending the run.
    const QString platform = textMember(snapshot, "platform").value_or(QString());
    const QString version = textMember(snapshot, "version").value_or(QString());
    const QString installer = textMember(snapshot, "installer").value_or(QString());

    const ServiceSettings &service = ServiceSettings::current();
    // Tried in this order; the first address that answers wins and an empty one is skipped.
    const QStringList candidates{
        ServiceSettings::urlOn(service.serviceSite, QStringLiteral("/config.json")),
        ServiceSettings::urlOn(service.subscriptionSite, QStringLiteral("/__duvra/kiv-config.json"))};
    RemnawaveSource source = sourceFor(options);
    std::optional<QString> text;
    for (const QString &url : candidates) {
        if (url.isEmpty())
            continue;
        try {
            text = co_await source.getText(QUrl(url));
            break;
        } catch (...) {
        }
    }
    // Neither address answered, so there is nothing to verify or deliver.
    if (!text)
        co_return;
    // A text without a valid signature ends the run here.
    const RemoteConfig config = RemoteConfigStore::save(*text);

    const QStringList providers = prefs->list(prefkeys::tmProviders).value_or(QStringList());
    // Set before delivering, so Push works on the same clock as this run.
    Push::setClock(options.clock);
    co_await Push::deliver(config, platform, providers, version);

    // The notice shows only when the configuration lists a release for this platform, the
    // installer is not "play", and the installed version compares below the release's.
    const auto release = config.releases.constFind(platform);
    if (release != config.releases.constEnd() && installer != QLatin1String("play") &&
        compareVersions(version, release->version) < 0)
        co_await Push::updateNotice(release->version, release->notes);

    // Statistics go only to the service site; an empty address sends nothing.
    const QString ping = ServiceSettings::urlOn(service.serviceSite, QStringLiteral("/api/ping"));
    if (!ping.isEmpty())
        co_await Telemetry::send(ping, options.clock);
}

} // namespace kiv::background
