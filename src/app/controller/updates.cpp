// Subscription updates (single, due, pull-to-refresh) and the import of pasted or handed-over text.
#include "app_controller.h"

#include "core/i18n/l.h"
#include "features/subscription/data/deep_link_exception.h"
#include "features/subscription/data/limited_link.h"
#include "features/subscription/data/program_links.h"
#include "features/subscription/data/share_links.h"
#include "features/subscription/data/subscription_body.h"
#include "features/subscription/data/subscription_exception.h"
#include "features/remote/telemetry.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace kiv {

namespace {

// Updates subscriptions and imports new ones. `updateSubscription` dedupes by id: a first call
// records a shared completion in `updates` and runs `_runUpdate` in the background, and later
// calls for that id wait on it. `_update` fetches, swaps the result in and repairs the selection,
// while `runningUpdates` keeps `refreshing` true until the last update ends. `updateAllIfNeeded`
// and `refreshAll` start many updates at once and then collect them; `refreshAll` also runs a
// latency batch alongside and arms a delayed slow-progress warning. `importAny` turns pasted text
// into either a fetched subscription or servers added to the single manual bucket.
constexpr qint64 kSlowNoticeMs = 5000;
// Used when neither the global setting nor the subscription gives a positive interval.
constexpr qint64 kDefaultIntervalHours = 12;

// Returns a pointer into `list` that is valid only until the list changes; `_update` therefore
// looks the entry up again after its await.
Subscription *findSub(QList<Subscription> &list, const QString &id)
{
    for (Subscription &s : list) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

// The first servers answer the earlier "add a subscription first".
void forgetNoServerError(AppController &app)
{
    if (app.error == L::tr("Сначала добавьте подписку") && app.hasServers())
        app.error.reset();
}

bool isManual(const Subscription &s)
{
    // Either the flag or the reserved id marks an entry as manual.
    return s.manual || s.id == Subscription::manualId;
}

} // namespace

// One more than the largest number in use when `wanted` is taken, so two
// imports in one millisecond stay apart.
QString AppController::_unusedId(const QList<Subscription> &list, const QString &wanted)
{
    // Non-numeric ids are ignored for the maximum. Example: wanting 1700 when ids 1700 and 1701
    // exist gives 1702; an unused 1700 is returned unchanged.
    bool taken = false;
    qint64 largest = wanted.toLongLong();
    for (const Subscription &s : list) {
        taken = taken || s.id == wanted;
        bool number = false;
        const qint64 n = s.id.toLongLong(&number);
        if (number)
            largest = std::max(largest, n);
    }
    return taken ? QString::number(largest + 1) : wanted;
}

QCoro::Task<> AppController::updateSubscription(QString subscriptionId)
{
    // A second caller for the same id shares the first caller's outcome, including its exception,
    // instead of fetching again.
    if (updates.contains(subscriptionId)) {
        const SharedCompletion<Done> running = updates.value(subscriptionId);
        co_await running.wait();
        co_return;
    }
    SharedCompletion<Done> done;
    updates.insert(subscriptionId, done);
    // Detached, so the update, its removal from `updates` and the settling of `done` do not depend
    // on this caller staying alive.
    fireAndForget(_runUpdate(subscriptionId, done), "subscription update");
    co_await done.wait();
}

QCoro::Task<> AppController::_runUpdate(QString subscriptionId, SharedCompletion<Done> done)
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        co_await _update(subscriptionId);
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed before settling, so a waiter that starts a new update right away is not joined to
    // this finished one.
    if (self)
        updates.remove(subscriptionId);
    if (failure)
        done.fail(failure);
    else
        done.complete(Done{});
}

QCoro::Task<> AppController::_update(QString subscriptionId)
{
    QPointer<AppController> self(this);
    Subscription *sub = findSub(subscriptions, subscriptionId);
    if (!sub)
        co_return;
    // A copy goes to the fetch, since `sub` may point to nothing after the await.
    const Subscription before = *sub;
    ++runningUpdates;
    refreshing = true;
    _notify();
    try {
        const DeviceHeaders headers = _headers();
        Subscription fetched = co_await source.fetch(before, headers);
        if (!self)
            co_return;
        // Looked up again after the await; if the subscription was removed meanwhile, the fetched
        // data is dropped.
        Subscription *now = findSub(subscriptions, subscriptionId);
        if (now)
            *now = std::move(fetched);
        forgetNoServerError(*this);

        // While connected, the selection is kept and the user is only warned. Otherwise the first
        // server of the first non-empty subscription is selected, or none.
        if (!_selectionHeld(now)) {
            if (status.is(vpn_state::connected)) {
                notifications.warning(L::tr("Текущий сервер удалён из подписки"));
            } else {
                selectedId.reset();
                for (const Subscription &s : std::as_const(subscriptions)) {
                    if (!s.servers.isEmpty()) {
                        selectedId = s.servers.first().id();
                        break;
                    }
                }
            }
        }
        co_await _save();
        if (!self)
            co_return;
    } catch (...) {
        if (self) {
            // Each increment is matched by one decrement, so `refreshing` stays true while other
            // updates still run.
            --runningUpdates;
            refreshing = runningUpdates > 0;
            _notify();
        }
        throw;
    }
    --runningUpdates;
    refreshing = runningUpdates > 0;
    _notify();
}

QCoro::Task<> AppController::updateWithNotice(QString subscriptionId)
{
    QPointer<AppController> self(this);
    try {
        co_await updateSubscription(subscriptionId);
        if (self)
            notifications.success(L::tr("Подписка обновлена"));
    } catch (const std::exception &e) {
        if (self)
            notifications.error(L::trf("Не удалось обновить подписку. {0}", {failureText(e)}));
    }
}

// Never throws: the outcome becomes a notice and the return value. `several` puts the subscription
// title into the error notice.
QCoro::Task<bool> AppController::_updateCounted(QString subscriptionId, QString title, bool several)
{
    QPointer<AppController> self(this);
    try {
        co_await updateSubscription(subscriptionId);
        if (self)
            notifications.success(L::tr("Подписка обновлена"));
        co_return true;
    } catch (const std::exception &e) {
        if (self) {
            const QString text = failureText(e);
            notifications.error(several ? L::trf("Не удалось обновить «{0}». {1}", {title, text})
                                        : L::trf("Не удалось обновить подписку. {0}", {text}));
        }
        co_return false;
    }
}

QCoro::Task<> AppController::updateAllIfNeeded()
{
    QList<Subscription> due;
    const qint64 now = m_clock->nowMs();
    for (const Subscription &s : subscriptions) {
        // Manual entries, and subscriptions whose auto-update parameter compares equal to false,
        // are never due.
        if (isManual(s) || s.params.flag(QStringLiteral("subscription-auto-update-enable")) == false)
            continue;
        // The global setting wins if it is at least 1 hour, then the subscription's own positive
        // interval, then 12. Example: global 0 and subscription 6 make it due 360 minutes after
        // `updatedAt`.
        const qint64 hours = settings.updateHours >= 1             ? settings.updateHours
                             : s.updateHours && *s.updateHours > 0 ? *s.updateHours
                                                                   : kDefaultIntervalHours;
        // Compares whole minutes since the last update; a subscription never updated is always
        // due.
        if (!s.updatedAt || (now - s.updatedAt->toMSecsSinceEpoch()) / 60'000 >= hours * 60)
            due << s;
    }
    std::vector<QCoro::Task<bool>> running;
    // All due updates start at once; their results are only awaited, not used.
    for (const Subscription &s : due)
        running.push_back(_updateCounted(s.id, s.title, due.size() > 1));
    for (auto &task : running)
        co_await std::move(task);
}

QCoro::Task<> AppController::_slowNotice(QPointer<AppController> self, std::shared_ptr<bool> finished,
                                         std::shared_ptr<Clock> clock)
{
    // Warns once, five seconds in, if the refresh has not finished by then; the shared flag is its
    // only link to the refresh.
    co_await clock->sleep(kSlowNoticeMs);
    if (self && !*finished)
        self->notifications.warning(L::tr("Обновление занимает больше времени…"));
}

QCoro::Task<> AppController::refreshAll()
{
    QPointer<AppController> self(this);
    auto finished = std::make_shared<bool>(false);
    fireAndForget(_slowNotice(self, finished, m_clock), "slow refresh notice");

    // Only URL subscriptions are downloaded; manual ones have nothing to fetch.
    std::vector<std::pair<QString, QCoro::Task<>>> downloads;
    bool hasUrlSubs = false;
    for (const Subscription &s : subscriptions) {
        if (isManual(s))
            continue;
        hasUrlSubs = true;
        downloads.emplace_back(s.id, updateSubscription(s.id));
    }
    // The latency batch starts alongside the downloads rather than after them.
    QCoro::Task<> latency = pingAll();
    bool failed = false;
    // Every download is awaited even after one fails, so none is left running unobserved.
    for (auto &[id, task] : downloads) {
        try {
            co_await std::move(task);
        } catch (...) {
            failed = true;
        }
    }
    try {
        co_await std::move(latency);
    } catch (...) {
        failed = true;
    }
    *finished = true;
    if (!self)
        co_return;

    std::optional<qint64> value;
    if (const auto sel = selected(); sel && pings.contains(sel->id()))
        value = pings.value(sel->id());
    // A failure wins over the latency result. No result, or a non-negative one, gives a success
    // message worded by whether URL subscriptions exist; a selected server that did not answer
    // gives a warning.
    if (failed) {
        notifications.error(L::tr("Не удалось обновить подписку. Проверьте соединение"));
    } else if (!value || *value >= 0) {
        if (hasUrlSubs)
            notifications.success(L::tr("Подписка и пинг обновлены"));
        else if (!value)
            notifications.success(L::tr("Пинг обновлён"));
        else
            notifications.success(L::trf("Пинг обновлён: {0} мс", {*value}));
    } else {
        notifications.warning(hasUrlSubs ? L::tr("Подписка обновлена, пинг недоступен") : L::tr("Пинг недоступен"));
    }
}

// Returns false when the subscription already exists or the controller goes away, and true once
// something was added; unreadable input and refused consent throw.
QCoro::Task<bool> AppController::importAny(QString text)
{
    QPointer<AppController> self(this);
    // Encrypted program links open to an address the user does not see.
    bool hidden = false;
    QString body;
    // Handles three input shapes: a limited link opened asynchronously with this device's id, a
    // crypt link opened locally, or anything else passed through `parseDeepLink`.
    if (LimitedLink::isLimited(text)) {
        const QString deviceId = Telemetry::deviceId(hwid());
        auto opening = LimitedLink::open(text, deviceId);
        const std::optional<QString> address = co_await std::move(opening);
        if (!self)
            co_return false;
        if (!address)
            throw DeepLinkException();
        body = address->trimmed();
        hidden = true;
    } else if (CryptLink::isCrypt(text.trimmed())) {
        const std::optional<QString> address = CryptLink::open(text.trimmed());
        if (!address)
            throw DeepLinkException();
        body = address->trimmed();
        hidden = true;
    } else {
        body = parseDeepLink(text).trimmed();
    }
    if (body.isEmpty())
        throw SubscriptionException(L::tr("Вставьте ссылку на подписку или сервер"));

    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    QStringList lines;
    for (const QString &line : body.split(breaks)) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            lines << t;
    }
    bool anyLink = false;
    for (const QString &line : lines)
        anyLink = anyLink || looksLikeShareLink(line);

    // Text counts as a subscription address only if no line looks like a share link and the body
    // does not begin with `{` or `[`; the first non-empty line is then taken as the address.
    if (!anyLink && !body.startsWith(QLatin1Char('{')) && !body.startsWith(QLatin1Char('['))) {
        const QString address = RemnawaveSource::normalizeUrl(lines.first());
        const QUrl url(address, QUrl::StrictMode);
        // A host without a dot is rejected, so bare words fail here.
        if (!url.isValid() || !url.host().contains(QLatin1Char('.')))
            throw SubscriptionException(L::tr("Это не похоже на ссылку подписки"));
        for (const Subscription &s : subscriptions) {
            if (s.url == address) {
                Q_EMIT alreadyAdded(s);
                co_return false;
            }
        }
        // Consent is asked only when a callback is set; accepting also marks the statistics notice
        // as shown.
        if (!settings.dataNoticeAccepted && askConsent) {
            const bool accepted = co_await askConsent();
            if (!self)
                co_return false;
            if (!accepted)
                throw SubscriptionException(L::tr("Подписка не добавлена"));
            co_await saveSettings([](AppSettings &s) {
                s.dataNoticeAccepted = true;
                s.statsNoticeShown = true;
            });
            if (!self)
                co_return false;
            try {
                syncTelemetry();
            } catch (...) {
            }
        }
        // The current time is a tentative id, which `_unusedId` later moves past any clash. Hidden
        // imports get a generic title instead of the host.
        Subscription fresh(QString::number(m_clock->nowMs()), hidden ? L::tr("Подписка") : url.host(), address);
        fresh.hidden = hidden;
        refreshing = true;
        _notify();
        Subscription fetched;
        try {
            const DeviceHeaders headers = _headers();
            fetched = co_await source.fetch(fresh, headers);
        } catch (...) {
            if (self) {
                refreshing = runningUpdates > 0;
                _notify();
            }
            throw;
        }
        if (!self)
            co_return false;
        refreshing = runningUpdates > 0;
        _notify();
        // Another import of the same address may have finished meanwhile.
        for (const Subscription &s : subscriptions) {
            // Checks both the typed address and the one the fetch returned, since they may differ.
            if (s.url == address || s.url == fetched.url) {
                Q_EMIT alreadyAdded(s);
                co_return false;
            }
        }
        fetched.id = _unusedId(subscriptions, fetched.id);
        // Prepended, so the new subscription heads the list.
        subscriptions.prepend(fetched);
        forgetNoServerError(*this);
        const std::optional<QString> first =
            fetched.servers.isEmpty() ? std::nullopt : std::optional<QString>(fetched.servers.first().id());
        if (!selectedId)
            selectedId = first;
        bool present = false;
        if (selectedId) {
            for (const Server &s : allServers())
                present = present || s.id() == *selectedId;
        }
        // The new subscription's first server becomes selected when nothing was selected or the
        // selected server no longer exists.
        if (!present)
            selectedId = first;
        co_await _save();
        if (!self)
            co_return true;
        _notify();
        fireAndForget(pingAll(), "ping after import");
        co_return true;
    }

    const QList<Server> parsed = parseSubscriptionBody(body);
    if (parsed.isEmpty())
        throw SubscriptionException(L::tr("Не удалось разобрать конфигурацию"));
    // Every pasted server goes into the first manual subscription, which is created with the
    // reserved id if none exists.
    Subscription *bucket = nullptr;
    for (Subscription &s : subscriptions) {
        if (s.manual) {
            bucket = &s;
            break;
        }
    }
    if (!bucket) {
        Subscription manual(Subscription::manualId, L::tr("Добавлено вручную"), QString());
        manual.manual = true;
        subscriptions.append(manual);
        // Points into `subscriptions`; it is used only before the list changes again.
        bucket = &subscriptions.last();
    }
    QSet<QString> known;
    for (const Server &s : bucket->servers)
        known.insert(s.id());
    // Servers whose id is already in the bucket are skipped, so pasting the same text twice adds
    // nothing the second time.
    for (const Server &s : parsed) {
        if (!known.contains(s.id()))
            bucket->servers.append(s);
    }
    // An existing selection is kept even when it is not among the pasted servers.
    if (!selectedId)
        selectedId = parsed.first().id();
    co_await _save();
    if (self)
        _notify();
    co_return true;
}

} // namespace kiv
