// The backup that moves every subscription and the settings to another
// device, and the per-server edits kept as overrides of a subscription.
#include "app_controller.h"

#include "core/i18n/l.h"
#include "core/storage/storage_error.h"
#include "features/settings/settings_rules.h"
#include "features/subscription/data/subscription_body.h"
#include "features/subscription/data/subscription_exception.h"

#include <QPointer>

namespace kiv {

namespace {

// Device-bound or prompt state that never travels with a backup.
const char *const kLocalSettings[] = {"hwidOverride",        "linkKey",        "dismissedUpdate",
                                      "updatePromptVersion", "updatePromptAt", "dismissedAnnouncement"};

// Counts a subscription as manual by its flag or by the reserved manual id, whichever is set.
bool isManual(const Subscription &s)
{
    return s.manual || s.id == Subscription::manualId;
}

// The controller is checked after the refresh, since it may be destroyed while the refresh waits.
QCoro::Task<> refreshThenPing(QPointer<AppController> app)
{
    co_await app->refreshAll();
    if (app)
        co_await app->pingAll();
}

// The pointer points into the given list and is only valid until that list is next changed.
Subscription *findSub(QList<Subscription> &subs, const QString &id)
{
    for (Subscription &s : subs) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

} // namespace

// Returns the backup and how many subscriptions it left out. Example: five subscriptions with two
// hidden addresses give three records and a second value of 2. Non-manual records travel without
// servers; manual ones keep theirs since nothing can download them.
std::pair<Json, int> AppController::exportBackup() const
{
    Json subs = Json::array();
    int exported = 0;
    for (const Subscription &s : subscriptions) {
        if (addressHidden(s))
            continue;
        Json record = s.toJson();
        // The other device downloads them again.
        if (!isManual(s))
            record["servers"] = Json::array();
        subs.push_back(std::move(record));
        ++exported;
    }
    Json settingsJson = settings.toJson();
    // Device-bound and prompt keys are dropped from the exported settings.
    for (const char *key : kLocalSettings)
        settingsJson.erase(key);
    Json out = Json::object();
    out["v"] = 1;
    out["subs"] = std::move(subs);
    out["settings"] = std::move(settingsJson);
    // Null when nothing is selected.
    out["selected"] = selectedId ? Json(selectedId->toStdString()) : Json(nullptr);
    return {std::move(out), int(subscriptions.size()) - exported};
}

// Returns the number of records added or merged; `leftOut`, when given, receives the count of
// refused subscription addresses plus settings values kept from the current settings.
QCoro::Task<int> AppController::importBackup(Json backup, std::shared_ptr<int> leftOut)
{
    QPointer<AppController> self(this);
    if (!backup.is_object())
        throw StorageError("backup: not an object");

    // Everything is read before anything changes: a bad record or a bad
    // settings value leaves the list, the settings and the stores as they were.
    const auto subsIt = backup.find("subs");
    // The size limit is checked before any record is parsed, and the whole import is refused
    // rather than cut short.
    if (subsIt != backup.end() && subsIt->is_array() && subsIt->size() > std::size_t(kMaxRestoredRecords))
        throw SubscriptionException(
            L::trf("В переносе больше {0} подписок. Ничего не добавлено", {QString::number(kMaxRestoredRecords)}));
    // A missing "subs" reads as an empty list; invalid UTF-8 in strings is replaced while dumping
    // instead of throwing.
    const std::string subsText =
        subsIt == backup.end() ? std::string("[]") : subsIt->dump(-1, ' ', false, Json::error_handler_t::replace);
    QList<Subscription> incoming = Storage::_parse(QString::fromStdString(subsText), true);

    int refused = 0;
    std::optional<AppSettings> merged;
    if (const auto it = backup.find("settings"); it != backup.end()) {
        if (!it->is_object())
            throw StorageError("backup: settings not an object");
        // The backup's settings are laid over the current ones, so a key the backup lacks keeps
        // its present value and local keys never change.
        Json laid = settings.toJson();
        for (auto kv = it->begin(); kv != it->end(); ++kv) {
            bool local = false;
            for (const char *key : kLocalSettings)
                local = local || kv.key() == key;
            if (!local)
                laid[kv.key()] = kv.value();
        }
        merged = AppSettings::fromJson(laid);
        // A value the settings pages would not take keeps the one in force.
        refused += settings_rules::keepWithinRules(*merged, settings);
    }

    // Changes go to a copy; the controller's list is replaced only after every record was handled.
    QList<Subscription> list = subscriptions;
    int count = 0;
    // Indexes of what the list already holds: server ids in the manual bucket, addresses of
    // downloaded subscriptions, and every subscription id.
    QSet<QString> bucketIds;
    QSet<QString> urls;
    QSet<QString> ids;
    for (const Subscription &s : list) {
        ids.insert(s.id);
        if (isManual(s)) {
            for (const Server &server : s.servers)
                bucketIds.insert(server.id());
        } else {
            urls.insert(s.url);
        }
    }
    // A manual record merges into the first existing manual bucket, adding only servers whose id
    // is not there yet; with no bucket it is appended whole. Either way it counts as imported.
    for (Subscription &record : incoming) {
        if (isManual(record)) {
            Subscription *bucket = nullptr;
            for (Subscription &s : list) {
                if (isManual(s)) {
                    bucket = &s;
                    break;
                }
            }
            if (!bucket) {
                for (const Server &server : record.servers)
                    bucketIds.insert(server.id());
                ids.insert(record.id);
                list.append(std::move(record));
            } else {
                for (const Server &server : record.servers) {
                    if (!bucketIds.contains(server.id()))
                        bucket->servers.append(server);
                }
            }
            ++count;
            continue;
        }
        // A record whose address the settings rules reject is refused and counted in `leftOut`.
        if (!settings_rules::subscriptionAddress(record.url)) {
            ++refused;
            continue;
        }
        // An address already present is skipped without being counted as imported or refused.
        if (urls.contains(record.url))
            continue;
        // Two subscriptions never share an id: removing one would remove both.
        if (ids.contains(record.id))
            record.id = _unusedId(list, QString::number(m_clock->nowMs()));
        ids.insert(record.id);
        urls.insert(record.url);
        // Prepending in order puts the last imported record first: importing A then B yields B, A,
        // then the existing list.
        list.prepend(std::move(record));
        ++count;
    }
    if (leftOut)
        *leftOut = refused;

    subscriptions = std::move(list);
    // Settings are saved before the list; if the controller is destroyed meanwhile, the list is
    // not saved.
    if (merged) {
        settings = *merged;
        co_await storage.saveSettings(settings);
        if (!self)
            co_return count;
    }
    // The backup's selection is taken only when no server is selected yet.
    if (const auto sel = backup.find("selected"); sel != backup.end() && sel->is_string() && !selectedId)
        selectedId = QString::fromStdString(sel->get<std::string>());
    co_await _save();
    if (!self)
        co_return count;
    _notify();
    // The download and the ping run in the background; the count returns without waiting for them.
    fireAndForget(refreshThenPing(self), "refresh after a backup import");
    co_return count;
}

// Servers carrying a custom id are rebuilt from their source text, so overrides are applied to
// originals and not on top of earlier edits; a source that no longer parses leaves the server as
// it is.
void AppController::_restoreOriginal(Subscription &sub)
{
    for (Server &server : sub.servers) {
        if (!server.customId())
            continue;
        if (auto original = serverFromSource(server.sourceText()))
            server = std::move(*original);
    }
}

// Stores the edit under the server's id, replacing any earlier one, then rebuilds the servers from
// their originals and applies all overrides. An unknown subscription id does nothing.
QCoro::Task<> AppController::saveServerEdit(QString subscriptionId, Server server, Json outbound, QString name)
{
    QPointer<AppController> self(this);
    Subscription *sub = findSub(subscriptions, subscriptionId);
    if (!sub)
        co_return;
    // A non-object overrides value is replaced by an empty object, dropping its contents.
    if (!sub->overrides.is_object())
        sub->overrides = Json::object();
    Json edit = Json::object();
    edit["name"] = name.toStdString();
    edit["outbound"] = std::move(outbound);
    sub->overrides[server.id().toStdString()] = std::move(edit);
    _restoreOriginal(*sub);
    sub->applyOverrides();
    co_await _save();
    if (self)
        _notify();
}

// Drops this server's override and rebuilds from originals, so the other overrides stay applied.
QCoro::Task<> AppController::resetServerEdit(QString subscriptionId, Server server)
{
    QPointer<AppController> self(this);
    Subscription *sub = findSub(subscriptions, subscriptionId);
    if (!sub)
        co_return;
    if (sub->overrides.is_object())
        sub->overrides.erase(server.id().toStdString());
    _restoreOriginal(*sub);
    sub->applyOverrides();
    co_await _save();
    if (self)
        _notify();
}

} // namespace kiv
