/*
 * Stands in for the connection engine, with counters and flags that tests read and set. Held
 * operations pause on the class's own signals: start waits for startReleased, measure for
 * measuresReleased, and prepare, device and coreVersion go through gate() and released. Every
 * status goes through publish(), which stores it as current and emits published. states() delivers
 * the current status and each later one through zero-delay timers on the receiver.
 */
#include "scripted_engine.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace kiv::test {

void ScriptedEngine::releaseStart()
{
    holdStart = false;
    Q_EMIT startReleased();
}

void ScriptedEngine::release(const QString &name)
{
    // Any release wakes every waiting gate; each one rechecks its own name, so only the released
    // operation goes on.
    held.remove(name);
    Q_EMIT released();
}

QCoro::Task<> ScriptedEngine::gate(QString name)
{
    // Names that are not held pass straight through.
    if (!held.contains(name))
        co_return;
    waiting << name;
    while (held.contains(name))
        co_await qCoro(this, &ScriptedEngine::released);
    waiting.removeOne(name);
}

void ScriptedEngine::releaseMeasures()
{
    holdMeasure = false;
    Q_EMIT measuresReleased();
}

void ScriptedEngine::publish(const VpnStatus &status)
{
    current = status;
    Q_EMIT published(status);
}

QCoro::Task<> ScriptedEngine::start(VpnProfile profile)
{
    started << profile;
    // Connecting is published before any hold, so a test sees that status while start is held.
    publish(VpnStatus::connecting(profile.serverName));
    if (holdStart)
        co_await qCoro(this, &ScriptedEngine::startReleased);
    // Checked after the hold, so a test can set startError while start is waiting.
    if (startError)
        publish(VpnStatus::failed(*startError));
    else
        publish(VpnStatus::connected(profile.serverName, 1'700'000'000'000));
}

QCoro::Task<> ScriptedEngine::stop()
{
    ++stops;
    // Stopping carries the current server name and is followed at once by idle.
    publish(VpnStatus::stopping(current.serverName()));
    publish(VpnStatus::idle());
    co_return;
}

QCoro::Task<bool> ScriptedEngine::prepare()
{
    ++prepares;
    co_await gate(QStringLiteral("prepare"));
    // Checked after the gate, so a test can set the failure while prepare is held.
    if (prepareFailure)
        throw FileSystemFailure(*prepareFailure);
    co_return true;
}

QCoro::Task<qint64> ScriptedEngine::measure(QString, QString)
{
    ++measures;
    ++measuring;
    // Records the peak number of concurrent measures: three held at once leave it at 3.
    maxMeasuring = std::max(maxMeasuring, measuring);
    // One releaseMeasures wakes every held measure together.
    if (holdMeasure)
        co_await qCoro(this, &ScriptedEngine::measuresReleased);
    --measuring;
    co_return measureResult;
}

QMetaObject::Connection ScriptedEngine::states(QObject *receiver, std::function<void(const VpnStatus &)> listener)
{
    // The status is copied now but delivered on a later loop turn, never during this call. A timer
    // bound to the receiver does not fire once the receiver is deleted.
    const VpnStatus first = current;
    QTimer::singleShot(0, receiver, [listener, first] { listener(first); });
    return QObject::connect(this, &ScriptedEngine::published, receiver, [receiver, listener](const VpnStatus &s) {
        QTimer::singleShot(0, receiver, [listener, s] { listener(s); });
    });
}

QCoro::Task<DeviceInfo> ScriptedEngine::device()
{
    co_await gate(QStringLiteral("device"));
    if (failDevice)
        throw EngineFailure(QStringLiteral("device query failed"));
    DeviceInfo info;
    info.hwid = QStringLiteral("0123456789abcdef0123456789abcdef");
    info.os = QStringLiteral("Windows");
    info.osVersion = QStringLiteral("10.0.19045");
    info.model = QStringLiteral("Desk");
    info.version = QStringLiteral("2.8.5");
    co_return info;
}

QCoro::Task<QString> ScriptedEngine::coreVersion()
{
    co_await gate(QStringLiteral("coreVersion"));
    co_return QStringLiteral("Xray-core v25.1.1");
}

} // namespace kiv::test
