// The user's changes to the list: picking a server, paging, collapsing and removing.
#include "app_controller.h"

#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"

#include <QPointer>

#include <algorithm>

namespace kiv {

namespace {

// Applies the user's list edits to controller state and persists them. Picking a server records
// the choice, measures it with a notice and reconnects when a connection is up or being made. The
// active subscription is written to preferences by a helper that swallows storage errors. Removals
// change `subscriptions` first and then await `_save`; if that save throws while removing a
// subscription, the earlier entries and selection are put back.
void writeActiveSub(const QString &id)
{
    try {
        if (auto store = PreferenceStore::shared())
            store->setText(prefkeys::activeSub, id);
    } catch (...) {
        // A small preference; the next change writes it again.
    }
}

} // namespace

QCoro::Task<> AppController::select(Server server, QString subscriptionId)
{
    QPointer<AppController> self(this);
    selectedId = server.id();
    userPicked = true;
    _rememberSub(subscriptionId);
    // The active subscription is tracked only when there is more than one to choose from.
    if (subscriptions.size() > 1) {
        activeSubId = subscriptionId;
        writeActiveSub(subscriptionId);
    }
    error.reset();
    storage.saveSelected(selectedId);
    _notify();
    // The ping runs in the background; only the reconnect below is awaited.
    fireAndForget(pingOne(server, true), "ping of the picked server");
    if (!self)
        co_return;
    // Reconnects to the new server whenever a connection is up, being made, or a connect call is
    // still running.
    if (status.is(vpn_state::connected) || status.is(vpn_state::connecting) || connectRunning)
        co_await connect(server);
}

void AppController::setActiveSub(QString subscriptionId)
{
    if (activeSubId == subscriptionId)
        return;
    activeSubId = subscriptionId;
    writeActiveSub(subscriptionId);
    _notify();
}

void AppController::toggleCollapsed(QString subscriptionId)
{
    // `remove` returns false when the id was not collapsed, and then it is added, so each call
    // flips the state.
    if (!collapsed.remove(subscriptionId))
        collapsed.insert(subscriptionId);
    _notify();
}

void AppController::expandLite(QString subscriptionId)
{
    expandedLite.insert(subscriptionId);
    _notify();
}

QCoro::Task<> AppController::removeServer(Server server)
{
    QPointer<AppController> self(this);
    for (Subscription &s : subscriptions) {
        if (!s.manual)
            continue;
        // Only hand-added servers can be removed. A match needs both the same id and the same
        // source text, so fetched subscriptions are never touched.
        s.servers.removeIf([&](const Server &candidate) {
            return candidate.id() == server.id() && candidate.sourceText() == server.sourceText();
        });
    }
    // A manual bucket left empty is dropped as well.
    subscriptions.removeIf([](const Subscription &s) { return s.manual && s.servers.isEmpty(); });
    co_await _save();
    if (self)
        _notify();
}

QCoro::Task<> AppController::removeSubscription(QString subscriptionId)
{
    QPointer<AppController> self(this);
    // Each removed entry keeps its index for the rollback below.
    QList<std::pair<qsizetype, Subscription>> removed;
    for (qsizetype i = 0; i < subscriptions.size(); ++i) {
        if (subscriptions[i].id == subscriptionId)
            removed.append({i, subscriptions[i]});
    }
    if (removed.isEmpty())
        co_return;
    subscriptions.removeIf([&](const Subscription &s) { return s.id == subscriptionId; });
    const std::optional<QString> selectedBefore = selectedId;
    // When the selection is no longer held, the first remaining server becomes selected, or none
    // if the list is empty.
    if (!_selectionHeld()) {
        const QList<Server> all = allServers();
        selectedId = all.isEmpty() ? std::nullopt : std::optional<QString>(all.first().id());
    }
    try {
        co_await _save();
    } catch (...) {
        // The store still holds the subscription: so does the list, where it was.
        if (self) {
            // Restored only if the subscription was not re-added meanwhile, at positions clamped
            // to the current length. Example: an entry removed at index 3 when only 2 entries
            // remain goes back at 2.
            if (!std::any_of(subscriptions.cbegin(), subscriptions.cend(),
                             [&](const Subscription &s) { return s.id == subscriptionId; })) {
                for (auto &[at, sub] : removed)
                    subscriptions.insert(std::min(at, subscriptions.size()), std::move(sub));
            }
            selectedId = selectedBefore;
            _notify();
        }
        throw;
    }
    if (self)
        _notify();
}

} // namespace kiv
