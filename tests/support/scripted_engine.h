#pragma once
// A scripted connection engine: records what the controller asks for and
// publishes statuses the way the real one does (the current one first, later
// ones from the event loop).
#include "core/async.h"
#include "core/vpn/engine_failure.h"
#include "core/vpn/vpn_backend.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <optional>

namespace kiv::test {

class ScriptedEngine : public QObject, public VpnBackend
{
    Q_OBJECT
public:
    QList<VpnProfile> started;
    int stops = 0;
    int prepares = 0;
    // Start waits for `releaseStart` while set.
    bool holdStart = false;
    // Start ends in this error instead of connecting.
    std::optional<QString> startError;
    // Prepare throws FileSystemFailure with this text.
    std::optional<QString> prepareFailure;
    bool failDevice = false;
    std::optional<QString> link;
    std::function<void(QString)> linkCallback;
    qint64 measureResult = 42;
    bool holdMeasure = false;
    int measuring = 0;
    int maxMeasuring = 0;
    int measures = 0;
    VpnStatus current;
    // Operations that wait, while their name is held, for release(name):
    // "prepare", "device", "coreVersion".
    QSet<QString> held;
    // Names of the operations waiting now.
    QStringList waiting;

    void release(const QString &name);
    void releaseStart();
    void releaseMeasures();
    void publish(const VpnStatus &status);

    QCoro::Task<> start(VpnProfile profile) override;
    QCoro::Task<> stop() override;
    QCoro::Task<bool> prepare() override;
    QCoro::Task<qint64> measure(QString config, QString url) override;
    QMetaObject::Connection states(QObject *receiver, std::function<void(const VpnStatus &)> listener) override;
    QCoro::Task<DeviceInfo> device() override;
    QCoro::Task<QString> coreVersion() override;
    QString logs() const override { return QString(); }
    void clearLogs() override {}
    QCoro::Task<> setAutoBoot(bool) override { co_return; }
    std::optional<QString> takeLink() override { return std::exchange(link, std::nullopt); }
    void onLink(std::function<void(QString)> callback) override { linkCallback = std::move(callback); }

Q_SIGNALS:
    void published(const kiv::VpnStatus &status);
    void startReleased();
    void measuresReleased();
    void released();

private:
    QCoro::Task<> gate(QString name);
};

} // namespace kiv::test
