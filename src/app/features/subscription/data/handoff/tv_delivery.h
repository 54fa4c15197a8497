#pragma once
// The sender's side of the hand-off: what the user scanned or typed decides
// whether the payload goes through the relay, straight to the receiver on
// the local network, or nowhere (a device of the earlier version).
//
// Failures: TvFormatError "old", "used", "expired", "code", "point" or
// "base64"; transport failures as net::TransportError or TvStatusError.
#include "core/json.h"

#include <QCoro/QCoroTask>

#include <QString>

namespace kiv {

class TvDelivery
{
public:
    static QCoro::Task<> deliverToTv(QString target, Json payload);
    // TvSecure::send with 409 as "used" and 404 as "expired".
    static QCoro::Task<> _secureSend(QString h, QString mode, QString password, Json payload);
    static QCoro::Task<> _lanSecure(QString lan, QString h, QString secret, Json payload);
};

} // namespace kiv
