/*
 * Holds the application state and the operations that load, change and save it. `init` loads
 * settings and subscriptions while the engine's device and version queries run alongside, marks
 * the controller ready, then starts device-header saving, background refreshes, the update timer
 * and launch checks one loop turn apart. Every coroutine keeps a `QPointer` and the shared `Life`
 * flag and checks both after each wait, because the controller may be destroyed or disposed
 * meanwhile. List changes go through `_save`, which folds many changes into few writes. Lookups of
 * the selected server and its subscription prefer the remembered subscription, then any match,
 * then the first entry.
 */
#include "app_controller.h"

#include "core/i18n/l.h"
#include "core/later_turn.h"
#include "core/net/network_module.h"
#include "core/startup_marks.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preference_store.h"
#include "core/storage/protected_store.h"
#include "core/storage/storage_error.h"
#include "core/version/version.h"
#include "core/vpn/desktop_backend.h"
#include "core/vpn/engine_failure.h"
#include "features/remote/telemetry.h"
#include "features/subscription/data/body_format_error.h"
#include "features/subscription/data/deep_link_exception.h"
#include "features/subscription/data/subscription_exception.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>

namespace kiv {

Q_LOGGING_CATEGORY(lcFailures, "kiv.failures")

namespace {

// Any failure, including a missing shared store, reads as no value.
std::optional<QString> readPref(const QString &key)
{
    try {
        auto store = PreferenceStore::shared();
        return store ? store->text(key) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Small preferences are written in the background; a failure is ignored.
void writePref(const QString &key, const std::optional<QString> &value)
{
    try {
        if (auto store = PreferenceStore::shared()) {
            if (value)
                store->setText(key, *value);
            else
                store->remove(key);
        }
    } catch (...) {
    }
}

// An absent value becomes JSON null rather than an empty string.
Json textOrNull(const std::optional<QString> &v)
{
    return v ? Json(v->toStdString()) : Json(nullptr);
}

} // namespace

// The initializers read `options` before it is moved into `m_options`, and `m_clock` reads
// `m_options` after that move; this works only because `backend`, `source` and `notifications` are
// declared before `m_options`, and `m_options` before `m_clock`.
AppController::AppController(Options options, QObject *parent)
    : QObject(parent), backend(options.backend), source(RemnawaveSource::Options{options.httpClient, options.clock}),
      notifications(options.clock), m_options(std::move(options)), m_clock(m_options.clock)
{
    // The default session counter captures its own copy of the clock pointer, so it does not
    // depend on the controller still existing.
    if (!m_options.countSession) {
        auto clock = m_clock;
        m_options.countSession = [clock](qint64 seconds) { Telemetry::countSession(seconds, clock->nowMs() / 1000); };
    }
    if (!backend) {
        DesktopBackendOptions engine;
        engine.clock = m_clock;
        backend = std::make_shared<DesktopBackend>(engine);
    }
}

// `dispose` returns at once when already called, so an explicit call before destruction is
// harmless.
AppController::~AppController()
{
    dispose();
}

QCoro::Task<> AppController::init()
{
    QPointer<AppController> self(this);
    // Held by copy across every wait: the controller may be gone when one ends.
    Storage store = storage;
    auto engine = backend;
    // The engine's queries need nothing from the stores: they run while those load.
    QCoro::Task<DeviceInfo> deviceQuery = engine->device();
    QCoro::Task<QString> versionQuery = engine->coreVersion();
    AppSettings loadedSettings = co_await store.loadSettings();
    if (!self)
        co_return;
    settings = std::move(loadedSettings);
    const QString localeName = m_options.localeName.isEmpty() ? QLocale::system().name() : m_options.localeName;
    // With "auto", the language follows the given locale name, or the system's when none was
    // given.
    L::setLanguage(settings.language == QLatin1String("auto") ? L::fromLocale(localeName) : settings.language);

    QList<Subscription> loadedSubscriptions = co_await store.loadSubscriptions();
    startup::mark(startup::Step::ListParsed);
    if (!self)
        co_return;
    subscriptions = std::move(loadedSubscriptions);
    activeSubId = readPref(prefkeys::activeSub);
    try {
        selectedId = storage.loadSelected();
    } catch (...) {
        selectedId.reset();
    }
    // A remembered subscription overrides the saved active one only while a subscription with that
    // id is still in the list.
    rememberedSubId = readPref(prefkeys::selectedSub);
    if (rememberedSubId) {
        for (const Subscription &s : subscriptions) {
            if (s.id == *rememberedSubId) {
                activeSubId = rememberedSubId;
                break;
            }
        }
    }

    // Stays false when the engine threw; the device headers are then not saved, since `device` may
    // hold nothing.
    bool engineAnswered = false;
    try {
        const DeviceInfo info = co_await std::move(deviceQuery);
        if (!self)
            co_return;
        for (const auto &[key, value] : info.entries())
            device.insert(key, value);
        QString version = co_await std::move(versionQuery);
        if (!self)
            co_return;
        coreVersion = std::move(version);
        // The status subscription is kept so `dispose` can disconnect it.
        m_statusSubscription = engine->states(this, [this](const VpnStatus &s) { _onStatus(s); });
        engine->onLink([self](QString text) {
            if (self)
                fireAndForget(self->handleLink(std::move(text)), "link hand-over");
        });
        engineAnswered = true;
        if (auto link = engine->takeLink())
            fireAndForget(handleLink(*link), "start link");
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // An engine failure is shown but does not stop start-up: the controller still becomes
        // ready below.
        error = failureText(e);
    }

    ready = true;
    startup::mark(startup::Step::Ready);
    _notify();
    // What follows the start-up begins a piece per turn: the turn that made
    // the controller ready, and the home screen built after it, have work
    // enough. Only the background refresh reads the device headers.
    auto life = m_life;
    // Updates and checks follow: their libraries load on a worker from now,
    // while the home screen is built.
    if (!subscriptions.isEmpty())
        net::preloadOnWorker();
    if (!co_await _laterTurn(self, life))
        co_return;
    if (engineAnswered)
        _saveDeviceHeaders();
    if (!co_await _laterTurn(self, life))
        co_return;
    _startBackground();
    if (!co_await _laterTurn(self, life))
        co_return;
    _startChecks();
}

// `self` catches destruction and `life->alive` catches `dispose`, which leaves the object alive
// but finished.
QCoro::Task<bool> AppController::_laterTurn(QPointer<AppController> self, std::shared_ptr<Life> life)
{
    co_await laterTurn();
    co_return self && life->alive;
}

void AppController::_startBackground()
{
    fireAndForget(refreshRemote(), "remote configuration");
    if (settings.updateOnLaunch)
        fireAndForget(updateAllIfNeeded(), "update on launch");
    // The guard keeps a second call from starting a second timer loop.
    if (!m_timerStarted) {
        m_timerStarted = true;
        fireAndForget(_updateLoop(QPointer<AppController>(this), m_life, m_clock), "update timer");
    }
}

void AppController::_startChecks()
{
    // A launch check runs when the setting or any one subscription's flag asks for it.
    bool pingOnOpen = settings.pingOnOpen;
    bool autoConnect = settings.autoConnectOnLaunch;
    for (const Subscription &s : subscriptions) {
        pingOnOpen = pingOnOpen || s.params.flag(QStringLiteral("subscription-ping-onopen-enabled")) == true;
        autoConnect = autoConnect || s.params.flag(QStringLiteral("subscription-autoconnect")) == true;
    }
    if (pingOnOpen && hasServers())
        fireAndForget(pingAll(), "ping on open");
    // Auto-connect needs a server to pick and is skipped when the status is already connected.
    if (autoConnect && selected() && !status.is(vpn_state::connected))
        fireAndForget(connect(), "connect on launch");
    fireAndForget(syncExpiryReminders(), "expiry reminders");
    if (!settings.statsNoticeShown && settings.dataNoticeAccepted && askStats)
        askStats();
}

// Static, with its own copies of the guard, life flag and clock, so each wake can find the
// controller gone and stop; with `kUpdateCheckMs` at 900'000 it checks every 15 minutes.
QCoro::Task<> AppController::_updateLoop(QPointer<AppController> self, std::shared_ptr<Life> life,
                                         std::shared_ptr<Clock> clock)
{
    while (life->alive) {
        co_await clock->sleep(kUpdateCheckMs);
        if (!life->alive || !self)
            co_return;
        fireAndForget(self->updateAllIfNeeded(), "update check");
    }
}

QCoro::Task<> AppController::reloadFromStorage()
{
    // A refresh in progress will replace the list itself, so this read is not needed.
    if (refreshing)
        co_return;
    QPointer<AppController> self(this);
    // A list written while this read went on is newer than what it read.
    const quint64 saves = m_listSaves;
    QList<Subscription> loaded = co_await storage.loadSubscriptions();
    // An empty load is treated as nothing to take, keeping the list in memory.
    if (!self || refreshing || loaded.isEmpty() || saves != m_listSaves)
        co_return;
    subscriptions = std::move(loaded);
    _notify();
}

void AppController::dispose()
{
    // The life flag makes this run once; every loop and later turn sees `alive` false and ends.
    if (!m_life->alive)
        return;
    m_life->alive = false;
    QObject::disconnect(m_statusSubscription);
    notifications.dispose();
}

QCoro::Task<> AppController::saveSettings(std::function<void(AppSettings &)> mutate)
{
    QPointer<AppController> self(this);
    // The change is applied to memory before the write, so screens see it even if saving throws.
    if (mutate)
        mutate(settings);
    co_await storage.saveSettings(settings);
    if (!self)
        co_return;
    _saveDeviceHeaders();
    _notify();
}

// Sizes are summed first so the output list is allocated once.
QList<Server> AppController::allServers() const
{
    qsizetype count = 0;
    for (const Subscription &s : subscriptions)
        count += s.servers.size();
    QList<Server> out;
    out.reserve(count);
    for (const Subscription &s : subscriptions)
        out += s.servers;
    return out;
}

bool AppController::hasServers() const
{
    for (const Subscription &s : subscriptions)
        if (!s.servers.isEmpty())
            return true;
    return false;
}

// Order: the selected id within the remembered subscription, then that id in any subscription,
// then the first server of the first non-empty subscription. For example, with no `selectedId` and
// subscriptions [empty, {A, B}], the result is A.
std::optional<Server> AppController::selected() const
{
    if (selectedId) {
        if (rememberedSubId) {
            for (const Subscription &s : subscriptions) {
                if (s.id != *rememberedSubId)
                    continue;
                for (const Server &server : s.servers) {
                    if (server.id() == *selectedId)
                        return server;
                }
                // Only the remembered subscription is searched here; a miss falls through to the
                // search of all subscriptions.
                break;
            }
        }
        for (const Subscription &s : subscriptions) {
            for (const Server &server : s.servers) {
                if (server.id() == *selectedId)
                    return server;
            }
        }
    }
    for (const Subscription &s : subscriptions) {
        if (!s.servers.isEmpty())
            return s.servers.first();
    }
    return std::nullopt;
}

// Falls back to the subscription holding the selected server by id, then to the first
// subscription, and is null only for an empty list.
Subscription *AppController::activeSub()
{
    if (activeSubId) {
        for (Subscription &s : subscriptions) {
            if (s.id == *activeSubId)
                return &s;
        }
    }
    if (const auto sel = selected()) {
        const QString id = sel->id();
        for (Subscription &s : subscriptions) {
            for (const Server &server : std::as_const(s.servers)) {
                if (server.id() == id)
                    return &s;
            }
        }
    }
    return subscriptions.isEmpty() ? nullptr : &subscriptions.first();
}

// Matches by id and source text through `holdsServer`, trying the remembered subscription first so
// a server present in two subscriptions resolves to the one the user picked from.
Subscription *AppController::subscriptionOf(const Server &server)
{
    if (rememberedSubId) {
        for (Subscription &s : subscriptions) {
            if (s.id == *rememberedSubId && holdsServer(s, server))
                return &s;
        }
    }
    for (Subscription &s : subscriptions) {
        if (holdsServer(s, server))
            return &s;
    }
    return nullptr;
}

Subscription *AppController::selectedSub()
{
    const auto sel = selected();
    return sel ? subscriptionOf(*sel) : nullptr;
}

// The first subscription that is neither marked manual nor has the manual id; it supplies
// provider-wide values such as logo, colours and user agent.
Subscription *AppController::primarySubscription()
{
    for (Subscription &s : subscriptions) {
        if (!s.manual && s.id != Subscription::manualId)
            return &s;
    }
    return nullptr;
}

const Subscription *AppController::primarySubscription() const
{
    // Delegates to the non-const overload, which only searches and changes nothing.
    return const_cast<AppController *>(this)->primarySubscription();
}

std::optional<ProviderParams> AppController::paramsOf(const Server &server) const
{
    const QString id = server.id();
    for (const Subscription &s : subscriptions) {
        for (const Server &candidate : s.servers) {
            if (candidate.id() == id)
                return s.params;
        }
    }
    return std::nullopt;
}

std::optional<QString> AppController::providerLogo() const
{
    const Subscription *primary = primarySubscription();
    if (!primary)
        return std::nullopt;
    auto logo = primary->params.text(QStringLiteral("logo-url"));
    // Only an https address is returned; any other value reads as no logo.
    if (logo && logo->startsWith(QLatin1String("https://")))
        return logo;
    return std::nullopt;
}

std::optional<Json> AppController::providerColors() const
{
    const Subscription *primary = primarySubscription();
    return primary ? primary->params.colorProfile() : std::nullopt;
}

// An admin is a device whose SHA-256 hex digest of its hardware id appears among the
// comma-separated `admin-hwids`; no hardware id means no admin.
bool AppController::providerAdmin(const Subscription &sub) const
{
    const auto admins = sub.params.text(QStringLiteral("admin-hwids"));
    const QString id = hwid();
    if (!admins || id.isEmpty())
        return false;
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
    // Parts are compared untrimmed: ", " separated lists do not match after the first item.
    return admins->split(QLatin1Char(',')).contains(digest);
}

bool AppController::addressHidden(const Subscription &sub) const
{
    return sub.hidden && !providerAdmin(sub);
}

// Manual subscriptions and provider admins always see settings; otherwise settings show only when
// the subscription is not hidden and `hide-settings` compares equal to false.
bool AppController::settingsHidden(const Subscription &sub) const
{
    if (sub.manual || sub.id == Subscription::manualId)
        return false;
    if (providerAdmin(sub))
        return false;
    if (!sub.hidden && sub.params.flag(QStringLiteral("hide-settings")) == false)
        return false;
    return true;
}

bool AppController::liteMode(const Subscription &sub) const
{
    return sub.params.flag(QStringLiteral("lite-mode")) == true;
}

// Non-empty provider ids, each once, in list order.
QStringList AppController::providerIds() const
{
    QStringList ids;
    for (const Subscription &s : subscriptions) {
        const auto id = s.params.text(QStringLiteral("providerid"));
        if (id && !id->isEmpty() && !ids.contains(*id))
            ids << *id;
    }
    return ids;
}

void AppController::syncTelemetry()
{
    // A copy of the device map with the current locale added; the controller's map is left as it
    // is.
    QMap<QString, QString> snapshot = device;
    snapshot.insert(QStringLiteral("locale"),
                    m_options.localeName.isEmpty() ? QLocale::system().name() : m_options.localeName);
    // Statistics count as consented only when enabled and the notice has been shown.
    Telemetry::remember(snapshot, settings.statsEnabled && settings.statsNoticeShown, providerIds());
}

QCoro::Task<> AppController::_save()
{
    // Counting here lets `reloadFromStorage` drop a read that began before this change.
    ++m_listSaves;
    // Every change waits for a write that begins after it: the running write
    // took an older list, so the change joins the next one, which takes the
    // newest list when it begins. Many updates finishing together cost one
    // or two writes, not one each.
    if (!m_listWrites->next)
        m_listWrites->next.emplace();
    const SharedCompletion<Done> mine = *m_listWrites->next;
    // Only one writer runs at a time; when one is already running it will pick up `next` on its
    // next round.
    if (!m_listWrites->writing) {
        m_listWrites->writing = true;
        fireAndForget(_writeList(QPointer<AppController>(this), m_listWrites), "list write");
    }
    co_await mine.wait();
}

QCoro::Task<> AppController::_writeList(QPointer<AppController> self, std::shared_ptr<ListWrites> writes)
{
    // Leaving waits for queued writes as for running ones.
    const ProtectedStore::WriteInFlight inFlight;
    // Each round detaches the waiting completion, so changes made during the write create a fresh
    // `next` and cause one more round; the loop ends when a round begins with none waiting.
    while (writes->next) {
        SharedCompletion<Done> done = *writes->next;
        writes->next.reset();
        // Waiters still get an answer after the controller is destroyed: the error rather than a
        // hang.
        if (!self) {
            done.fail(std::make_exception_ptr(StorageError("subscriptions: the controller is gone")));
            continue;
        }
        // A value of the list as it is now; the loop goes on changing its own.
        const QList<Subscription> list = subscriptions;
        Storage store = storage;
        std::exception_ptr failure;
        try {
            co_await store.saveSubscriptions(list);
            // The selection is saved only after the list write succeeds, and is skipped if the
            // controller went away during it.
            if (self)
                store.saveSelected(selectedId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self && !failure)
            fireAndForget(syncExpiryReminders(), "expiry reminders");
        if (failure)
            done.fail(failure);
        else
            done.complete(Done{});
    }
    // Cleared only after the loop, so a `_save` arriving during the last write joins `next` and is
    // written by this loop.
    writes->writing = false;
}

// Searches the hint `updated`, then the subscription where the selection was last found, then all
// of them, recording where it was found in `m_selectionHome`.
bool AppController::_selectionHeld(const Subscription *updated)
{
    if (!selectedId)
        return false;
    const auto holds = [this](const Subscription &sub) {
        for (const Server &s : sub.servers) {
            if (s.id() == *selectedId)
                return true;
        }
        return false;
    };
    // Where the selection was found last: a walk over every server for each
    // of a thousand finished updates would cost more than the downloads.
    if (updated && holds(*updated))
        return true;
    for (const Subscription &sub : std::as_const(subscriptions)) {
        if (sub.id == m_selectionHome && holds(sub))
            return true;
    }
    for (const Subscription &sub : std::as_const(subscriptions)) {
        if (holds(sub)) {
            m_selectionHome = sub.id;
            return true;
        }
    }
    return false;
}

// Kept in memory at once; the preference write is background and may fail silently.
void AppController::_rememberSub(const QString &subscriptionId)
{
    rememberedSubId = subscriptionId;
    writePref(prefkeys::selectedSub, subscriptionId);
}

bool AppController::holdsServer(const Subscription &sub, const Server &server)
{
    // Servers are values: the same source text and id is the same server.
    for (const Server &s : sub.servers) {
        if (s.id() == server.id() && s.sourceText() == server.sourceText())
            return true;
    }
    return false;
}

// The first three kinds already carry a text for the user and are returned before any logging; the
// order of the checks below decides which text a failure gets.
QString failureText(const std::exception &e)
{
    if (const auto *sub = dynamic_cast<const SubscriptionException *>(&e))
        return sub->message;
    if (dynamic_cast<const DeepLinkException *>(&e))
        return DeepLinkException::message();
    if (const auto *engine = dynamic_cast<const EngineFailure *>(&e))
        return engine->message();
    // Everything else carries a library's or our own English detail: that goes
    // to the log, the user gets one of our texts.
    qCWarning(lcFailures, "%s", e.what());
    if (dynamic_cast<const KeychainError *>(&e))
        return L::tr("Хранилище ключей недоступно. Установите и разблокируйте связку ключей (Secret Service) и "
                     "попробуйте снова");
    if (dynamic_cast<const StorageError *>(&e))
        return L::tr("Не удалось сохранить данные. Проверьте свободное место на диске и попробуйте снова");
    if (dynamic_cast<const BodyFormatError *>(&e))
        return L::tr("Формат подписки не поддерживается");
    return L::tr("Что-то пошло не так. Попробуйте ещё раз");
}

std::optional<QString> AppController::_providerUserAgent() const
{
    const Subscription *primary = primarySubscription();
    if (!primary)
        return std::nullopt;
    auto ua = primary->params.text(QStringLiteral("change-user-agent"));
    // Accepted only under 200 characters and without a newline, so the value stays a single header
    // line.
    if (ua && ua->size() < 200 && !ua->contains(QLatin1Char('\n')))
        return ua;
    return std::nullopt;
}

DeviceHeaders AppController::_headers() const
{
    DeviceHeaders h;
    if (auto ua = _providerUserAgent()) {
        h.userAgent = *ua;
    } else {
        // Without a device version, a fixed version string is used for the default user agent.
        const QString version =
            device.contains(QStringLiteral("version")) ? _currentVersion() : QStringLiteral("2.8.5");
        h.userAgent = userAgentFor(version, hwid());
    }
    if (!hwid().isEmpty())
        h.hwid = hwid();
    // A device key that is missing gives no value rather than an empty string.
    const auto entry = [this](const char *key) -> std::optional<QString> {
        const QString k = QString::fromLatin1(key);
        return device.contains(k) ? std::optional<QString>(device.value(k)) : std::nullopt;
    };
    h.os = entry("os");
    h.osVersion = entry("osVersion");
    h.model = entry("model");
    return h;
}

void AppController::_saveDeviceHeaders()
{
    const DeviceHeaders h = _headers();
    // Short keys ua, hwid, os, ver and model, with JSON null for any header that has no value.
    Json j = Json::object();
    j["ua"] = h.userAgent.toStdString();
    j["hwid"] = textOrNull(h.hwid);
    j["os"] = textOrNull(h.os);
    j["ver"] = textOrNull(h.osVersion);
    j["model"] = textOrNull(h.model);
    try {
        storage.saveDeviceHeaders(j);
    } catch (...) {
        // Only the background refresh reads them back.
    }
}

// The same rule `init` and `syncTelemetry` use for the "auto" language.
QString AppController::localeName() const
{
    return m_options.localeName.isEmpty() ? QLocale::system().name() : m_options.localeName;
}

} // namespace kiv
