// The real-delay probe: one temporary Xray core per measurement.
#include "core/vpn/desktop_backend.h"

#include "core/vpn/async_lock.h"
#include "core/vpn/delay_probe.h"
#include "core/vpn/engine_failure.h"
#include "core/vpn/loopback_http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <utility>

namespace kiv {

namespace {

// One probe core starts per turn of the loop: a start forks the whole
// program, and results that arrive together must not start all the next
// probes in one turn. Process-wide, first come first served.
std::shared_ptr<AsyncLock> launchPace()
{
    static const auto lock = std::make_shared<AsyncLock>();
    return lock;
}

// Gives the start slot back on a later turn, however the measurement goes on.
class PaceSlot
{
public:
    explicit PaceSlot(std::shared_ptr<AsyncLock> lock) : m_lock(std::move(lock)) {}
    PaceSlot(const PaceSlot &) = delete;
    PaceSlot &operator=(const PaceSlot &) = delete;
    ~PaceSlot() { release(); }

    void release()
    {
        // A timer, not a posted event: the timers already due (animations)
        // run before the next start.
        if (auto lock = std::exchange(m_lock, nullptr))
            QTimer::singleShot(1, [lock] { lock->unlock(); });
    }

private:
    std::shared_ptr<AsyncLock> m_lock;
};

} // namespace

QCoro::Task<qint64> DesktopBackend::measure(QString config, QString url)
{
    // No core to start: the launch would fail after a fork of the whole
    // program and a written configuration, once for each of thousands of servers.
    if (!QFileInfo(_xray()).isExecutable())
        co_return -1;
    auto life = m_life;
    auto pace = launchPace();
    co_await pace->lock();
    PaceSlot slot(pace);
    if (!life->alive)
        co_return -1;
    const quint16 port = freeLoopbackPort();
    const QString name = QStringLiteral("ping-") + QString::number(port);
    const QString configName = name + QStringLiteral(".json");
    const QString pidName = name + QStringLiteral(".pid");
    auto clock = m_clock;
    auto probe = std::make_shared<CoreProcess>();
    probe->setDiscardOutput(true);
    qint64 result = -1;
    bool filesWritten = false;
    try {
        const std::optional<QByteArray> doc = port == 0 ? std::nullopt : probeConfig(config, port);
        if (!doc)
            throw EngineFailure(QStringLiteral("The probe configuration is not a JSON object"));
        m_run.ensure();
        filesWritten = true;
        // A wait for the disk here would hold the loop on every probe.
        m_run.writeScratch(configName, *doc);
        const QStringList args{QStringLiteral("run"), QStringLiteral("-c"),
                               QDir::toNativeSeparators(m_run.filePath(configName))};
        m_probes.insert(probe);
        auto launching = probe->launch(_xray(), args, _env());
        slot.release();
        co_await std::move(launching);
        if (!life->alive)
            co_return -1;
        try {
            m_run.writeScratch(pidName, QByteArray::number(probe->pid()));
        } catch (const FileSystemFailure &) {
            // Without the marker only the clean-up after a crash is lost.
        }
        // The port may open late; after the last attempt the fetch runs anyway.
        for (int attempt = 0; attempt < 20 && probe->running(); ++attempt) {
            const bool open = co_await loopbackReachable(port, 200);
            if (!life->alive)
                co_return -1;
            if (open)
                break;
            co_await clock->sleep(100);
            if (!life->alive)
                co_return -1;
        }
        result = co_await timedFetchThroughProxy(url, port, 8000, 10000);
        if (!life->alive)
            co_return -1;
    } catch (const std::exception &) {
        result = -1;
    }
    if (!life->alive)
        co_return -1;
    probe->kill();
    m_probes.erase(probe);
    if (filesWritten) {
        m_run.deleteMarker(configName);
        m_run.deleteMarker(pidName);
    }
    co_return result;
}

} // namespace kiv
