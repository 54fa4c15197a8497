#pragma once
// The connection engine: runs the Xray core (and the mihomo core where a
// server needs it) as child processes, watches them, reports the connection
// state and traffic, switches the system proxy, measures real delay through
// temporary cores and cleans up after a crash.
#include "core/clock.h"
#include "core/vpn/async_lock.h"
#include "core/vpn/core_log.h"
#include "core/vpn/core_process.h"
#include "core/vpn/run_folder.h"
#include "core/vpn/vpn_backend.h"
#include "platform/desktop_platform.h"

#include <QObject>
#include <QProcessEnvironment>

#include <memory>
#include <set>

namespace kiv {

struct DesktopBackendOptions
{
    std::shared_ptr<Clock> clock = systemClock();
    platform::DesktopPlatform platform = platform::runningPlatform();
    // Empty: "run" in the application-support folder.
    QString runDir;
    // Empty: the link hand-off file of the user's temporary folder.
    QString linkFile;
    // Empty: this program's executable (what auto-start runs).
    QString executable;
};

class DesktopBackend : public QObject, public VpnBackend
{
    Q_OBJECT
public:
    explicit DesktopBackend(DesktopBackendOptions options = DesktopBackendOptions(), QObject *parent = nullptr);
    ~DesktopBackend() override;

    QCoro::Task<> start(VpnProfile profile) override;
    QCoro::Task<> stop() override;
    QCoro::Task<bool> prepare() override;
    QCoro::Task<qint64> measure(QString config, QString url) override;
    QMetaObject::Connection states(QObject *receiver, std::function<void(const VpnStatus &)> listener) override;
    QCoro::Task<DeviceInfo> device() override;
    QCoro::Task<QString> coreVersion() override;
    QString logs() const override { return m_log.joined(); }
    void clearLogs() override { m_log.clear(); }
    QCoro::Task<> setAutoBoot(bool on) override;
    std::optional<QString> takeLink() override;
    void onLink(std::function<void(QString)> callback) override;

    // The core folder: $KIV_CORE_DIR, else "core" beside the executable; read at each use.
    static QString coreDir();
    const VpnStatus &current() const { return m_current; }
    QString runDir() const { return m_run.path(); }

Q_SIGNALS:
    void published(const kiv::VpnStatus &status);

private:
    // Tells coroutines that outlive a wait whether the engine still exists.
    struct Life
    {
        bool alive = true;
    };
    using ProcessPtr = std::shared_ptr<CoreProcess>;

    QString _xray() const;
    QString _mihomoBin() const;
    QProcessEnvironment _env() const;
    bool _superseded(quint64 generation) const { return generation != m_generation; }

    QCoro::Task<> _shutdownCore();
    QCoro::Task<> _startMihomo(QString config, quint64 generation);
    QCoro::Task<> _stopMihomo();
    QCoro::Task<> _waitReady(quint64 generation);
    // After a failed start: the reasons the core's own output cannot give
    // (its files, the ports it needs), as lines of the core log.
    QCoro::Task<> _explainStart(QString config, bool withMihomo, bool launchFailed);
    void _statsLoop(quint64 token);
    QCoro::Task<> _statsStep(std::shared_ptr<Life> life, quint64 token);
    QCoro::Task<> _pollStats(std::shared_ptr<Life> life, quint64 token);
    QCoro::Task<> _onExit(std::shared_ptr<Life> life, ProcessPtr process, int exitCode);
    void _watchExit(const ProcessPtr &process);
    void _emit(VpnStatus status);
    void _addLog(const QString &line) { m_log.add(line); }
    std::optional<QString> _lastCoreError() const { return m_log.lastError(); }
    QCoro::Task<bool> _isAdmin();
    QCoro::Task<> _setSystemProxy(qint64 port);
    QCoro::Task<> _restoreSystemProxy();
    QCoro::Task<> _windowsProxy(bool on, qint64 port);
    static QCoro::Task<> _applyProxy(std::shared_ptr<AsyncLock> lock, std::shared_ptr<platform::SystemProxy> proxy,
                                     RunFolder run, bool on, qint64 port);
    static QCoro::Task<> _windowsProxyIdle(std::shared_ptr<AsyncLock> lock);
    QCoro::Task<> _cleanupAfterCrash();
    QCoro::Task<> _endRecorded(QString marker, QString executable);
    QCoro::Task<QString> _machineId();
    void _linkLoop(std::function<void(QString)> callback);
    void _linkTick(const std::function<void(QString)> &callback);

    DesktopBackendOptions m_options;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    RunFolder m_run;

    // The fields of the engine's state.
    CoreLog m_log;
    ProcessPtr m_core;
    std::set<ProcessPtr> m_probes;
    VpnStatus m_current;
    qint64 m_metricsPort = 0;
    qint64 m_lastUp = 0;
    qint64 m_lastDown = 0;
    bool m_proxySet = false;
    bool m_stopping = false;
    ProcessPtr m_mihomo;

    // Every start and stop takes a new generation; a start whose generation
    // is no longer current was overtaken and publishes nothing.
    quint64 m_generation = 0;
    // The traffic poll runs while its token is current; cancelling bumps it.
    quint64 m_statsToken = 0;
    // Counts published statuses.
    quint64 m_statusSerial = 0;
    // Switching the system proxy on and off never interleaves.
    std::shared_ptr<AsyncLock> m_proxyLock = std::make_shared<AsyncLock>();
    // The next look at the link hand-off file.
    std::unique_ptr<Clock::Timer> m_linkTimer;
    std::unique_ptr<Clock::Timer> m_linkFired;
    // The next traffic poll.
    std::unique_ptr<Clock::Timer> m_statsTimer;
    std::unique_ptr<Clock::Timer> m_statsFired;
};

} // namespace kiv
