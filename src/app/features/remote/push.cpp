/*
 * Turns remote push messages, subscription-expiry reminders and new-version notices into desktop
 * notifications, keeping what has been shown in the preference store. A process-wide State holds
 * the notification backend and the clock. Each is created on first use unless setNotifications or
 * setClock put one in place. Every notification goes through show, which first awaits _init; _init
 * sets the backend up once and makes concurrent callers share one result. deliver filters the
 * configuration's pushes by the stored start time, the seen list and RemotePush::matches, then
 * records the shown ids and passes them to Telemetry::ack. Clicks come back through the callback
 * given at set-up and reach _open.
 */
#include "features/remote/push.h"

#include "core/async.h"
#include "core/encoding/shown_text.h"
#include "core/i18n/l.h"
#include "core/open_external.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "features/remote/telemetry.h"
#include "platform/desktop_notifications.h"

#include <QLocale>
#include <QSet>

namespace kiv {

namespace {

const QString kAppName = QStringLiteral("kiv");
const QString kAppUserModelId = QStringView(platform::kAppUserModelId).toString();
const QString kActivatorGuid = QStringView(platform::kToastActivatorGuid).toString();
constexpr qint64 kDaySec = 86'400;
// A reminder is offered only when expiry is at most 259 200 seconds (3 days) away.
constexpr qint64 kReminderAheadSec = 3 * kDaySec;
// The seen list keeps only the newest 100 ids so the stored list cannot grow without bound.
constexpr int kSeenKept = 100;

// One shared instance for the process; setNotifications clears initialised and initRunning so that
// a new backend is set up again.
struct State
{
    std::shared_ptr<platform::DesktopNotifications> notifications;
    std::shared_ptr<Clock> clock;
    bool initialised = false;
    // Set while a set-up call runs; later notifications wait for it.
    std::optional<SharedCompletion<bool>> initRunning;
};

State &state()
{
    static State s;
    return s;
}

// Falls back to the system backend only when none was injected, so an injected backend is never
// overwritten here.
std::shared_ptr<platform::DesktopNotifications> notifications()
{
    State &s = state();
    if (!s.notifications)
        s.notifications = platform::systemDesktopNotifications();
    return s.notifications;
}

qint64 nowSec()
{
    State &s = state();
    if (!s.clock)
        s.clock = systemClock();
    // Whole seconds, truncated: 1 999 ms gives 1.
    return s.clock->nowMs() / 1000;
}

std::shared_ptr<PreferenceStore> prefs()
{
    return PreferenceStore::shared();
}

// A missing flag counts as on, so pushes are shown until the user turns them off.
bool pushAllowed(const PreferenceStore &store)
{
    return store.flag(prefkeys::pushOn).value_or(true);
}

// Texts are built outside the coroutines: g++ 12 cannot keep a braced list in a coroutine frame.
QString reminderBody(qint64 days, bool renewable)
{
    // `days` is whole days left, rounded down by the caller; 0 means less than a day, which picks
    // the single-day text instead of the plural form.
    QString body = days >= 1 ? L::trf("Подписка закончится через {0}", {L::plural(days, PluralWord::day)})
                             : L::tr("Подписка заканчивается сегодня");
    if (renewable)
        body += QStringLiteral(". ") + L::tr("Нажмите, чтобы продлить");
    return body;
}

QString versionTitle(const QString &version)
{
    return L::trf("Вышла kiv {0}", {version});
}

} // namespace

void Push::setEnabled(bool enabled)
{
    if (auto store = prefs())
        store->setFlag(prefkeys::pushOn, enabled);
}

void Push::setNotifications(std::shared_ptr<platform::DesktopNotifications> notifications)
{
    State &s = state();
    s.notifications = std::move(notifications);
    s.initialised = false;
    s.initRunning.reset();
}

void Push::setClock(std::shared_ptr<Clock> clock)
{
    state().clock = std::move(clock);
}

quint32 Push::idFor(const QString &pushId)
{
    // FNV-1a over the UTF-8 bytes: the same id gives the same number in every process.
    quint32 h = 2166136261u;
    for (const char c : pushId.toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    // Clearing the top bit keeps the id in 0..2^31-1, so it also fits a signed 32-bit int.
    return h & 0x7fffffffu;
}

void Push::_open(const std::optional<QString> &payload)
{
    if (!payload)
        return;
    if (payload->startsWith(QLatin1String("https://")) || payload->startsWith(QLatin1String("tg://")))
        openExternal(*payload);
}

QCoro::Task<bool> Push::_init()
{
    State &s = state();
    if (s.initialised)
        co_return true;
    // A caller arriving while set-up runs awaits the same result rather than calling init a second
    // time.
    if (s.initRunning)
        co_return co_await s.initRunning->wait();
    SharedCompletion<bool> running;
    // Published before the first co_await so that callers arriving during init find it.
    s.initRunning = running;
    auto target = notifications();
    bool ok = false;
    try {
        // The click callback routes every activation payload to _open.
        ok = co_await target->init(kAppName, kAppUserModelId, kActivatorGuid,
                                   [](const QString &payload) { Push::_open(payload); });
    } catch (...) {
        ok = false;
    }
    // Another set of notifications may have been put in place meanwhile.
    if (state().notifications == target) {
        state().initialised = ok;
        state().initRunning.reset();
    }
    // Waiters are completed even when the backend was replaced meanwhile, so none is left waiting.
    running.complete(ok);
    co_return ok;
}

QCoro::Task<bool> Push::show(quint32 id, QString title, QString body, std::optional<QString> payload)
{
    // A failed set-up means nothing is shown and the caller gets false.
    if (!co_await _init())
        co_return false;
    auto target = notifications();
    try {
        // A missing payload reaches the backend as an empty string.
        co_return co_await target->show(id, encoding::shownLine(title), encoding::shownLines(body),
                                        payload.value_or(QString()));
    } catch (...) {
        // Any exception from the backend counts as "not shown".
        co_return false;
    }
}

QCoro::Task<> Push::deliver(RemoteConfig config, QString platform, QStringList providerIds, QString version,
                            QString locale)
{
    auto store = prefs();
    // With no store or pushes turned off, nothing is shown and nothing is recorded.
    if (!store || !pushAllowed(*store))
        co_return;
    const qint64 now = nowSec();
    const auto since = store->integer(prefkeys::pushSince);
    if (!since) {
        // Messages already out at the first attempt are never shown.
        store->setInteger(prefkeys::pushSince, now);
        co_return;
    }
    // Ids shown in earlier runs; the set serves lookups, the list keeps the order for trimming.
    const QStringList seenList = store->list(prefkeys::pushSeen).value_or(QStringList());
    const QSet<QString> seen(seenList.begin(), seenList.end());
    // A missing value reads as 0, so the idle time equals the whole epoch time and a push asking
    // for recent activity fails until a session has been counted.
    const qint64 lastActive = store->integer(prefkeys::lastActive).value_or(0);
    if (locale.isEmpty())
        locale = QLocale::system().name();

    QStringList shown;
    for (const RemotePush &push : config.pushes) {
        // Skips ids already seen, ids repeated within this configuration, and pushes dated before
        // the first attempt: with since = 1000, a push at 900 is never shown.
        if (seen.contains(push.id) || shown.contains(push.id) || push.at < *since)
            continue;
        if (!push.matches(platform, version, providerIds, now, lastActive, locale))
            continue;
        // An empty url becomes no payload, so a click does nothing.
        const std::optional<QString> payload = push.url.isEmpty() ? std::nullopt : std::optional<QString>(push.url);
        // Only pushes that were actually shown are recorded; a failed one is tried again on the
        // next deliver.
        if (co_await show(idFor(push.id), push.title, push.text, payload))
            shown << push.id;
    }
    if (shown.isEmpty())
        co_return;
    QStringList kept = seenList + shown;
    // Trimmed from the front: 98 stored plus 5 new gives 103, cut to the last 100.
    if (kept.size() > kSeenKept)
        kept = kept.mid(kept.size() - kSeenKept);
    store->setList(prefkeys::pushSeen, kept);
    Telemetry::ack(shown);
}

QCoro::Task<> Push::expiryReminder(QString title, qint64 expirySec, std::optional<QString> renewalUrl)
{
    auto store = prefs();
    if (!store)
        co_return;
    const qint64 now = nowSec();
    // Only when expiry lies in (now, now + 3 days]: exactly 3 days ahead passes, one second more
    // does not, and a past expiry never does.
    if (expirySec <= now || expirySec - now > kReminderAheadSec)
        co_return;
    // A missing stamp reads as 0, so the first reminder is not held back.
    if (now - store->integer(prefkeys::pushExpiry).value_or(0) < kDaySec)
        co_return;
    // Stamped first: a reminder that fails is not repeated that day.
    store->setInteger(prefkeys::pushExpiry, now);
    // Days are rounded down: 200 000 s left gives 2, and 50 000 s gives 0, which selects the
    // "today" text. The renewal URL is also the click payload.
    co_await show(kExpiryId, title, reminderBody((expirySec - now) / kDaySec, renewalUrl.has_value()), renewalUrl);
}

QCoro::Task<> Push::updateNotice(QString version, QString notes)
{
    auto store = prefs();
    if (!store || !pushAllowed(*store))
        co_return;
    // The stored version is compared before anything else, so each version is announced once.
    if (store->text(prefkeys::notifiedVersion) == version)
        co_return;
    // Stored before showing, so a notice that fails to show is not retried for this version.
    store->setText(prefkeys::notifiedVersion, version);
    const QString body = notes.isEmpty() ? L::tr("Нажмите, чтобы обновить") : notes;
    // No payload, so clicking the notice opens nothing.
    co_await show(kVersionId, versionTitle(version), body, std::nullopt);
}

} // namespace kiv
