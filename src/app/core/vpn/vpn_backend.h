#pragma once
// The connection engine as the controller sees it.
#include "core/vpn/device_info.h"
#include "core/vpn/vpn_profile.h"
#include "core/vpn/vpn_status.h"

#include <QCoro/QCoroTask>

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kiv {

class VpnBackend
{
public:
    virtual ~VpnBackend() = default;

    // Completes when the connection is up or has failed; never throws (a
    // failure ends in an "error" status).
    virtual QCoro::Task<> start(VpnProfile profile) = 0;
    // Completes when every core has ended and the system proxy is restored.
    virtual QCoro::Task<> stop() = 0;
    // True when the Xray core is in the core folder; otherwise throws
    // FileSystemFailure with the text the user sees.
    virtual QCoro::Task<bool> prepare() = 0;
    // Delay in milliseconds through a temporary core, or -1.
    virtual QCoro::Task<qint64> measure(QString config, QString url) = 0;
    // The listener gets the status in force first, then every later one,
    // always from the event loop (never inside the publishing call).
    virtual QMetaObject::Connection states(QObject *receiver, std::function<void(const VpnStatus &)> listener) = 0;
    // Cleans up after an earlier crash, then tells about the device.
    virtual QCoro::Task<DeviceInfo> device() = 0;
    // "Xray-core v…", or empty when the core cannot be run.
    virtual QCoro::Task<QString> coreVersion() = 0;
    virtual QString logs() const = 0;
    virtual void clearLogs() = 0;
    virtual QCoro::Task<> setAutoBoot(bool on) = 0;
    virtual std::optional<QString> takeLink() = 0;
    // Hands every link a second start leaves in the hand-off file to `callback`.
    virtual void onLink(std::function<void(QString)> callback) = 0;
};

} // namespace kiv
