#pragma once
// The one application state object: settings, subscriptions, selection,
// connection status and latency table, and every operation that changes them.
// Screens read its fields, call its operations and redraw on `changed`.
#include "core/async.h"
#include "core/clock.h"
#include "core/notifications/notification_service.h"
#include "core/vpn/tun_target.h"
#include "core/vpn/vpn_backend.h"
#include "core/vpn/vpn_status.h"
#include "features/remote/remote_config.h"
#include "features/settings/app_settings.h"
#include "features/subscription/data/remnawave_source.h"
#include "features/subscription/domain/device_headers.h"
#include "features/subscription/domain/subscription.h"
#include "storage/storage.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kiv {

struct AppControllerOptions
{
    std::shared_ptr<Clock> clock = systemClock();
    // None: the desktop engine.
    std::shared_ptr<VpnBackend> backend;
    TunTarget target = TunTarget::windows;
    // None: the shared HTTP client.
    std::shared_ptr<net::HttpClient> httpClient;
    // The system's locale name, read for the "auto" language.
    QString localeName;
    // None: the usage statistics.
    std::function<void(qint64 seconds)> countSession;
};

// The text a failure shows the user.
QString failureText(const std::exception &e);

class AppController : public QObject
{
    Q_OBJECT
public:
    using Options = AppControllerOptions;

    static constexpr qint64 kUpdateCheckMs = 900'000;
    static constexpr qint64 kPingsFreshMs = 600'000;

    explicit AppController(Options options = Options(), QObject *parent = nullptr);
    ~AppController() override;

    // Fields the screens read.
    std::shared_ptr<VpnBackend> backend;
    Storage storage;
    RemnawaveSource source;
    NotificationService notifications;
    bool ready = false;
    AppSettings settings;
    QList<Subscription> subscriptions;
    std::optional<QString> selectedId;
    VpnStatus status;
    std::optional<QString> error;
    QHash<QString, qint64> pings;
    bool pinging = false;
    bool refreshing = false;
    QString coreVersion;
    QMap<QString, QString> device;
    bool connectRunning = false;
    std::optional<qint64> lastPingAt;
    std::optional<Server> pendingConnect;
    bool userPicked = false;
    std::optional<QString> rememberedSubId;
    QSet<QString> collapsed;
    std::optional<QString> activeSubId;
    std::function<QCoro::Task<bool>()> askConsent;
    std::function<void()> askStats;
    QSet<QString> pingingIds;
    QSet<QString> expandedLite;
    bool updatePrompted = false;
    int runningUpdates = 0;
    // One download per subscription id at a time.
    QHash<QString, SharedCompletion<Done>> updates;

    // Start-up and lifecycle.
    QCoro::Task<> init();
    QCoro::Task<> reloadFromStorage();
    void dispose();
    QCoro::Task<> saveSettings(std::function<void(AppSettings &)> mutate);

    // Getters.
    std::optional<Server> selected() const;
    QList<Server> allServers() const;
    // Whether any subscription holds a server; no list is built.
    bool hasServers() const;
    Subscription *activeSub();
    Subscription *subscriptionOf(const Server &server);
    Subscription *selectedSub();
    Subscription *primarySubscription();
    const Subscription *primarySubscription() const;
    std::optional<ProviderParams> paramsOf(const Server &server) const;
    bool isTv() const { return device.value(QStringLiteral("tv")) == QLatin1String("true"); }
    bool isDesktop() const { return true; }
    // The clock the controller and its screens' timers run on.
    std::shared_ptr<Clock> clock() const { return m_clock; }
    QString hwid() const { return device.value(QStringLiteral("hwid")); }
    std::optional<QString> providerLogo() const;
    std::optional<Json> providerColors() const;
    bool providerAdmin(const Subscription &sub) const;
    bool addressHidden(const Subscription &sub) const;
    bool settingsHidden(const Subscription &sub) const;
    bool liteMode(const Subscription &sub) const;
    QStringList providerIds() const;
    // Hands the device snapshot, the consent and the provider ids to the statistics.
    void syncTelemetry();
    // The system's locale name that the "auto" language follows.
    QString localeName() const;

    // Connection.
    QCoro::Task<> toggle();
    QCoro::Task<> connect(std::optional<Server> server = std::nullopt);
    QCoro::Task<> disconnect();
    QCoro::Task<> reconnectIfNeeded();
    QCoro::Task<> handleLink(QString text);

    // Updates and import.
    QCoro::Task<> refreshAll();
    QCoro::Task<> updateSubscription(QString subscriptionId);
    QCoro::Task<> updateWithNotice(QString subscriptionId);
    QCoro::Task<> updateAllIfNeeded();
    QCoro::Task<bool> importAny(QString text);

    // The list.
    QCoro::Task<> select(Server server, QString subscriptionId);
    void setActiveSub(QString subscriptionId);
    void toggleCollapsed(QString subscriptionId);
    void expandLite(QString subscriptionId);
    QCoro::Task<> removeServer(Server server);
    QCoro::Task<> removeSubscription(QString subscriptionId);

    // Latency.
    QCoro::Task<> pingOne(Server server, bool announce = false);
    QCoro::Task<> pingAll(std::optional<QList<Server>> servers = std::nullopt);
    QCoro::Task<> pingAllWithNotice();

    static bool holdsServer(const Subscription &sub, const Server &server);

    // One TCP connect to host and port within `timeoutMs`: the elapsed whole
    // milliseconds, or -1.
    static QCoro::Task<qint64> tcpConnectMs(QString host, int port, int timeoutMs);

    // Backup and server edits.
    // The backup object and the number of subscriptions left out (address hidden).
    std::pair<Json, int> exportBackup() const;
    // Subscriptions added or merged; raises when "subs" or "settings" cannot
    // be read, or when the backup holds more than kMaxRestoredRecords
    // records, and then nothing has changed. A value that breaks the settings
    // pages' rules keeps the one in force and a subscription whose address is
    // not http or https is not added: `leftOut` counts them.
    QCoro::Task<int> importBackup(Json backup, std::shared_ptr<int> leftOut = nullptr);
    // A restore brings at most this many subscription records: each is
    // downloaded again at once, and a list far past it is no one's own.
    static constexpr int kMaxRestoredRecords = 1000;
    QCoro::Task<> saveServerEdit(QString subscriptionId, Server server, Json outbound, QString name);
    QCoro::Task<> resetServerEdit(QString subscriptionId, Server server);
    // Remote configuration, update offer and announcements.
    RemoteConfig remote;
    // Monotonic time of the last remote fetch attempt.
    std::optional<qint64> remoteAt;
    static constexpr qint64 kRemoteEveryMs = 30 * 60'000;
    QCoro::Task<> refreshRemote();
    // Whether the window is in the foreground (the root view's lifecycle).
    void setForeground(bool foreground) { m_foreground = foreground; }
    bool inForeground() const { return m_foreground; }
    std::optional<RemoteRelease> availableUpdate() const;
    bool updateRequired() const;
    bool shouldPromptUpdate() const;
    void markUpdatePrompted(const QString &version);
    QString updateUrl(const RemoteRelease &release) const;
    QCoro::Task<> dismissUpdate(QString version);
    std::optional<RemoteAnnouncement> visibleAnnouncement() const;
    QCoro::Task<> dismissAnnouncement(QString id);
    QCoro::Task<> syncExpiryReminders();

Q_SIGNALS:
    void changed();
    // A link for a subscription already in the list was imported.
    void alreadyAdded(const kiv::Subscription &subscription);
    // The user asked to open manual import.
    void pasteRequested();
    // A release is on offer.
    void releaseOffered(const kiv::RemoteRelease &release);

private:
    // Tests reach the routines below through it.
    friend class AppControllerTestPeer;

    struct Life
    {
        bool alive = true;
    };

    // Shared routines.
    QCoro::Task<> _save();
    // `wanted`, or a free id in the same form when a subscription has it.
    static QString _unusedId(const QList<Subscription> &list, const QString &wanted);
    void _rememberSub(const QString &subscriptionId);
    DeviceHeaders _headers() const;
    std::optional<QString> _providerUserAgent() const;
    void _saveDeviceHeaders();
    QString _currentVersion() const { return device.value(QStringLiteral("version")); }

    // Connection.
    void _onStatus(const VpnStatus &next);
    static QString _friendly(std::optional<QString> text);
    QCoro::Task<> _verifyConnection();
    QCoro::Task<> _connect(std::optional<Server> named);

    // Updates.
    QCoro::Task<> _update(QString subscriptionId);
    QCoro::Task<> _runUpdate(QString subscriptionId, SharedCompletion<Done> done);
    QCoro::Task<bool> _updateCounted(QString subscriptionId, QString title, bool several);
    static QCoro::Task<> _slowNotice(QPointer<AppController> self, std::shared_ptr<bool> finished,
                                     std::shared_ptr<Clock> clock);

    // Latency.
    QCoro::Task<> _measure(Server server);
    // `params`: the server's subscription's, when the caller has looked them up.
    QCoro::Task<> _measure(Server server, std::optional<ProviderParams> params);
    QCoro::Task<qint64> _realPing(Server server, std::optional<ProviderParams> params);
    QCoro::Task<qint64> _tcpPing(Server server, std::optional<ProviderParams> params);
    QCoro::Task<qint64> _quickPing(Server server);
    QCoro::Task<std::optional<Server>> _quickBest(QList<Server> pool);
    std::optional<Server> _bestFromPings(const QList<Server> &pool) const;
    std::optional<Server> _firstAlive(const Server &server, const QList<Server> &pool) const;
    bool _pingsFresh() const;
    QCoro::Task<> _pingAll(QList<Server> servers);
    struct PingBatch;
    QCoro::Task<> _pingWorker(std::shared_ptr<PingBatch> work);

    // Server edits and the update offer.
    // Rebuilds the edited servers of `sub` from their source texts.
    static void _restoreOriginal(Subscription &sub);
    std::optional<RemoteRelease> _release() const;
    bool _inRollout(const RemoteRelease &release) const;

    // Start-up and change notices.
    static QCoro::Task<> _updateLoop(QPointer<AppController> self, std::shared_ptr<Life> life,
                                     std::shared_ptr<Clock> clock);
    void _startBackground();
    void _startChecks();
    // Resumes on a later turn of the loop; whether the controller is still there and not disposed.
    static QCoro::Task<bool> _laterTurn(QPointer<AppController> self, std::shared_ptr<Life> life);
    void _notify() { Q_EMIT changed(); }
    // List writes: the one running and the one the next changes join.
    struct ListWrites
    {
        bool writing = false;
        std::optional<SharedCompletion<Done>> next;
    };
    QCoro::Task<> _writeList(QPointer<AppController> self, std::shared_ptr<ListWrites> writes);
    // Whether a server of the list has the id `selectedId`; `updated` is looked at first.
    bool _selectionHeld(const Subscription *updated = nullptr);
    // One `changed` on the next turn for any number of latency steps in this one.
    void _notifyLatency();

    Options m_options;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    // Counts writes of the list, so a read that began before one is known stale.
    quint64 m_listSaves = 0;
    std::shared_ptr<ListWrites> m_listWrites = std::make_shared<ListWrites>();
    QString m_selectionHome;
    QMetaObject::Connection m_statusSubscription;
    bool m_timerStarted = false;
    std::optional<SharedCompletion<Done>> m_pingRun;
    bool m_foreground = true;
    // Advanced by every disconnect: an attempt, a pending connect or a
    // connection check from before it ends without effect.
    quint64 m_connectEpoch = 0;
    quint64 m_pendingEpoch = 0;
    bool m_latencyNoticeQueued = false;
};

} // namespace kiv
