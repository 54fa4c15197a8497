// The real-delay probe: one temporary Xray core per measurement.
#include "core/vpn/desktop_backend.h"

#include "core/vpn/delay_probe.h"
#include "core/vpn/engine_failure.h"
#include "core/vpn/loopback_http.h"

#include <QDir>
#include <QFile>

namespace kiv {

QCoro::Task<qint64> DesktopBackend::measure(QString config, QString url)
{
    auto life = m_life;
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
        m_run.write(configName, *doc);
        const QStringList args{QStringLiteral("run"), QStringLiteral("-c"),
                               QDir::toNativeSeparators(m_run.filePath(configName))};
        m_probes.insert(probe);
        co_await probe->launch(_xray(), args, _env());
        if (!life->alive)
            co_return -1;
        m_run.writeMarker(pidName, QString::number(probe->pid()));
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
        QFile::remove(m_run.filePath(configName));
        m_run.deleteMarker(pidName);
    }
    co_return result;
}

} // namespace kiv
