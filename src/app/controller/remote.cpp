// The remote configuration: its refresh, the update offer and the announcement.
#include "app_controller.h"

#include "core/service_settings.h"
#include "features/remote/compare_versions.h"
#include "features/remote/push.h"
#include "features/remote/remote_config_store.h"
#include "features/remote/telemetry.h"
#include "features/subscription/domain/renewal.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QPointer>
#include <QSysInfo>
#include <QUrl>

namespace kiv {

namespace {

// Fetches the remote configuration at most once per `kRemoteEveryMs`, trying the service site and
// then the subscription site, and stores the first answer. From the stored configuration it
// decides whether an update must or may be offered, and which announcement to show; optional
// releases are staged by a per-device hash bucket. After storing, it pushes notices, syncs
// telemetry, reschedules expiry reminders and sends a ping. All of this runs inside one catch, so
// any failure keeps the earlier configuration.
const QString kPlatform = QStringLiteral("windows");
// Re-prompt interval for an optional update of the same version, compared against wall-clock time
// in `shouldPromptUpdate`.
constexpr qint64 kRepromptMs = 259'200'000; // 3 days

// The installer flavour of the running build, for "{abi}".
QString buildAbi()
{
    const QString arch = QSysInfo::buildCpuArchitecture();
    if (arch == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (arch == QLatin1String("i386"))
        return QStringLiteral("x86");
    // Any architecture other than x86_64 and i386 maps to arm64.
    return QStringLiteral("arm64");
}

} // namespace

QCoro::Task<> AppController::refreshRemote()
{
    // Stamped before the first wait: a second call meanwhile, or after a
    // failure, waits its 30 minutes too. Monotonic, so a clock set back
    // cannot stop the refresh.
    const qint64 now = m_clock->monotonicMs();
    if (remoteAt && now - *remoteAt < kRemoteEveryMs)
        co_return;
    remoteAt = now;

    QPointer<AppController> self(this);
    try {
        const ServiceSettings &service = ServiceSettings::current();
        const QStringList candidates{
            ServiceSettings::urlOn(service.serviceSite, QStringLiteral("/config.json")),
            ServiceSettings::urlOn(service.subscriptionSite, QStringLiteral("/__duvra/kiv-config.json"))};
        std::optional<QString> text;
        // The first address that answers wins: an empty address is skipped, and a failing one
        // moves on to the next.
        for (const QString &url : candidates) {
            if (url.isEmpty())
                continue;
            try {
                text = co_await source.getText(QUrl(url));
            } catch (...) {
                if (!self)
                    co_return;
                continue;
            }
            break;
        }
        // When both addresses fail, nothing is stored, and the stamp above still blocks a retry
        // until the interval passes.
        if (!self || !text)
            co_return;
        remote = RemoteConfigStore::save(*text);
        _notify();

        // The in-app offer is rate-limited by `shouldPromptUpdate`. The system notice below is
        // sent on every refresh that finds an update while the app is in the background.
        if (shouldPromptUpdate()) {
            if (const auto offer = availableUpdate())
                Q_EMIT releaseOffered(*offer);
        }
        if (const auto offer = availableUpdate(); offer && !m_foreground)
            fireAndForget(Push::updateNotice(offer->version, offer->notes), "version notice");

        syncTelemetry();
        const QString locale = m_options.localeName.isEmpty() ? QLocale::system().name() : m_options.localeName;
        co_await Push::deliver(remote, kPlatform, providerIds(), _currentVersion(), locale);
        if (!self)
            co_return;
        co_await syncExpiryReminders();
        if (!self)
            co_return;
        const QString ping =
            ServiceSettings::urlOn(ServiceSettings::current().serviceSite, QStringLiteral("/api/ping"));
        if (!ping.isEmpty())
            co_await Telemetry::send(ping, m_clock);
    } catch (...) {
        // The previous configuration stays; the next attempt is 30 minutes away.
    }
}

std::optional<RemoteRelease> AppController::_release() const
{
    const auto it = remote.releases.constFind(kPlatform);
    if (it == remote.releases.constEnd())
        return std::nullopt;
    return *it;
}

bool AppController::_inRollout(const RemoteRelease &release) const
{
    // A rollout of 100 or more includes every device. Otherwise the bucket is the first two hash
    // bytes modulo 100, so a given device and version always land the same way. Example: rollout
    // 25 admits buckets 0..24, and rollout 0 admits none.
    if (release.rollout >= 100)
        return true;
    const QByteArray digest =
        QCryptographicHash::hash((hwid() + QLatin1Char(':') + release.version).toUtf8(), QCryptographicHash::Sha256);
    const int bucket = (quint8(digest[0]) * 256 + quint8(digest[1])) % 100;
    return bucket < release.rollout;
}

bool AppController::updateRequired() const
{
    const auto release = _release();
    // False whenever either version is empty, so a missing minimum never forces an update.
    return release && !release->minVersion.isEmpty() && !_currentVersion().isEmpty() &&
           compareVersions(_currentVersion(), release->minVersion) < 0;
}

std::optional<RemoteRelease> AppController::availableUpdate() const
{
    const auto release = _release();
    if (!release || release->url.isEmpty() || _currentVersion().isEmpty())
        return std::nullopt;
    // Builds installed through a store are never offered a direct download.
    const QString installer = device.value(QStringLiteral("installer"));
    if (installer == QLatin1String("play") || installer == QLatin1String("appstore") ||
        installer == QLatin1String("testflight"))
        return std::nullopt;
    if (compareVersions(_currentVersion(), release->version) >= 0)
        return std::nullopt;
    // A required update ignores both dismissal and rollout.
    if (updateRequired())
        return release;
    if (settings.dismissedUpdate != release->version && _inRollout(*release))
        return release;
    return std::nullopt;
}

bool AppController::shouldPromptUpdate() const
{
    const auto offer = availableUpdate();
    if (!offer)
        return false;
    // A required update is prompted once per run, tracked only in memory by `updatePrompted`.
    if (updateRequired())
        return !updatePrompted;
    const qint64 since = m_clock->nowMs() - settings.updatePromptAt;
    // Example: the same version prompted 2 days ago gives no prompt; 4 days ago, or a different
    // version, prompts again.
    return !(settings.updatePromptVersion == offer->version && since <= kRepromptMs);
}

void AppController::markUpdatePrompted(const QString &version)
{
    // The flag is set at once so this run stops prompting; the persisted version and time are
    // written in the background.
    updatePrompted = true;
    const qint64 now = m_clock->nowMs();
    fireAndForget(saveSettings([version, now](AppSettings &s) {
                      s.updatePromptVersion = version;
                      s.updatePromptAt = now;
                  }),
                  "update prompt");
}

QString AppController::updateUrl(const RemoteRelease &release) const
{
    // The engine gives no "abi" here; the running build says which installer fits.
    const QString abi = device.contains(QStringLiteral("abi")) ? device.value(QStringLiteral("abi")) : buildAbi();
    QString url = release.url;
    return url.replace(QStringLiteral("{abi}"), abi);
}

QCoro::Task<> AppController::dismissUpdate(QString version)
{
    co_await saveSettings([version](AppSettings &s) { s.dismissedUpdate = version; });
}

std::optional<RemoteAnnouncement> AppController::visibleAnnouncement() const
{
    const auto &a = remote.announcement;
    // `active` receives seconds, hence the division by 1000.
    if (!a || !a->active(m_clock->nowMs() / 1000) || !a->matches(_currentVersion()) ||
        a->id == settings.dismissedAnnouncement)
        return std::nullopt;
    return a;
}

QCoro::Task<> AppController::dismissAnnouncement(QString id)
{
    co_await saveSettings([id](AppSettings &s) { s.dismissedAnnouncement = id; });
}

QCoro::Task<> AppController::syncExpiryReminders()
{
    QPointer<AppController> self(this);
    // A copy: the list may change while a reminder is shown.
    const QList<Subscription> subs = subscriptions;
    for (const Subscription &s : subs) {
        // Skips manual entries and subscriptions without a positive expiry;
        // `notification-subs-expire` opts out only when it compares equal to false.
        if (s.manual || s.id == Subscription::manualId || s.userInfo.expire() <= 0)
            continue;
        if (s.params.flag(QStringLiteral("notification-subs-expire")) == false)
            continue;
        try {
            co_await Push::expiryReminder(s.title, s.userInfo.expire(), Renewal::url(s));
        } catch (...) {
            // Reminders never reach the user as failures.
        }
        if (!self)
            co_return;
    }
}

} // namespace kiv
