// The device information and the clean-up after an earlier crash.
#include "core/vpn/desktop_backend.h"

#include "platform/process_identity.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

namespace kiv {

QCoro::Task<DeviceInfo> DesktopBackend::device()
{
    auto life = m_life;
    co_await _cleanupAfterCrash();
    if (!life->alive)
        co_return DeviceInfo();
    const QString machineId = co_await _machineId();
    if (!life->alive)
        co_return DeviceInfo();
    DeviceInfo info;
    info.hwid = hardwareId(machineId);
    info.os = m_options.platform.osName();
    info.osVersion = firstWord(m_options.platform.osVersionText());
    info.model = QSysInfo::machineHostName();
    info.version = QStringLiteral("2.8.5");
    co_return info;
}

QCoro::Task<QString> DesktopBackend::_machineId()
{
    auto source = m_options.platform.machineId;
    const QString id = co_await source->read();
    co_return id.isEmpty() ? QSysInfo::machineHostName() : id;
}

QCoro::Task<> DesktopBackend::_cleanupAfterCrash()
{
    auto life = m_life;
    try {
        // A folder that is a link or someone else's is left alone: what it
        // holds is not ours to end or delete.
        if (!m_run.trusted())
            co_return;
        co_await _endRecorded(QStringLiteral("mihomo.pid"), _mihomoBin());
        if (!life->alive)
            co_return;
        co_await _endRecorded(QStringLiteral("core.pid"), _xray());
        if (!life->alive)
            co_return;
        const QStringList probes =
            QDir(m_run.path()).entryList({QStringLiteral("ping-*")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &entry : probes) {
            if (entry.endsWith(QLatin1String(".pid")))
                co_await _endRecorded(entry, _xray());
            if (!life->alive)
                co_return;
            m_run.deleteMarker(entry);
        }
        removeCoreConfigs(m_run);
        if (m_run.exists(QStringLiteral("proxy.flag"))) {
            m_proxySet = true;
            co_await _restoreSystemProxy();
        }
    } catch (...) {
        // A clean-up that cannot finish is tried again at the next start.
    }
}

QCoro::Task<> DesktopBackend::_endRecorded(QString marker, QString executable)
{
    if (!m_run.exists(marker))
        co_return;
    const std::optional<qint64> pid = m_run.readNumber(marker);
    // Only a process that still runs our core: the id may belong to another
    // program by now.
    if (pid && platform::processRunsExecutable(*pid, executable))
        platform::endProcess(*pid);
    m_run.deleteMarker(marker);
}

} // namespace kiv
